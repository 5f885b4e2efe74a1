#include <gmpxx.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "exact_contour.h"
#include "exact_distribution.h"
#include "exact_plan.h"
#include "exact_stages.h"
#include "expected_richness.h"
#include "process_runner.h"

using namespace nullrich;

namespace {

using Distributions = std::vector<std::vector<double>>;

Distributions exact(const std::vector<int64_t>& abundances, const std::vector<int64_t>& sizes, int32_t threads = 1) {
    Distributions probabilities;
    EXPECT_TRUE(exact_richness_distributions(abundances, sizes, threads, nullptr, probabilities));
    return probabilities;
}

// |computed - expected| / expected, exactly, as a double (0 when both are 0).
double relative_error(double computed, const mpq_class& expected) {
    if (expected == 0) return computed == 0 ? 0 : std::numeric_limits<double>::infinity();
    const mpq_class difference = abs(mpq_class(computed) - expected);
    return mpq_class(difference / expected).get_d();
}

mpz_class choose(int64_t n, int64_t k) {
    mpz_class result;
    if (k < 0 || k > n) return 0;
    mpz_bin_uiui(result.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
    return result;
}

// Every placement of the individuals into samples of the given sizes, the
// individuals told apart: tallies of richness per sample, then per group
// (groups[g] lists its samples), as exact probabilities.
class PlacementEnumeration {
public:
    PlacementEnumeration(const std::vector<int64_t>& abundances, const std::vector<int64_t>& sample_sizes,
                         const std::vector<std::vector<int64_t>>& groups)
        : groups_(groups), room_(sample_sizes) {
        for (size_t s = 0; s < abundances.size(); ++s) species_of_.insert(species_of_.end(), abundances[s], s);
        n_species_ = abundances.size();
        const size_t columns = sample_sizes.size() + groups.size();
        tallies_.assign(columns, std::vector<mpz_class>(n_species_ + 1, 0));
        counts_.assign(sample_sizes.size(), std::vector<int64_t>(n_species_, 0));
        place(0);
    }

    std::vector<std::vector<mpq_class>> probabilities() const {
        std::vector<std::vector<mpq_class>> result;
        for (const auto& tally : tallies_) {
            const mpz_class total = std::accumulate(tally.begin(), tally.end(), mpz_class(0));
            std::vector<mpq_class> column;
            for (const mpz_class& count : tally) column.push_back(mpq_class(count, total));
            for (mpq_class& p : column) p.canonicalize();
            result.push_back(column);
        }
        return result;
    }

private:
    void place(size_t individual) {
        if (individual == species_of_.size()) return tally();
        for (size_t j = 0; j < room_.size(); ++j) {
            if (room_[j] == 0) continue;
            --room_[j];
            ++counts_[j][species_of_[individual]];
            place(individual + 1);
            --counts_[j][species_of_[individual]];
            ++room_[j];
        }
    }

    void tally() {
        for (size_t j = 0; j < counts_.size(); ++j) ++tallies_[j][richness({static_cast<int32_t>(j)})];
        for (size_t g = 0; g < groups_.size(); ++g) ++tallies_[counts_.size() + g][richness(groups_[g])];
    }

    size_t richness(const std::vector<int64_t>& samples) const {
        size_t present = 0;
        for (size_t s = 0; s < n_species_; ++s) {
            int32_t count = 0;
            for (int32_t j : samples) count += counts_[static_cast<size_t>(j)][s];
            present += count > 0 ? 1 : 0;
        }
        return present;
    }

    std::vector<std::vector<int64_t>> groups_;
    std::vector<int64_t> room_;
    std::vector<size_t> species_of_;
    size_t n_species_ = 0;
    std::vector<std::vector<int64_t>> counts_;
    std::vector<std::vector<mpz_class>> tallies_;
};

struct EnumerationCase {
    const char* name;
    std::vector<int64_t> abundances;
    std::vector<int64_t> sample_sizes;  // summing to the total abundance
    std::vector<std::vector<int64_t>> groups;
};

// Every probability of every sample and group within 1e-13 of the count of
// placements, and zero exactly where no placement has that richness.
TEST(ExactDistribution, MatchesEnumerationOfEveryPlacement) {
    const EnumerationCase cases[] = {
        {"mixed abundances, group of scattered samples", {3, 1, 2, 4}, {4, 3, 3}, {{0, 2}}},
        {"singletons only", {1, 1, 1, 1, 1, 1}, {2, 4}, {}},
        {"one dominant species, two groups", {8, 1, 1, 2}, {5, 3, 1, 3}, {{1, 2}, {0, 3}}},
        {"species of no abundance and an empty sample", {0, 4, 3, 0, 2}, {0, 6, 3}, {{0, 1}}},
        {"two equal species", {5, 5}, {1, 9}, {}},
        {"all in one column", {2, 3, 1}, {6}, {}},
    };
    for (const EnumerationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<mpq_class>> expected =
            PlacementEnumeration(c.abundances, c.sample_sizes, c.groups).probabilities();
        std::vector<int64_t> columns = c.sample_sizes;
        for (const auto& group : c.groups) {
            int64_t size = 0;
            for (int32_t j : group) size += c.sample_sizes[static_cast<size_t>(j)];
            columns.push_back(size);
        }
        const Distributions computed = exact(c.abundances, columns);
        ASSERT_EQ(computed.size(), expected.size());
        for (size_t column = 0; column < columns.size(); ++column) {
            ASSERT_EQ(computed[column].size(), c.abundances.size() + 1);
            for (size_t r = 0; r < expected[column].size(); ++r) {
                SCOPED_TRACE("column " + std::to_string(column) + ", r = " + std::to_string(r));
                if (expected[column][r] == 0)
                    EXPECT_EQ(computed[column][r], 0.0);
                else
                    EXPECT_LE(relative_error(computed[column][r], expected[column][r]), 1e-13);
            }
        }
    }
}

// P(R = 1) = sum_s C(a_s, n) / C(N, n) and
// P(R = 2) = sum_{s<t} (C(a_s + a_t, n) - C(a_s, n) - C(a_t, n)) / C(N, n).
std::vector<mpq_class> lowest_richness_exactly(const std::vector<int64_t>& abundances, int64_t n) {
    const int64_t total = std::accumulate(abundances.begin(), abundances.end(), int64_t{0});
    const mpz_class all = choose(total, n);
    mpz_class one = 0, two = 0;
    for (size_t s = 0; s < abundances.size(); ++s) {
        one += choose(abundances[s], n);
        for (size_t t = s + 1; t < abundances.size(); ++t)
            two += choose(abundances[s] + abundances[t], n) - choose(abundances[s], n) - choose(abundances[t], n);
    }
    return {mpq_class(one, all), mpq_class(two, all)};
}

std::vector<int64_t> one_species_among_many(int32_t dominant, int32_t others, int32_t each) {
    std::vector<int64_t> abundances(static_cast<size_t>(others), each);
    abundances.push_back(dominant);
    return abundances;
}

// A long-tailed community of `species` species, abundances falling
// geometrically from `largest`.
std::vector<int64_t> long_tailed(int32_t species, double largest, double ratio) {
    std::vector<int64_t> abundances;
    for (int32_t s = 0; s < species; ++s) abundances.push_back(1 + static_cast<int32_t>(largest * std::pow(ratio, s)));
    return abundances;
}

// Every P(R = r) exactly, by inclusion and exclusion over the sets of species
// the draw is confined to: with E_j = sum over j-sets U of C(a_U, n),
// P(R = r) C(N, n) = sum_{j<=r} (-1)^(r-j) C(S - j, r - j) E_j.
// Independent of the recursion over species, and exact despite the signs.
std::vector<mpq_class> richness_by_inclusion_exclusion(const std::vector<int64_t>& abundances, int64_t n) {
    const size_t species = abundances.size();
    const int64_t total = std::accumulate(abundances.begin(), abundances.end(), int64_t{0});
    // sets[j][t]: how many j-sets of species hold t individuals.
    std::vector<std::vector<mpz_class>> sets(species + 1, std::vector<mpz_class>(static_cast<size_t>(total) + 1, 0));
    sets[0][0] = 1;
    for (int64_t a : abundances)
        for (size_t j = species; j >= 1; --j)
            for (int64_t t = total; t >= a; --t)
                sets[j][static_cast<size_t>(t)] += sets[j - 1][static_cast<size_t>(t - a)];
    std::vector<mpz_class> confined(species + 1, 0);  // E_j
    for (size_t j = 0; j <= species; ++j)
        for (int64_t t = n; t <= total; ++t)
            if (sets[j][static_cast<size_t>(t)] != 0) confined[j] += sets[j][static_cast<size_t>(t)] * choose(t, n);
    std::vector<mpq_class> probability;
    for (size_t r = 0; r <= species; ++r) {
        mpz_class exactly = 0;
        for (size_t j = 0; j <= r; ++j) {
            const mpz_class term = choose(static_cast<int64_t>(species - j), static_cast<int64_t>(r - j)) * confined[j];
            exactly += (r - j) % 2 == 0 ? term : mpz_class(-term);
        }
        probability.push_back(mpq_class(exactly, choose(total, n)));
        probability.back().canonicalize();
    }
    return probability;
}

// Against the exact values on communities big enough for the pruning of
// negligible terms to act: every probability from 1 down to 1e-300 to
// rounding (measured: a few 1e-15), exact zeros exactly.
TEST(ExactDistribution, MatchesInclusionExclusionOnMidSizedCommunities) {
    struct Case {
        const char* name;
        std::vector<int64_t> abundances;
        std::vector<int64_t> sizes;
    };
    const Case cases[] = {
        {"26 species, 1128 individuals",
         {300, 200, 150, 100, 80, 60, 50, 40, 30, 25, 20, 15, 12, 10, 8, 6, 5, 4, 3, 3, 2, 2, 1, 1, 1, 0},
         {3, 40, 250, 700, 1100, 1127}},
        {"50 species in a long tail", long_tailed(50, 400, 0.9), {12, 150, 1000, 2000, 3900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Distributions computed = exact(c.abundances, c.sizes, 2);
        for (size_t column = 0; column < c.sizes.size(); ++column) {
            const std::vector<mpq_class> expected = richness_by_inclusion_exclusion(c.abundances, c.sizes[column]);
            for (size_t r = 0; r < expected.size(); ++r) {
                SCOPED_TRACE("n = " + std::to_string(c.sizes[column]) + ", r = " + std::to_string(r));
                if (expected[r] == 0) {
                    EXPECT_EQ(computed[column][r], 0.0);
                } else if (expected[r] >= 1e-300) {
                    EXPECT_LE(relative_error(computed[column][r], expected[r]), 1e-12);
                }
            }
        }
    }
}

// The lowest richness has a closed form: it must keep its relative accuracy
// however far out in the tail it lies, with counts small or large.
TEST(ExactDistribution, LowestRichnessMatchesClosedFormDeepInTheTail) {
    struct Case {
        const char* name;
        std::vector<int64_t> abundances;
        int64_t n;
        double at_most;  // the test is about values no larger than this
    };
    const Case cases[] = {
        {"one species among many, tail near 1e-44", one_species_among_many(300, 60, 20), 60, 1e-40},
        {"one species among many, tail near 1e-245", one_species_among_many(600, 100, 40), 250, 1e-240},
        {"one species among many, tail near 1e-301", one_species_among_many(600, 100, 40), 300, 1e-300},
        {"huge counts, tail near 1e-278", {100000, 250000, 1, 1}, 1900, 1e-270},
        {"long tail, tail near 1e-89", {500, 200, 90, 40, 20, 9, 5, 3, 2, 1, 1, 1}, 280, 1e-80},
        {"counts at the 32-bit limit, tail near 1e-12", {1073741824, 1073741823}, 40, 1e-11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<mpq_class> expected = lowest_richness_exactly(c.abundances, c.n);
        const std::vector<double> p = exact(c.abundances, {c.n}).at(0);
        const ExactTails tails = exact_tails(p);
        EXPECT_EQ(p[0], 0.0);
        EXPECT_LE(expected[0], c.at_most);
        for (size_t r = 1; r <= 2; ++r) {
            SCOPED_TRACE("r = " + std::to_string(r));
            if (expected[r - 1] == 0) {
                EXPECT_EQ(p[r], 0.0);
                continue;
            }
            EXPECT_LE(relative_error(p[r], expected[r - 1]), 1e-6);
        }
        EXPECT_LE(relative_error(tails.at_most[1], expected[0]), 1e-6);
        EXPECT_LE(relative_error(tails.at_most[2], expected[0] + expected[1]), 1e-6);
    }
}

// The natural log of a positive integer, however large.
double log_of(const mpz_class& x) {
    long exponent = 0;
    const double mantissa = mpz_get_d_2exp(&exponent, x.get_mpz_t());
    return std::log(mantissa) + static_cast<double>(exponent) * std::numbers::ln2;
}

// One species of `dominant` individuals and `singletons` species of one:
// with k singletons drawn, R = k + 1 while the dominant one is drawn too,
// so P(R = r) = C(s, r - 1) C(A, n - r + 1) / C(N, n) for r < n, and
// P(R = n) = (C(s, n - 1) A + C(s, n)) / C(N, n). Log P(R = r), r = 0 .. s + 1.
std::vector<double> dominant_and_singletons_logs(int64_t dominant, int64_t singletons, int64_t n) {
    const mpz_class all = choose(dominant + singletons, n);
    std::vector<double> logs(static_cast<size_t>(singletons + 2), -std::numeric_limits<double>::infinity());
    for (int64_t r = 1; r <= std::min(n, singletons + 1); ++r) {
        mpz_class ways = choose(singletons, r - 1) * choose(dominant, n - r + 1);
        if (r == n) ways += choose(singletons, n);
        if (ways > 0) logs[static_cast<size_t>(r)] = log_of(ways) - log_of(all);
    }
    return logs;
}

bool near_in_log10(double computed, double expected, double relative) {
    if (std::isinf(expected)) return computed == expected;
    return std::fabs(computed - expected) <= relative * std::max(1.0, std::fabs(expected)) * std::numbers::ln10;
}

// Far beyond the range of a double the exact method still gives every
// richness that has a placement its log probability, exactly: to 1e-9 of
// log10 P against closed forms, on both sides, down to 1e-818. The p-values
// that underflow are the smallest positive double, with a finite log10.
TEST(ExactDistribution, LogProbabilitiesMatchClosedFormsBeyondDoubleRange) {
    struct Case {
        const char* name;
        int64_t dominant, singletons, n;
    };
    const Case cases[] = {
        {"upper tail down to 1e-818", 2000, 1000, 1000},
        {"lower tail down to 1e-512", 600, 3000, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> abundances(static_cast<size_t>(c.singletons), 1);
        abundances.push_back(static_cast<int32_t>(c.dominant));
        Distributions p, logs;
        std::vector<ExactMethod> methods;
        ASSERT_TRUE(exact_richness_distributions(abundances, {c.n}, 2, nullptr, p, &methods, &logs));
        ASSERT_EQ(methods.at(0), ExactMethod::exact);
        const std::vector<double> expected = dominant_and_singletons_logs(c.dominant, c.singletons, c.n);
        ASSERT_EQ(logs.at(0).size(), expected.size());
        double smallest = 0;
        for (size_t r = 0; r < expected.size(); ++r) {
            EXPECT_TRUE(near_in_log10(logs[0][r], expected[r], 1e-9))
                << "r = " << r << ": " << logs[0][r] << " against " << expected[r];
            if (std::isfinite(expected[r])) smallest = std::min(smallest, expected[r]);
        }
        EXPECT_LT(smallest, -320 * std::numbers::ln10);
        // The tails at the two ends of reach, and the summary's p-values there.
        const ExactTails log_tails = exact_log_tails(logs[0]);
        const int32_t lowest = 1, highest = static_cast<int32_t>(std::min(c.n, c.singletons + 1));
        for (int32_t observed : {lowest, highest}) {
            const ExactSummary summary = summarize_exact(p[0], observed, logs[0]);
            const bool low = observed == lowest;
            const double tail = low ? log_tails.at_most[1] : log_tails.at_least[static_cast<size_t>(highest)];
            const double expected_tail = expected[static_cast<size_t>(observed)];
            EXPECT_TRUE(near_in_log10(tail, expected_tail, 1e-9)) << observed;
            const double log10_p = (low ? summary.log10_p_lower : summary.log10_p_upper) * std::numbers::ln10;
            EXPECT_TRUE(near_in_log10(log10_p, expected_tail, 1e-9)) << observed;
            const double p_value = low ? summary.p_lower : summary.p_upper;
            if (expected_tail < -745) {
                EXPECT_EQ(p_value, std::numeric_limits<double>::denorm_min()) << observed;
            } else {
                EXPECT_NEAR(p_value, std::exp(expected_tail), 1e-9 * std::exp(expected_tail)) << observed;
            }
            EXPECT_NEAR(summary.log10_p_two_sided, std::min(0.0, std::log10(2.0) + log10_p / std::numbers::ln10),
                        1e-12 * std::fabs(log10_p));
        }
    }
}

// The same for the lowest richness of a community of many species, where
// P(R = 1) = sum_s C(a_s, n) / C(N, n) is far below 1e-320.
TEST(ExactDistribution, LowestRichnessLogMatchesClosedFormBelowDoubleRange) {
    const std::vector<int64_t> abundances = one_species_among_many(600, 100, 40);
    const int64_t n = 400, total = 600 + 100 * 40;
    Distributions p, logs;
    ASSERT_TRUE(exact_richness_distributions(abundances, {n}, 1, nullptr, p, nullptr, &logs));
    const double expected = log_of(choose(600, n)) - log_of(choose(total, n));
    EXPECT_LT(expected, -320 * std::numbers::ln10);
    EXPECT_EQ(logs.at(0).at(0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(near_in_log10(logs[0][1], expected, 1e-9)) << logs[0][1] << " against " << expected;
    for (size_t r = 1; r < logs[0].size() && r <= static_cast<size_t>(n); ++r) EXPECT_TRUE(std::isfinite(logs[0][r]));
    // Where the stages' own probabilities keep their digits, the logs are theirs.
    for (size_t r = 0; r < p[0].size(); ++r)
        if (p[0][r] >= TRUSTED_PROBABILITY) {
            EXPECT_EQ(logs[0][r], std::log(p[0][r])) << r;
        }
    const ExactSummary summary = summarize_exact(p[0], 1, logs[0]);
    EXPECT_EQ(summary.p_lower, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(summary.p_two_sided, 2 * std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(near_in_log10(summary.log10_p_lower * std::numbers::ln10, expected, 1e-9));
}

// The saddlepoint's logs are finite over the whole reach and close to the
// closed form far into the tails, where its probabilities have long
// underflowed: measured 1.8e-5 of log P at worst, down to 1e-512, at least
// 20 from the ends of reach, 3e-4 at least 5 from them. Nearer, the
// lattice's edge spoils the approximation (0.7% and 9% of log P at the ends
// themselves), and there it overstates the probability: p-values err on the
// side of caution.
TEST(SaddlepointDistribution, LogsAreFiniteOverTheWholeReach) {
    const int64_t dominant = 600, singletons = 3000, n = 500;
    std::vector<int64_t> abundances(static_cast<size_t>(singletons), 1);
    abundances.push_back(static_cast<int32_t>(dominant));
    std::vector<double> logs;
    const std::vector<double> p = saddlepoint_richness_distribution(abundances, n, &logs);
    const std::vector<double> expected = dominant_and_singletons_logs(dominant, singletons, n);
    ASSERT_EQ(logs.size(), p.size());
    for (size_t r = 0; r < logs.size(); ++r) {
        ASSERT_EQ(std::isfinite(logs[r]), std::isfinite(expected[r])) << r;
        if (!std::isfinite(expected[r])) continue;
        const double relative = std::fabs(logs[r] - expected[r]) / std::max(1.0, std::fabs(expected[r]));
        const size_t from_ends = std::min(r - 1, static_cast<size_t>(n) - r);
        EXPECT_LE(relative, from_ends >= 20 ? 5e-5 : from_ends >= 5 ? 1e-3 : 0.12) << r;
        if (from_ends == 0) {
            EXPECT_GE(logs[r], expected[r]) << r;
        }
    }
    const ExactSummary summary = summarize_exact(p, 1, logs);
    EXPECT_EQ(summary.p_lower, std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(std::isfinite(summary.log10_p_lower));
}

// Mean and variance of richness exactly, from the closed form in rationals.
struct ExactMoments {
    mpq_class mean, variance;
};

ExactMoments closed_form_moments(const std::vector<int64_t>& abundances, int64_t n) {
    const int64_t total = std::accumulate(abundances.begin(), abundances.end(), int64_t{0});
    const mpz_class all = choose(total, n);
    auto absent = [&](int64_t individuals) { return mpq_class(choose(total - individuals, n), all); };
    ExactMoments moments{0, 0};
    std::vector<mpq_class> q;
    for (int64_t a : abundances) q.push_back(absent(a));
    for (size_t s = 0; s < q.size(); ++s) {
        moments.mean += 1 - q[s];
        moments.variance += q[s] * (1 - q[s]);
        for (size_t t = 0; t < q.size(); ++t)
            if (t != s) moments.variance += absent(abundances[s] + abundances[t]) - q[s] * q[t];
    }
    return moments;
}

// The distribution's own mean and SD against the closed form, and the sum of
// the probabilities, on a shape with thousands of individuals.
TEST(ExactDistribution, MomentsMatchClosedFormAndMassIsOne) {
    const std::vector<int64_t> abundances = long_tailed(40, 700, 0.85);
    const std::vector<int64_t> sizes = {1, 2, 17, 150, 900, 2300, 3500};
    const Distributions computed = exact(abundances, sizes, 2);
    for (size_t c = 0; c < sizes.size(); ++c) {
        SCOPED_TRACE("n = " + std::to_string(sizes[c]));
        const std::vector<double>& p = computed[c];
        EXPECT_NEAR(std::accumulate(p.begin(), p.end(), 0.0), 1.0, 1e-12);
        const ExactSummary summary = summarize_exact(p, 0);
        const ExactMoments moments = closed_form_moments(abundances, sizes[c]);
        EXPECT_LE(relative_error(summary.mean, moments.mean), 1e-9);
        EXPECT_LE(relative_error(summary.sd * summary.sd, moments.variance), 2e-9);
        const ExpectedRichness library = expected_richness(abundances, sizes[c]);
        EXPECT_NEAR(summary.mean, library.mean, 1e-9 * library.mean);
        EXPECT_NEAR(summary.sd, library.sd, 1e-9 * library.sd);
    }
}

// The same on a census-sized community, 226 species with a few very abundant
// ones and about 23,000 individuals, against the library's closed form.
TEST(ExactDistribution, MomentsMatchLibraryClosedFormOnLargeCommunity) {
    std::vector<int64_t> abundances = long_tailed(220, 800, 0.965);
    for (int32_t extra : {1, 1, 1, 2, 2, 3}) abundances.push_back(extra);
    const std::vector<int64_t> sizes = {37, 420, 1900, 5800, 15000};
    const Distributions computed = exact(abundances, sizes, 2);
    for (size_t c = 0; c < sizes.size(); ++c) {
        SCOPED_TRACE("n = " + std::to_string(sizes[c]));
        const std::vector<double>& p = computed[c];
        EXPECT_NEAR(std::accumulate(p.begin(), p.end(), 0.0), 1.0, 1e-12);
        const ExactSummary summary = summarize_exact(p, 0);
        const ExpectedRichness library = expected_richness(abundances, sizes[c]);
        EXPECT_NEAR(summary.mean, library.mean, 1e-9 * library.mean);
        EXPECT_NEAR(summary.sd, library.sd, 1e-9 * library.sd);
    }
}

// The most abundant species can be certain to be present: those are set
// aside and the rest mixed over how many of the draw they take. Still exact
// where the probability is within double range (against inclusion and
// exclusion), and below it the stated bound holds: no probability moves by
// more than the absence probability of the species set aside, below 1e-320.
TEST(ExactDistribution, SpeciesCertainToBePresentAreSetAsideExactly) {
    struct Case {
        const char* name;
        std::vector<int64_t> abundances;
        int64_t n;
    };
    const Case cases[] = {
        {"one species cannot be missed, one almost never", {6000, 2500, 30, 4, 3, 2, 1, 1}, 3000},
        {"the same, deeper", {6000, 2500, 30, 4, 3, 2, 1, 1}, 5000},
        {"a dominant species and a few rare ones", {9000, 40, 40, 2, 1}, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> computed;
        std::vector<ExactMethod> methods;
        ASSERT_TRUE(exact_richness_distributions(c.abundances, {c.n}, 2, nullptr, computed, &methods));
        EXPECT_EQ(methods.at(0), ExactMethod::exact);
        const std::vector<mpq_class> expected = richness_by_inclusion_exclusion(c.abundances, c.n);
        for (size_t r = 0; r < expected.size(); ++r) {
            SCOPED_TRACE("r = " + std::to_string(r));
            if (expected[r] >= 1e-300)
                EXPECT_LE(relative_error(computed[0][r], expected[r]), 1e-12);
            else
                EXPECT_LE(abs(mpq_class(computed[0][r]) - expected[r]), mpq_class(1e-320));
        }
    }
}

// Few species and a hundred million individuals and more: only the species
// that can be missed enter the stages, so depth costs nothing, and the
// moments are the closed form's.
TEST(ExactDistribution, MomentsMatchClosedFormAtGreatDepth) {
    const std::vector<int64_t> abundances = {600000000, 300000000, 90000000, 9000000, 900000, 90000,
                                             9000,      900,       90,       9,       1};
    const std::vector<int64_t> sizes = {10, 1000, 100000, 10000000, 500000000, 999999000};
    std::vector<std::vector<double>> computed;
    std::vector<ExactMethod> methods;
    ASSERT_TRUE(exact_richness_distributions(abundances, sizes, 2, nullptr, computed, &methods));
    for (size_t c = 0; c < sizes.size(); ++c) {
        SCOPED_TRACE("n = " + std::to_string(sizes[c]));
        EXPECT_EQ(methods[c], ExactMethod::exact);
        const std::vector<double>& p = computed[c];
        EXPECT_NEAR(std::accumulate(p.begin(), p.end(), 0.0), 1.0, 1e-12);
        const ExactSummary summary = summarize_exact(p, 0);
        const ExpectedRichness library = expected_richness(abundances, sizes[c]);
        EXPECT_NEAR(summary.mean, library.mean, 1e-9 * library.mean);
        EXPECT_NEAR(summary.sd, library.sd, 1e-6 * library.sd);
    }
}

// The saddlepoint approximation against the stages where both run: tails of
// P(R <= r) and P(R >= r) keep their relative accuracy more than 10 below
// the largest richness the column can hold (there, with nearly every species
// present, the approximation fails; such columns are cheap for the stages).
// Measured worst errors: 5e-6 to 5e-5 down to 1e-10, 1e-4 to 2e-3 down to
// 1e-50, 4e-4 to 3e-3 down to 1e-100; the limits leave a factor of about 3.
// The mean and SD are the closed form's.
TEST(SaddlepointDistribution, TailsAgreeWithTheStagesWhereBothRun) {
    struct Case {
        const char* name;
        std::vector<int64_t> abundances;
        int64_t n;
    };
    const Case cases[] = {
        {"400 species, shallow", long_tailed(400, 3000, 0.985), 500},
        {"400 species, deeper", long_tailed(400, 3000, 0.985), 3000},
        {"300 species, a flatter tail", long_tailed(300, 200, 0.99), 300},
    };
    const struct Level { double down_to, limit; } levels[] = {{1e-10, 2e-4}, {1e-50, 5e-3}, {1e-100, 1e-2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> exact_p = exact(c.abundances, {c.n}).at(0);
        const std::vector<double> approximate = saddlepoint_richness_distribution(c.abundances, c.n);
        const ExactTails exact_tail = exact_tails(exact_p), approximate_tail = exact_tails(approximate);
        const ExactSummary summary = summarize_exact(approximate, 0);
        const ExpectedRichness closed = expected_richness(c.abundances, c.n);
        EXPECT_NEAR(summary.mean, closed.mean, 1e-9 * closed.mean);
        EXPECT_NEAR(summary.sd, closed.sd, 1e-7 * closed.sd);
        for (const Level& level : levels)
            for (size_t r = 0; r + 10 < std::min<size_t>(exact_p.size(), static_cast<size_t>(c.n)); ++r)
                for (const auto& [truth, approximation] :
                     {std::pair{exact_tail.at_most[r], approximate_tail.at_most[r]},
                      std::pair{exact_tail.at_least[r], approximate_tail.at_least[r]}}) {
                    if (truth > 0.5 || truth < level.down_to) continue;
                    EXPECT_LE(std::fabs(approximation - truth) / truth, level.limit)
                        << "r = " << r << ", tail " << truth;
                }
    }
}

// Beyond the budget of the stages a column gets the contour integral, on
// data alone: the same method and the same numbers on any thread count, with
// the closed-form mean and SD and a bound of at most 1e-9; and within the
// saddlepoint's own error of it. The estimate counts such columns before the
// work starts.
TEST(ExactDistribution, DeepColumnsOfManySpeciesGetTheContourIntegral) {
    std::vector<int64_t> abundances = long_tailed(3000, 400000, 0.997);
    for (int32_t i = 0; i < 500; ++i) abundances.push_back(1 + i % 3);
    const std::vector<int64_t> sizes = {300, 2000000, 5000000};
    const ExactEstimate estimate = estimate_exact(abundances, sizes, 2);
    EXPECT_EQ(estimate.beyond_stages, 2);
    EXPECT_GT(estimate.bytes, 0);
    EXPECT_LT(estimate.bytes, 1e9);
    std::vector<std::vector<double>> one, two;
    std::vector<ExactMethod> methods_one, methods_two;
    std::vector<ExactBound> bounds;
    ASSERT_TRUE(
        exact_richness_distributions(abundances, sizes, 1, nullptr, one, &methods_one, nullptr, SIZE_MAX, &bounds));
    ASSERT_TRUE(exact_richness_distributions(abundances, sizes, 2, nullptr, two, &methods_two));
    EXPECT_EQ(one, two);
    EXPECT_EQ(methods_one, methods_two);
    EXPECT_EQ(methods_one, (std::vector<ExactMethod>{ExactMethod::exact, ExactMethod::exact, ExactMethod::exact}));
    for (size_t c = 1; c < sizes.size(); ++c) {
        SCOPED_TRACE(sizes[c]);
        EXPECT_GT(bounds[c].body, 0);
        EXPECT_LE(bounds[c].body, EXACT_ERROR_LIMIT);
        const ExactSummary summary = summarize_exact(one[c], 0);
        const ExpectedRichness closed = expected_richness(abundances, sizes[c]);
        EXPECT_NEAR(summary.mean, closed.mean, 1e-9 * closed.mean);
        EXPECT_NEAR(summary.sd, closed.sd, 1e-7 * closed.sd);
        const std::vector<double> saddle = saddlepoint_richness_distribution(abundances, sizes[c]);
        for (size_t r = 0; r < saddle.size(); ++r)
            if (one[c][r] > 1e-6) {
                EXPECT_NEAR(saddle[r] / one[c][r], 1, 1e-3) << "r = " << r;
            }
    }
}

// A deep table of a few thousand species and a long tail of rare ones.
std::vector<int64_t> deep_with_singletons() {
    std::vector<int64_t> deep = long_tailed(3000, 400000, 0.997);
    for (int32_t i = 0; i < 500; ++i) deep.push_back(1 + i % 3);
    return deep;
}

// 200,000 species of log-normal abundance: the contour integral's rounding
// is beyond its bound at the mode.
std::vector<int64_t> very_rich_abundances() {
    std::vector<int64_t> very_rich;
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(0, 1);
    for (int32_t s = 0; s < 200000; ++s) very_rich.push_back(1 + static_cast<int64_t>(40 * std::exp(2 * normal(rng))));
    return very_rich;
}

// A computation's progress counts each distinct size that has a placement
// once, as its distribution becomes final, whichever way it came: the
// stages (0 and the total among them), the missing side, the contour
// integral or the saddlepoint; and each attempt of the contour integral
// once more; sizes repeated or with no placement add nothing. Two
// computations on one counter add up.
TEST(ExactDistribution, ProgressCountsEachDistinctSizeOnce) {
    const std::vector<int64_t> deep = deep_with_singletons(), very_rich = very_rich_abundances();
    const std::vector<int64_t> small = long_tailed(40, 700, 0.85);
    const int64_t small_total = exact_detail::individuals_in(small);
    const struct {
        const char* name;
        std::vector<int64_t> abundances;
        std::vector<int64_t> sizes;
        int64_t distinct, contour_attempts;
        bool saddlepoint;  // a column is left to it
    } cases[] = {
        {"stages and missing side",
         small,
         {0, 5, 5, 40, small_total - 2, small_total, small_total + 1, -1},
         5,
         0,
         false},
        {"contour integral", deep, {300, 2000000, 2000000}, 2, 1, false},
        {"saddlepoint", very_rich, {3000000}, 1, 1, true},
    };
    ExactProgress both;
    int64_t distinct_in_all = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExactProgress progress;
        Distributions p;
        std::vector<ExactMethod> methods;
        ASSERT_TRUE(exact_richness_distributions(c.abundances, c.sizes, 2, nullptr, p, &methods, nullptr, SIZE_MAX,
                                                 nullptr, nullptr, &progress));
        EXPECT_EQ(progress.total.load(), c.distinct + c.contour_attempts);
        EXPECT_EQ(progress.done.load(), c.distinct + c.contour_attempts);
        EXPECT_EQ(std::count(methods.begin(), methods.end(), ExactMethod::saddlepoint) > 0, c.saddlepoint);
    }
    for (int32_t threads : {1, 2}) {
        Distributions p;
        ASSERT_TRUE(exact_richness_distributions(cases[0].abundances, cases[0].sizes, threads, nullptr, p, nullptr,
                                                 nullptr, SIZE_MAX, nullptr, nullptr, &both));
        distinct_in_all += cases[0].distinct;
    }
    EXPECT_EQ(both.total.load(), distinct_in_all);
    EXPECT_EQ(both.done.load(), distinct_in_all);
    // With the logs and tails far below the body, the steps after the
    // distributions count too, and all are done at the end.
    const std::vector<int64_t> sizes = {300, 600, 300};
    const std::vector<int32_t> observed = {5, 6, 5};
    ExactProgress with_logs;
    Distributions p, logs;
    std::vector<ExactBound> bounds;
    ASSERT_TRUE(exact_richness_distributions(small, sizes, 2, nullptr, p, nullptr, &logs, SIZE_MAX, &bounds, &observed,
                                             &with_logs));
    EXPECT_GT(with_logs.total.load(), 2);
    EXPECT_EQ(with_logs.done.load(), with_logs.total.load());
    // Columns of one size get the same vectors, the last as the first.
    EXPECT_FALSE(p[0].empty());
    EXPECT_EQ(p[2], p[0]);
    EXPECT_EQ(logs[2], logs[0]);
    EXPECT_EQ(bounds[2].values, bounds[0].values);
    EXPECT_FALSE(bounds[2].values.empty());
    // The first case meets the missing side and the stages both.
    const exact_detail::Plan plan =
        exact_detail::plan_columns(exact_detail::abundance_classes(small), exact_detail::population_of(small_total),
                                   exact_detail::distinct_valid_sizes(cases[0].sizes, small_total), 1);
    EXPECT_TRUE(std::any_of(plan.columns.begin(), plan.columns.end(),
                            [](const exact_detail::ColumnPlan& column) { return column.missing_side; }));
    EXPECT_TRUE(std::any_of(plan.columns.begin(), plan.columns.end(), exact_detail::by_stages));
}

// The columns that the plan, running the contour integral before the run,
// counts as left without a bound are those the run leaves so: none on a deep
// table of a few thousand species, observed at the body or far in a tail;
// every column of one with 200,000 species, where the contour integral's
// rounding is beyond its bound at the mode and the saddlepoint answers.
TEST(ExactDistribution, ColumnsLeftWithoutABoundAreCountedBeforeTheRun) {
    const std::vector<int64_t> deep = deep_with_singletons(), very_rich = very_rich_abundances();
    const struct {
        const char* name;
        std::vector<int64_t> abundances;
        std::vector<int64_t> sizes;
        double sds_from_mean;  // where each column is observed
        int32_t left;
    } cases[] = {{"deep, at the body", deep, {300, 2000000, 5000000}, 0, 0},
                 {"deep, far below", deep, {2000000, 5000000}, -40, 0},
                 {"very rich", very_rich, {3000000}, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> observed;
        for (int64_t n : c.sizes) {
            const ExpectedRichness closed = expected_richness(c.abundances, n);
            observed.push_back(static_cast<int32_t>(std::lround(closed.mean + c.sds_from_mean * closed.sd)));
        }
        const std::optional<int32_t> counted =
            columns_left_to_saddlepoint(c.abundances, c.sizes, observed, 2, INFINITY, nullptr);
        ASSERT_TRUE(counted.has_value());
        EXPECT_EQ(*counted, c.left);
        // The logs only where a tail beyond the body needs them: the
        // saddlepoint's over 200,000 species take seconds.
        const bool tails = c.sds_from_mean != 0;
        Distributions p, logs(c.sizes.size());
        std::vector<ExactBound> bounds;
        ASSERT_TRUE(exact_richness_distributions(c.abundances, c.sizes, 2, nullptr, p, nullptr, tails ? &logs : nullptr,
                                                 SIZE_MAX, &bounds, tails ? &observed : nullptr));
        int32_t unbounded = 0;
        for (size_t k = 0; k < c.sizes.size(); ++k)
            unbounded += summarize_exact(p[k], observed[k], logs[k], bounds[k]).error_bound <= 1e-3 ? 0 : 1;
        EXPECT_EQ(unbounded, c.left);
        EXPECT_FALSE(columns_left_to_saddlepoint(c.abundances, c.sizes, observed, 2, 1e-6, nullptr).has_value())
            << "beyond the time allowed";
    }
}

// A row observed far in a tail that only the saddlepoint's continuation
// reached gets its two tails found apart, with their own bound; the same
// tails from the contour integral's own entry point, and within the
// continuation's own error of it. Without the observed richness the row
// has no bound, as before.
TEST(ExactDistribution, FarTailsAtTheObservedRichnessCarryTheirBound) {
    std::vector<int64_t> abundances = long_tailed(3000, 400000, 0.997);
    for (int32_t i = 0; i < 500; ++i) abundances.push_back(1 + i % 3);
    const std::vector<int64_t> sizes = {2000000, 2000000, 5000000};
    std::vector<std::vector<double>> p, logs;
    std::vector<ExactBound> unobserved;
    ASSERT_TRUE(exact_richness_distributions(abundances, sizes, 2, nullptr, p, nullptr, &logs, SIZE_MAX, &unobserved));
    const ExactSummary body = summarize_exact(p[0], 0, logs[0], unobserved[0]);
    // Far below the body, and at its mean.
    const std::vector<int32_t> observed = {static_cast<int32_t>(body.mean - 40 * body.sd),
                                           static_cast<int32_t>(body.mean),
                                           static_cast<int32_t>(body.mean + 30 * body.sd)};
    EXPECT_TRUE(std::isinf(summarize_exact(p[0], observed[0], logs[0], unobserved[0]).error_bound));
    std::vector<ExactBound> bounds;
    ASSERT_TRUE(
        exact_richness_distributions(abundances, sizes, 2, nullptr, p, nullptr, &logs, SIZE_MAX, &bounds, &observed));
    const std::vector<exact_detail::AbundanceClass> classes = exact_detail::abundance_classes(abundances);
    const int64_t total = std::accumulate(abundances.begin(), abundances.end(), int64_t{0});
    for (size_t c = 0; c < sizes.size(); ++c) {
        SCOPED_TRACE(observed[c]);
        const ExactSummary summary = summarize_exact(p[c], observed[c], logs[c], bounds[c]);
        EXPECT_LE(summary.error_bound, EXACT_ERROR_LIMIT);
        if (bounds[c].tails_at < 0) continue;  // within the body: the column's own bound
        EXPECT_EQ(bounds[c].tails_at, observed[c]);
        exact_detail::ContourTails tails;
        ASSERT_TRUE(exact_detail::contour_tails(classes, total, sizes[c], observed[c], nullptr, tails));
        EXPECT_EQ(summary.error_bound, tails.relative_error);
        EXPECT_EQ(summary.log10_p_lower, log10_probability(std::exp(tails.log_at_most), tails.log_at_most));
        EXPECT_EQ(summary.log10_p_upper, log10_probability(std::exp(tails.log_at_least), tails.log_at_least));
        const ExactTails continued = exact_log_tails(logs[c]);
        const auto r = static_cast<size_t>(observed[c]);
        for (const auto& [found, joined] :
             {std::pair{tails.log_at_most, continued.at_most[r]}, std::pair{tails.log_at_least, continued.at_least[r]}})
            if (found < std::log(TRUSTED_PROBABILITY)) {
                EXPECT_NEAR(joined / found, 1, 1e-2);
            }
    }
    EXPECT_GE(bounds[0].tails_at, 0);  // the far low tail was found apart
}

// A column by the contour integral keeps its values until the mass beyond
// them is below 1e-15; a row observed at, or just inside, the edge of those
// kept would miss that mass from its tail (44% of it at the edge here). The
// summary's bound counts it, and the run finds such tails apart: each then
// within 1e-9, and the sum of the values kept and of the logs beyond (the
// saddlepoint's, within 1e-5) agrees.
TEST(ExactDistribution, TailsAtTheEdgeOfTheValuesKeptHoldTheMassBeyond) {
    std::vector<int64_t> abundances = long_tailed(3000, 400000, 0.997);
    for (int32_t i = 0; i < 500; ++i) abundances.push_back(1 + i % 3);
    Distributions p, logs;
    std::vector<ExactBound> unobserved;
    ASSERT_TRUE(
        exact_richness_distributions(abundances, {2000000}, 2, nullptr, p, nullptr, &logs, SIZE_MAX, &unobserved));
    const auto kept_first =
        static_cast<int32_t>(std::find_if(p[0].begin(), p[0].end(), [](double x) { return x > 0; }) - p[0].begin());
    const auto kept_last = static_cast<int32_t>(
        p[0].rend() - std::find_if(p[0].rbegin(), p[0].rend(), [](double x) { return x > 0; }) - 1);
    ASSERT_LT(kept_first, kept_last);
    const std::vector<int32_t> observed = {kept_first, kept_first + 3, kept_last - 1, kept_last};
    for (int32_t r : observed) {
        const ExactSummary summary = summarize_exact(p[0], r, logs[0], unobserved[0]);
        EXPECT_GT(summary.error_bound, EXACT_ERROR_LIMIT) << r;  // the mass beyond counted
    }
    const std::vector<int64_t> sizes(observed.size(), 2000000);
    std::vector<ExactBound> bounds;
    ASSERT_TRUE(
        exact_richness_distributions(abundances, sizes, 2, nullptr, p, nullptr, &logs, SIZE_MAX, &bounds, &observed));
    const ExactTails summed = exact_tails(p[0]), beyond = exact_log_tails(logs[0]);
    for (size_t c = 0; c < sizes.size(); ++c) {
        SCOPED_TRACE(observed[c]);
        const ExactSummary summary = summarize_exact(p[c], observed[c], logs[c], bounds[c]);
        EXPECT_LE(summary.error_bound, EXACT_ERROR_LIMIT);
        EXPECT_EQ(bounds[c].tails_at, observed[c]);
        const auto r = static_cast<size_t>(observed[c]);
        const bool low = observed[c] < (kept_first + kept_last) / 2;
        const double joined = low ? summed.at_most[r] + std::exp(beyond.at_most[static_cast<size_t>(kept_first) - 1])
                                  : summed.at_least[r] + std::exp(beyond.at_least[static_cast<size_t>(kept_last) + 1]);
        EXPECT_NEAR((low ? summary.p_lower : summary.p_upper) / joined, 1, 1e-4);
    }
    const std::optional<int32_t> left = columns_left_to_saddlepoint(abundances, sizes, observed, 2, INFINITY, nullptr);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(*left, 0);
}

// With the logs asked for, every column of that table gets them over its
// whole reach: the exact column's tails beyond the budget of the stages in
// logs by the saddlepoint joined to its exact values, the saddlepoint
// columns' from the walks gone on to the ends. Where the probabilities are
// trusted the logs are theirs, and the tails never rise away from the body.
TEST(ExactDistribution, EveryColumnGetsFiniteLogsOverItsReach) {
    std::vector<int64_t> abundances = long_tailed(3000, 400000, 0.997);
    for (int32_t i = 0; i < 500; ++i) abundances.push_back(1 + i % 3);
    const std::vector<int64_t> sizes = {300, 2000000};
    Distributions p, logs;
    std::vector<ExactMethod> methods;
    ASSERT_TRUE(exact_richness_distributions(abundances, sizes, 2, nullptr, p, &methods, &logs));
    for (size_t c = 0; c < sizes.size(); ++c) {
        SCOPED_TRACE(exact_method_name(methods[c]));
        size_t first = 0, last = 0;
        for (size_t r = 0; r < logs[c].size(); ++r)
            if (std::isfinite(logs[c][r])) {
                if (first == 0) first = r;
                last = r;
            }
        EXPECT_EQ(last, std::min<size_t>(static_cast<size_t>(sizes[c]), abundances.size()));
        size_t mode = first;
        for (size_t r = first; r <= last; ++r) {
            ASSERT_TRUE(std::isfinite(logs[c][r])) << r;
            if (p[c][r] >= TRUSTED_PROBABILITY) {
                EXPECT_NEAR(logs[c][r], std::log(p[c][r]), 1e-12) << r;
            }
            if (logs[c][r] > logs[c][mode]) mode = r;
        }
        for (size_t r = first; r < mode; ++r) EXPECT_LE(logs[c][r], logs[c][r + 1]) << r;
        for (size_t r = mode; r < last; ++r) EXPECT_GE(logs[c][r], logs[c][r + 1]) << r;
        const ExactSummary lowest = summarize_exact(p[c], static_cast<int32_t>(first), logs[c]);
        EXPECT_GT(lowest.p_lower, 0.0);
        EXPECT_LT(lowest.log10_p_lower, -320.0);
    }
}

// nullrich-batch estimates the memory of the exact distribution before the
// work starts, and refuses a job that cannot fit with the estimate and what
// to change: status 1, and no output made.
TEST(ExactDistribution, BatchRefusesAnExactJobBeyondItsMemoryLimit) {
#ifdef NULLRICH_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#endif
    TempFolder folder;
    write_file(folder / "deep.csv", ",a,b,c\ns1,100000000,3,5\ns2,2,4,6\n");
    const std::vector<std::string> command = {
        NULLRICH_BATCH_EXE, "-q", "-j", "1", "-n", "0", "--exact", "--report", folder / "report.csv",
        folder / "deep.csv"};
    ProcessOptions limited;
    limited.data_limit_kb = 40000;  // below what the program itself is allowed for
    const ProcessResult refused = run_process(command, limited);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find(folder / "deep.csv" + ": the exact distribution needs about "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("MB of the data-size limit (ulimit -d); raise the limit, or run without --exact"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::ifstream(folder / "report.csv").good());

    const ProcessResult done = run_process(command, {});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE(read_file(folder / "report.csv")
                  .find(",exact_p_two_sided,exact_log10_p_lower,exact_log10_p_upper,"
                        "exact_log10_p_two_sided,exact_error_bound,exact_method\n"),
              std::string::npos);
}

// Rows are split among threads in a fixed way, so the result does not depend
// on the number of threads, to the last bit.
TEST(ExactDistribution, ThreadCountDoesNotChangeResults) {
    const std::vector<int64_t> abundances = long_tailed(120, 600, 0.95);
    const std::vector<int64_t> sizes = {300, 4000, 300, 7000};
    const Distributions one = exact(abundances, sizes, 1);
    EXPECT_EQ(exact(abundances, sizes, 2), one);
    EXPECT_EQ(exact(abundances, sizes, 5), one);
    EXPECT_EQ(one[0], one[2]);
}

TEST(ExactDistribution, ColumnsWithoutPlacementGetEmptyDistributions) {
    const Distributions computed = exact({3, 0, 2}, {-1, 0, 5, 6, 2});
    ASSERT_EQ(computed.size(), 5u);
    EXPECT_TRUE(computed[0].empty());
    EXPECT_EQ(computed[1], (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(computed[2], (std::vector<double>{0, 0, 1, 0}));
    EXPECT_TRUE(computed[3].empty());
    EXPECT_EQ(computed[4][0], 0.0);
    EXPECT_NEAR(computed[4][1], 0.4, 1e-15);  // C(3,2) + C(2,2) of C(5,2)

    const Distributions negative = exact({3, -1, 2}, {2, 3});
    EXPECT_TRUE(negative[0].empty());
    EXPECT_TRUE(negative[1].empty());
    EXPECT_EQ(exact({}, {0, 1}), (Distributions{{1}, {}}));
}

TEST(ExactDistribution, CancelStopsTheComputation) {
    const std::vector<int64_t> abundances = long_tailed(200, 3000, 0.97);
    Distributions probabilities;
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(exact_richness_distributions(abundances, {5000}, 2, &cancel, probabilities));

    cancel = false;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancel = true;
    });
    // Minutes of work: the cancel must land long before the end.
    const std::vector<int64_t> sizes = {20000, 40000, 60000, 80000, 99000};
    EXPECT_FALSE(exact_richness_distributions(abundances, sizes, 2, &cancel, probabilities));
}

// Helpers that cannot all be started: the failure reaches the caller, and
// those already started are stopped rather than waited for. The limit on
// private memory leaves room for one helper's stack and not for 63.
TEST(ExactDistribution, HelpersThatCannotStartAreReported) {
#ifdef NULLRICH_SANITIZE
    GTEST_SKIP() << "the sanitizers map their own memory beside the threads";
#endif
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_DATA, &before), 0);
    long mapped = 0, resident = 0, shared = 0, text = 0, library = 0, data_pages = 0;
    std::ifstream("/proc/self/statm") >> mapped >> resident >> shared >> text >> library >> data_pages;
    ASSERT_GT(data_pages, 0);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(data_pages * sysconf(_SC_PAGESIZE)) + (12u << 20);
    if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < tight.rlim_cur)
        GTEST_SKIP() << "the data limit is already below what this test sets";
    Distributions probabilities;
    bool refused = false;
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &tight), 0);
    try {
        // Many species missed: the stages, with their threads.
        exact_richness_distributions({3, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 4}, 64, nullptr, probabilities);
    } catch (const std::exception&) {
        refused = true;
    }
    setrlimit(RLIMIT_DATA, &before);
    EXPECT_TRUE(refused) << "64 threads' stacks fit in 12 MB";
}

TEST(ExactTails, EachTailIsSummedFromItsOwnEnd) {
    const std::vector<double> p = {1e-300, 0.25, 0.75 - 1e-300 - 3e-290, 3e-290};
    const ExactTails tails = exact_tails(p);
    EXPECT_EQ(tails.at_most[0], 1e-300);
    EXPECT_EQ(tails.at_least[3], 3e-290);
    EXPECT_EQ(tails.at_least[2], p[2] + 3e-290);
    EXPECT_DOUBLE_EQ(tails.at_most[3], 1.0);
    EXPECT_DOUBLE_EQ(tails.at_least[0], 1.0);
}

TEST(ExactSummary, GoldenValues) {
    const std::vector<double> p = {0.0, 0.02, 0.48, 0.3, 0.2};  // mean 2.68, variance 0.6576
    const ExactSummary low = summarize_exact(p, 1);
    EXPECT_DOUBLE_EQ(low.mean, 2.68);
    EXPECT_DOUBLE_EQ(low.sd, std::sqrt(0.6576));
    EXPECT_EQ(low.q025, 2.0);
    EXPECT_EQ(low.median, 2.0);
    EXPECT_EQ(low.q975, 4.0);
    EXPECT_DOUBLE_EQ(low.ses, (1 - 2.68) / std::sqrt(0.6576));
    EXPECT_DOUBLE_EQ(low.p_lower, 0.02);
    EXPECT_DOUBLE_EQ(low.p_upper, 1.0);
    EXPECT_DOUBLE_EQ(low.p_two_sided, 0.04);

    const ExactSummary high = summarize_exact(p, 4);
    EXPECT_DOUBLE_EQ(high.p_lower, 1.0);
    EXPECT_DOUBLE_EQ(high.p_upper, 0.2);
    EXPECT_DOUBLE_EQ(high.p_two_sided, 0.4);
    EXPECT_DOUBLE_EQ(summarize_exact(p, 3).p_two_sided, 1.0);

    const ExactSummary beyond = summarize_exact(p, 7);
    EXPECT_EQ(beyond.p_lower, 1.0);
    EXPECT_EQ(beyond.p_upper, 0.0);
    EXPECT_EQ(beyond.p_two_sided, 0.0);
}

TEST(ExactSummary, FixedRichnessHasNoSpreadAndEmptyHasNothing) {
    const ExactSummary fixed = summarize_exact({0, 0, 1}, 2);
    EXPECT_EQ(fixed.mean, 2.0);
    EXPECT_EQ(fixed.sd, 0.0);
    EXPECT_TRUE(std::isnan(fixed.ses));
    EXPECT_EQ(fixed.p_two_sided, 1.0);
    const ExactSummary empty = summarize_exact({}, 0);
    EXPECT_TRUE(std::isnan(empty.mean));
    EXPECT_TRUE(std::isnan(empty.p_lower));
}

}  // namespace
