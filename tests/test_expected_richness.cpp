#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "community_fixtures.h"
#include "expected_richness.h"

using namespace nullrich;

namespace {

// ---- Reference: the same sums at 256 bits, q as a product of exact ratios.

constexpr mp_bitcnt_t REFERENCE_BITS = 256;

mpf_class wide(int64_t value) {
    mpf_class result(0, REFERENCE_BITS);
    result = static_cast<double>(value);  // exact: |value| < 2^53
    return result;
}

// q(x) = prod_{i < x} (N - n - i) / (N - i) = prod_{i < n} (N - x - i) / (N - i),
// whichever is shorter; the denominators depend on the length only. A
// product below 2^-600 is taken as 0, far below what a double can hold.
class ReferenceMiss {
public:
    ReferenceMiss(int64_t total, int64_t drawn) : total_(total), drawn_(drawn) {}

    mpf_class operator()(int64_t x) {
        if (x + drawn_ > total_) return mpf_class(0, REFERENCE_BITS);
        const int64_t length = std::min(x, drawn_), other = std::max(x, drawn_);
        const mpf_class negligible = mpf_class(1, REFERENCE_BITS) >> 600;
        mpf_class numerator(1, REFERENCE_BITS);
        for (int64_t i = 0; i < length; ++i) {
            numerator *= wide(total_ - other - i);
            if (i % 64 == 63 && numerator / denominator(i + 1) < negligible) return mpf_class(0, REFERENCE_BITS);
        }
        return numerator / denominator(length);
    }

private:
    const mpf_class& denominator(int64_t length) {
        auto it = denominators_.find(length);
        if (it != denominators_.end()) return it->second;
        mpf_class product(1, REFERENCE_BITS);
        for (int64_t i = 0; i < length; ++i) product *= wide(total_ - i);
        return denominators_.emplace(length, product).first->second;
    }

    int64_t total_, drawn_;
    std::map<int64_t, mpf_class> denominators_;
};

struct Reference {
    double mean = 0, sd = 0;
};

// Var = sum_s q_s (1 - q_s) + sum_{s != t} (q(a_s + a_t) - q_s q_t)
//     = sum_s q_s + sum_{s != t} q(a_s + a_t) - (sum_s q_s)^2,
// with the pairs counted by their sum first; the cancellation costs at most
// about 20 of the 77 digits here.
Reference reference_richness(const std::vector<int64_t>& abundances, int64_t drawn) {
    std::map<int64_t, int64_t> species_with;
    int64_t total = 0;
    for (int64_t a : abundances) {
        total += a;
        if (a > 0) ++species_with[a];
    }
    std::unordered_map<int64_t, int64_t> pairs_with;
    for (const auto& [a, m] : species_with)
        for (const auto& [b, other] : species_with) pairs_with[a + b] += a == b ? m * (m - 1) : m * other;
    ReferenceMiss q(total, drawn);
    mpf_class mean(0, REFERENCE_BITS), variance(0, REFERENCE_BITS), q_sum(0, REFERENCE_BITS);
    for (const auto& [a, m] : species_with) {
        const mpf_class qa = q(a);
        mean += wide(m) * (1 - qa);
        variance += wide(m) * qa;
        q_sum += wide(m) * qa;
    }
    variance -= q_sum * q_sum;
    for (const auto& [sum, pairs] : pairs_with)
        if (pairs > 0) variance += wide(pairs) * q(sum);
    return {mean.get_d(), std::sqrt(variance.get_d())};
}

// ---- Shapes of communities.

// `species` abundances that fall off as 1 / rank^1.3 and sum to `total`:
// the commonest species holds about a fifth of all individuals.
std::vector<int64_t> zipf_community(int32_t species, int64_t total) {
    std::vector<double> weight(species);
    double weights = 0;
    for (int32_t s = 0; s < species; ++s) weights += weight[s] = std::pow(s + 1.0, -1.3);
    std::vector<int64_t> abundances(species);
    int64_t placed = 0;
    for (int32_t s = 0; s < species; ++s) {
        abundances[s] = std::max<int32_t>(1, static_cast<int32_t>(static_cast<double>(total) * weight[s] / weights));
        placed += abundances[s];
    }
    abundances[0] += static_cast<int32_t>(total - placed);
    return abundances;
}

// `species` abundances from a handful of distinct values, so that a
// reference at large n stays cheap.
std::vector<int64_t> few_values_community(int32_t species, int64_t total) {
    std::vector<int64_t> abundances(species);
    int64_t placed = 0;
    for (int32_t s = 0; s < species; ++s) {
        abundances[s] = 1 << (s % 12);  // 1, 2, 4, ..., 2048
        placed += abundances[s];
    }
    abundances[0] += static_cast<int32_t>(total - placed);
    return abundances;
}

// Half the species from 1 to 4 individuals, half falling off as above:
// small abundances at large N, where log q is tiny.
std::vector<int64_t> mixed_community(int32_t species, int64_t total) {
    std::vector<int64_t> abundances = zipf_community(species / 2, total);
    int64_t small = 0;
    for (int32_t s = 0; s < species - species / 2; ++s) {
        abundances.push_back(1 + s % 4);
        small += 1 + s % 4;
    }
    abundances[0] -= static_cast<int32_t>(small);
    return abundances;
}

// `count` species of abundance `a`, for each pair.
std::vector<int64_t> repeated(const std::vector<std::pair<int32_t, int32_t>>& abundance_and_count) {
    std::vector<int64_t> abundances;
    for (const auto& [a, count] : abundance_and_count) abundances.insert(abundances.end(), count, a);
    return abundances;
}

// ---- Against the 256-bit reference, across scales of N.

struct ScaleCase {
    std::string name;
    std::vector<int64_t> abundances;
    int64_t drawn;
};

TEST(ExpectedRichness, MatchesWidePrecisionReferenceAtEveryScale) {
    const std::vector<ScaleCase> cases = {
        {"zipf 1000 species, N=1e6, n=10", zipf_community(1000, 1'000'000), 10},
        {"zipf 1000 species, N=1e8, n=10", zipf_community(1000, 100'000'000), 10},
        {"zipf 1000 species, N=2e8, n=10", zipf_community(1000, 200'000'000), 10},
        {"zipf 1000 species, N=2e9, n=10", zipf_community(1000, 2'000'000'000), 10},
        {"mixed 1000 species, N=1e6, n=10", mixed_community(1000, 1'000'000), 10},
        {"mixed 1000 species, N=1e8, n=10", mixed_community(1000, 100'000'000), 10},
        {"mixed 1000 species, N=2e9, n=10", mixed_community(1000, 2'000'000'000), 10},
        {"mixed 1000 species, N=2e9, n=3", mixed_community(1000, 2'000'000'000), 3},
        {"zipf 1000 species, N=1e6, n=100", zipf_community(1000, 1'000'000), 100},
        {"zipf 1000 species, N=1e6, n=2", zipf_community(1000, 1'000'000), 2},
        {"zipf 1000 species, N=2e9, n=2", zipf_community(1000, 2'000'000'000), 2},
        {"few values 1000 species, N=1e6, n=20000", few_values_community(1000, 1'000'000), 20000},
        {"few values 1000 species, N=1e8, n=10000", few_values_community(1000, 100'000'000), 10000},
        {"few values 1000 species, N=2e9, n=10000", few_values_community(1000, 2'000'000'000), 10000},
        {"few values 1000 species, N=1e6, n=N/3", few_values_community(1000, 1'000'000), 333'333},
        {"few values 1000 species, N=2e9, n=N-500", few_values_community(1000, 2'000'000'000), 1'999'999'500},
        // Nearly fixed richness: the variance is a small remainder of the sums.
        {"19990 singletons, 10 doubletons, n=2", repeated({{1, 19'990}, {2, 10}}), 2},
        {"19990 singletons, 10 doubletons, n=1000", repeated({{1, 19'990}, {2, 10}}), 1000},
        {"one species of N-1e5 and 1e5 singletons, n=2", repeated({{1'999'900'000, 1}, {1, 100'000}}), 2},
        {"one species of N-1e5 and 1e5 singletons, n=10", repeated({{1'999'900'000, 1}, {1, 100'000}}), 10},
        {"1000 species of 2e6, n=2", repeated({{2'000'000, 1000}}), 2},
    };
    for (const ScaleCase& c : cases) {
        const Reference reference = reference_richness(c.abundances, c.drawn);
        const ExpectedRichness got = expected_richness(c.abundances, c.drawn);
        EXPECT_NEAR(got.mean, reference.mean, 1e-9 * reference.mean) << c.name;
        EXPECT_NEAR(got.sd, reference.sd, 1e-6 * reference.sd) << c.name;
    }
}

// Where nearly every individual drawn is a species of its own, the variance
// is a tiny remainder of sums of the size of the mean; the SD must keep its
// relative accuracy all the same. 10^7 singletons and one doubleton, n
// drawn: R = n - 1 exactly when both of the doubleton are drawn, with
// P = n (n - 1) / (N (N - 1)), so SD = sqrt(P (1 - P)) (about sqrt(2) / N at
// n = 2, where the sums of the closed form gave 2% less). The others against
// the 256-bit reference.
TEST(ExpectedRichness, SdKeepsRelativeAccuracyWhenAlmostEveryIndividualIsItsOwnSpecies) {
    for (int64_t n : {2, 3, 40, 1000}) {
        const int64_t total = 10'000'002;
        const ExpectedRichness got = expected_richness(repeated({{1, 10'000'000}, {2, 1}}), n);
        const long double p = static_cast<long double>(n) * static_cast<long double>(n - 1) /
                              (static_cast<long double>(total) * static_cast<long double>(total - 1));
        const auto sd = static_cast<double>(std::sqrt(p * (1 - p)));
        EXPECT_NEAR(got.sd, sd, 1e-12 * sd) << n;
        EXPECT_NEAR(got.mean, static_cast<double>(n) - static_cast<double>(p), 1e-15 * static_cast<double>(n)) << n;
    }
    const std::vector<ScaleCase> cases = {
        {"two doubletons and 1e6 singletons, n=10", repeated({{1, 1'000'000}, {2, 2}}), 10},
        {"a tripleton and 1e6 singletons, n=5", repeated({{1, 1'000'000}, {3, 1}}), 5},
        {"1000 doubletons and 1e7 singletons, n=100", repeated({{1, 10'000'000}, {2, 1000}}), 100},
        {"30 species of 2 to 31 and 1e7 singletons, n=50",
         [] {
             std::vector<int64_t> a(10'000'000, 1);
             for (int32_t x = 2; x <= 31; ++x) a.push_back(x);
             return a;
         }(),
         50},
    };
    for (const ScaleCase& c : cases) {
        const Reference reference = reference_richness(c.abundances, c.drawn);
        const ExpectedRichness got = expected_richness(c.abundances, c.drawn);
        EXPECT_NEAR(got.mean, reference.mean, 1e-13 * reference.mean) << c.name;
        EXPECT_NEAR(got.sd, reference.sd, 1e-10 * reference.sd) << c.name;
    }
}

// ---- Against every placement of tiny data sets.

struct Moments {
    double mean = 0, sd = 0;
};

// Every subset of the N individuals, by size: the exact mean and SD of richness.
std::vector<Moments> enumerated_richness(const std::vector<int64_t>& abundances) {
    std::vector<int64_t> species_of;
    for (size_t s = 0; s < abundances.size(); ++s) species_of.insert(species_of.end(), abundances[s], s);
    const auto total = static_cast<int32_t>(species_of.size());
    std::vector<double> count(total + 1), sum(total + 1), squares(total + 1);
    for (uint32_t subset = 0; subset < (1u << total); ++subset) {
        uint64_t seen = 0;
        for (int32_t i = 0; i < total; ++i)
            if (subset >> i & 1) seen |= uint64_t{1} << species_of[i];
        const int drawn = std::popcount(subset);
        const double richness = std::popcount(seen);
        count[drawn] += 1;
        sum[drawn] += richness;
        squares[drawn] += richness * richness;
    }
    std::vector<Moments> moments(total + 1);
    for (int32_t n = 0; n <= total; ++n) {
        moments[n].mean = sum[n] / count[n];
        moments[n].sd = std::sqrt(std::max(0.0, squares[n] / count[n] - moments[n].mean * moments[n].mean));
    }
    return moments;
}

TEST(ExpectedRichness, MatchesEnumerationOfEveryPlacement) {
    const std::vector<std::vector<int64_t>> communities = {
        {1, 1, 1, 1, 1}, {5}, {2, 3}, {1, 2, 3, 4}, {4, 0, 1, 1, 2}, {6, 1, 1, 1, 1, 2}, {3, 3, 3, 3}, {10, 1, 1},
    };
    for (const auto& abundances : communities) {
        const std::vector<Moments> exact = enumerated_richness(abundances);
        const ClosedForm form = prepare_closed_form(abundances);
        for (size_t n = 0; n < exact.size(); ++n) {
            const ExpectedRichness got = expected_richness(form, static_cast<int64_t>(n));
            EXPECT_NEAR(got.mean, exact[n].mean, 1e-12)
                << "community " << ::testing::PrintToString(abundances) << " n " << n;
            EXPECT_NEAR(got.sd, exact[n].sd, 1e-7)
                << "community " << ::testing::PrintToString(abundances) << " n " << n;
        }
    }
}

// ---- Cases whose answer is known exactly.

struct ExactCase {
    std::string name;
    std::vector<int64_t> abundances;
    int64_t drawn;
    double mean, sd;
};

TEST(ExpectedRichness, FixedRichnessIsExact) {
    const std::vector<ExactCase> cases = {
        {"nothing drawn", {3, 4, 5}, 0, 0, 0},
        {"everything drawn", {3, 0, 4, 5}, 12, 3, 0},
        {"no individuals", {}, 0, 0, 0},
        {"only absent species", {0, 0}, 0, 0, 0},
        {"one drawn", {100, 2, 1}, 1, 1, 0},
        {"one drawn of many", zipf_community(1000, 2'000'000'000), 1, 1, 0},
        {"one species", {0, 7, 0}, 3, 1, 0},
        {"only singletons", {1, 1, 0, 1, 1, 1}, 3, 3, 0},
        {"every species sure to be drawn", {5, 6, 0, 7}, 14, 3, 0},
    };
    for (const ExactCase& c : cases) {
        const ExpectedRichness got = expected_richness(c.abundances, c.drawn);
        EXPECT_EQ(got.mean, c.mean) << c.name;
        EXPECT_EQ(got.sd, c.sd) << c.name;
    }
}

TEST(ExpectedRichness, AbsentSpeciesChangeNothing) {
    const std::vector<int64_t> with_zeros = {0, 5, 0, 3, 1, 0, 8};
    const std::vector<int64_t> without = {5, 3, 1, 8};
    for (int64_t n : {2, 7, 16}) {
        const ExpectedRichness a = expected_richness(with_zeros, n), b = expected_richness(without, n);
        EXPECT_EQ(a.mean, b.mean) << n;
        EXPECT_EQ(a.sd, b.sd) << n;
    }
}

TEST(ExpectedRichness, ImpossibleDrawsAndNegativeAbundancesGiveNaN) {
    struct Case {
        std::string name;
        std::vector<int64_t> abundances;
        int64_t drawn;
    };
    const std::vector<Case> cases = {
        {"more drawn than there are", {2, 3}, 6},
        {"negative draw", {2, 3}, -1},
        {"negative abundance", {2, -1, 3}, 2},
        {"draw from nothing", {}, 1},
    };
    for (const Case& c : cases) {
        const ExpectedRichness got = expected_richness(c.abundances, c.drawn);
        EXPECT_TRUE(std::isnan(got.mean)) << c.name;
        EXPECT_TRUE(std::isnan(got.sd)) << c.name;
    }
}

// ---- The prepared form.

TEST(ExpectedRichness, PreparedFormGivesTheOneColumnAnswer) {
    const std::vector<int64_t> abundances = zipf_community(500, 50'000'000);
    const ClosedForm form = prepare_closed_form(abundances);
    for (int64_t n : {1, 2, 17, 1000, 123'456, 25'000'000, 49'999'999}) {
        const ExpectedRichness shared = expected_richness(form, n), alone = expected_richness(abundances, n);
        EXPECT_EQ(shared.mean, alone.mean) << n;
        EXPECT_EQ(shared.sd, alone.sd) << n;
    }
}

TEST(ExpectedRichness, PairSumsAreTheSelfConvolutionOfTheAbundances) {
    // Dense small values whose sums cross a window of 2^16, values far apart
    // (sums in distant windows) and repeats, so that every path is taken.
    std::vector<int64_t> abundances = {0, 1, 1, 1, 2, 7, 70'000, 70'001, 300'000, 5'000'000, 5'000'000, 123'456'789};
    for (int32_t a = 100; a < 40'000; a += 23) abundances.push_back(a);
    std::vector<int64_t> sums;
    for (size_t s = 0; s < abundances.size(); ++s)
        for (size_t t = 0; t < abundances.size(); ++t)
            if (s != t && abundances[s] > 0 && abundances[t] > 0) sums.push_back(abundances[s] + abundances[t]);
    std::sort(sums.begin(), sums.end());
    std::vector<int64_t> expected_sums;
    std::vector<double> expected_pairs;
    for (size_t k = 0; k < sums.size(); ++k) {
        if (k == 0 || sums[k] != sums[k - 1]) {
            expected_sums.push_back(sums[k]);
            expected_pairs.push_back(0);
        }
        expected_pairs.back() += 1;
    }
    const ClosedForm form = prepare_closed_form(abundances);
    EXPECT_EQ(form.pair_sums, expected_sums);
    EXPECT_EQ(form.ordered_pairs_with, expected_pairs);
}

}  // namespace

// ---- Many distinct pair sums: the bins.

// An independent computation in long double: T(s) = log q(s) - s log(1 - n/N)
// summed integer by integer, T(s + 1) = T(s) + log1p(-n s / ((N - s)(N - n))),
// with compensation, then the same split of the variance as the closed form
// (the pairs by their distinct sums, one by one), every part in long double.
Reference long_double_richness(const ClosedForm& form, int64_t drawn) {
    const auto total = static_cast<long double>(form.total), n = static_cast<long double>(drawn);
    const int64_t largest = form.pair_sums.back();
    std::vector<long double> excess(static_cast<size_t>(largest) + 1, 0.0L);
    long double sum = 0, carry = 0;
    for (int64_t i = 0; i < largest && i + drawn < form.total; ++i) {
        const long double term =
            std::log1p(-n * static_cast<long double>(i) / ((total - static_cast<long double>(i)) * (total - n)));
        const long double y = term - carry, next = sum + y;
        carry = (next - sum) - y;
        sum = next;
        excess[static_cast<size_t>(i) + 1] = sum;
    }
    const long double log_keep = std::log1p(-n / total);
    long double mean = 0, variance = 0, w_sum = 0, we_sum = 0, wwe_sum = 0, wewe_sum = 0;
    for (size_t i = 0; i < form.abundances.size(); ++i) {
        const int64_t a = form.abundances[i];
        const long double count = form.species_with[i];
        const long double w = std::exp(static_cast<long double>(a) * log_keep), e = std::expm1(excess[a]);
        const long double q = w * (1 + e);
        mean += count * (1 - q);
        variance += count * q * (1 - q);
        w_sum += count * w;
        we_sum += count * w * e;
        wwe_sum += count * w * w * e;
        wewe_sum += count * w * e * w * e;
    }
    for (size_t k = 0; k < form.pair_sums.size(); ++k) {
        const int64_t s = form.pair_sums[k];
        variance += form.ordered_pairs_with[k] * std::exp(static_cast<long double>(s) * log_keep) *
                    std::expm1(excess[static_cast<size_t>(s)]);
    }
    variance += -2 * we_sum * w_sum + 2 * wwe_sum - we_sum * we_sum + wewe_sum;
    return {static_cast<double>(mean), static_cast<double>(std::sqrt(variance))};
}

// The bins change only the order in which the pairs' terms are summed, and
// interpolate between exact values far below rounding: against the long
// double computation the SD keeps the accuracy of the sum one by one (a few
// 1e-14 relative, set by the cancellation of the pairs' terms), from a few
// individuals drawn to nearly all of them; the mean does not change at all.
TEST(ExpectedRichness, BinnedPairSumsKeepTheAccuracyOfTheSumOneByOne) {
    struct Case {
        std::string name;
        std::vector<int64_t> abundances;
    };
    const std::vector<Case> cases = {
        {"3000 species around e^5, sigma 2", lognormal_abundances(3000, 5, 2, 1)},
        {"20000 species around e^3, sigma 1.5", lognormal_abundances(20000, 3, 1.5, 2)},
        {"500 species around e^9, sigma 1", lognormal_abundances(500, 9, 1, 3)},
    };
    for (const Case& c : cases) {
        const ClosedForm binned = prepare_closed_form(c.abundances),
                         one_by_one = prepare_closed_form(c.abundances, false);
        ASSERT_FALSE(binned.pair_bins.empty()) << c.name;
        ASSERT_TRUE(one_by_one.pair_bins.empty()) << c.name;
        const int64_t total = binned.total;
        for (int64_t n : {int64_t{2}, int64_t{30}, int64_t{500}, total / 1000, total / 50, total / 5, total / 2,
                          total - total / 20, total - 300}) {
            const Reference reference = long_double_richness(one_by_one, n);
            const ExpectedRichness got = expected_richness(binned, n), plain = expected_richness(one_by_one, n);
            const std::string where = c.name + ", n = " + std::to_string(n);
            EXPECT_EQ(got.mean, plain.mean) << where;
            EXPECT_NEAR(got.mean, reference.mean, 1e-13 * reference.mean) << where;
            const double plain_error = std::fabs(plain.sd - reference.sd);
            EXPECT_LE(std::fabs(got.sd - reference.sd), std::max(4 * plain_error, 1e-13 * reference.sd)) << where;
        }
    }
}
