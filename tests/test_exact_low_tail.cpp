// The far low tail counted by sets of species against exact integers: for
// each r, P(R = r) = W(r) / C(N, n) with W(r) = sum_j (-1)^(r-j) C(S-j, r-j)
// F_j, F_j the sum of C(A_T, n) over the sets T of j species, counted here
// by how many species of each abundance a set takes.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "exact_distribution.h"
#include "exact_low_tail.h"
#include "exact_stages.h"
#include "process_runner.h"

using namespace nullrich;
using namespace nullrich::exact_detail;

namespace {

mpz_class choose(int64_t n, int64_t k) {
    mpz_class result = 0;
    if (k < 0 || k > n) return result;
    mpz_bin_uiui(result.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
    return result;
}

// The natural log of a positive integer to about a unit of a long double
// of its size: its top 64 bits, and the power of two left over.
long double log_of(const mpz_class& value) {
    const auto bits = static_cast<int64_t>(mpz_sizeinbase(value.get_mpz_t(), 2));
    const int64_t shift = std::max<int64_t>(0, bits - 64);
    mpz_class top;
    mpz_tdiv_q_2exp(top.get_mpz_t(), value.get_mpz_t(), static_cast<mp_bitcnt_t>(shift));
    long double mantissa = 0;
    for (size_t limb = mpz_size(top.get_mpz_t()); limb-- > 0;)
        mantissa = mantissa * 0x1p64L + static_cast<long double>(mpz_getlimbn(top.get_mpz_t(), limb));
    return std::log(mantissa) + static_cast<long double>(shift) * std::numbers::ln2_v<long double>;
}

// W(r) for r = 0 .. last, and C(N, n).
struct Truth {
    std::vector<mpz_class> ways;
    mpz_class all;
};

Truth exact_low_tail(const std::vector<AbundanceClass>& classes, int64_t n, int64_t last) {
    int64_t species = 0, total = 0;
    for (const AbundanceClass& c : classes) {
        species += c.count;
        total += c.count * c.abundance;
    }
    // (j, individuals) -> how many sets of j species hold them, j <= last.
    std::map<std::pair<int64_t, int64_t>, mpz_class> sets{{{0, 0}, 1}};
    for (const AbundanceClass& c : classes) {
        std::map<std::pair<int64_t, int64_t>, mpz_class> next;
        for (const auto& [key, count] : sets)
            for (int64_t k = 0; k <= c.count && key.first + k <= last; ++k)
                next[{key.first + k, key.second + k * c.abundance}] += count * choose(c.count, k);
        sets = std::move(next);
    }
    std::vector<mpz_class> confined(static_cast<size_t>(last + 1), 0);
    for (const auto& [key, count] : sets)
        if (key.second >= n) confined[static_cast<size_t>(key.first)] += count * choose(key.second, n);
    Truth truth{std::vector<mpz_class>(static_cast<size_t>(last + 1), 0), choose(total, n)};
    for (int64_t r = 0; r <= last; ++r)
        for (int64_t j = 0; j <= r; ++j) {
            const mpz_class term = choose(species - j, r - j) * confined[static_cast<size_t>(j)];
            if ((r - j) % 2 == 0)
                truth.ways[static_cast<size_t>(r)] += term;
            else
                truth.ways[static_cast<size_t>(r)] -= term;
        }
    return truth;
}

std::vector<AbundanceClass> classes_of(std::vector<int64_t> abundances) {
    return abundance_classes(abundances);
}

// A log-normal community of `species` with abundances exp(N(mu, sigma)),
// from a fixed sequence of normal deviates (no generator's state).
std::vector<int64_t> log_normal(int64_t species, double mu, double sigma) {
    std::vector<int64_t> abundances;
    for (int64_t i = 0; i < species; ++i) {
        // The (i + 0.5) / species quantile of the normal, by bisection on erfc.
        const double p = (static_cast<double>(i) + 0.5) / static_cast<double>(species);
        double low = -10, high = 10;
        for (int step = 0; step < 100; ++step) {
            const double mid = (low + high) / 2;
            (0.5 * std::erfc(-mid / std::numbers::sqrt2) < p ? low : high) = mid;
        }
        abundances.push_back(std::max<int64_t>(1, std::llround(std::exp(mu + sigma * low))));
    }
    return abundances;
}

}  // namespace

// log m! against the exact factorial, small and large m, within its own
// stated bound.
TEST(LowTail, LogFactorialWithinItsBound) {
    for (int64_t m : {0, 1, 2, 3, 10, 20, 21, 31, 32, 33, 34, 100, 1000, 12345, 200000}) {
        SCOPED_TRACE(m);
        mpz_class factorial;
        mpz_fac_ui(factorial.get_mpz_t(), static_cast<unsigned long>(m));
        const long double truth = log_of(factorial);
        const long double error = std::abs(log_factorial_long(m) - truth);
        // The truth's own rounding: a unit of a long double of its size.
        const long double slack = 4 * std::numeric_limits<long double>::epsilon() * (std::abs(truth) + 1);
        EXPECT_LE(error, log_factorial_long_error(m) + slack);
        EXPECT_LE(error, 1e-17L * (std::abs(truth) + 1));
    }
}

// Every value the count resolves is within its bound of the truth, and
// every upper bound on P(R <= r) holds, across regimes: one class (the
// reviewer's 60 species of 100,000), two classes, a log-normal community,
// one dominant species beside singletons (where the subtraction cancels),
// and a search cut short by its budget.
TEST(LowTail, ValuesWithinTheirBoundsAcrossRegimes) {
    struct Case {
        std::string name;
        std::vector<int64_t> abundances;
        int64_t n, last;
        double visits;
        int64_t resolved_at_least;    // values resolved of r = least .. last
        double largest_bound = 1e-9;  // of those resolved
    };
    std::vector<int64_t> one_class(60, 100000), two_classes(10, 5000), dominant{10000};
    two_classes.insert(two_classes.end(), 40, 200);
    dominant.insert(dominant.end(), 50, 1);
    const std::vector<Case> cases = {
        {"one class, far3", one_class, 30000, 12, 1e6, 12},
        {"one class, the whole low tail", one_class, 6000, 58, 1e6, 58},
        {"one class, small column", one_class, 2000, 45, 1e6, 45},
        {"two classes", two_classes, 8000, 8, 1e6, 7},
        {"log-normal", log_normal(40, 6, 1.5), 6000, 4, 1e6, 4},
        {"log-normal, deep", log_normal(60, 7, 1.2), 20000, 3, 1e6, 2},
        {"one dominant beside singletons", dominant, 9000, 6, 1e6, 6},
        {"one dominant beside singletons, small column", dominant, 1000, 6, 1e6, 6, 1e-6},
        {"log-normal, budget cut", log_normal(40, 6, 1.5), 6000, 4, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<AbundanceClass> classes = classes_of(c.abundances);
        const LowTail tail = low_tail_by_sets(classes, c.n, c.last, c.visits);
        ASSERT_EQ(tail.logs.size(), static_cast<size_t>(c.last + 1));
        const Truth truth = exact_low_tail(classes, c.n, c.last);
        const long double log_all = log_of(truth.all);
        mpz_class at_most = 0;
        int64_t resolved = 0;
        for (int64_t r = 0; r <= c.last; ++r) {
            SCOPED_TRACE(r);
            const auto i = static_cast<size_t>(r);
            const mpz_class& ways = truth.ways[i];
            ASSERT_GE(ways, 0);
            at_most += ways;
            if (ways == 0) {
                EXPECT_EQ(tail.logs[i], -INFINITY);
                EXPECT_EQ(tail.log_at_most[i], -INFINITY);
                continue;
            }
            const long double log_truth = log_of(ways) - log_all;
            // The truth's log is within 1e-14 of its size; far below every bound.
            EXPECT_GE(static_cast<long double>(tail.log_at_most[i]), log_of(at_most) - log_all - 1e-12L);
            if (std::isnan(tail.logs[i])) continue;
            ++resolved;
            const long double off = std::abs(std::expm1(static_cast<long double>(tail.logs[i]) - log_truth));
            EXPECT_LE(off, static_cast<long double>(tail.errors[i]) * (1 + 1e-6L) + 1e-18L * (1 - log_truth))
                << "log " << tail.logs[i] << " bound " << tail.errors[i];
            EXPECT_LE(tail.errors[i], c.largest_bound);
        }
        EXPECT_GE(resolved, c.resolved_at_least);
    }
}

namespace {

// A table of one site that holds `site[s]` of each species s and a second
// that holds the rest, in the header's species order.
std::string two_site_table(const std::vector<int64_t>& totals, const std::vector<int64_t>& site) {
    std::string header = "site", first = "a", second = "b";
    for (size_t s = 0; s < totals.size(); ++s) {
        header += ",s" + std::to_string(s);
        first += "," + std::to_string(site[s]);
        second += "," + std::to_string(totals[s] - site[s]);
    }
    return header + "\n" + first + "\n" + second + "\n";
}

// The cells of each line of a CSV as column name -> text.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& text) {
    std::istringstream stream(text);
    std::string line;
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(stream, line)) {
        std::vector<std::string> cells;
        std::istringstream cell_stream(line);
        std::string cell;
        while (std::getline(cell_stream, cell, ',')) cells.push_back(cell);
        if (header.empty()) {
            header = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

double cell(const std::map<std::string, std::string>& row, const std::string& name) {
    const auto found = row.find(name);
    return found == row.end() ? NAN : std::strtod(found->second.c_str(), nullptr);
}

// log V_r = log of sum over the sets T of r species of C(A_T, n) / C(N, n),
// by lgamma over every set: P(R <= r) lies in [V_r - sum_{k<r} C(S-k, r-k)
// V_k, V_r], which far in the low tail is a narrow interval.
long double log_sets_within(const std::vector<int64_t>& totals, int64_t n, int64_t r) {
    int64_t total = 0;
    for (int64_t a : totals) total += a;
    const auto log_choose = [](int64_t a, int64_t k) {
        return std::lgamma(static_cast<long double>(a) + 1) - std::lgamma(static_cast<long double>(k) + 1) -
               std::lgamma(static_cast<long double>(a - k) + 1);
    };
    std::vector<long double> terms;
    std::vector<size_t> chosen;
    const std::function<void(size_t, int64_t)> walk = [&](size_t from, int64_t held) {
        if (std::ssize(chosen) == r) {
            if (held >= n) terms.push_back(log_choose(held, n));
            return;
        }
        for (size_t s = from; s < totals.size(); ++s) {
            chosen.push_back(s);
            walk(s + 1, held + totals[s]);
            chosen.pop_back();
        }
    };
    walk(0, 0);
    if (terms.empty()) return -INFINITY;
    const long double high = *std::max_element(terms.begin(), terms.end());
    long double sum = 0;
    for (long double t : terms) sum += std::exp(t - high);
    return high + std::log(sum) - log_choose(total, n);
}

}  // namespace

// Sites far below the species almost surely present, through nullrich-batch:
// the report's lower tail and the distribution's far rows are counted, with
// a bound of at most 1e-9 that holds, where they once came from the
// saddlepoint with none and were off by thousands of decades. The truth: exact
// integers for one class of 60 species of 100,000 (a site of 30,000 of 3 of
// them) and two classes; for a log-normal community of 200 species (a site of
// 20,000 of its 3 most abundant), the interval of the sets' sums by lgamma.
TEST(LowTail, FarLowTailsOfTheReportAndDistributionCarryABound) {
    struct Case {
        std::string name;
        std::vector<int64_t> totals;
        std::vector<int64_t> site;
        bool integers;  // the truth by exact integers (else the sets' interval)
    };
    std::vector<int64_t> two = std::vector<int64_t>(10, 30000);
    two.insert(two.end(), 20, 3000);
    std::vector<int64_t> lognormal = log_normal(200, 7.5, 1.3);
    std::sort(lognormal.begin(), lognormal.end(), std::greater<>());
    std::vector<int64_t> lognormal_site(200, 0);
    lognormal_site[0] = 8000, lognormal_site[1] = 7000, lognormal_site[2] = 5000;
    std::vector<int64_t> one_site(60, 0), two_site(30, 0);
    one_site[0] = one_site[1] = one_site[2] = 10000;
    two_site[0] = 2000, two_site[1] = 3000;
    const std::vector<Case> cases = {
        {"one class", std::vector<int64_t>(60, 100000), one_site, true},
        {"two classes", two, two_site, true},
        {"log-normal", lognormal, lognormal_site, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_file(folder / "t.csv", two_site_table(c.totals, c.site));
        const ProcessResult run = run_process({NULLRICH_BATCH_EXE, "-q", "-j", "2", "-n", "0", "--exact", "--report",
                                               folder / "r.csv", "--distribution", folder / "d.csv", folder / "t.csv"},
                                              {});
        ASSERT_EQ(run.status, 0) << run.err;
        int64_t n = 0, observed = 0;
        for (int64_t x : c.site) {
            n += x;
            observed += x > 0 ? 1 : 0;
        }
        // log P(R <= r) for r = 0 .. observed, and how far it may be off.
        std::vector<long double> truth(static_cast<size_t>(observed + 1)), slack(truth.size(), 1e-12L);
        if (c.integers) {
            const Truth exact = exact_low_tail(classes_of(c.totals), n, observed);
            const long double log_all = log_of(exact.all);
            mpz_class at_most = 0;
            for (int64_t r = 0; r <= observed; ++r) {
                at_most += exact.ways[static_cast<size_t>(r)];
                truth[static_cast<size_t>(r)] = at_most == 0 ? -INFINITY : log_of(at_most) - log_all;
            }
        } else {
            for (int64_t r = 1; r <= observed; ++r) {
                const long double upper = log_sets_within(c.totals, n, r);
                long double below = -INFINITY;  // log of sum_{k<r} C(S-k, r-k) V_k
                const auto species = static_cast<long double>(c.totals.size());
                for (int64_t k = 1; k < r; ++k) {
                    const long double x = log_sets_within(c.totals, n, k) + std::lgamma(species - k + 1) -
                                          std::lgamma(species - r + 1) -
                                          std::lgamma(static_cast<long double>(r - k + 1));
                    if (x == -INFINITY) continue;
                    below = below == -INFINITY ? x : std::max(below, x) + std::log1p(std::exp(-std::abs(below - x)));
                }
                truth[static_cast<size_t>(r)] = upper;
                // lgamma in long double errs by a few units of log N!, and the
                // interval is the rest.
                slack[static_cast<size_t>(r)] = 1e-9L - std::log1p(-std::exp(below - upper));
            }
        }
        const auto report = csv_rows(read_file(folder / "r.csv"));
        ASSERT_EQ(report.size(), 2u);
        EXPECT_EQ(report[0].at("exact_method"), "exact");
        const double bound = cell(report[0], "exact_error_bound");
        EXPECT_LE(bound, 1e-9);
        const long double written = cell(report[0], "exact_log10_p_lower") * std::numbers::ln10_v<long double>;
        const long double off = std::abs(written - truth.back());
        EXPECT_LE(off, (c.integers ? bound : 0) + slack.back() + 1e-16L * std::abs(written))
            << "log10 " << written / std::numbers::ln10_v<long double>;
        EXPECT_LT(truth.back(), std::log(1e-290L));
        // Every far row of the site's distribution up to the observed richness.
        int64_t rows = 0;
        for (const auto& row : csv_rows(read_file(folder / "d.csv"))) {
            const auto r = static_cast<int64_t>(cell(row, "richness"));
            if (row.at("column") != "a" || r > observed || truth[static_cast<size_t>(r)] == -INFINITY) continue;
            ++rows;
            const double row_bound = cell(row, "error_bound");
            EXPECT_LE(row_bound, 1e-9) << r;
            const long double at_most = cell(row, "log10_p_at_most") * std::numbers::ln10_v<long double>;
            EXPECT_LE(std::abs(at_most - truth[static_cast<size_t>(r)]),
                      (c.integers ? row_bound : 0) + slack[static_cast<size_t>(r)] + 1e-16L * std::abs(at_most))
                << r;
        }
        EXPECT_GT(rows, 0);
    }
}

// 300 species of 2,000 to 2,299 individuals, a column of 200,000: the least
// richness is 89, and so many sets of species hold nearly the same that the
// count by sets runs out of visits a few values above it. The values it
// resolves carry a bound; every value of the low tail left without one is
// held to the union bound C(S, r) C(A_r, n) / C(N, n), A_r the individuals
// of the r most abundant species (here by lgamma), where the saddlepoint
// alone would put them above it or give none.
TEST(LowTail, ValuesLeftWithoutABoundAreHeldToTheUnionBound) {
    std::vector<int64_t> abundances;
    for (int64_t a = 2000; a < 2300; ++a) abundances.push_back(a);
    const int64_t n = 200000;
    int64_t sum = 0;
    for (int64_t a : abundances) sum += a;
    std::vector<std::vector<double>> probabilities, logs;
    std::vector<ExactMethod> methods;
    std::vector<ExactBound> bounds;
    ASSERT_TRUE(
        exact_richness_distributions(abundances, {n}, 2, nullptr, probabilities, &methods, &logs, SIZE_MAX, &bounds));
    ASSERT_EQ(methods[0], ExactMethod::exact);
    const auto log_choose = [](int64_t a, int64_t k) {
        return std::lgamma(static_cast<long double>(a) + 1) - std::lgamma(static_cast<long double>(k) + 1) -
               std::lgamma(static_cast<long double>(a - k) + 1);
    };
    int64_t resolved = 0, held = 0, top = 0;
    for (int64_t r = 1; r < 200; ++r) {
        top += abundances[static_cast<size_t>(300 - r)];
        const auto i = static_cast<size_t>(r);
        if (top < n) {
            EXPECT_EQ(logs[0][i], -INFINITY) << r;
            continue;
        }
        if (!(probabilities[0][i] < TRUSTED_PROBABILITY)) break;
        // Every richness with a placement has a value, however found.
        EXPECT_TRUE(std::isfinite(logs[0][i])) << r;
        const long double union_bound = log_choose(300, r) + log_choose(top, n) - log_choose(sum, n);
        if (std::isinf(bounds[0].values[i])) {
            ++held;
            EXPECT_LE(logs[0][i], union_bound + 1e-9L * std::abs(union_bound)) << r;
        } else {
            ++resolved;
            EXPECT_LE(bounds[0].values[i], 1e-9) << r;
        }
    }
    EXPECT_GE(resolved, 5);
    EXPECT_GE(held, 50);
}
