// The exact method against independent answers: the tables where its
// shortcuts once failed, run through nullrich-batch, and a differential
// search over random tables of every regime, held to exact rational
// arithmetic on small cases and to simulation on larger ones.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "exact_contour.h"
#include "exact_distribution.h"
#include "exact_plan.h"
#include "exact_stages.h"
#include "expected_richness.h"
#include "process_runner.h"

using namespace nullrich;

namespace {

// ---------------------------------------------------------------------------
// Reading what nullrich-batch wrote.

std::vector<std::string> split_line(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
}

// Every row as column name -> cell, in the file's order.
std::vector<std::map<std::string, std::string>> read_csv(const std::string& text) {
    std::stringstream stream(text);
    std::string line;
    std::getline(stream, line);
    const std::vector<std::string> header = split_line(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(stream, line)) {
        const std::vector<std::string> cells = split_line(line);
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

double number(const std::map<std::string, std::string>& row, const std::string& name) {
    const auto found = row.find(name);
    EXPECT_NE(found, row.end()) << name;
    return found == row.end() ? NAN : std::strtod(found->second.c_str(), nullptr);
}

ProcessResult batch(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {NULLRICH_BATCH_EXE, "-q", "-j", "2"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_process(command, {});
}

// The exact report (r.csv) and distribution (d.csv) of `table`, written
// as t.csv in `folder`.
ProcessResult exact_run(const TempFolder& folder, const std::string& table) {
    write_file(folder / "t.csv", table);
    return batch(
        {"-n", "0", "--exact", "--report", folder / "r.csv", "--distribution", folder / "d.csv", folder / "t.csv"});
}

// log10 of C(inside, n) / C(total, n): n individuals all from `inside`.
double log10_all_within(int64_t inside, int64_t total, int64_t n) {
    long double sum = 0;
    for (int64_t i = 0; i < n; ++i)
        sum += std::log10(static_cast<long double>(inside - i) / static_cast<long double>(total - i));
    return static_cast<double>(sum);
}

// Two sites, 3,601 species (eight of each abundance 1..450 and one of the
// rest of 2e6); the big site takes 80% of each but for two singletons.
std::string saturated_table() {
    std::vector<int64_t> total;
    for (int64_t k = 1; k <= 450; ++k)
        for (int i = 0; i < 8; ++i) total.push_back(k);
    total.push_back(2'000'000 - std::accumulate(total.begin(), total.end(), int64_t{0}));
    std::string header = "site", big = "big", small = "small";
    for (size_t i = 0; i < total.size(); ++i) {
        const int64_t in_big = i < 2 ? 0 : std::llround(0.8 * static_cast<double>(total[i]));
        header.append(",t").append(std::to_string(i));
        big.append(",").append(std::to_string(in_big));
        small.append(",").append(std::to_string(total[i] - in_big));
    }
    return header + "\n" + big + "\n" + small + "\n";
}

}  // namespace

// Near saturation the site is counted from the missing side: exactly, with
// the closed-form moments, and with the p-values of 20,000 tables from
// vegan's r2dtable (lower 0.62, upper 0.68; SE 0.0035 each, allowed 4 SE).
TEST(ExactAccuracy, SaturatedSiteIsCountedExactly) {
    TempFolder folder;
    write_file(folder / "sat.csv", saturated_table());
    const ProcessResult run =
        batch({"-n", "0", "--exact", "--report", folder / "r.csv", "--curve", folder / "c.csv", folder / "sat.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = read_csv(read_file(folder / "r.csv"));
    ASSERT_EQ(rows.size(), 2u);
    const auto& big = rows[0];
    EXPECT_EQ(big.at("exact_method"), "exact");
    EXPECT_NEAR(number(big, "exact_mean"), number(big, "expected"), 1e-9 * 3600);
    EXPECT_NEAR(number(big, "exact_sd"), number(big, "expected_sd"), 1e-9);
    EXPECT_NEAR(number(big, "exact_p_lower"), 0.62, 0.014);
    EXPECT_NEAR(number(big, "exact_p_upper"), 0.68, 0.014);
    EXPECT_EQ(number(big, "exact_p_two_sided"), 1.0);
    EXPECT_EQ(number(big, "exact_q025"), 3596);
    EXPECT_EQ(number(big, "exact_q975"), 3601);
    const double bound = number(big, "exact_error_bound");
    EXPECT_GT(bound, 0);
    EXPECT_LT(bound, 1e-9);
    // The small site misses too many species for that, and is beyond the
    // stages: the contour integral counts it, with its own bound.
    EXPECT_EQ(rows[1].at("exact_method"), "exact");
    EXPECT_GT(number(rows[1], "exact_error_bound"), 0);
    EXPECT_LE(number(rows[1], "exact_error_bound"), 1e-9);
    EXPECT_NEAR(number(rows[1], "exact_mean"), number(rows[1], "expected"), 1e-9 * 3600);
    // The curve near the big site's size: a Poisson-binomial check, sharp
    // here, gives the band [3595, 3601] around the closed-form mean.
    bool found = false;
    for (const auto& point : read_csv(read_file(folder / "c.csv")))
        if (point.at("size") == "1491889") {
            found = true;
            EXPECT_EQ(number(point, "q025"), 3595);
            EXPECT_EQ(number(point, "q975"), 3601);
        }
    EXPECT_TRUE(found);
}

// A site far below the species that are almost surely present: its tail
// lies inside what is computed, exactly (here P(R = 1), all 20,000 of A's
// individuals from species x), and the distribution's rows are
// probabilities. With three species the same holds, and no log is -Inf.
TEST(ExactAccuracy, RichnessBelowTheSpeciesCertainToBePresent) {
    struct Case {
        const char* name;
        const char* table;
        int64_t others;  // the individuals of y, z (and s1) in B
    };
    const Case cases[] = {
        {"four species", ",x,y,z,s1\nA,20000,0,0,0\nB,49980000,30000000,19999700,300\n", 50'000'000},
        {"three species", ",x,y,z\nA,20000,0,0\nB,4980000,3000000,2000000\n", 5'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const ProcessResult run = exact_run(folder, c.table);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto rows = read_csv(read_file(folder / "r.csv"));
        ASSERT_EQ(rows.size(), 2u);
        const auto& a = rows[0];
        const int64_t x = 20000 + (c.others == 50'000'000 ? 49'980'000 : 4'980'000);
        const double expected_log10 = log10_all_within(x, x + c.others, 20000);
        EXPECT_NEAR(number(a, "exact_log10_p_lower"), expected_log10, 1e-9 * std::abs(expected_log10));
        EXPECT_LT(number(a, "exact_p_two_sided"), 1e-300);
        EXPECT_GT(number(a, "exact_p_two_sided"), 0);
        EXPECT_LT(number(a, "exact_error_bound"), 1e-3);
        EXPECT_LT(number(a, "p_bh"), 1e-300);

        double sum = 0;
        for (const auto& row : read_csv(read_file(folder / "d.csv"))) {
            for (const char* name : {"probability", "p_at_most", "p_at_least"}) {
                EXPECT_GE(number(row, name), 0) << name;
                EXPECT_LE(number(row, name), 1) << name;
            }
            EXPECT_TRUE(std::isfinite(number(row, "log10_probability")));
            if (row.at("column") == "A") sum += number(row, "probability");
            // B always holds every species: a certain event, written as 1.
            if (row.at("column") == "B" && row.at("richness") == (c.others == 50'000'000 ? "4" : "3")) {
                EXPECT_EQ(row.at("probability"), "1");
            }
        }
        EXPECT_LE(sum, 1 + 1e-15);
    }
}

// Two sites, 101 species and 2e9 individuals (ten of each abundance 1..10
// and one of the rest; the big site takes 4/5 of each): the far tails' work
// once held a log C(a, k) for every k up to the big site's size, 12.8 GB.
// Now it fits in a few hundred MB, and within what the method estimates.
TEST(ExactAccuracy, DeepTableOfFewSpeciesNeedsLittleMemory) {
#ifdef NULLRICH_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#endif
    std::vector<int64_t> total;
    for (int64_t k = 1; k <= 10; ++k)
        for (int i = 0; i < 10; ++i) total.push_back(k);
    total.push_back(2'000'000'000 - std::accumulate(total.begin(), total.end(), int64_t{0}));
    std::string table = "site", big = "\nbig", small = "\nsmall";
    for (size_t i = 0; i < total.size(); ++i) {
        const int64_t in_big = std::llround(0.8 * static_cast<double>(total[i]));
        table.append(",t").append(std::to_string(i));
        big.append(",").append(std::to_string(in_big));
        small.append(",").append(std::to_string(total[i] - in_big));
    }
    TempFolder folder;
    write_file(folder / "deep.csv", table + big + small + "\n");
    ProcessOptions limited;
    limited.data_limit_kb = 400'000;
    const ProcessResult run = run_process(
        {NULLRICH_BATCH_EXE, "-q", "-j", "1", "-n", "0", "--exact", "--report", folder / "r.csv", folder / "deep.csv"},
        limited);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = read_csv(read_file(folder / "r.csv"));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.at("exact_method"), "exact");
        EXPECT_NEAR(number(row, "exact_mean"), number(row, "expected"), 1e-9 * 100);
        EXPECT_NEAR(number(row, "exact_sd"), number(row, "expected_sd"), 1e-8);
    }
}

// The report is one computation whatever else is asked.
TEST(ExactAccuracy, CurveAndDistributionChangeNoBitOfTheReport) {
    TempFolder folder;
    std::mt19937_64 random(7);
    std::string table = "site";
    for (int s = 0; s < 40; ++s) table.append(",sp").append(std::to_string(s));
    std::lognormal_distribution<double> count(3, 1.5);
    for (int site = 0; site < 6; ++site) {
        table.append("\ns").append(std::to_string(site));
        for (int s = 0; s < 40; ++s) table.append(",").append(std::to_string(static_cast<int64_t>(count(random))));
    }
    write_file(folder / "t.csv", table + "\n");
    ASSERT_EQ(batch({"-n", "0", "--exact", "--report", folder / "alone.csv", folder / "t.csv"}).status, 0);
    const ProcessResult with = batch({"-n", "0", "--exact", "--report", folder / "with.csv", "--curve",
                                      folder / "c.csv", "--distribution", folder / "d.csv", folder / "t.csv"});
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(read_file(folder / "alone.csv"), read_file(folder / "with.csv"));
}

// ---------------------------------------------------------------------------
// The differential search.

namespace {

mpz_class choose(int64_t n, int64_t k) {
    mpz_class result;
    mpz_bin_uiui(result.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
    return result;
}

// P(R = r) exactly, by inclusion-exclusion over the sets of species
// confining the draw: P(R = r) C(N, n) = sum_{j<=r} (-1)^(r-j) C(S-j, r-j) E_j,
// E_j = sum over j-sets T of C(A_T, n). Species of abundance 0 are left out
// of S (they are never present).
std::vector<mpq_class> exact_by_sets(const std::vector<int64_t>& abundances, int64_t n) {
    std::vector<int64_t> positive;
    for (int64_t a : abundances)
        if (a > 0) positive.push_back(a);
    const size_t species = positive.size();
    const int64_t total = std::accumulate(positive.begin(), positive.end(), int64_t{0});
    std::vector<std::vector<mpz_class>> sets(species + 1, std::vector<mpz_class>(static_cast<size_t>(total) + 1, 0));
    sets[0][0] = 1;
    for (int64_t a : positive)
        for (size_t j = species; j >= 1; --j)
            for (int64_t t = total; t >= a; --t)
                sets[j][static_cast<size_t>(t)] += sets[j - 1][static_cast<size_t>(t - a)];
    std::vector<mpz_class> confined(species + 1, 0);
    for (size_t j = 0; j <= species; ++j)
        for (int64_t t = n; t <= total; ++t)
            if (sets[j][static_cast<size_t>(t)] != 0) confined[j] += sets[j][static_cast<size_t>(t)] * choose(t, n);
    std::vector<mpq_class> probability(abundances.size() + 1, 0);
    for (size_t r = 0; r <= species; ++r) {
        mpz_class exactly = 0;
        for (size_t j = 0; j <= r; ++j) {
            const mpz_class term = choose(static_cast<int64_t>(species - j), static_cast<int64_t>(r - j)) * confined[j];
            exactly += (r - j) % 2 == 0 ? term : mpz_class(-term);
        }
        probability[r] = mpq_class(exactly, choose(total, n));
        probability[r].canonicalize();
    }
    return probability;
}

// Richness of `draws` random columns of n, by shuffling the individuals.
std::vector<double> simulated_distribution(const std::vector<int64_t>& abundances, int64_t n, int draws,
                                           std::mt19937_64& random) {
    std::vector<int64_t> individuals;
    for (size_t s = 0; s < abundances.size(); ++s)
        individuals.insert(individuals.end(), static_cast<size_t>(abundances[s]), static_cast<int32_t>(s));
    std::vector<double> frequency(abundances.size() + 1, 0.0);
    std::vector<int> seen(abundances.size(), -1);
    for (int d = 0; d < draws; ++d) {
        int32_t richness = 0;
        for (int64_t i = 0; i < n; ++i) {
            std::uniform_int_distribution<size_t> pick(static_cast<size_t>(i), individuals.size() - 1);
            std::swap(individuals[static_cast<size_t>(i)], individuals[pick(random)]);
            const auto s = static_cast<size_t>(individuals[static_cast<size_t>(i)]);
            if (seen[s] != d) {
                seen[s] = d;
                ++richness;
            }
        }
        frequency[static_cast<size_t>(richness)] += 1.0 / draws;
    }
    return frequency;
}

// The largest gap between two distribution functions.
double ks_distance(const std::vector<double>& p, const std::vector<double>& q) {
    double cp = 0, cq = 0, largest = 0;
    for (size_t r = 0; r < p.size() && r < q.size(); ++r) {
        cp += p[r];
        cq += q[r];
        largest = std::max(largest, std::abs(cp - cq));
    }
    return largest;
}

// The natural log of a positive rational, from its numerator's and
// denominator's mantissas and exponents: no underflow however small.
double log_of(const mpq_class& value) {
    long numerator_exponent = 0, denominator_exponent = 0;
    const double numerator = mpz_get_d_2exp(&numerator_exponent, value.get_num_mpz_t());
    const double denominator = mpz_get_d_2exp(&denominator_exponent, value.get_den_mpz_t());
    return std::log(numerator / denominator) +
           static_cast<double>(numerator_exponent - denominator_exponent) * std::numbers::ln2;
}

// The relative error of a probability written as its log10, against the
// exact one.
double relative_error_of_log10(double written_log10, const mpq_class& exact) {
    return std::abs(std::expm1(written_log10 * std::numbers::ln10 - log_of(exact)));
}

}  // namespace

// Sites whose observed richness lies at or next to the least a site of
// their size can hold, with tails far below 1e-290: the report's lower tail
// and the distribution's row at the least richness carry a finite bound
// that the exact rational answer keeps to.
TEST(ExactAccuracy, TailsAtTheLeastRichnessKeepTheirBound) {
    struct Case {
        const char* name;
        const char* table;
        int64_t least;  // of s0
    };
    const Case cases[] = {
        {"observed the least",
         "site,x0,x1,x2,x3,x4,x5,x6,x7,x8,x9,x10,x11,x12,x13,x14,x15,x16,x17,x18,x19,x20,x21\n"
         "s0,569,509,499,491,469,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"
         "s1,0,0,0,0,0,381,374,366,345,305,302,284,255,248,241,213,179,152,146,134,130,110\n",
         5},
        {"observed one above the least",
         "site,x0,x1,x2,x3,x4,x5,x6,x7,x8,x9,x10,x11,x12,x13,x14,x15,x16,x17,x18,x19,x20,x21\n"
         "s0,567,509,499,491,469,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"
         "s1,2,0,0,0,0,379,374,366,345,305,302,284,255,248,241,213,179,152,146,134,130,110\n",
         5},
        {"twelve species, one above the least",
         "site,x0,x1,x2,x3,x4,x5,x6,x7,x8,x9,x10,x11,x12,x13,x14,x15,x16,x17,x18,x19,x20,x21,x22,x23,x24\n"
         "s0,583,565,520,433,398,382,374,359,322,317,314,302,2,0,0,0,0,0,0,0,0,0,0,0,0\n"
         "s1,2,0,0,0,0,0,0,0,0,0,0,0,285,223,209,177,148,146,144,137,135,130,129,124,119\n",
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const ProcessResult run = exact_run(folder, c.table);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto rows = read_csv(read_file(folder / "r.csv"));
        ASSERT_EQ(rows.size(), 2u);
        const auto& s0 = rows[0];
        std::vector<int64_t> abundances;
        std::stringstream table(c.table);
        std::string line, first, second;
        std::getline(table, line);
        std::getline(table, first);
        std::getline(table, second);
        const std::vector<std::string> a = split_line(first), b = split_line(second);
        int64_t size = 0;
        for (size_t i = 1; i < a.size(); ++i) {
            abundances.push_back(std::stoll(a[i]) + std::stoll(b[i]));
            size += std::stoll(a[i]);
        }
        const std::vector<mpq_class> truth = exact_by_sets(abundances, size);
        const auto observed = static_cast<size_t>(number(s0, "observed"));
        mpq_class at_most = 0;
        for (size_t r = 0; r <= observed; ++r) at_most += truth[r];
        const double bound = number(s0, "exact_error_bound");
        EXPECT_LE(bound, 1e-9);
        EXPECT_LE(relative_error_of_log10(number(s0, "exact_log10_p_lower"), at_most), bound);
        EXPECT_EQ(s0.at("exact_p_upper"), "1");
        bool found = false;
        for (const auto& row : read_csv(read_file(folder / "d.csv"))) {
            if (row.at("column") != "s0" || row.at("richness") != std::to_string(c.least)) continue;
            found = true;
            EXPECT_LE(number(row, "error_bound"), 1e-9);
            EXPECT_LE(relative_error_of_log10(number(row, "log10_probability"), truth[static_cast<size_t>(c.least)]),
                      number(row, "error_bound"));
        }
        EXPECT_TRUE(found);
    }
}

// Two sites of 26 species of about 400 individuals, each with its own least
// richness (10 and 11) beyond the far-tail windows' reach: the distribution
// file's rows there against log10 of the exact counts (Python integers,
// inclusion-exclusion), 10^-3074.19 and 10^-2580.76.
TEST(ExactAccuracy, LeastRichnessRowsMatchTheExactCounts) {
    TempFolder folder;
    write_file(folder / "t.csv",
               "site,sp0,sp1,sp2,sp3,sp4,sp5,sp6,sp7,sp8,sp9,sp10,sp11,sp12,sp13,sp14,sp15,sp16,sp17,sp18,sp19,sp20,"
               "sp21,sp22,sp23,sp24,sp25\n"
               "s0,198,113,165,256,275,263,271,114,201,113,302,182,188,267,239,108,276,170,161,202,167,214,176,140,"
               "236,250\n"
               "s1,215,131,178,243,302,242,289,117,188,145,282,215,180,304,247,103,259,170,148,204,171,209,187,119,"
               "235,253\n");
    const ProcessResult run = batch({"-n", "0", "--exact", "--distribution", folder / "d.csv", folder / "t.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    struct Golden {
        const char* column;
        const char* richness;
        double log10_probability;
    };
    const Golden golden[] = {{"s0", "10", -3074.1943567944236}, {"s1", "11", -2580.759637706403}};
    const auto rows = read_csv(read_file(folder / "d.csv"));
    for (const Golden& g : golden) {
        SCOPED_TRACE(g.column);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            return r.at("column") == g.column && r.at("richness") == g.richness;
        });
        ASSERT_NE(row, rows.end());
        const double bound = number(*row, "error_bound");
        EXPECT_LE(bound, 1e-9);
        // The golden log10 carries about 1e-16 of its size itself.
        const double error =
            std::abs(std::expm1((number(*row, "log10_probability") - g.log10_probability) * std::numbers::ln10));
        EXPECT_LE(error, bound + 1e-12);
    }
}

// Site s0 holds `singletons` species of one individual and `few` of one
// more species; site s1 holds `many` of that species and 500 of another.
// Runs the exact report (r.csv) and distribution (d.csv) on that table.
ProcessResult exact_run_beside_an_abundant_species(const TempFolder& folder, int singletons, int64_t few,
                                                   int64_t many) {
    std::string header = "site", first = "s0", second = "s1";
    for (int s = 0; s < singletons + 2; ++s) {
        header.append(",sp").append(std::to_string(s));
        first.append(s < singletons ? ",1" : s == singletons ? "," + std::to_string(few) : ",0");
        second.append(s < singletons ? ",0" : s == singletons ? "," + std::to_string(many) : ",500");
    }
    return exact_run(folder, header + "\n" + first + "\n" + second + "\n");
}

// A site of 30 singletons and 50 of a species of a million, beside one that
// holds the rest and a species of 500: P(R <= 31) = 1 - 3.4e-122 in the
// first site, whose sum from below rounds to 1 - 2^-52; written as the
// double nearest the truth, 1, in the report and in the distribution.
TEST(ExactAccuracy, TailWithinHalfAnUlpOfOneIsWrittenOne) {
    TempFolder folder;
    const ProcessResult run = exact_run_beside_an_abundant_species(folder, 30, 50, 999950);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = read_csv(read_file(folder / "r.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("observed"), "31");
    EXPECT_EQ(rows[0].at("exact_p_lower"), "1");
    EXPECT_EQ(rows[0].at("exact_log10_p_lower"), "0");
    EXPECT_LT(number(rows[0], "exact_p_upper"), 1e-121);
    for (const auto& row : read_csv(read_file(folder / "d.csv")))
        if (row.at("column") == "s0" && row.at("richness") == "31") {
            EXPECT_EQ(row.at("p_at_most"), "1");
        }
}

// A site of 70 singletons and 5 of a species of 1e8 individuals, beside one
// that holds the rest and a species of 500: the second site's least
// richness, 2, has P = C(100000500, 5) / C(100000570, 75) = 10^-452.7. The
// contour integral's points once carried an angle rounded to a double, which
// the species of 1e8 magnified past the bound its values stated.
TEST(ExactAccuracy, FarValuesBesideAVeryAbundantSpeciesKeepTheirBound) {
    TempFolder folder;
    const ProcessResult run = exact_run_beside_an_abundant_species(folder, 70, 5, 99999995);
    ASSERT_EQ(run.status, 0) << run.err;
    const mpq_class truth(choose(100000500, 5), choose(100000570, 75));
    const auto rows = read_csv(read_file(folder / "r.csv"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_LE(number(rows[1], "exact_error_bound"), 1e-8);
    EXPECT_LE(relative_error_of_log10(number(rows[1], "exact_log10_p_lower"), truth),
              number(rows[1], "exact_error_bound"));
    bool found = false;
    for (const auto& row : read_csv(read_file(folder / "d.csv"))) {
        if (row.at("column") != "s1" || row.at("richness") != "2") continue;
        found = true;
        EXPECT_LE(number(row, "error_bound"), 1e-8);
        EXPECT_LE(relative_error_of_log10(number(row, "log10_probability"), truth), number(row, "error_bound"));
    }
    EXPECT_TRUE(found);
}

namespace {

struct Shape {
    std::string regime;
    std::vector<int64_t> abundances;
    std::vector<int64_t> sizes;
};

int32_t draw_count(std::mt19937_64& random, double log_mean, double log_sd, int32_t at_least) {
    std::lognormal_distribution<double> count(log_mean, log_sd);
    return std::max(at_least, static_cast<int32_t>(std::min(count(random), 2e9)));
}

// A random table of one regime, with the column sizes to test.
Shape random_shape(std::mt19937_64& random, int regime) {
    std::uniform_int_distribution<int> species_count(2, 60);
    std::uniform_real_distribution<double> unit(0, 1);
    Shape shape;
    const int species = species_count(random);
    switch (regime) {
        case 0:  // near saturation: a column of nearly everything
            shape.regime = "near saturation";
            for (int s = 0; s < species; ++s) shape.abundances.push_back(draw_count(random, 2, 1.5, 1));
            break;
        case 1:  // very sparse: a column of a few individuals
            shape.regime = "very sparse";
            for (int s = 0; s < species; ++s) shape.abundances.push_back(draw_count(random, 3, 2, 1));
            break;
        case 2:  // few species with huge counts
            shape.regime = "few species, huge counts";
            for (int s = 0; s < 2 + species % 5; ++s) shape.abundances.push_back(draw_count(random, 14, 2, 1));
            break;
        case 3:  // many singletons
            shape.regime = "many singletons";
            for (int s = 0; s < species; ++s)
                shape.abundances.push_back(unit(random) < 0.6 ? 1 : draw_count(random, 1.5, 1, 1));
            break;
        case 4:  // one dominant species
            shape.regime = "one dominant species";
            shape.abundances.push_back(draw_count(random, 9, 1.5, 100));
            for (int s = 1; s < species; ++s) shape.abundances.push_back(draw_count(random, 1, 1, 1));
            break;
        default:  // groups: several sizes at once, sums of sites
            shape.regime = "groups";
            for (int s = 0; s < species; ++s) shape.abundances.push_back(draw_count(random, 2.5, 1.2, 0));
            break;
    }
    if (std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0}) == 0) shape.abundances[0] = 1;
    const int64_t total = std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0});
    auto size_at = [&](double fraction) {
        return std::clamp<int64_t>(std::llround(fraction * static_cast<double>(total)), 1, total);
    };
    if (regime == 0)
        shape.sizes = {total - std::min<int64_t>(total - 1, 1 + static_cast<int64_t>(unit(random) * 0.05 *
                                                                                     static_cast<double>(total)))};
    else if (regime == 1)
        shape.sizes = {std::min<int64_t>(total, 1 + static_cast<int64_t>(unit(random) * 12))};
    else if (regime == 5)
        shape.sizes = {size_at(unit(random) * 0.3), size_at(0.3 + unit(random) * 0.3),
                       size_at(0.6 + 0.4 * unit(random))};
    else
        shape.sizes = {size_at(unit(random))};
    return shape;
}

int64_t iterations_asked() {
    const char* text = std::getenv("NULLRICH_DIFFERENTIAL_ITERATIONS");
    return text != nullptr ? std::max<int64_t>(1, std::atoll(text)) : 36;
}

// The largest errors the search has seen, printed at its end: the figures
// the documentation states come from here.
struct Measured {
    double exact_error = 0;  // relative, against exact rationals, P >= 1e-300
    double bound_ratio = 0;  // that error over the column's own bound, where one is stated
    double ks_distance = 0;  // against simulation
    int64_t columns = 0, against_rationals = 0, against_simulation = 0, missing_side = 0;
    // Columns by the stages against exact rationals: the largest relative
    // error of a value, and of a value and of a tail over its stated bound.
    int64_t stages = 0;
    double stages_error = 0, stages_ratio = 0, stages_tail_ratio = 0, stages_largest_bound = 0;
    // The tails found apart by the contour integral, against exact rationals.
    // (tails: those whose bound is at most 1e-3, the ones a report takes)
    double contour_tail_error = 0, contour_column_error = 0, contour_ratio = 0, contour_largest_bound = 0;
    int64_t contour_tails = 0, contour_tails_unused = 0, contour_columns = 0;
    // Tails summed from a contour column's values (as a report sums them)
    // whose error passes the values' own bound: the mass beyond the values
    // kept, which the tail's bound must hold.
    int64_t contour_tails_past_values_bound = 0;
};

// The contour integral's tails at richness values across the support, from
// its lowest to its highest, against the rationals' tails: each within its
// own bound, which must be below 1e-3 wherever one is given.
void check_contour_tails(const Shape& shape, int64_t n, const std::vector<mpq_class>& truth, Measured& measured) {
    const std::vector<exact_detail::AbundanceClass> classes = exact_detail::abundance_classes(shape.abundances);
    const int64_t total = std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0});
    if (n <= 0 || n >= total) return;
    std::vector<int64_t> support;
    for (size_t r = 0; r < truth.size(); ++r)
        if (truth[r] > 0) support.push_back(static_cast<int64_t>(r));
    if (support.size() < 2) return;
    std::vector<int64_t> chosen;
    for (double q : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 1.0})
        chosen.push_back(support[static_cast<size_t>(q * static_cast<double>(support.size() - 1))]);
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (int64_t r : chosen) {
        SCOPED_TRACE(std::string("contour tails at r = ").append(std::to_string(r)));
        exact_detail::ContourTails tails;
        if (!exact_detail::contour_tails(classes, total, n, r, nullptr, tails)) continue;  // no bound: not used
        mpq_class at_most = 0, at_least = 0;
        for (size_t j = 0; j < truth.size(); ++j) (static_cast<int64_t>(j) <= r ? at_most : at_least) += truth[j];
        at_least += truth[static_cast<size_t>(r)];
        ASSERT_TRUE(std::isfinite(tails.relative_error));
        for (const auto& [found, exact] :
             {std::pair{tails.log_at_most, at_most}, std::pair{tails.log_at_least, at_least}}) {
            const double error = std::abs(std::expm1(found - log_of(exact)));
            EXPECT_LE(error, tails.relative_error);
            measured.contour_ratio = std::max(measured.contour_ratio, error / tails.relative_error);
            if (tails.relative_error <= 1e-3)
                measured.contour_tail_error = std::max(measured.contour_tail_error, error);
        }
        if (tails.relative_error > 1e-3) {
            ++measured.contour_tails_unused;
            continue;
        }
        measured.contour_largest_bound = std::max(measured.contour_largest_bound, tails.relative_error);
        ++measured.contour_tails;
    }
}

// The tails a report sums from a contour column's values, at every richness
// observed (the values' logs left out: the run adds them only beyond the
// values kept), against the rationals' tails: each within the bound the
// summary states, which holds the mass beyond the values kept.
void check_summed_contour_tails(const std::vector<double>& probability, const ExactBound& bound,
                                const std::vector<mpq_class>& truth, Measured& measured) {
    for (size_t r = 0; r < truth.size(); ++r) {
        if (!(probability[r] > 0)) continue;  // beyond the values kept: the tails come from elsewhere
        SCOPED_TRACE(std::string("summed tails at r = ").append(std::to_string(r)));
        mpq_class at_most = 0, at_least = 0;
        for (size_t j = 0; j < truth.size(); ++j) (j <= r ? at_most : at_least) += truth[j];
        at_least += truth[r];
        const ExactSummary summary = summarize_exact(probability, static_cast<int32_t>(r), {}, bound);
        for (const auto& [found, exact] : {std::pair{summary.p_lower, at_most}, std::pair{summary.p_upper, at_least}}) {
            const double error = std::abs(mpq_class(mpq_class(found) - exact).get_d() / exact.get_d());
            EXPECT_LE(error, summary.error_bound);
            if (error > bound.body) ++measured.contour_tails_past_values_bound;
        }
    }
}

// The contour integral's whole distribution (what a column beyond the
// stages gets), against exact rationals: every value kept within its bound,
// the mass beyond them negligible, every tail summed from them within its
// stated bound.
void check_contour_distribution(const Shape& shape, int64_t n, const std::vector<mpq_class>& truth,
                                Measured& measured) {
    const std::vector<exact_detail::AbundanceClass> classes = exact_detail::abundance_classes(shape.abundances);
    const int64_t total = std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0});
    std::vector<double> probability;
    ExactBound column;
    if (!exact_detail::contour_column(classes, total, n, shape.abundances.size(), nullptr, probability, column))
        return;  // the column keeps another method
    SCOPED_TRACE("contour distribution");
    ASSERT_EQ(probability.size(), truth.size());
    const double bound = column.body;
    EXPECT_LE(bound, EXACT_ERROR_LIMIT);
    double mass = 0;
    for (size_t r = 0; r < truth.size(); ++r) {
        mass += probability[r];
        if (probability[r] == 0) continue;
        ASSERT_GT(truth[r], 0) << "r = " << r;
        const mpq_class difference = mpq_class(probability[r]) - truth[r];
        const double error = std::abs(difference.get_d() / truth[r].get_d());
        EXPECT_LE(error, bound) << "r = " << r;
        measured.contour_column_error = std::max(measured.contour_column_error, error);
        measured.contour_ratio = std::max(measured.contour_ratio, error / bound);
    }
    EXPECT_NEAR(mass, 1, 1e-12);
    check_summed_contour_tails(probability, column, truth, measured);
    ++measured.contour_columns;
}

// The same against simulation, for tables too large for the rationals.
void check_contour_by_simulation(const Shape& shape, int64_t n, const std::vector<double>& simulated,
                                 Measured& measured) {
    const std::vector<exact_detail::AbundanceClass> classes = exact_detail::abundance_classes(shape.abundances);
    const int64_t total = std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0});
    std::vector<double> probability;
    double bound = 0;
    if (!exact_detail::contour_distribution(classes, total, n, shape.abundances.size(), EXACT_ERROR_LIMIT, nullptr,
                                            probability, bound))
        return;
    SCOPED_TRACE("contour distribution against simulation");
    EXPECT_LE(ks_distance(probability, simulated), std::sqrt(std::log(2 / 1e-4) / (2 * 2000.0)));
    EXPECT_NEAR(std::accumulate(probability.begin(), probability.end(), 0.0), 1, 1e-12);
    ++measured.contour_columns;
}

// A column by the stages against the rationals: every value within the
// column's bound (the body's, and the dropped mass relative to the value
// where it is small), and the two tails at every richness, as a report sums
// them, within the bound the summary states. The bound is proven, not
// measured: no slack.
void check_stages_column(const std::vector<double>& probability, const ExactBound& bound,
                         const std::vector<mpq_class>& truth, Measured& measured) {
    SCOPED_TRACE("stages column against its bound");
    for (size_t r = 0; r < truth.size(); ++r) {
        if (truth[r] == 0) continue;
        const double error = std::abs(mpq_class(mpq_class(probability[r]) - truth[r]).get_d() / truth[r].get_d());
        const double allowed = bound.body + bound.dropped / truth[r].get_d();
        EXPECT_LE(error, allowed) << "r = " << r;
        measured.stages_error = std::max(measured.stages_error, error);
        measured.stages_ratio = std::max(measured.stages_ratio, error / allowed);
    }
    for (size_t r = 0; r < truth.size(); ++r) {
        if (!(probability[r] > 0)) continue;
        mpq_class at_most = 0, at_least = 0;
        for (size_t j = 0; j < truth.size(); ++j) (j <= r ? at_most : at_least) += truth[j];
        at_least += truth[r];
        const ExactSummary summary = summarize_exact(probability, static_cast<int32_t>(r), {}, bound);
        for (const auto& [found, exact] : {std::pair{summary.p_lower, at_most}, std::pair{summary.p_upper, at_least}}) {
            const double error = std::abs(mpq_class(mpq_class(found) - exact).get_d() / exact.get_d());
            EXPECT_LE(error, summary.error_bound) << "tails at r = " << r;
            measured.stages_tail_ratio = std::max(measured.stages_tail_ratio, error / summary.error_bound);
        }
    }
    measured.stages_largest_bound = std::max(measured.stages_largest_bound, bound.body);
    ++measured.stages;
}

// Checks one shape; `label` names it in any failure.
void check_shape(const Shape& shape, std::mt19937_64& random, const std::string& label, Measured& measured) {
    SCOPED_TRACE(label);
    std::vector<std::vector<double>> p;
    std::vector<ExactMethod> methods;
    std::vector<ExactBound> bounds;
    ASSERT_TRUE(exact_richness_distributions(shape.abundances, shape.sizes, 2, nullptr, p, &methods, nullptr, SIZE_MAX,
                                             &bounds));
    const int64_t total = std::accumulate(shape.abundances.begin(), shape.abundances.end(), int64_t{0});
    for (size_t c = 0; c < shape.sizes.size(); ++c) {
        const int64_t n = shape.sizes[c];
        SCOPED_TRACE(
            std::string("n = ").append(std::to_string(n)).append(", method ").append(exact_method_name(methods[c])));
        const std::vector<double>& probability = p[c];
        ASSERT_EQ(probability.size(), shape.abundances.size() + 1);
        double mass = 0, mean = 0;
        for (size_t r = 0; r < probability.size(); ++r) {
            ASSERT_GE(probability[r], 0);
            ASSERT_LE(probability[r], 1);
            mass += probability[r];
            mean += static_cast<double>(r) * probability[r];
        }
        const ExpectedRichness closed = expected_richness(shape.abundances, n);
        EXPECT_NEAR(mass, 1, 1e-12);
        // The saddlepoint is tilted to the closed-form moments, so this holds
        // for every method.
        EXPECT_NEAR(mean, closed.mean, 1e-9 * std::max(1.0, closed.mean));
        const bool exact = methods[c] == ExactMethod::exact;
        // Only the stages count the terms they drop.
        const bool by_stages = exact && bounds[c].dropped > 0;
        ++measured.columns;
        if (exact && !by_stages && bounds[c].body > 0) ++measured.missing_side;
        if (exact)
            EXPECT_LE(bounds[c].body, 1e-9);
        else
            EXPECT_TRUE(std::isinf(bounds[c].body));

        if (total <= 1200 && shape.abundances.size() <= 30) {
            // Exact rationals: every probability down to 1e-300 within its bound
            // (at least to rounding), zeros exactly.
            const std::vector<mpq_class> truth = exact_by_sets(shape.abundances, n);
            ++measured.against_rationals;
            check_contour_tails(shape, n, truth, measured);
            check_contour_distribution(shape, n, truth, measured);
            if (by_stages) check_stages_column(probability, bounds[c], truth, measured);
            const double allowed = exact ? std::max(1e-12, 10 * bounds[c].body) : 0.05;
            for (size_t r = 0; r < truth.size(); ++r) {
                SCOPED_TRACE(std::string("r = ").append(std::to_string(r)));
                if (truth[r] == 0) {
                    EXPECT_EQ(probability[r], 0.0);
                } else if (truth[r] >= 1e-300 && (exact || truth[r] >= 1e-3)) {
                    const mpq_class difference = mpq_class(probability[r]) - truth[r];
                    const double error = std::abs(difference.get_d() / truth[r].get_d());
                    EXPECT_LE(error, allowed);
                    if (exact) {
                        measured.exact_error = std::max(measured.exact_error, error);
                        if (bounds[c].body > 0)
                            measured.bound_ratio = std::max(measured.bound_ratio, error / bounds[c].body);
                    }
                }
            }
        } else if (total <= 200'000) {
            // Simulation: 2,000 columns. The KS distance of the empirical
            // distribution exceeds sqrt(ln(2 / a) / (2 draws)) with chance at
            // most a (Dvoretzky-Kiefer-Wolfowitz, Massart's constant), here
            // a = 1e-4, so that a search of thousands of columns stays quiet
            // by chance; the seed is fixed, so the test does not flicker.
            const std::vector<double> simulated = simulated_distribution(shape.abundances, n, 2000, random);
            check_contour_by_simulation(shape, n, simulated, measured);
            const double distance = ks_distance(probability, simulated);
            EXPECT_LE(distance, std::sqrt(std::log(2 / 1e-4) / (2 * 2000.0)));
            measured.ks_distance = std::max(measured.ks_distance, distance);
            ++measured.against_simulation;
        }
    }
}

}  // namespace

// Random tables across regimes, from a fixed seed. NULLRICH_DIFFERENTIAL_ITERATIONS
// sets how many (make fuzz-smoke runs many more).
TEST(DifferentialSearch, ExactAndApproximateAnswersAgreeWithIndependentOnes) {
    std::mt19937_64 random(20261216);
    const int64_t iterations = iterations_asked();
    Measured measured;
    for (int64_t i = 0; i < iterations; ++i) {
        const Shape shape = random_shape(random, static_cast<int>(i % 6));
        std::string label = std::string("iteration ")
                                .append(std::to_string(i))
                                .append(" (")
                                .append(shape.regime)
                                .append("): abundances");
        for (int64_t a : shape.abundances) label.append(" ").append(std::to_string(a));
        check_shape(shape, random, label, measured);
        if (HasFatalFailure()) return;
    }
    std::printf(
        "%lld tables, %lld columns (%lld from the missing side): %lld against exact rationals, largest "
        "relative error %.3g, at most %.3g of the stated bound; %lld against simulation, largest KS "
        "distance %.3g; the contour integral: %lld whole columns, largest relative error against exact "
        "rationals %.3g; %lld tails with a bound up to 1e-3 (the largest %.3g), largest relative error %.3g "
        "(%lld more with a larger bound, not taken); every error at most %.3g of its stated bound; %lld tails "
        "summed from its columns' values erred past the values' bound, by the mass beyond them, each within its "
        "own\n"
        "the stages: %lld columns against exact rationals, largest relative error %.3g, every value at most %.3g "
        "and every tail at most %.3g of its stated bound (the largest bound %.3g)\n",
        static_cast<long long>(iterations), static_cast<long long>(measured.columns),
        static_cast<long long>(measured.missing_side), static_cast<long long>(measured.against_rationals),
        measured.exact_error, measured.bound_ratio, static_cast<long long>(measured.against_simulation),
        measured.ks_distance, static_cast<long long>(measured.contour_columns), measured.contour_column_error,
        static_cast<long long>(measured.contour_tails), measured.contour_largest_bound, measured.contour_tail_error,
        static_cast<long long>(measured.contour_tails_unused), measured.contour_ratio,
        static_cast<long long>(measured.contour_tails_past_values_bound), static_cast<long long>(measured.stages),
        measured.stages_error, measured.stages_ratio, measured.stages_tail_ratio, measured.stages_largest_bound);
}

// Shapes the search or the issue reports found; each stays as a fixture.
TEST(DifferentialSearch, ShapesFoundStayFixed) {
    std::mt19937_64 random(1);
    const Shape shapes[] = {
        // Near saturation with many rare species: the saddlepoint put all
        // mass at the top.
        {"saturated, rare species",
         {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 200},
         {300, 280, 240}},
        // Four species, one site of a single species.
        {"below the certain species", {20, 0, 0, 300}, {20, 300}},
        // The contour integral's bound on the points it leaves out rounded
        // to 0 where a species is all but certain: R = 0 came out 6e-38.
        {"contour, a species all but certain", {96, 13, 10}, {61}},
        // The contour integral keeps its values until the mass beyond them
        // is below 1e-15: the tail summed at the edge of those kept fell
        // short of the exact one by 5.5e-4 (R <= 8), claiming the values'
        // bound of 1e-10.
        {"contour, richness at the edge of the values kept",
         {21, 38, 5, 9, 5, 13, 2, 7, 6, 4, 7, 4, 1, 7, 20, 1, 3, 1, 2, 3},
         {80}},
    };
    Measured measured;
    for (const Shape& shape : shapes) check_shape(shape, random, shape.regime, measured);
    EXPECT_GT(measured.contour_tails_past_values_bound, 0) << "no tail here reaches past the values kept any more";
}
