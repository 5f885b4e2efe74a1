// The cells method and its hypergeometric variates: the generator against
// its probability function, the hat it rests on checked by enumeration, the
// tables it draws against their margins, richness against the exact
// distribution, and rows that do not depend on threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>

#include "cell_sampler.h"
#include "chi_square.h"
#include "community_fixtures.h"
#include "exact_distribution.h"
#include "hypergeometric.h"
#include "null_passes.h"
#include "pass_runs.h"

using namespace nullrich;

namespace {

// Checks the random tables from the bottom up: single hypergeometric variates first, then whole
// tables from cell_pass_table, then the richness rows that draw_null_passes fills. log_choose and
// hypergeometric_pmf supply reference probabilities in extended precision, and chi_square_fit
// holds the counts of many draws against a reference. A row has one column per sample and after
// them one per group. Seeds are fixed, so a test repeats the same draws on each run and a
// threshold such as 1e-6 does not fail at random. LARGEST is 2^31 - 1, the greatest int32_t.
constexpr int64_t LARGEST = 2147483647;

// The logarithm of C(n, k), from lgamma(x + 1) = ln x!. Working in logarithms keeps factorials of
// numbers near 2^31 representable. Needs 0 <= k <= n; for 5 and 2 it is ln 120 - ln 2 - ln 6 = ln
// 10.
long double log_choose(int64_t n, int64_t k) {
    return std::lgamma(static_cast<long double>(n) + 1) - std::lgamma(static_cast<long double>(k) + 1) -
           std::lgamma(static_cast<long double>(n - k) + 1);
}

// P(X = k) for k from `low`, over a window of the support that holds all
// but a negligible mass, in extended precision.
struct Pmf {
    // probability[i] belongs to the outcome low + i, so a draw must have `low` subtracted before
    // it is used as an index.
    int64_t low = 0;
    std::vector<double> probability;
};

Pmf hypergeometric_pmf(int64_t draws, int64_t successes, int64_t population) {
    // When there are more draws than failures, some draws must be successes: 70 draws from 100
    // with 60 successes leave only 40 failures, so at least 30.
    const int64_t support_low = std::max<int64_t>(0, draws - (population - successes));
    const int64_t support_high = std::min(draws, successes);
    const long double n = draws, m = successes, total = population;
    const long double mean = n * m / total;
    // The maximum with 1 avoids a division by zero for a population of 1.
    const long double sd = std::sqrt(mean * (1 - m / total) * (total - n) / std::max(total - 1, 1.0L));
    Pmf pmf;
    // The window reaches 60 standard deviations plus 60 to each side of the mean; the fixed 60
    // keeps it from shrinking to nothing when the deviation is tiny. For half of LARGEST drawn
    // from LARGEST the deviation is about 11585, so some 1.4 million terms replace a billion.
    // Clipping to the support keeps the arguments of log_choose from going negative.
    pmf.low = std::max(support_low, static_cast<int64_t>(std::floor(mean - 60 * sd - 60)));
    const int64_t high = std::min(support_high, static_cast<int64_t>(std::ceil(mean + 60 * sd + 60)));
    const long double denominator = log_choose(population, draws);
    // P(X = k) = C(successes, k) C(population - successes, draws - k) / C(population, draws),
    // combined as logarithms, so that only the final, moderate value is exponentiated.
    for (int64_t k = pmf.low; k <= high; ++k)
        pmf.probability.push_back(static_cast<double>(
            std::exp(log_choose(successes, k) + log_choose(population - successes, draws - k) - denominator)));
    return pmf;
}

struct HypergeometricCase {
    int64_t draws, successes, population;
};

// `draws` variates of the case against its probability function: every one
// possible, and a chi-square fit not refused at 1e-6.
void expect_fits_pmf(nullrich::Pcg32& generator, const HypergeometricCase& c, int draws) {
    SCOPED_TRACE(testing::Message() << c.draws << " draws, " << c.successes << " successes, " << c.population);
    const Pmf pmf = hypergeometric_pmf(c.draws, c.successes, c.population);
    std::vector<double> observed(pmf.probability.size(), 0);
    for (int i = 0; i < draws; ++i) {
        const int64_t k = hypergeometric(generator, c.draws, c.successes, c.population) - pmf.low;
        ASSERT_GE(k, 0);
        ASSERT_LT(k, static_cast<int64_t>(observed.size()));
        ++observed[static_cast<size_t>(k)];
    }
    const ChiSquareFit fit = chi_square_fit(observed, pmf.probability, draws);
    EXPECT_EQ(fit.impossible, 0);
    EXPECT_GT(fit.p_value(), 1e-6) << "chi-square " << fit.statistic << " on " << fit.degrees_of_freedom << " df";
}

// Both methods, every symmetry, small and large populations, tiny and wide laws.
const HypergeometricCase DISTRIBUTION_CASES[] = {
    {5, 7, 20},
    {16, 30, 100},
    {17, 30, 100},
    {70, 60, 100},
    {30, 90, 100},
    {1000, 2000, 5000},
    {4000, 4990, 5000},
    {40, 1000, 1000000},
    {1000000, 1000000000, LARGEST},
    {LARGEST / 2, LARGEST / 2, LARGEST},
    {20, LARGEST - 2, LARGEST},
    {100, 1000, LARGEST},
    {LARGEST - 5, 1000000000, LARGEST},
    {LARGEST - 100, LARGEST - 1000, LARGEST},
};

TEST(Hypergeometric, FitsItsProbabilityFunction) {
    constexpr int DRAWS = 100000;
    nullrich::Pcg32 generator(20260101, 7);
    for (const HypergeometricCase& c : DISTRIBUTION_CASES) {
        expect_fits_pmf(generator, c, DRAWS);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(Hypergeometric, CertainOutcomesAtTheEdges) {
    // `outcome` is the low end of the support, max(0, draws - (population - successes)). In most
    // rows it is also the one possible value.
    struct Edge {
        int64_t draws, successes, population, outcome;
    };
    const Edge edges[] = {
        {0, 5, 10, 0},
        {0, LARGEST, LARGEST, 0},
        {10, 0, 10, 0},
        {7, 0, LARGEST, 0},
        {7, 10, 10, 7},
        {LARGEST, 5, LARGEST, 5},
        {10, 10, 10, 10},
        {1, 1, 1, 1},
        {LARGEST, LARGEST, LARGEST, LARGEST},
        {6, 8, 10, 4},  // at least 6 - 2 successes
        {LARGEST - 1, LARGEST - 1, LARGEST, LARGEST - 2},
    };
    nullrich::Pcg32 generator(3, 3);
    // The first round asks for no more than the floor, and so covers every row, including 6 draws
    // with 8 successes in 10, which can give 4, 5 or 6.
    for (const Edge& e : edges)
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(hypergeometric(generator, e.draws, e.successes, e.population) >= e.outcome, true)
                << e.draws << " " << e.successes << " " << e.population;
    // The second round asks for equality. In the last row a second value exists, but it needs the
    // single item left undrawn to be the single failure, a chance of 1 in 2147483647.
    for (const Edge& e : edges) {
        if (e.draws == 6) continue;  // not certain: checked for its floor above
        EXPECT_EQ(hypergeometric(generator, e.draws, e.successes, e.population), e.outcome)
            << e.draws << " " << e.successes << " " << e.population;
    }
}

// The ratio-of-uniforms method is exact when its hat holds the whole
// region: |x - centre| sqrt(f(floor x) / f(mode)) <= width / 2 for every x,
// and f(k) <= f(mode). Checked for every k of every population up to 80,
// and over the bulk of some large ones.
void expect_hat_holds(int64_t draws, int64_t successes, int64_t population, int64_t low, int64_t high) {
    const HypergeometricHat hat = hypergeometric_hat(draws, successes, population);
    for (int64_t k = low; k <= high; ++k) {
        // The logarithm of f(k) / f(mode), which is at most 0 when `mode` really is the most
        // likely value; the 1e-12 allows for rounding.
        const double log_ratio = hypergeometric_log_ratio(k, hat.mode, draws, successes, population);
        ASSERT_LE(log_ratio, 1e-12) << "mode " << hat.mode << " is not the largest, k " << k;
        // Every x from k up to k + 1 has floor k, and the distance from the centre is greatest at
        // one end of that stretch, so testing both ends covers all the x between. exp(log_ratio /
        // 2) is the square root of the ratio.
        const double reach = std::max(std::abs(k - hat.centre), std::abs(k + 1 - hat.centre)) * std::exp(log_ratio / 2);
        ASSERT_LE(reach, hat.width / 2 * (1 + 1e-12)) << draws << " " << successes << " " << population << " k " << k;
    }
}

// The loops keep draws <= successes <= population / 2. Swapping draws with successes, or taking
// complements, turns any other law into one of these. Within these bounds the support is exactly 0
// to draws, which is why those are the limits passed on.
TEST(Hypergeometric, HatHoldsTheRegionOfEverySmallLaw) {
    for (int64_t population = 2; population <= 80; ++population)
        for (int64_t successes = 1; 2 * successes <= population; ++successes)
            for (int64_t draws = 1; draws <= successes; ++draws)
                expect_hat_holds(draws, successes, population, 0, draws);
}

TEST(Hypergeometric, HatHoldsTheBulkOfLargeLaws) {
    for (const HypergeometricCase& c :
         {HypergeometricCase{17, 1000, LARGEST}, HypergeometricCase{5000, 1000000, LARGEST},
          HypergeometricCase{LARGEST / 2, LARGEST / 2, LARGEST}, HypergeometricCase{100000, 100000, 200001}}) {
        const HypergeometricHat hat = hypergeometric_hat(c.draws, c.successes, c.population);
        // Enumeration stops 40 hat widths and 40 more on each side of the mode, since the full
        // support of the widest case has about a billion values. The call clips the range to 0 and
        // draws.
        const auto reach = static_cast<int64_t>(40 * hat.width) + 40;
        expect_hat_holds(c.draws, c.successes, c.population, std::max<int64_t>(0, hat.mode - reach),
                         std::min(c.draws, hat.mode + reach));
    }
}

// The quick test near the mode decides as the logs do: for reduced
// arguments in every regime, each k within reach of the mode, and u spread
// over (0, 1], at the edge of acceptance, and a hair either side of it.
TEST(Hypergeometric, QuickAcceptanceDecidesAsTheLogs) {
    nullrich::Pcg32 generator(7, 3);
    int64_t decided = 0;
    for (const HypergeometricCase& c :
         {HypergeometricCase{17, 17, 34}, HypergeometricCase{17, 30, 100}, HypergeometricCase{40, 1000, 1000000},
          HypergeometricCase{1000, 2000, 5000}, HypergeometricCase{100000, 100000, 200001},
          HypergeometricCase{5000, 1000000, LARGEST}, HypergeometricCase{LARGEST / 2, LARGEST / 2, LARGEST},
          HypergeometricCase{1000000, int64_t{1} << 33, TOTAL_LIMIT}}) {
        const HypergeometricHat hat = hypergeometric_hat(c.draws, c.successes, c.population);
        for (int64_t k = std::max<int64_t>(0, hat.mode - 30); k <= std::min(c.draws, hat.mode + 30); ++k) {
            const double log_ratio = hypergeometric_log_ratio(k, hat.mode, c.draws, c.successes, c.population);
            std::vector<double> us = {1.0, std::exp(log_ratio / 2)};
            for (const double hair : {1e-15, 1e-12, 1e-10, 2e-9, 1e-6})
                for (const double side : {-1.0, 1.0}) us.push_back(std::exp(log_ratio / 2) * (1 + side * hair));
            for (int i = 0; i < 200; ++i) us.push_back(1 - static_cast<double>(generator() >> 8) * 0x1.0p-24);
            for (const double u : us) {
                if (!(u > 0 && u <= 1)) continue;
                ASSERT_EQ(hypergeometric_accepts(u, k, hat.mode, c.draws, c.successes, c.population),
                          2 * std::log(u) <= log_ratio)
                    << c.draws << " " << c.successes << " " << c.population << " k " << k << " u " << u;
                ++decided;
            }
        }
    }
    EXPECT_GT(decided, 50000);
}

// log f(k) - log f(mode) of the reduced arguments from lgamma in extended
// precision, as a reference independent of the library's log-factorials.
long double reference_log_ratio(int64_t k, int64_t mode, const HypergeometricCase& c) {
    const auto log_f = [&c](int64_t x) {
        const long double rest = static_cast<long double>(c.population - c.successes - c.draws);
        return -(std::lgamma(static_cast<long double>(x) + 1) +
                 std::lgamma(static_cast<long double>(c.successes - x) + 1) +
                 std::lgamma(static_cast<long double>(c.draws - x) + 1) + std::lgamma(rest + x + 1));
    };
    return log_f(k) - log_f(mode);
}

// The squeeze, where it decides, decides as the full test does and as the
// law in extended precision: reduced arguments with every term tabled, every
// term by the series, mixed, and beyond 32 bits; k across its reach and
// beyond it; u at the edge, a hair either side, and spread over (0, 1]. It
// must decide nearly every spread u within reach, or it saves nothing.
TEST(Hypergeometric, SqueezeDecidesAsTheFullTest) {
    nullrich::Pcg32 generator(20270103, 5);
    const HypergeometricCase cases[] = {
        {17, 17, 34},
        {40, 300, 700},
        {40, 1000, 1000000},
        {300, 1000000, 2000000},
        {1000, 2000, 5000},
        {5000, 1000000, LARGEST},
        {200000, 14000000, 28000000},
        {100000, 100000, 200001},
        {LARGEST / 2, LARGEST / 2, LARGEST},
        {1000000, int64_t{1} << 33, TOTAL_LIMIT},
    };
    for (const HypergeometricCase& c : cases) {
        const HypergeometricHat hat = hypergeometric_hat(c.draws, c.successes, c.population);
        const HypergeometricSqueeze squeeze = hypergeometric_squeeze(hat.mode, c.draws, c.successes, c.population);
        const int64_t span = std::min<int64_t>(squeeze.reach, static_cast<int64_t>(3 * hat.width)) + 3;
        const int64_t step = std::max<int64_t>(1, span / 150);
        int64_t spread = 0, decided = 0;
        for (int64_t k = std::max<int64_t>(0, hat.mode - span); k <= std::min(c.draws, hat.mode + span); k += step) {
            const double log_ratio = hypergeometric_log_ratio(k, hat.mode, c.draws, c.successes, c.population);
            const long double truth = reference_log_ratio(k, hat.mode, c);
            const bool within = std::abs(k - hat.mode) <= squeeze.reach;
            std::vector<double> us = {1.0, std::exp(log_ratio / 2)};
            for (const double hair : {1e-12, 1e-9, 1e-7, 1e-5, 1e-3, 1e-1})
                for (const double side : {-1.0, 1.0}) us.push_back(std::exp(log_ratio / 2) * (1 + side * hair));
            const size_t edge = us.size();
            for (int i = 0; i < 40; ++i) us.push_back(1 - uniform_53(generator));
            for (size_t i = 0; i < us.size(); ++i) {
                const double u = us[i];
                if (!(u > 0 && u <= 1)) continue;
                const double log_u2 = 2 * std::log(u);
                const int quick = hypergeometric_squeeze_decides(squeeze, log_u2, k);
                if (!within) {
                    ASSERT_EQ(quick, -1) << "beyond reach, k " << k;
                    continue;
                }
                spread += i >= edge;
                if (quick < 0) continue;
                decided += i >= edge;
                ASSERT_EQ(quick == 1, hypergeometric_accepts(u, k, hat.mode, c.draws, c.successes, c.population))
                    << c.draws << " " << c.successes << " " << c.population << " k " << k << " u " << u;
                // lgamma's own rounding, about 1e-19 of log x!, sets how close to the edge the reference tells.
                const long double resolution = 1e-9L + 1e-18L * std::lgamma(static_cast<long double>(c.population));
                if (std::abs(log_u2 - truth) > resolution) {
                    ASSERT_EQ(quick == 1, log_u2 <= truth) << c.draws << " " << c.successes << " k " << k << " u " << u;
                }
            }
        }
        EXPECT_GT(decided, spread * 99 / 100) << c.draws << " " << c.successes << " " << c.population;
    }
}

// Populations beyond 32 bits, up to TOTAL_LIMIT: one-at-a-time draws whose
// items need 64 random bits, and ratio-of-uniforms draws whose acceptance
// test runs in long double, from narrow laws to the widest.
TEST(Hypergeometric, FitsItsProbabilityFunctionBeyond32Bits) {
    constexpr int DRAWS = 100000;
    nullrich::Pcg32 generator(20270102, 3);
    const HypergeometricCase cases[] = {
        {10, int64_t{1} << 34, TOTAL_LIMIT},      {16, 5, int64_t{1} << 35},
        {3000000000, 2100000000, 3000000000 + 7}, {1000000, 1500000000, 3000000000},
        {1000000, int64_t{1} << 33, TOTAL_LIMIT}, {TOTAL_LIMIT / 2, 4000000000, TOTAL_LIMIT},
    };
    for (const HypergeometricCase& c : cases) {
        expect_fits_pmf(generator, c, DRAWS);
        if (testing::Test::HasFatalFailure()) return;
    }
    for (const HypergeometricCase& c : {HypergeometricCase{5000, 1000000000, TOTAL_LIMIT},
                                        HypergeometricCase{TOTAL_LIMIT / 4, 400000000, TOTAL_LIMIT}}) {
        const HypergeometricHat hat = hypergeometric_hat(c.draws, c.successes, c.population);
        const auto reach = static_cast<int64_t>(40 * hat.width) + 40;
        expect_hat_holds(c.draws, c.successes, c.population, std::max<int64_t>(0, hat.mode - reach),
                         std::min(c.draws, hat.mode + reach));
    }
}

TEST(Hypergeometric, LogFactorialRatioAgainstExtendedPrecision) {
    // The pairs include x equal to y, x below y, neighbours, and distances from 1 up to the whole
    // range.
    const int64_t pairs[][2] = {{0, 0},
                                {5, 0},
                                {15, 16},
                                {40, 3},
                                {1000, 17},
                                {1000, 1024},
                                {1000000, 1000},
                                {LARGEST, 0},
                                {LARGEST, LARGEST - 1},
                                {LARGEST, LARGEST - 30},
                                {LARGEST - 1000000, LARGEST},
                                {123456789, 123450000}};
    for (const auto& [x, y] : pairs) {
        // The reference is a difference of two large logarithms and so loses digits. For LARGEST,
        // ln x! is about 4.4e10, and 2e-19 of that is roughly 9e-9; for the pair LARGEST and
        // LARGEST - 1 this outweighs the 1e-13 of the first term, which grows with the distance
        // between x and y.
        const long double reference =
            std::lgamma(static_cast<long double>(x) + 1) - std::lgamma(static_cast<long double>(y) + 1);
        // lgamma in extended precision carries about 1e-19 of its value.
        const double tolerance = 1e-13 * std::max(1.0, static_cast<double>(std::abs(x - y))) +
                                 2e-19 * static_cast<double>(std::lgamma(static_cast<long double>(std::max(x, y)) + 1));
        EXPECT_NEAR(log_factorial_ratio(x, y), static_cast<double>(reference), tolerance) << x << " " << y;
    }
}

// Every pass's table has the margins of the data, and its rows count the
// species present in each sample and in each group.
void expect_margins_hold(const CommunityData& data, int passes) {
    CellArrays arrays;
    prepare_cell_arrays(data, arrays);
    const auto samples = static_cast<size_t>(data.n_samples());
    std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
    std::vector<int64_t> table;
    for (int pass = 0; pass < passes; ++pass) {
        cell_pass_table(data, 11, static_cast<uint64_t>(pass), arrays, row.data(), table);
        std::vector<int64_t> in_sample(samples, 0);
        std::vector<int32_t> richness(static_cast<size_t>(data.n_columns()), 0);
        for (int32_t s = 0; s < data.n_species(); ++s) {
            int64_t in_species = 0;
            std::set<int32_t> groups;
            for (size_t j = 0; j < samples; ++j) {
                const int64_t count = table[static_cast<size_t>(s) * samples + j];
                ASSERT_GE(count, 0);
                in_species += count;
                in_sample[j] += count;
                richness[j] += count > 0;
                if (count > 0 && data.group_of_sample[j] < data.n_groups()) groups.insert(data.group_of_sample[j]);
            }
            ASSERT_EQ(in_species, data.species_abundances[s]) << "species " << s << " pass " << pass;
            for (const int32_t g : groups) ++richness[samples + static_cast<size_t>(g)];
        }
        for (size_t j = 0; j < samples; ++j) ASSERT_EQ(in_sample[j], data.sample_sizes[j]) << "sample " << j;
        ASSERT_EQ(row, richness) << "pass " << pass;
    }
}

TEST(CellSampler, EveryPassKeepsTheMargins) {
    // Groups of scattered samples, samples in no group, an empty sample, an
    // absent species, singletons, and a species that fills most places.
    expect_margins_hold(
        make_data({5, 9, 0, 12, 7, 4, 10, 6}, {1, 0, 2, 1, 2, 0, 2, 3}, 3, {15, 10, 8, 6, 5, 0, 3, 2, 1, 1, 1, 1}),
        3000);
    std::vector<int64_t> sizes(37), abundances;
    std::vector<int32_t> groups(37);
    for (int32_t j = 0; j < 37; ++j) sizes[j] = 1 + j % 9 * (j % 4 == 0 ? 50 : 1), groups[j] = j % 5;
    int64_t total = 0;
    for (const int64_t size : sizes) total += size;
    for (int64_t a = 1; total > 0; a = a * 3 % 41 + 1) {
        abundances.push_back(std::min(a, total));
        total -= abundances.back();
    }
    expect_margins_hold(make_data(sizes, groups, 4, abundances), 500);
    expect_margins_hold(make_data({1000000, 3, 2000000}, {0, 0, 1}, 2, {2999990, 6, 4, 2, 1}), 500);
}

// The rows of `passes` passes of the cells method against the exact
// distribution of every column, chi-square, not rejected at 1e-6.
void expect_fits(const CommunityData& data, int64_t passes, int32_t seed,
                 const std::vector<std::vector<double>>& exact) {
    const auto columns = static_cast<size_t>(data.n_columns());
    NullSampler sampler;
    prepare_null_sampler(sampler, data, NullMethod::cells, seed, 2);
    // Passes lie one after another: column c of pass p is at p * columns + c.
    std::vector<int32_t> rows(columns * static_cast<size_t>(passes));
    ASSERT_TRUE(draw_null_passes(sampler, passes, rows.data(), nullptr));
    for (size_t c = 0; c < columns; ++c) {
        std::vector<double> observed(exact[c].size(), 0);
        // at() throws on a richness beyond the end of the reference, where [] would write outside
        // the vector.
        for (int64_t p = 0; p < passes; ++p) ++observed.at(static_cast<size_t>(rows[p * columns + c]));
        const ChiSquareFit fit = chi_square_fit(observed, exact[c], static_cast<double>(passes));
        EXPECT_EQ(fit.impossible, 0) << "a richness the exact distribution rules out, column " << c;
        EXPECT_GT(fit.p_value(), 1e-6) << "column " << c << ": chi-square " << fit.statistic << " on "
                                       << fit.degrees_of_freedom << " df";
    }
}

void expect_fits_exact_method(const CommunityData& data, int64_t passes, int32_t seed) {
    std::vector<std::vector<double>> exact;
    // The reference needs only the abundances and each column's size: with the margins fixed, a
    // column is a random draw of that many individuals, and a group counts as one column holding
    // the sum of its samples. Each column is therefore tested by itself.
    ASSERT_TRUE(exact_richness_distributions(data.species_abundances, column_sizes(data), 2, nullptr, exact));
    expect_fits(data, passes, seed, exact);
}

TEST(CellSampler, MillionPassesFitTheExactDistribution) {
    expect_fits_exact_method(
        make_data({5, 9, 3, 12, 7, 4, 10, 6}, {0, 0, 0, 1, 1, 1, 2, 2}, 3, {15, 10, 8, 6, 5, 4, 3, 2, 1, 1, 1, 0}),
        1000000, 20261215);
}

// A million individuals, a few species rare enough to be missed: the
// richness of the small samples varies widely, that of the deep ones by a
// species or two. The exact method still takes a few seconds here.
TEST(CellSampler, DeepTableFitsTheExactDistribution) {
    expect_fits_exact_method(make_data({400000, 300000, 299000, 800, 150, 50}, {0, 0, 1, 1, 2, 2}, 3,
                                       {600000, 300000, 97000, 2000, 600, 200, 90, 40, 30, 20, 12, 5, 2, 1}),
                             200000, -77);
}

// P(R = r) for few species by inclusion and exclusion over the sets of
// absent species: P(every species of B absent) = C(N - a_B, n) / C(N, n).
std::vector<double> richness_by_inclusion_exclusion(const std::vector<int64_t>& abundances, int64_t size) {
    const auto species = static_cast<int32_t>(abundances.size());
    int64_t total = 0;
    for (const int32_t a : abundances) total += a;
    const uint32_t sets = 1u << species;
    std::vector<long double> all_absent(sets);
    for (uint32_t set = 0; set < sets; ++set) {
        int64_t absent = 0;
        for (int32_t s = 0; s < species; ++s)
            if (set >> s & 1) absent += abundances[static_cast<size_t>(s)];
        all_absent[set] =
            total - absent < size ? 0 : std::exp(log_choose(total - absent, size) - log_choose(total, size));
    }
    std::vector<double> probability(static_cast<size_t>(species) + 1, 0);
    for (uint32_t exactly = 0; exactly < sets; ++exactly) {
        long double p = 0;  // P(the absent species are exactly this set)
        for (uint32_t more = exactly;; more = (more + 1) | exactly) {
            p += (std::popcount(more ^ exactly) % 2 ? -1 : 1) * all_absent[more];
            if (more == sets - 1) break;
        }
        probability[static_cast<size_t>(species - std::popcount(exactly))] += static_cast<double>(p);
    }
    for (double& p : probability) p = std::max(p, 0.0);
    return probability;
}

TEST(CellSampler, TenMillionIndividualsFitInclusionExclusion) {
    const CommunityData data = make_data({4000000, 3000000, 2999000, 800, 150, 50}, {0, 0, 1, 1, 2, 2}, 3,
                                         {6000000, 3000000, 997000, 2000, 600, 200, 90, 40, 30, 20, 12, 5, 2, 1});
    std::vector<std::vector<double>> exact;
    for (const int64_t size : column_sizes(data))
        exact.push_back(richness_by_inclusion_exclusion(data.species_abundances, size));
    // The closed form against the exact method where both are cheap; its
    // alternating sum of 2^14 terms keeps about 1e-8 in absolute terms.
    std::vector<std::vector<double>> small;
    // 800 and 150 are the sizes of samples 3 and 4, so these two results are compared with
    // exact[3] and exact[4].
    ASSERT_TRUE(exact_richness_distributions(data.species_abundances, {800, 150}, 1, nullptr, small));
    for (size_t r = 0; r < small[0].size(); ++r) {
        EXPECT_NEAR(exact[3][r], small[0][r], 1e-7) << r;
        EXPECT_NEAR(exact[4][r], small[1][r], 1e-7) << r;
    }
    expect_fits(data, 200000, -77, exact);
}

TEST(CellSampler, RowsDoNotDependOnThreadsOrPieces) {
    const CommunityData data = make_data({12, 8, 10, 10, 30}, {0, 2, 1, 1, 0}, 2, {35, 20, 5, 3, 2, 2, 1, 1, 1});
    const auto columns = static_cast<size_t>(data.n_columns());
    for (const int64_t passes : {1, 5, 31, 100, 1000}) {
        std::vector<int32_t> one(columns * passes), three(columns * passes), pieces(columns * passes);
        NullSampler a, b, c;
        // The three samplers share seed 99 and differ in threads, 1 against 3, and in how the
        // passes are asked for.
        prepare_null_sampler(a, data, NullMethod::cells, 99, 1);
        prepare_null_sampler(b, data, NullMethod::cells, 99, 3);
        prepare_null_sampler(c, data, NullMethod::cells, 99, 3);
        ASSERT_TRUE(draw_null_passes(a, passes, one.data(), nullptr));
        ASSERT_TRUE(draw_null_passes(b, passes, three.data(), nullptr));
        const int64_t half = passes / 2;
        ASSERT_TRUE(draw_null_passes(c, half, pieces.data(), nullptr));
        // The second call must go on where the first stopped, so the sampler has to remember its
        // place between calls. With 1 pass `half` is 0, which also checks that a request for no
        // passes succeeds and uses none up.
        ASSERT_TRUE(draw_null_passes(c, passes - half, pieces.data() + half * columns, nullptr));
        EXPECT_EQ(one, three) << passes << " passes";
        EXPECT_EQ(one, pieces) << passes << " passes";
    }
}

// The joint law of a row (the richness of every sample and group) by
// enumerating every table with the data's margins, each weighted by the
// placements that give it, proportional to 1 / prod x_sj!.
class RowEnumeration {
public:
    explicit RowEnumeration(const CommunityData& data) : data_(data), room_(data.sample_sizes) {
        counts_.assign(static_cast<size_t>(data.n_species() * data.n_samples()), 0);
        fill(0, 0, data.species_abundances.empty() ? 0 : data.species_abundances[0], 1);
        long double total = 0;
        for (const auto& [row, weight] : weights_) total += weight;
        for (const auto& [row, weight] : weights_) law[row] = static_cast<double>(weight / total);
    }
    std::map<std::vector<int32_t>, double> law;

private:
    void fill(int32_t s, int32_t j, int64_t left, long double weight) {
        if (s == data_.n_species()) return tally(weight);
        const bool last = j + 1 == data_.n_samples();
        long double factorial = 1;
        for (int64_t x = 0; x <= std::min(left, room_[static_cast<size_t>(j)]); ++x) {
            if (x > 0) factorial *= static_cast<long double>(x);
            if (last && x != left) continue;
            counts_[static_cast<size_t>(s * data_.n_samples() + j)] = x;
            room_[static_cast<size_t>(j)] -= x;
            if (last)
                fill(s + 1, 0, s + 1 < data_.n_species() ? data_.species_abundances[static_cast<size_t>(s) + 1] : 0,
                     weight / factorial);
            else
                fill(s, j + 1, left - x, weight / factorial);
            room_[static_cast<size_t>(j)] += x;
        }
        counts_[static_cast<size_t>(s * data_.n_samples() + j)] = 0;
    }

    void tally(long double weight) {
        std::vector<int32_t> row(static_cast<size_t>(data_.n_columns()), 0);
        for (int32_t s = 0; s < data_.n_species(); ++s) {
            std::set<int32_t> groups;
            for (int32_t j = 0; j < data_.n_samples(); ++j) {
                if (counts_[static_cast<size_t>(s * data_.n_samples() + j)] == 0) continue;
                ++row[static_cast<size_t>(j)];
                if (data_.group_of_sample[j] < data_.n_groups()) groups.insert(data_.group_of_sample[j]);
            }
            for (const int32_t g : groups) ++row[static_cast<size_t>(data_.n_samples() + g)];
        }
        weights_[row] += weight;
    }

    const CommunityData& data_;
    std::vector<int64_t> room_;
    std::vector<int64_t> counts_;
    std::map<std::vector<int32_t>, long double> weights_;
};

// Rows drawn by `draw_row` for passes 0 .. passes - 1 against the
// enumerated joint law `law`: no row outside it, and chi-square not
// rejected at 1e-6.
template <typename DrawRow>
void expect_rows_follow_law(const std::map<std::vector<int32_t>, double>& law, int32_t columns, int64_t passes,
                            DrawRow draw_row) {
    std::map<std::vector<int32_t>, double> seen;
    std::vector<int32_t> row(static_cast<size_t>(columns));
    for (int64_t p = 0; p < passes; ++p) {
        draw_row(static_cast<uint64_t>(p), row.data());
        seen[row] += 1;
    }
    std::vector<double> observed, probability;
    for (const auto& [r, p] : law) {
        probability.push_back(p);
        observed.push_back(seen.count(r) ? seen.at(r) : 0);
    }
    for (const auto& [r, count] : seen) ASSERT_TRUE(law.count(r)) << "a row no table gives, seen " << count;
    const ChiSquareFit fit = chi_square_fit(observed, probability, static_cast<double>(passes));
    EXPECT_GT(fit.p_value(), 1e-6) << "chi-square " << fit.statistic << " on " << fit.degrees_of_freedom << " df, "
                                   << law.size() << " rows";
}

// The mean richness of each column over 20,000 rows drawn by `draw_row`
// against the exact distribution's, within 5 standard errors.
template <typename DrawRow>
void expect_means_match_exact(const CommunityData& data, DrawRow draw_row) {
    std::vector<std::vector<double>> exact;
    ASSERT_TRUE(exact_richness_distributions(data.species_abundances, column_sizes(data), 2, nullptr, exact));
    constexpr int PASSES = 20000;
    const auto columns = static_cast<size_t>(data.n_columns());
    std::vector<double> sum(columns, 0);
    std::vector<int32_t> row(columns);
    for (int p = 0; p < PASSES; ++p) {
        draw_row(static_cast<uint64_t>(p), row.data());
        for (size_t c = 0; c < columns; ++c) sum[c] += row[c];
    }
    for (size_t c = 0; c < columns; ++c) {
        double mean = 0, square = 0;
        for (size_t r = 0; r < exact[c].size(); ++r)
            mean += static_cast<double>(r) * exact[c][r], square += static_cast<double>(r * r) * exact[c][r];
        const double se = std::sqrt(std::max(square - mean * mean, 1e-12) / PASSES);
        EXPECT_NEAR(sum[c] / PASSES, mean, 5 * se + 1e-9) << "column " << c;
    }
}

// The presence method's rows against the enumerated joint law, chi-square,
// not rejected at 1e-6: blocks that are split in full in most passes, in a
// few, and (with an empty sample and a sample in no group) every pass.
TEST(PresenceSampler, RowsFollowTheEnumeratedJointLaw) {
    struct Case {
        const char* name;
        CommunityData data;
        int32_t block;
    };
    const Case cases[] = {
        {"a block of two, sometimes missing the small sample", make_data({8, 7, 5}, {0, 1, 1}, 2, {9, 8, 2, 1}), 2},
        {"one abundant species", make_data({10, 6, 4}, {0, 0, 1}, 2, {16, 2, 1, 1}), 1},
        {"a block that cannot be in every sample", make_data({6, 4, 0, 5}, {0, 2, 1, 0}, 2, {6, 5, 2, 1, 1}), 2},
        {"the block without singletons or smaller species", make_data({9, 7}, {0, 1}, 2, {10, 6}), 2},
    };
    constexpr int64_t PASSES = 400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::vector<int32_t>, double> law = RowEnumeration(c.data).law;
        CellArrays arrays;
        prepare_presence_arrays(c.data, arrays, c.block);
        ASSERT_EQ(static_cast<int32_t>(arrays.block_species.size()), c.block);
        expect_rows_follow_law(law, c.data.n_columns(), PASSES, [&](uint64_t pass, int32_t* row) {
            presence_pass(c.data, 20270103, pass, arrays, row);
        });
    }
}

// On deep margins the block holds the abundant species, and the method is
// the cells method's law with its rows: the same means as the exact
// distribution gives, within 5 standard errors, over 20,000 passes.
TEST(PresenceSampler, DeepTableMeansMatchTheExactDistribution) {
    const CommunityData data = make_data({400000, 300000, 299000, 800, 150, 50}, {0, 0, 1, 1, 2, 2}, 3,
                                         {600000, 300000, 97000, 2000, 600, 200, 90, 40, 30, 20, 12, 5, 2, 1});
    CellArrays arrays;
    prepare_presence_arrays(data, arrays);
    EXPECT_GE(arrays.block_species.size(), 1u);
    expect_means_match_exact(data, [&](uint64_t pass, int32_t* row) { presence_pass(data, -5, pass, arrays, row); });
}

// Through the sampler every face uses: the rows do not depend on the
// threads or on how the passes are asked for, with a block that is split
// in full in some passes; and with no block they are the cells method's,
// row for row.
TEST(PresenceSampler, RowsDoNotDependOnThreadsAndWithoutABlockAreTheCellsRows) {
    const CommunityData deep = make_data({400000, 300000, 299000, 800, 150, 50}, {0, 0, 1, 1, 2, 2}, 3,
                                         {600000, 300000, 97000, 2000, 600, 200, 90, 40, 30, 20, 12, 5, 2, 1});
    const auto columns = static_cast<size_t>(deep.n_columns());
    constexpr int64_t PASSES = 301;
    std::vector<int32_t> one(columns * PASSES), three(columns * PASSES), pieces(columns * PASSES);
    NullSampler a, b, c;
    prepare_null_sampler(a, deep, NullMethod::presence, -8, 1);
    prepare_null_sampler(b, deep, NullMethod::presence, -8, 3);
    prepare_null_sampler(c, deep, NullMethod::presence, -8, 3);
    ASSERT_FALSE(a.cell_arrays[0].block_species.empty());
    ASSERT_TRUE(draw_null_passes(a, PASSES, one.data(), nullptr));
    ASSERT_TRUE(draw_null_passes(b, PASSES, three.data(), nullptr));
    ASSERT_TRUE(draw_null_passes(c, 100, pieces.data(), nullptr));
    ASSERT_TRUE(draw_null_passes(c, PASSES - 100, pieces.data() + 100 * columns, nullptr));
    EXPECT_EQ(one, three);
    EXPECT_EQ(one, pieces);

    // Three samples of one: every species likely to miss one, so no block.
    const CommunityData small = make_data({10, 1, 1, 1}, {0, 0, 1, 1}, 2, {8, 3, 1, 1});
    NullSampler cells, presence;
    prepare_null_sampler(cells, small, NullMethod::cells, 42, 1);
    prepare_null_sampler(presence, small, NullMethod::presence, 42, 2);
    ASSERT_TRUE(presence.cell_arrays[0].block_species.empty());
    std::vector<int32_t> cell_rows(6 * 200), presence_rows(6 * 200);
    ASSERT_TRUE(draw_null_passes(cells, 200, cell_rows.data(), nullptr));
    ASSERT_TRUE(draw_null_passes(presence, 200, presence_rows.data(), nullptr));
    EXPECT_EQ(cell_rows, presence_rows);
}

// A stored seed gives the stored rows: a block of two that a pass splits
// in full now and then.
TEST(PresenceSampler, GoldenFirstRows) {
    const CommunityData data = make_data({12, 8, 10, 10}, {0, 0, 1, 1}, 2, {15, 20, 5});
    NullSampler sampler;
    prepare_null_sampler(sampler, data, NullMethod::presence, 42, 1);
    ASSERT_EQ(sampler.cell_arrays[0].block_species.size(), 2u);
    std::vector<int32_t> rows(6 * 4);
    ASSERT_TRUE(draw_null_passes(sampler, 4, rows.data(), nullptr));
    EXPECT_EQ(rows, (std::vector<int32_t>{3, 2, 3, 2, 3, 3, 3, 2, 3, 2, 3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 2, 3, 3}));
}

// The scatter method's rows against the enumerated joint law, as the
// presence method's: scattered species after a block that is sometimes
// split in full, with no block (the places left are the singletons'), with
// an empty sample and a sample in no group, and after species split down
// the tree.
TEST(ScatterSampler, RowsFollowTheEnumeratedJointLaw) {
    struct Case {
        const char* name;
        CommunityData data;
        int32_t block, scattered;
    };
    const Case cases[] = {
        {"a block of two, the species of two scattered", make_data({8, 7, 5}, {0, 1, 1}, 2, {9, 8, 2, 1}), 2, 1},
        {"no block, every species scattered", make_data({6, 4, 0, 5}, {0, 2, 1, 0}, 2, {6, 5, 2, 1, 1}), 0, 3},
        {"no block, two of five scattered after the splits", make_data({10, 6, 4}, {0, 0, 1}, 2, {7, 5, 3, 2, 2, 1}), 0,
         2},
        {"a block of one, two scattered", make_data({10, 6, 4}, {0, 0, 1}, 2, {12, 4, 2, 1, 1}), 1, 2},
    };
    constexpr int64_t PASSES = 400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::vector<int32_t>, double> law = RowEnumeration(c.data).law;
        ASSERT_FALSE(law.empty()) << "margins that make no table";
        CellArrays arrays;
        prepare_scatter_arrays(c.data, arrays, c.block, c.scattered);
        ASSERT_EQ(static_cast<int32_t>(arrays.block_species.size()), c.block);
        ASSERT_EQ(static_cast<int32_t>(arrays.scattered_species.size()), c.scattered);
        expect_rows_follow_law(law, c.data.n_columns(), PASSES,
                               [&](uint64_t pass, int32_t* row) { scatter_pass(c.data, 20270103, pass, arrays, row); });
    }
}

// What every row must hold, whatever the pass: a sample has at most as
// many species as individuals, one at least if it has any; a group has
// from its richest sample's species to the sum of its samples'; every
// species is somewhere, and in at most as many samples as it has
// individuals. Over every pass of the scatter method, with every species
// below the block scattered, and with those the cost model scatters.
TEST(ScatterSampler, EveryRowKeepsTheRowInvariants) {
    std::vector<int64_t> sizes(37), abundances;
    std::vector<int32_t> groups(37);
    for (int32_t j = 0; j < 37; ++j) sizes[j] = 1 + j % 9 * (j % 4 == 0 ? 50 : 1), groups[j] = j % 5;
    int64_t total = 0;
    for (const int64_t size : sizes) total += size;
    for (int64_t a = 1; total > 0; a = a * 3 % 41 + 1) {
        abundances.push_back(std::min(a, total));
        total -= abundances.back();
    }
    const CommunityData shapes[] = {
        make_data({5, 9, 0, 12, 7, 4, 10, 6}, {1, 0, 2, 1, 2, 0, 2, 3}, 3, {15, 10, 8, 6, 5, 0, 3, 2, 1, 1, 1, 1}),
        make_data(sizes, groups, 4, abundances),
        make_data({1000000, 3, 2000000}, {0, 0, 1}, 2, {2999990, 6, 4, 2, 1}),
        make_data({400000, 300000, 299000, 800, 150, 50}, {0, 0, 1, 1, 2, 2}, 3,
                  {600000, 300000, 97000, 2000, 600, 300, 200, 133, 88, 58, 38, 25, 16, 10, 6, 4, 2, 1}),
    };
    for (const CommunityData& data : shapes)
        for (const bool every : {true, false}) {
            SCOPED_TRACE(std::to_string(data.n_samples()) + " samples, " + (every ? "every species" : "by cost"));
            CellArrays arrays;
            prepare_scatter_arrays(data, arrays, -1, every ? INT32_MAX : -1);
            const auto samples = static_cast<size_t>(data.n_samples());
            int64_t present = 0, most_presences = 0, nonempty = 0;
            for (const int64_t n : data.sample_sizes) nonempty += n > 0;
            for (const int64_t a : data.species_abundances) present += a > 0, most_presences += std::min(a, nonempty);
            std::vector<int32_t> row(static_cast<size_t>(data.n_columns()));
            for (uint64_t pass = 0; pass < 2000; ++pass) {
                scatter_pass(data, 29, pass, arrays, row.data());
                int64_t presences = 0;
                std::vector<int32_t> richest(static_cast<size_t>(data.n_groups()), 0), sum(richest.size(), 0);
                for (size_t j = 0; j < samples; ++j) {
                    const int64_t n = data.sample_sizes[j];
                    ASSERT_LE(row[j], std::min(n, present)) << "pass " << pass << ", sample " << j;
                    ASSERT_GE(row[j], n > 0 ? 1 : 0) << "pass " << pass << ", sample " << j;
                    presences += row[j];
                    const auto g = static_cast<size_t>(data.group_of_sample[j]);
                    if (g >= richest.size()) continue;
                    richest[g] = std::max(richest[g], row[j]);
                    sum[g] += row[j];
                }
                ASSERT_GE(presences, present) << "pass " << pass;
                ASSERT_LE(presences, most_presences) << "pass " << pass;
                for (size_t g = 0; g < richest.size(); ++g) {
                    const int32_t value = row[samples + g];
                    ASSERT_GE(value, richest[g]) << "pass " << pass << ", group " << g;
                    ASSERT_LE(value, std::min<int64_t>(sum[g], present)) << "pass " << pass << ", group " << g;
                }
            }
        }
}

// On deep margins, with the species the cost model scatters: the same
// means as the exact distribution, within 5 standard errors, over 20,000
// passes; the rows do not depend on the threads or on how the passes are
// asked for; a stored seed gives the stored rows.
TEST(ScatterSampler, DeepTableMeansThreadsAndGoldenRows) {
    std::vector<int64_t> abundances = {600000, 300000, 97000, 2000, 600};
    for (int64_t a = 300; a >= 2; a = a * 2 / 3) abundances.push_back(a);
    abundances.push_back(1);
    const CommunityData data = make_data({400000, 300000, 299000, 800, 150, 50}, {0, 0, 1, 1, 2, 2}, 3, abundances);
    CellArrays arrays;
    prepare_scatter_arrays(data, arrays);
    ASSERT_GE(arrays.block_species.size(), 1u);
    ASSERT_GE(arrays.scattered_species.size(), 5u);
    expect_means_match_exact(data, [&](uint64_t pass, int32_t* row) { scatter_pass(data, -5, pass, arrays, row); });

    const auto columns = static_cast<size_t>(data.n_columns());
    constexpr int64_t SOME = 301;
    std::vector<int32_t> one(columns * SOME), three(columns * SOME), pieces(columns * SOME), presence(columns * SOME);
    NullSampler a, b, c, d;
    prepare_null_sampler(a, data, NullMethod::scatter, -8, 1);
    prepare_null_sampler(b, data, NullMethod::scatter, -8, 3);
    prepare_null_sampler(c, data, NullMethod::scatter, -8, 3);
    prepare_null_sampler(d, data, NullMethod::presence, -8, 1);
    ASSERT_FALSE(a.cell_arrays[0].scattered_species.empty());
    ASSERT_TRUE(draw_null_passes(a, SOME, one.data(), nullptr));
    ASSERT_TRUE(draw_null_passes(b, SOME, three.data(), nullptr));
    ASSERT_TRUE(draw_null_passes(c, 100, pieces.data(), nullptr));
    ASSERT_TRUE(draw_null_passes(c, SOME - 100, pieces.data() + 100 * columns, nullptr));
    ASSERT_TRUE(draw_null_passes(d, SOME, presence.data(), nullptr));
    EXPECT_EQ(one, three);
    EXPECT_EQ(one, pieces);
    EXPECT_NE(one, presence);
    EXPECT_EQ(std::vector<int32_t>(one.begin(), one.begin() + 2 * static_cast<std::ptrdiff_t>(columns)),
              (std::vector<int32_t>{17, 16, 17, 5, 3, 4, 17, 17, 4, 17, 16, 16, 6, 4, 3, 17, 16, 4}));
}

TEST(CellSampler, GoldenFirstRows) {
    const CommunityData data = make_data({12, 8, 10, 10}, {0, 0, 1, 1}, 2, {15, 20, 5});
    NullSampler sampler;
    prepare_null_sampler(sampler, data, NullMethod::cells, 42, 1);
    std::vector<int32_t> rows(6 * 4);
    ASSERT_TRUE(draw_null_passes(sampler, 4, rows.data(), nullptr));
    // Four rows of 4 samples and 2 groups, recorded from the sampler. A change to the seeding, or
    // to the number or order of random values used, shows up here even if the distribution stays
    // right.
    EXPECT_EQ(rows, (std::vector<int32_t>{3, 3, 3, 2, 3, 3, 2, 2, 3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3}));
    // Deep counts take the ratio-of-uniforms path.
    const CommunityData deep = make_data({40000000, 20000000, 3}, {0, 1, 1}, 2, {50000000, 9999990, 7, 3, 2, 1});
    // Prepares the same sampler again, for other data and a negative seed, so nothing of the first
    // data set may survive in it.
    prepare_null_sampler(sampler, deep, NullMethod::cells, -5, 1);
    std::vector<int32_t> deep_rows(5 * 4);
    ASSERT_TRUE(draw_null_passes(sampler, 4, deep_rows.data(), nullptr));
    EXPECT_EQ(deep_rows, (std::vector<int32_t>{6, 4, 1, 6, 4, 6, 3, 1, 6, 3, 5, 4, 1, 5, 4, 4, 5, 1, 4, 5}));
}

TEST(CellSampler, StopsWhenCancelled) {
    const CommunityData data = make_data({12, 8, 10, 10}, {0, 0, 1, 1}, 2, {15, 20, 5});
    const std::atomic<bool> cancel{true};
    NullSampler sampler;
    prepare_null_sampler(sampler, data, NullMethod::cells, -17, 2);
    std::vector<int32_t> rows(6 * 1000);
    // The flag is already set when the call starts, so it must report false. What the rows then
    // hold is not looked at, and callers should not rely on it.
    EXPECT_FALSE(draw_null_passes(sampler, 1000, rows.data(), &cancel));
}

TEST(PassRuns, FewPassesAreSharedOutOneByOne) {
    struct Case {
        int64_t passes;
        int32_t workers;
        int64_t run;
    };
    // The expected runs agree with passes / (4 * workers), rounded down and held between 1 and 32:
    // 31 / 8 gives 3, 100 / 12 gives 8, 20 / 32 is raised to 1 and 10000 / 8 is cut to 32.
    for (const Case& c : {Case{1, 1, 1}, Case{5, 2, 1}, Case{31, 2, 3}, Case{100, 3, 8}, Case{10000, 2, 32},
                          Case{10000, 1, 32}, Case{20, 8, 1}})
        EXPECT_EQ(passes_per_run(c.passes, c.workers), c.run) << c.passes << " passes on " << c.workers;
    WorkerPool pool(3);
    for (const int64_t passes : {1, 2, 7, 33, 1000}) {
        // The counters are atomic because several workers call the lambda at once, and a pass
        // handed out twice would otherwise be a data race.
        std::vector<std::atomic<int>> drawn(static_cast<size_t>(passes));
        ASSERT_TRUE(draw_in_runs(
            passes, pool, [&](int32_t, int64_t p) { drawn[static_cast<size_t>(p)].fetch_add(1); }, nullptr));
        // Exactly 1 per pass shows that none is skipped or repeated, also with fewer passes than
        // workers and with counts that do not divide evenly.
        for (int64_t p = 0; p < passes; ++p) ASSERT_EQ(drawn[static_cast<size_t>(p)].load(), 1) << p;
    }
}

}  // namespace
