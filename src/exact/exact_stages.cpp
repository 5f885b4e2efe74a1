// The exact null distribution of richness in a column.
//
// Species are added one at a time. After s species, f_s(m, r) is the
// probability that r of them are present given that m individuals were drawn
// from them. Given m drawn from the first s species, the count k of species s
// is hypergeometric, h(k | m) = C(a_s, k) C(A_{s-1}, m - k) / C(A_s, m), and
// the rest is a uniform draw of m - k from the first s - 1 species, so
//   f_s(m, r) = h(0 | m) f_{s-1}(m, r) + sum_{k>0} h(k | m) f_{s-1}(m - k, r - 1).
// Every weight is a probability, so nothing cancels and tiny tails keep their
// relative accuracy. h does not depend on the column size: one pass over the
// species gives f_S(n, .) for every column size n at once.
//
// Work saved:
// - Species go from the most to the least abundant. The wide hypergeometric
//   weights of abundant species then meet short rows (few species so far),
//   and abundant species are almost surely present, so rows stay narrow.
//   All singletons are added in one step (each one drawn is one more species).
// - A state (s, m, r) reaches the result of column n with a weight at most
//   w = P(M_s = m | M_S = n), a hypergeometric probability. Rows m where w is
//   below NEGLIGIBLE for every column are never computed; elsewhere weights
//   h(k | m) and values f_s(m, r) below NEGLIGIBLE / w are dropped. Each
//   dropped term moves a result by less than NEGLIGIBLE (1e-320), and there
//   are far fewer than 1e13 of them, so results of 1e-300 keep a relative
//   error far below 1e-6. Values that are not dropped are never rounded
//   other than by ordinary double arithmetic on positive terms. The stages
//   count both as they run (StageRounding): the terms dropped, and the
//   longest chain of roundings, from which a bound follows.
// - Rows are computed in blocks of consecutive m that share their weights
//   (see fill_block) and read their sources from one dense table, so that the
//   inner loop is a plain multiply-add over vector lanes; blocks are shared
//   out among threads.
//
// Values below the smallest normal double (2.2e-308) must still be kept
// accurately down to NEGLIGIBLE, so values are stored times 2^512 and the
// weights peak at 2^128 and 2^64. Every product that can matter then stays
// in the normal range; products below it are far below NEGLIGIBLE, and
// flushing them to zero (which avoids the slow subnormal path) is harmless.
// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "exact_stages.h"
// clang-format on

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <system_error>

#include "wide_arithmetic.h"
#include "worker_pool.h"
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

// The few hot loops are built for three instruction sets and the best one the
// processor has is picked at load time (GCC on x86-64 Linux, where the loader
// picks among them; elsewhere one build).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define VECTOR_CLONES __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
#else
#define VECTOR_CLONES
#endif

namespace nullrich::exact_detail {

// NEGLIGIBLE / weight in units of e^log_scale. Computed in one exp, never
// through NEGLIGIBLE itself: that is subnormal, and flushed to zero where
// subnormals are flushed.
double negligible_in(double log_scale, double log_weight) {
    return std::exp(LOG_NEGLIGIBLE - log_weight + log_scale);
}

double rounding_gamma(double roundings) {
    constexpr double unit = std::numeric_limits<double>::epsilon() / 2;
    const double product = roundings * unit;
    return product < 1 ? product / (1 - product) : std::numeric_limits<double>::infinity();
}

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

Population population_of(int64_t total) {
    Population population{total, {}};
    const int64_t size = std::min(total, LOG_FACTORIAL_TABLE) + 1;
    population.log_factorial.resize(static_cast<size_t>(size));
    for (int64_t i = 0; i < size; ++i)
        population.log_factorial[static_cast<size_t>(i)] = std::lgamma(static_cast<double>(i) + 1);
    return population;
}

// The tails in logs call this from several threads; std::lgamma sets the
// global signgam, lgamma_r (the same function underneath) does not.
double thread_safe_lgamma(double x) {
#if defined(__GLIBC__) || defined(__APPLE__)
    int sign = 0;
    return ::lgamma_r(x, &sign);
#else
    return std::lgamma(x);
#endif
}

double log_factorial(const Population& population, int64_t n) {
    if (n < std::ssize(population.log_factorial)) return population.log_factorial[static_cast<size_t>(n)];
    return thread_safe_lgamma(static_cast<double>(n) + 1);
}

double log_choose(const Population& population, int64_t n, int64_t k) {
    return log_factorial(population, n) - log_factorial(population, k) - log_factorial(population, n - k);
}

// log P(M = m) where M is the number of the n drawn that come from `inside`
// of all the individuals.
double log_hypergeometric(const Population& population, int64_t inside, int64_t n, int64_t m) {
    return log_choose(population, inside, m) + log_choose(population, population.total - inside, n - m) -
           log_choose(population, population.total, n);
}

// The m for which P(M = m) is not negligible, M as above. The pmf is
// unimodal, so each end is found by bisection on its side of the mode.
Interval useful_draws(const Population& population, int64_t inside, int64_t n) {
    const int64_t total = population.total;
    const int64_t lowest = std::max<int64_t>(0, n - (total - inside));
    const int64_t highest = std::min(n, inside);
    const int64_t mode = std::clamp(floor_product_ratio(n + 1, inside + 1, total + 2), lowest, highest);
    // Margin for the rounding of lgamma: keep rather than drop when in doubt.
    const double threshold = LOG_NEGLIGIBLE - 8;
    auto useful = [&](int64_t m) { return log_hypergeometric(population, inside, n, m) >= threshold; };
    int64_t below = lowest, above = mode;  // first useful m in [below, above]
    while (below < above) {
        const int64_t middle = below + (above - below) / 2;
        if (useful(middle))
            above = middle;
        else
            below = middle + 1;
    }
    const int64_t first = below;
    below = mode, above = highest;  // last useful m in [below, above]
    while (below < above) {
        const int64_t middle = above - (above - below) / 2;
        if (useful(middle))
            below = middle;
        else
            above = middle - 1;
    }
    return {first, below};
}

// Sorted, disjoint intervals of the m worth computing after the species up
// to `drawn_from` individuals, for all column sizes (ascending). A run of
// consecutive sizes needs only its ends: in the left tail P(M = m | n) falls
// as n grows, and in the right tail it rises, so the useful m of a size in
// the run lie between the first useful m of its first size and the last of
// its last.
std::vector<Interval> needed_rows(const Population& population, int64_t drawn_from, const std::vector<int64_t>& sizes) {
    std::vector<Interval> intervals;
    for (size_t i = 0; i < sizes.size();) {
        size_t end = i + 1;
        while (end < sizes.size() && sizes[end] == sizes[end - 1] + 1) ++end;
        const Interval low = useful_draws(population, drawn_from, sizes[i]);
        const Interval high = end - 1 == i ? low : useful_draws(population, drawn_from, sizes[end - 1]);
        intervals.push_back({low.first, high.last});
        i = end;
    }
    std::sort(intervals.begin(), intervals.end(), [](Interval x, Interval y) { return x.first < y.first; });
    std::vector<Interval> merged;
    for (const Interval& interval : intervals) {
        if (!merged.empty() && interval.first <= merged.back().last + 1)
            merged.back().last = std::max(merged.back().last, interval.last);
        else
            merged.push_back(interval);
    }
    return merged;
}

const Row* find_row(const Stage& stage, int64_t m) {
    const int64_t index = m - stage.first_m;
    if (index < 0 || index >= std::ssize(stage.rows)) return nullptr;
    const Row& row = stage.rows[static_cast<size_t>(index)];
    return row.hi >= row.lo ? &row : nullptr;
}

// How much richness grows when k individuals of the step are drawn.
int64_t richness_gain(const Step& step, int64_t k) {
    return step.singletons ? k : (k > 0 ? 1 : 0);
}

// Output rows first_m .. last_m of the next stage, computed together.
// log_weight bounds log P(M_s = m | M_S = n) over its rows and all columns:
// what reaches any result from these rows is scaled down by at least this,
// so they can drop everything below NEGLIGIBLE / weight.
struct Block {
    int64_t first_m, last_m;
    double log_weight;
};

// The k whose weight h(k | m) can matter for some row m of the block. Adding
// draws never makes fewer individuals of the species likelier, so
// P(K <= k | m) <= P(K <= k | first_m) for every row of the block; k below
// the returned range have P(K <= k | first_m) < NEGLIGIBLE, hence h(k | m) too.
// The same holds above the range with last_m. The tails are bounded by the
// last term kept times the number of terms (the pmf falls monotonically away
// from its mode), so the walk stops at NEGLIGIBLE / (a + 1).
struct KRange {
    int64_t first, last;
};

int64_t hypergeometric_mode(int64_t a, int64_t before, int64_t m) {
    return std::clamp(floor_product_ratio(m + 1, a + 1, a + before + 2), std::max<int64_t>(0, m - before),
                      std::min(a, m));
}

KRange useful_counts(const Step& step, const Block& block) {
    const int64_t a = step.abundance, before = step.before;
    const double stop = negligible_in(LOG_WEIGHT_PEAK, block.log_weight) / static_cast<double>(a + 1);
    int64_t m = block.first_m;
    const int64_t lowest = std::max<int64_t>(0, m - before);
    int64_t k = hypergeometric_mode(a, before, m);
    for (double term = WEIGHT_PEAK; k > lowest; --k) {
        term *= static_cast<double>(k) * static_cast<double>(before - m + k) /
                (static_cast<double>(a - k + 1) * static_cast<double>(m - k + 1));
        if (term < stop) break;
    }
    const int64_t first = k;
    m = block.last_m;
    const int64_t highest = std::min(a, m);
    k = hypergeometric_mode(a, before, m);
    for (double term = WEIGHT_PEAK; k < highest; ++k) {
        term *= static_cast<double>(a - k) * static_cast<double>(m - k) /
                (static_cast<double>(k + 1) * static_cast<double>(before - m + k + 1));
        if (term < stop) break;
    }
    return {first, k};
}

// How far a walk of products has strayed, found by walking beside it in long
// double: the double terms' largest relative distance from the long double
// ones, which are within long_gamma(3 steps each) of the exact products (a
// product, a quotient and the term times their ratio, each rounded). Terms
// flushed to zero are dropped, not rounded, and count elsewhere.
struct WalkCheck {
    long double largest_distance = 0;
    int64_t steps = 0;
    void compare(double term, long double exact) {
        if (term > 0)
            largest_distance = std::max(largest_distance, std::abs(static_cast<long double>(term) - exact) / exact);
    }
};

long double long_gamma(double roundings) {
    const long double product = static_cast<long double>(roundings) * (std::numeric_limits<long double>::epsilon() / 2);
    return product < 1 ? product / (1 - product) : std::numeric_limits<long double>::infinity();
}

// Terms proportional to C(n, i) t^i for i in [first, last], largest = `peak`,
// as values[i - first]. The ratio of successive terms is (n - i) t / (i + 1).
// Returns a bound on the relative error of every term nonzero, against the
// exact products for this t (WalkCheck), with room for the bound's own
// rounding.
double tilted_binomial(int64_t n, double t, int64_t first, int64_t last, double peak, std::vector<double>& values) {
    values.assign(static_cast<size_t>(last - first + 1), 0.0);
    const double p = t / (1 + t);
    const int64_t mode = std::clamp(static_cast<int64_t>(static_cast<double>(n + 1) * p), first, last);
    const auto long_t = static_cast<long double>(t);
    WalkCheck check;
    double term = peak;
    long double beside = peak;
    values[static_cast<size_t>(mode - first)] = term;
    for (int64_t i = mode; i < last; ++i) {
        term *= static_cast<double>(n - i) * t / static_cast<double>(i + 1);
        beside *= static_cast<long double>(n - i) * long_t / static_cast<long double>(i + 1);
        check.compare(term, beside);
        values[static_cast<size_t>(i + 1 - first)] = term;
    }
    term = peak;
    beside = peak;
    for (int64_t i = mode; i > first; --i) {
        term *= static_cast<double>(i) / (static_cast<double>(n - i + 1) * t);
        beside *= static_cast<long double>(i) / (static_cast<long double>(n - i + 1) * long_t);
        check.compare(term, beside);
        values[static_cast<size_t>(i - 1 - first)] = term;
    }
    const long double walk = long_gamma(3 * static_cast<double>(std::max(mode - first, last - mode)));
    return static_cast<double>((check.largest_distance * (1 + walk) + walk) * (1 + 1e-6L));
}

// A relative error as a count of unit roundings that covers it in
// rounding_gamma's sums: (1 + e)^(+-1) lies within (1 + u)^(+-k) for
// k = 2 e / u + 1, e well below 1.
double as_roundings(double relative_error) {
    return 2 * relative_error / (std::numeric_limits<double>::epsilon() / 2) + 1;
}

// The rows of the previous stage that a block reads, v(j) times f(j, .),
// laid out densely: values[(j - first_j) * stride + y] = v(j) f(j, y + lo - top_gain),
// zero outside the row's band, where lo is the lowest r of the block's output
// and top_gain the largest richness gain in the block. The output for r = lo + x
// then reads row j = m - k at y = x + top_gain - gain(k), never out of range.
// row_start[j - first_j] points at y = top_gain of row j.
struct Gathered {
    int64_t first_j = 0, stride = 0, top_gain = 0;
    std::vector<double> values;
    std::vector<const double*> row_start;
};

// tile[i][x] = sum_k u(k) gathered row (m - k) at x - gain(k), m = first_m + i,
// for k in [k_first, k_last] feasible for m, i in [i_begin, i_end) and x in
// [x_begin, x_end). This serves the singletons and the rows left over by
// sum_four_rows. Each output value is summed in registers; four running sums
// (k mod 4) keep consecutive multiply-adds from waiting on each other. The
// loops over LANES have a fixed length so that the compiler keeps the sums in
// vector registers in every clone, and rows are found through row_start so
// that it does not try to vectorise across k instead.
VECTOR_CLONES
void sum_block(const double* const* row_start, int64_t first_j, int64_t last_j, bool singletons, const double* u,
               int64_t k_first, int64_t k_last, int64_t first_m, int64_t i_begin, int64_t i_end, double* tile,
               int64_t width, int64_t x_begin, int64_t x_end) {
    // Lanes outermost: the few cache lines of one lane group of all the
    // gathered rows stay in the fastest cache while every output row reads them.
    for (int64_t x0 = x_begin; x0 < x_end; x0 += LANES) {
        for (int64_t i = i_begin; i < i_end; ++i) {
            const int64_t m = first_m + i;
            int64_t k = std::max(k_first, m - last_j);
            const int64_t k_high = std::min(k_last, m - first_j);
            const double* const* start = row_start + (m - first_j);  // start[-k]: row m - k
            double sum0[LANES] = {}, sum1[LANES] = {}, sum2[LANES] = {}, sum3[LANES] = {};
            if (k == 0 && !singletons && k <= k_high) {  // absent: no gain, unlike the k > 0 that follow
                const double* row = start[0] + x0;
                for (int64_t x = 0; x < LANES; ++x) sum0[x] = u[-k_first] * row[x];
                ++k;
            }
            // For k > 0 the gain is 1, or k with singletons.
            const int64_t offset = x0 - (singletons ? 0 : 1), gain_per_k = singletons ? 1 : 0;
            for (; k + 3 <= k_high; k += 4) {
                const double* row0 = start[-k] + offset - gain_per_k * k;
                const double* row1 = start[-k - 1] + offset - gain_per_k * (k + 1);
                const double* row2 = start[-k - 2] + offset - gain_per_k * (k + 2);
                const double* row3 = start[-k - 3] + offset - gain_per_k * (k + 3);
                const double* weight = u + (k - k_first);
                for (int64_t x = 0; x < LANES; ++x) {
                    sum0[x] += weight[0] * row0[x];
                    sum1[x] += weight[1] * row1[x];
                    sum2[x] += weight[2] * row2[x];
                    sum3[x] += weight[3] * row3[x];
                }
            }
            for (; k <= k_high; ++k) {
                const double* row = start[-k] + offset - gain_per_k * k;
                const double weight = u[k - k_first];
                for (int64_t x = 0; x < LANES; ++x) sum0[x] += weight * row[x];
            }
            double* out = tile + i * width + x0;
            for (int64_t x = 0; x < LANES; ++x) out[x] = (sum0[x] + sum1[x]) + (sum2[x] + sum3[x]);
        }
    }
}

// The hot loop of the whole computation: the same for four rows at once, one
// species (not the singletons), 2 LANES lanes from x0. Each gathered row is
// loaded once for all four rows, which use it with different weights, and
// the eight running sums keep both multiply-add units busy. present_weight[k - k_first + 4] is u(k)
// for 1 <= k in range and 0 elsewhere (absent is added apart: no gain).
VECTOR_CLONES
void sum_four_rows(const double* const* row_start, int64_t first_j, int64_t last_j, const double* u,
                   const double* present_weight, int64_t k_first, int64_t k_last, int64_t first_m, int64_t i0,
                   double* tile, int64_t width, int64_t x0) {
    const int64_t m0 = first_m + i0;
    const int64_t j_begin = std::max(first_j, m0 - k_last);
    const int64_t j_end = std::min(last_j, m0 + 3 - std::max<int64_t>(k_first, 1));
    double a0[LANES] = {}, a1[LANES] = {}, a2[LANES] = {}, a3[LANES] = {};
    double b0[LANES] = {}, b1[LANES] = {}, b2[LANES] = {}, b3[LANES] = {};
    for (int64_t j = j_begin; j <= j_end; ++j) {
        const double* row = row_start[j - first_j] - 1 + x0;  // gain 1
        const double* weight = present_weight + (m0 - j - k_first + 4);
        const double w0 = weight[0], w1 = weight[1], w2 = weight[2], w3 = weight[3];
        for (int64_t x = 0; x < LANES; ++x) {
            a0[x] += w0 * row[x];
            a1[x] += w1 * row[x];
            a2[x] += w2 * row[x];
            a3[x] += w3 * row[x];
            b0[x] += w0 * row[LANES + x];
            b1[x] += w1 * row[LANES + x];
            b2[x] += w2 * row[LANES + x];
            b3[x] += w3 * row[LANES + x];
        }
    }
    // Each row's two halves, plus the absent term where k = 0 is in range.
    auto store = [&](int64_t r, const double(&first)[LANES], const double(&second)[LANES]) {
        const int64_t m = m0 + r;
        double* out = tile + (i0 + r) * width + x0;
        if (k_first == 0 && m <= last_j) {
            const double* row = row_start[m - first_j] + x0;
            for (int64_t x = 0; x < LANES; ++x) out[x] = first[x] + u[0] * row[x];
            for (int64_t x = 0; x < LANES; ++x) out[LANES + x] = second[x] + u[0] * row[LANES + x];
        } else {
            for (int64_t x = 0; x < LANES; ++x) out[x] = first[x];
            for (int64_t x = 0; x < LANES; ++x) out[LANES + x] = second[x];
        }
    };
    store(0, a0, b0);
    store(1, a1, b1);
    store(2, a2, b2);
    store(3, a3, b3);
}

// out[x] = in[x] * factor.
VECTOR_CLONES void scale_into(double* __restrict out, const double* __restrict in, double factor, int64_t count) {
    for (int64_t x = 0; x < count; ++x) out[x] = in[x] * factor;
}

// norm[i] = sum_k u(k) v(first_m + i - k) over the k in range: every k that
// h(k | m) can have in this block, whether its source row is present or not.
void block_norms(const std::vector<double>& u, const KRange& k_range, const std::vector<double>& v, int64_t first_j,
                 const Block& block, std::vector<double>& norm) {
    const int64_t n_rows = block.last_m - block.first_m + 1;
    norm.assign(static_cast<size_t>(n_rows), 0.0);
    for (int64_t j = first_j; j < first_j + std::ssize(v); ++j) {
        const int64_t i_first = std::max<int64_t>(0, j + k_range.first - block.first_m);
        const int64_t i_last = std::min(n_rows - 1, j + k_range.last - block.first_m);
        const double factor = v[static_cast<size_t>(j - first_j)];
        for (int64_t i = i_first; i <= i_last; ++i)
            norm[static_cast<size_t>(i)] += u[static_cast<size_t>(block.first_m + i - j - k_range.first)] * factor;
    }
}

// Per-thread working space.
struct Scratch {
    std::vector<double> u, v, norm, present_weight;
    Gathered gathered;
};

// The band of r that the block's rows can reach: for each present source
// row, its band shifted by the gains of the k that reach it from the block.
struct Band {
    int64_t lo, hi;
};

Band block_band(const Stage& previous, const Step& step, const Block& block, const KRange& k_range, int64_t first_j,
                int64_t last_j) {
    Band band{std::numeric_limits<int64_t>::max(), -1};
    for (int64_t j = first_j; j <= last_j; ++j) {
        const Row* row = find_row(previous, j);
        if (row == nullptr) continue;
        const int64_t k_first = std::max(k_range.first, block.first_m - j);
        const int64_t k_last = std::min(k_range.last, block.last_m - j);
        band.lo = std::min(band.lo, row->lo + richness_gain(step, k_first));
        band.hi = std::max(band.hi, row->hi + richness_gain(step, k_last));
    }
    return band;
}

// Lays out the source rows of a block as Gathered describes, for output
// rows `width` wide (a multiple of LANES).
void gather(const Stage& previous, const Step& step, const KRange& k_range, const Band& band, int64_t first_j,
            int64_t last_j, int64_t width, const std::vector<double>& v, Gathered& gathered) {
    const int64_t low_gain = richness_gain(step, k_range.first);
    gathered.first_j = first_j;
    gathered.top_gain = richness_gain(step, k_range.last);
    gathered.stride = width + gathered.top_gain - low_gain;
    gathered.values.resize(static_cast<size_t>((last_j - first_j + 1) * gathered.stride));
    gathered.row_start.resize(static_cast<size_t>(last_j - first_j + 1));
    for (int64_t j = first_j; j <= last_j; ++j) {
        double* target = gathered.values.data() + (j - first_j) * gathered.stride;
        gathered.row_start[static_cast<size_t>(j - first_j)] = target + gathered.top_gain;
        const Row* row = find_row(previous, j);
        if (row == nullptr) {
            std::fill(target, target + gathered.stride, 0.0);
            continue;
        }
        const int64_t start = row->lo - band.lo + gathered.top_gain, count = row->hi - row->lo + 1;
        std::fill(target, target + start, 0.0);
        scale_into(target + start, row->values, v[static_cast<size_t>(j - first_j)] * row->scale, count);
        std::fill(target + start + count, target + gathered.stride, 0.0);
    }
}

// u(k) laid out for sum_four_rows: zero for k = 0 and for the four k on
// either side of the range.
void present_weights(const std::vector<double>& u, const KRange& k_range, std::vector<double>& weight) {
    weight.assign(u.size() + 8, 0.0);
    for (int64_t k = std::max<int64_t>(k_range.first, 1); k <= k_range.last; ++k)
        weight[static_cast<size_t>(k - k_range.first + 4)] = u[static_cast<size_t>(k - k_range.first)];
}

// Makes `rows` point at the finished tile rows, trimmed of negligible ends.
// The tile stays as it is, undivided by the norms: each row carries 1 / norm
// as its scale, which the next stage applies while gathering anyway.
void finish_rows(const std::vector<double>& norm, const Block& block, const Band& band, const double* tile,
                 int64_t tile_width, Row* rows) {
    const double negligible_value = negligible_in(LOG_VALUE_SCALE, block.log_weight);
    const int64_t n_rows = block.last_m - block.first_m + 1;
    const int64_t width = band.hi - band.lo + 1;
    for (int64_t i = 0; i < n_rows; ++i) {
        const double row_norm = norm[static_cast<size_t>(i)];
        if (!(row_norm > 0)) continue;
        const double* sum = tile + i * tile_width;
        const double negligible_sum = negligible_value * row_norm;
        int64_t first = 0, last = width - 1;
        while (first <= last && sum[first] < negligible_sum) ++first;
        while (last >= first && sum[last] < negligible_sum) --last;
        if (last < first) continue;
        rows[i] = {static_cast<int32_t>(band.lo + first), static_cast<int32_t>(band.lo + last), sum + first,
                   1 / row_norm};
    }
}

// Computes the rows of `block` into `values` (its tile) and `rows`.
//
// h(k | m) = C(a, k) C(B, m - k) / C(A, m) is split as u(k) v(m - k) / norm(m)
// with u(k) ~ C(a, k) t^k, v(j) ~ C(B, j) t^j and norm(m) = sum_k u(k) v(m - k).
// Any t > 0 gives the same h; t is chosen so that the binomial with these
// odds centres on the block, which keeps u and v within double range. The
// weights then cost O(K + rows) per block instead of O(K rows), and norm is
// summed from the very terms used, so each row's weights sum to 1.
//
// `rounding` gets the block's share of StageRounding. A row's value is held
// as its sum times its scale 1 / norm. Against sum_k h(k | m) f(m - k, .),
// taking the source rows as they are: the errors of u and v (as
// tilted_binomial bounds them), which count twice, in the terms and in the
// norm they are divided by; the norm's own sum of K products, K roundings;
// 1 / norm, one; each term v scale, times the value, times u, three; the sum
// of at most K terms and the absent one, K + 1 more: 2 K + 5, and 1 to spare. Dropped: every product, whether flushed
// or trimmed, and both ends of each row's counts, bounded together by the block's multiply-adds.
bool fill_block(const Stage& previous, const Step& step, const Block& block, Scratch& scratch,
                std::vector<double>& values, Row* rows, const std::atomic<bool>* cancel, StageRounding& rounding) {
    const int64_t a = step.abundance, before = step.before, n_rows = block.last_m - block.first_m + 1;
    const KRange k_range = useful_counts(step, block);
    const double centre = 0.5 * static_cast<double>(block.first_m + block.last_m) + 0.5;
    const double p = centre / static_cast<double>(a + before + 1);
    const double t = p / (1 - p);
    const int64_t first_j = std::max<int64_t>(0, block.first_m - k_range.last);
    const int64_t last_j = std::min(before, block.last_m - k_range.first);
    if (last_j < first_j) return true;
    const double error_u = tilted_binomial(a, t, k_range.first, k_range.last, WEIGHT_PEAK, scratch.u);
    const double error_v = tilted_binomial(before, t, first_j, last_j, SOURCE_PEAK, scratch.v);
    block_norms(scratch.u, k_range, scratch.v, first_j, block, scratch.norm);

    const Band band = block_band(previous, step, block, k_range, first_j, last_j);
    if (band.hi < band.lo) return true;
    const int64_t width = (band.hi - band.lo + 2 * LANES) / (2 * LANES) * (2 * LANES);
    const auto counts = static_cast<double>(k_range.last - k_range.first + 1);
    rounding.roundings = 2 * (as_roundings(error_u) + as_roundings(error_v)) + 2 * counts + 6;
    rounding.dropped =
        2 * static_cast<double>(n_rows + last_j - first_j + 2) * (counts + 2) * static_cast<double>(width + 2);
    gather(previous, step, k_range, band, first_j, last_j, width, scratch.v, scratch.gathered);
    // Grown, never shrunk: the kernel overwrites every value it uses.
    if (values.size() < static_cast<size_t>(n_rows * width)) values.resize(static_cast<size_t>(n_rows * width));
    if (!step.singletons) present_weights(scratch.u, k_range, scratch.present_weight);
    const int64_t four_rows = step.singletons ? 0 : n_rows / 4 * 4;
    // In slices of about SLICE_WORK multiply-adds, between which a cancel is seen.
    const int64_t slice =
        2 * LANES * std::max<int64_t>(1, SLICE_WORK / (n_rows * (k_range.last - k_range.first + 1) * 2 * LANES));
    for (int64_t x = 0; x < width; x += slice) {
        if (cancelled(cancel)) return false;
        const int64_t x_end = std::min(width, x + slice);
        for (int64_t x0 = x; x0 < x_end; x0 += 2 * LANES)
            for (int64_t i = 0; i < four_rows; i += 4)
                sum_four_rows(scratch.gathered.row_start.data(), first_j, last_j, scratch.u.data(),
                              scratch.present_weight.data(), k_range.first, k_range.last, block.first_m, i,
                              values.data(), width, x0);
        sum_block(scratch.gathered.row_start.data(), first_j, last_j, step.singletons, scratch.u.data(), k_range.first,
                  k_range.last, block.first_m, four_rows, n_rows, values.data(), width, x, x_end);
    }
    finish_rows(scratch.norm, block, band, values.data(), width, rows);
    return true;
}

// Subnormal products are far below NEGLIGIBLE here; flushing them to zero
// keeps the arithmetic on the fast path. Restores the mode on exit.
class FlushSubnormals {
public:
#if defined(__x86_64__) || defined(_M_X64)
    FlushSubnormals() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | 0x8040);
    }
    ~FlushSubnormals() {
        _mm_setcsr(saved_);
    }

private:
    unsigned saved_;
#endif
};

// The largest log P(M = m | n) for m in the block over the column sizes n,
// M as in useful_draws. For fixed m it is log-concave in n (it is
// proportional to C(n, m) C(total - n, inside - m)), so only the sizes next to
// where it peaks for the block's rows need a look; for each of those the pmf
// in m peaks at its mode, clamped to the block.
double block_log_weight(const Population& population, int64_t inside, const std::vector<int64_t>& sizes,
                        int64_t first_m, int64_t last_m) {
    const int64_t total = population.total;
    if (inside == 0) return 0;
    // For fixed m the pmf grows with n while n <= m (total + 1) / inside - 1.
    auto peak_size = [&](int64_t m) {
        const double peak = static_cast<double>(m) * static_cast<double>(total + 1) / static_cast<double>(inside) - 1;
        return std::lower_bound(sizes.begin(), sizes.end(), static_cast<int64_t>(peak)) - sizes.begin();
    };
    const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, peak_size(first_m) - 2);
    const std::ptrdiff_t to = std::min<std::ptrdiff_t>(std::ssize(sizes) - 1, peak_size(last_m) + 1);
    double best = -std::numeric_limits<double>::infinity();
    for (std::ptrdiff_t c = from; c <= to; ++c) {
        const int64_t n = sizes[static_cast<size_t>(c)];
        const int64_t lowest = std::max<int64_t>(0, n - (total - inside)), highest = std::min(n, inside);
        const int64_t mode = std::clamp(floor_product_ratio(n + 1, inside + 1, total + 2), lowest, highest);
        const int64_t m = std::clamp(mode, first_m, last_m);
        if (m < lowest || m > highest) continue;
        best = std::max(best, log_hypergeometric(population, inside, n, m));
    }
    if (!(best > -std::numeric_limits<double>::infinity())) return 0;  // no bound found: assume the worst
    // Margin for the rounding of lgamma; never above log 1.
    return std::min(0.0, best + 1e-6 * std::abs(best) + 1e-3);
}

// The needed rows cut into blocks.
std::vector<Block> blocks_of(const std::vector<Interval>& intervals, const Population& population, int64_t inside,
                             const std::vector<int64_t>& sizes) {
    std::vector<Block> blocks;
    for (const Interval& interval : intervals)
        for (int64_t m = interval.first; m <= interval.last; m += ROWS_PER_BLOCK) {
            const int64_t last = std::min(interval.last, m + ROWS_PER_BLOCK - 1);
            blocks.push_back({m, last, block_log_weight(population, inside, sizes, m, last)});
        }
    return blocks;
}

// The stage after adding `step` to `previous`. Returns false when cancelled.
bool advance(const Stage& previous, const Step& step, const Population& population, const std::vector<int64_t>& sizes,
             std::vector<Scratch>& scratches, WorkerPool& pool, const std::atomic<bool>* cancel, Stage& next,
             StageRounding& rounding) {
    const std::vector<Interval> intervals = needed_rows(population, step.before + step.abundance, sizes);
    next.first_m = intervals.front().first;
    next.rows.assign(static_cast<size_t>(intervals.back().last - next.first_m + 1), Row{});
    const std::vector<Block> blocks = blocks_of(intervals, population, step.before + step.abundance, sizes);
    // `next` is the stage before `previous`: its vectors keep their capacity,
    // which spares allocating and faulting in fresh memory at every stage.
    if (next.block_values.size() < blocks.size()) next.block_values.resize(blocks.size());
    std::vector<StageRounding> by_block(blocks.size());
    const bool done = pool.run(std::ssize(blocks), [&](int32_t worker, int64_t b) {
        const FlushSubnormals flush;
        const Block& block = blocks[static_cast<size_t>(b)];
        return fill_block(previous, step, block, scratches[static_cast<size_t>(worker)],
                          next.block_values[static_cast<size_t>(b)], next.rows.data() + (block.first_m - next.first_m),
                          cancel, by_block[static_cast<size_t>(b)]);
    });
    // Every row reads rows of any block of the stage before: the longest
    // chain of the stage adds to that of the stages before. Rows never
    // computed (at most one per draw) each hold less than NEGLIGIBLE.
    double longest = 0;
    for (const StageRounding& block : by_block) {
        longest = std::max(longest, block.roundings);
        rounding.dropped += block.dropped;
    }
    rounding.roundings += longest;
    rounding.dropped += static_cast<double>(step.before + step.abundance + 1);
    return done;
}

// Species from the most to the least abundant, the singletons in one step.
std::vector<Step> steps_of(const std::vector<int64_t>& abundances) {
    std::vector<int64_t> order(abundances.begin(), abundances.end());
    std::sort(order.begin(), order.end(), std::greater<>());
    std::vector<Step> steps;
    int64_t before = 0, singletons = 0;
    for (int64_t a : order) {
        if (a == 1) ++singletons;
        if (a <= 1) continue;
        steps.push_back({a, before, false});
        before += a;
    }
    if (singletons > 0) steps.push_back({singletons, before, true});
    return steps;
}

std::vector<int64_t> distinct_valid_sizes(const std::vector<int64_t>& sizes, int64_t total) {
    std::vector<int64_t> valid;
    for (int64_t n : sizes)
        if (n >= 0 && n <= total) valid.push_back(n);
    std::sort(valid.begin(), valid.end());
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    return valid;
}

// The stages for the species of `abundances` and the draw sizes `sizes`
// (distinct, ascending); `last` then holds f(m, r) for every size m.
bool run_stages(const std::vector<int64_t>& abundances, const std::vector<int64_t>& sizes, int32_t threads,
                const std::atomic<bool>* cancel, Stage& last, Stage& spare, StageRounding* rounding) {
    StageRounding counted;
    const std::vector<Step> steps = steps_of(abundances);
    int64_t total = 0;
    for (const Step& step : steps) total += step.abundance;
    const Population population = population_of(total);
    static const double one = VALUE_SCALE;
    last = Stage{};
    last.rows.push_back({0, 0, &one, 1});
    if (rounding != nullptr) *rounding = counted;
    if (steps.empty()) return !cancelled(cancel);
    // Working space lives across stages, so that it is allocated once.
    std::vector<Scratch> scratches(static_cast<size_t>(std::max(threads, 1)));
    WorkerPool pool(static_cast<int32_t>(scratches.size()));
    for (const Step& step : steps) {
        if (!advance(last, step, population, sizes, scratches, pool, cancel, spare, counted)) return false;
        std::swap(last, spare);
    }
    if (rounding != nullptr) *rounding = counted;
    return !cancelled(cancel);
}

// Positive abundances, most abundant first.
std::vector<AbundanceClass> abundance_classes(const std::vector<int64_t>& abundances) {
    std::vector<int64_t> sorted;
    for (int64_t a : abundances)
        if (a > 0) sorted.push_back(a);
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    std::vector<AbundanceClass> classes;
    for (int64_t a : sorted) {
        if (classes.empty() || classes.back().abundance != a) classes.push_back({a, 0});
        ++classes.back().count;
    }
    return classes;
}

// log q for x individuals, one column of n.
double log_absent(const Population& population, int64_t x, int64_t n) {
    if (population.total - x < n) return -std::numeric_limits<double>::infinity();
    return log_choose(population, population.total - x, n) - log_choose(population, population.total, n);
}

double log_add(double x, double y) {
    if (x < y) std::swap(x, y);
    if (y == -std::numeric_limits<double>::infinity()) return x;
    return x + std::log1p(std::exp(y - x));
}

int64_t individuals_in(const std::vector<int64_t>& abundances) {
    int64_t total = 0;
    for (int64_t a : abundances) total += a;
    return total;
}

}  // namespace nullrich::exact_detail
