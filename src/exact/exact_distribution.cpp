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
//   other than by ordinary double arithmetic on positive terms.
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
#include "exact_distribution.h"
// clang-format on

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>
#include <system_error>

#include "expected_richness.h"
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

namespace nullrich {

namespace {

constexpr double LOG_NEGLIGIBLE = -737.0;  // e^-737 = 1.0e-320
constexpr double VALUE_SCALE = 0x1p512;
constexpr double LOG_VALUE_SCALE = 512 * std::numbers::ln2;
constexpr double WEIGHT_PEAK = 0x1p128;  // the largest weight u(k), and where walks for k start
constexpr double LOG_WEIGHT_PEAK = 128 * std::numbers::ln2;
constexpr double SOURCE_PEAK = 0x1p64;  // the largest factor v(j) of a source row
constexpr int64_t ROWS_PER_BLOCK = 32;
// Multiply-adds between two looks at the cancel flag: well under a millisecond.
constexpr int64_t SLICE_WORK = 1 << 20;

// NEGLIGIBLE / weight in units of e^log_scale. Computed in one exp, never
// through NEGLIGIBLE itself: that is subnormal, and flushed to zero where
// subnormals are flushed.
double negligible_in(double log_scale, double log_weight) {
    return std::exp(LOG_NEGLIGIBLE - log_weight + log_scale);
}

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// All the individuals, with log n! at hand: row bounds need thousands of
// these per species. A table up to LOG_FACTORIAL_TABLE entries, lgamma beyond.
struct Population {
    int64_t total = 0;
    std::vector<double> log_factorial;
};

constexpr int64_t LOG_FACTORIAL_TABLE = int64_t{1} << 22;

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

// An inclusive range of drawn counts m.
struct Interval {
    int64_t first, last;
};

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
    const int64_t mode = std::clamp((n + 1) * (inside + 1) / (total + 2), lowest, highest);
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

// f(m, r) for r in [lo, hi], stored times VALUE_SCALE; values[r - lo].
struct Row {
    int32_t lo = 0, hi = -1;
    const double* values = nullptr;
    double scale = 1;  // values[r - lo] * scale is f(m, r) * VALUE_SCALE
};

// All rows after some species: rows[m - first_m]. The values of each block
// of rows live in their own vector, so that threads fill blocks independently.
struct Stage {
    int64_t first_m = 0;
    std::vector<Row> rows;
    std::vector<std::vector<double>> block_values;
};

const Row* find_row(const Stage& stage, int64_t m) {
    const int64_t index = m - stage.first_m;
    if (index < 0 || index >= std::ssize(stage.rows)) return nullptr;
    const Row& row = stage.rows[static_cast<size_t>(index)];
    return row.hi >= row.lo ? &row : nullptr;
}

// What is added to the individuals drawn from so far (`before` of them):
// one species of `abundance` individuals, or all the singletons at once, in
// which case every individual drawn from them is one more species present.
struct Step {
    int64_t abundance, before;
    bool singletons;
};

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
    return std::clamp((m + 1) * (a + 1) / (a + before + 2), std::max<int64_t>(0, m - before), std::min(a, m));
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

// Terms proportional to C(n, i) t^i for i in [first, last], largest = `peak`,
// as values[i - first]. The ratio of successive terms is (n - i) t / (i + 1).
void tilted_binomial(int64_t n, double t, int64_t first, int64_t last, double peak, std::vector<double>& values) {
    values.assign(static_cast<size_t>(last - first + 1), 0.0);
    const double p = t / (1 + t);
    const int64_t mode = std::clamp(static_cast<int64_t>(static_cast<double>(n + 1) * p), first, last);
    double term = peak;
    values[static_cast<size_t>(mode - first)] = term;
    for (int64_t i = mode; i < last; ++i) {
        term *= static_cast<double>(n - i) * t / static_cast<double>(i + 1);
        values[static_cast<size_t>(i + 1 - first)] = term;
    }
    term = peak;
    for (int64_t i = mode; i > first; --i) {
        term *= static_cast<double>(i) / (static_cast<double>(n - i + 1) * t);
        values[static_cast<size_t>(i - 1 - first)] = term;
    }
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

// Lanes of the tile that the kernels fill at once; the tile width is padded
// to a multiple of 2 LANES.
constexpr int64_t LANES = 8;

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
bool fill_block(const Stage& previous, const Step& step, const Block& block, Scratch& scratch,
                std::vector<double>& values, Row* rows, const std::atomic<bool>* cancel) {
    const int64_t a = step.abundance, before = step.before, n_rows = block.last_m - block.first_m + 1;
    const KRange k_range = useful_counts(step, block);
    const double centre = 0.5 * static_cast<double>(block.first_m + block.last_m) + 0.5;
    const double p = centre / static_cast<double>(a + before + 1);
    const double t = p / (1 - p);
    const int64_t first_j = std::max<int64_t>(0, block.first_m - k_range.last);
    const int64_t last_j = std::min(before, block.last_m - k_range.first);
    if (last_j < first_j) return true;
    tilted_binomial(a, t, k_range.first, k_range.last, WEIGHT_PEAK, scratch.u);
    tilted_binomial(before, t, first_j, last_j, SOURCE_PEAK, scratch.v);
    block_norms(scratch.u, k_range, scratch.v, first_j, block, scratch.norm);

    const Band band = block_band(previous, step, block, k_range, first_j, last_j);
    if (band.hi < band.lo) return true;
    const int64_t width = (band.hi - band.lo + 2 * LANES) / (2 * LANES) * (2 * LANES);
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
        const int64_t mode = std::clamp((n + 1) * (inside + 1) / (total + 2), lowest, highest);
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
             std::vector<Scratch>& scratches, WorkerPool& pool, const std::atomic<bool>* cancel, Stage& next) {
    const std::vector<Interval> intervals = needed_rows(population, step.before + step.abundance, sizes);
    next.first_m = intervals.front().first;
    next.rows.assign(static_cast<size_t>(intervals.back().last - next.first_m + 1), Row{});
    const std::vector<Block> blocks = blocks_of(intervals, population, step.before + step.abundance, sizes);
    // `next` is the stage before `previous`: its vectors keep their capacity,
    // which spares allocating and faulting in fresh memory at every stage.
    if (next.block_values.size() < blocks.size()) next.block_values.resize(blocks.size());
    return pool.run(std::ssize(blocks), [&](int32_t worker, int64_t b) {
        const FlushSubnormals flush;
        const Block& block = blocks[static_cast<size_t>(b)];
        return fill_block(previous, step, block, scratches[static_cast<size_t>(worker)],
                          next.block_values[static_cast<size_t>(b)], next.rows.data() + (block.first_m - next.first_m),
                          cancel);
    });
}

// Species from the most to the least abundant, the singletons in one step.
std::vector<Step> steps_of(const std::vector<int32_t>& abundances) {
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
bool run_stages(const std::vector<int32_t>& abundances, const std::vector<int64_t>& sizes, int32_t threads,
                const std::atomic<bool>* cancel, Stage& last, Stage& spare) {
    const std::vector<Step> steps = steps_of(abundances);
    int64_t total = 0;
    for (const Step& step : steps) total += step.abundance;
    const Population population = population_of(total);
    static const double one = VALUE_SCALE;
    last = Stage{};
    last.rows.push_back({0, 0, &one, 1});
    if (steps.empty()) return !cancelled(cancel);
    // Working space lives across stages, so that it is allocated once.
    std::vector<Scratch> scratches(static_cast<size_t>(std::max(threads, 1)));
    WorkerPool pool(static_cast<int32_t>(scratches.size()));
    for (const Step& step : steps) {
        if (!advance(last, step, population, sizes, scratches, pool, cancel, spare)) return false;
        std::swap(last, spare);
    }
    return !cancelled(cancel);
}

// ---------------------------------------------------------------------------
// Species certain to be present.
//
// Species s is absent from a column of n out of N individuals with
// probability q_s = C(N - a_s, n) / C(N, n). When the most abundant species
// have absence probabilities that sum to less than NEGLIGIBLE, counting them
// as present moves every P(R = r), and every tail, by less than that sum.
// The rest U then hold M_U of the n drawn, hypergeometric (n draws, A_U of
// the N), and given M_U = m the draw within U is uniform, so
//   P(R = |C| + r) = sum_m P(M_U = m) f_U(m, r)
// with f_U the stages over U alone. Their rows m span the width of M_U,
// about n A_U / N wide, not n.

// Absence sums, and the choice of method, look only at the distinct
// abundances with their counts.
struct AbundanceClass {
    int64_t abundance;
    int64_t count;
};

// Positive abundances, most abundant first.
std::vector<AbundanceClass> abundance_classes(const std::vector<int32_t>& abundances) {
    std::vector<int32_t> sorted;
    for (int32_t a : abundances)
        if (a > 0) sorted.push_back(a);
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    std::vector<AbundanceClass> classes;
    for (int32_t a : sorted) {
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

// How many of the most abundant species count as present in a column of n.
// lgamma's rounding is covered by a margin: a species is only counted when
// its bound holds with room to spare.
int64_t certain_species(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n) {
    double log_sum = -std::numeric_limits<double>::infinity();
    int64_t certain = 0;
    for (const AbundanceClass& c : classes) {
        const double log_q = log_absent(population, c.abundance, n) + 0.01;
        const double with_class = log_add(log_sum, log_q + std::log(static_cast<double>(c.count)));
        if (with_class > LOG_NEGLIGIBLE) {  // part of the class may still fit
            for (int64_t i = 0; i < c.count && log_add(log_sum, log_q) <= LOG_NEGLIGIBLE; ++i) {
                log_sum = log_add(log_sum, log_q);
                ++certain;
            }
            return certain;
        }
        log_sum = with_class;
        certain += c.count;
    }
    return certain;
}

// The abundances left once the `certain` most abundant are set aside.
std::vector<int32_t> uncertain_abundances(const std::vector<AbundanceClass>& classes, int64_t certain) {
    std::vector<int32_t> rest;
    for (const AbundanceClass& c : classes)
        for (int64_t i = 0; i < c.count; ++i) {
            if (certain > 0)
                --certain;
            else
                rest.push_back(static_cast<int32_t>(c.abundance));
        }
    return rest;
}

// P(M = m) up to a common factor for m in `draws`, M as in useful_draws:
// from the mode outwards by the ratio of successive terms, so that each
// carries a relative error of a few roundings per step, where lgamma's
// would be about 1e-16 of log C(N, n).
std::vector<double> hypergeometric_weights(int64_t total, int64_t inside, int64_t n, const Interval& draws) {
    std::vector<double> weight(static_cast<size_t>(draws.last - draws.first + 1), 0.0);
    const int64_t mode = std::clamp((n + 1) * (inside + 1) / (total + 2), draws.first, draws.last);
    const int64_t outside = total - inside;
    weight[static_cast<size_t>(mode - draws.first)] = 1;
    double term = 1;
    for (int64_t m = mode; m < draws.last; ++m) {  // P(m + 1) / P(m)
        term *= static_cast<double>(inside - m) * static_cast<double>(n - m) /
                (static_cast<double>(m + 1) * static_cast<double>(outside - n + m + 1));
        weight[static_cast<size_t>(m + 1 - draws.first)] = term;
    }
    term = 1;
    for (int64_t m = mode; m > draws.first; --m) {  // P(m - 1) / P(m)
        term *= static_cast<double>(m) * static_cast<double>(outside - n + m) /
                (static_cast<double>(inside - m + 1) * static_cast<double>(n - m + 1));
        weight[static_cast<size_t>(m - 1 - draws.first)] = term;
    }
    return weight;
}

// P(R = r) for a column of n: the rows of `last` mixed by P(M_U = m).
std::vector<double> mixed_distribution(const Stage& last, const Population& population, int64_t inside, int64_t n,
                                       int64_t certain, size_t species) {
    std::vector<double> scaled(species + 1, 0.0);  // times VALUE_SCALE
    const Interval draws = useful_draws(population, inside, n);
    const std::vector<double> weight = hypergeometric_weights(population.total, inside, n, draws);
    double weight_sum = 0;
    for (double w : weight) weight_sum += w;
    for (int64_t m = draws.first; m <= draws.last; ++m) {
        const Row* row = find_row(last, m);
        if (row == nullptr) continue;
        // Normalised so that lgamma's rounding cannot shift the total.
        // The row's own scale first: weight times scale alone can underflow
        // where their product with the value would not.
        const double w = weight[static_cast<size_t>(m - draws.first)] / weight_sum;
        for (int32_t r = row->lo; r <= row->hi; ++r)
            scaled[static_cast<size_t>(certain + r)] += w * (row->values[r - row->lo] * row->scale);
    }
    for (double& p : scaled) p *= 1 / VALUE_SCALE;
    return scaled;
}

// ---------------------------------------------------------------------------
// What the stages will cost, estimated before they start.
//
// Rows: after species with A_s individuals, M_s given a draw of n out of the
// population P is hypergeometric with SD sigma; the useful rows reach about
// NEGLIGIBLE_SIGMAS sigma either side. Band: the richness of those species
// stays within as many SDs of its mean, the SD taken as if presences were
// independent with probability 1 - (1 - n/P)^a (an overestimate, since they
// are negatively correlated). Counts k: likewise. The work is rows x counts
// x band multiply-adds per stage, the memory two stages of rows x band.
constexpr double NEGLIGIBLE_SIGMAS = 38.5;  // e^(-38.5^2 / 2) < NEGLIGIBLE

struct StageCost {
    double work = 0, bytes = 0;
};

double hypergeometric_sd(double draws, double inside, double total) {
    if (total <= 1) return 0;
    const double f = inside / total;
    return std::sqrt(std::max(0.0, draws * f * (1 - f) * (total - draws) / (total - 1)));
}

// The stages over `abundances` for draw sizes in the given ranges.
StageCost stages_cost(const std::vector<int32_t>& abundances, const std::vector<Interval>& size_ranges,
                      int32_t threads) {
    const std::vector<Step> steps = steps_of(abundances);
    int64_t total_individuals = 0;
    for (const Step& step : steps) total_individuals += step.abundance;
    const auto total = static_cast<double>(total_individuals);
    std::vector<double> richness_variance(size_ranges.size(), 0.0);
    StageCost cost;
    double previous_bytes = 0, species = 0;
    for (const Step& step : steps) {
        const auto inside = static_cast<double>(step.before + step.abundance);
        const auto a = static_cast<double>(step.abundance);
        std::vector<Interval> rows;
        double band = 1, counts = 1;
        species += step.singletons ? a : 1;
        for (size_t c = 0; c < size_ranges.size(); ++c) {
            const auto low = static_cast<double>(size_ranges[c].first), high = static_cast<double>(size_ranges[c].last);
            const double first =
                std::max(0.0, low * inside / total - NEGLIGIBLE_SIGMAS * hypergeometric_sd(low, inside, total));
            const double last =
                std::min(std::min(high, inside),
                         high * inside / total + NEGLIGIBLE_SIGMAS * hypergeometric_sd(high, inside, total));
            rows.push_back({static_cast<int64_t>(first), static_cast<int64_t>(last)});
            const double middle = 0.5 * (low + high), p = total > 0 ? middle / total : 0;
            const double per_species = step.singletons ? 1.0 : a;
            const double q = std::pow(1 - p, per_species), number = step.singletons ? a : 1.0;
            richness_variance[c] += number * q * (1 - q);
            band = std::max(
                band, std::min({species + 1, last + 1, 2 * NEGLIGIBLE_SIGMAS * std::sqrt(richness_variance[c]) + 3}));
            const double drawn = middle * inside / total;
            counts = std::max(counts, std::min(std::min(a, drawn) + 1,
                                               2 * NEGLIGIBLE_SIGMAS * hypergeometric_sd(drawn, a, inside) + 2));
        }
        std::sort(rows.begin(), rows.end(), [](Interval x, Interval y) { return x.first < y.first; });
        double row_count = 0;
        int64_t reached = -1;
        for (const Interval& interval : rows) {
            const int64_t from = std::max(interval.first, reached + 1);
            if (interval.last >= from) row_count += static_cast<double>(interval.last - from + 1);
            reached = std::max(reached, interval.last);
        }
        const double padded_band = band + 2 * LANES;
        cost.work += row_count * counts * padded_band;
        const double bytes = row_count * (padded_band * sizeof(double) + sizeof(Row));
        const double scratch = static_cast<double>(threads) * (ROWS_PER_BLOCK + counts) * (padded_band + counts) *
                               static_cast<double>(sizeof(double) + sizeof(double*));
        cost.bytes = std::max(cost.bytes, previous_bytes + bytes + scratch);
        previous_bytes = bytes;
    }
    return cost;
}

// ---------------------------------------------------------------------------
// The saddlepoint approximation, for columns whose stages would cost too much.
//
// Binomial embedding: let X_s ~ Binomial(a_s, p), independent. Given
// sum X_s = n, the X_s are multivariate hypergeometric, exactly the counts
// of a column of n, for every p. So P(R = r) = P(R' = r, T = n) / P(T = n),
// with R' the number of X_s above 0 and T their sum. The pair (R', T) is a
// sum of independent pairs with cumulant generating function
//   K(lambda, beta) = N log(1 - p + p e^beta) + sum_s log(q_s + e^lambda (1 - q_s)),
// q_s = (1 - p_beta)^a_s, and Daniels' double saddlepoint approximation
//   P(R' = r, T = n) ~ exp(K - lambda r - beta n) / (2 pi sqrt(det K''))
// at the (lambda, beta) where K' = (r, n). P(T = n) does not depend on r and
// goes with the normalisation. Each r costs a few Newton steps over the
// distinct abundances. The result is then tilted by exp(alpha r + gamma r^2)
// to take the closed-form mean and variance exactly, which also removes the
// part of the approximation's relative error that is smooth in r.

struct Tilt {
    double lambda = 0, eta = 0;  // eta = log(p / (1 - p))
};

struct TiltedSums {
    double objective = 0;  // K - lambda r - beta n, up to a constant
    double gradient_r = 0, gradient_t = 0;
    double rr = 0, rt = 0, tt = 0;  // K''
};

// x log(x / mean) + mean - x, accurate when x is near mean (Loader).
double deviance_part(double x, double mean) {
    if (x == 0) return mean;
    if (std::fabs(x - mean) < 0.1 * (x + mean)) {
        double v = (x - mean) / (x + mean), sum = (x - mean) * v, term = 2 * x * v;
        v *= v;
        for (int j = 1; j < 1000; ++j) {
            term *= v;
            const double next = sum + term / (2 * j + 1);
            if (next == sum) break;
            sum = next;
        }
        return sum;
    }
    return x * std::log(x / mean) + mean - x;
}

double softplus(double x) {
    return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
}

TiltedSums tilted_sums(const std::vector<AbundanceClass>& classes, const Tilt& tilt, double total, double n, double r) {
    const double log_keep = -softplus(tilt.eta);  // log(1 - p)
    const double p = 1 / (1 + std::exp(-tilt.eta));
    long double log_sum = 0;
    double mean_r = 0, mean_t = 0, rr = 0, rt = 0, tt = 0;
    for (const AbundanceClass& c : classes) {
        const auto a = static_cast<double>(c.abundance), count = static_cast<double>(c.count);
        const double log_q = a * log_keep, one_minus_q = -std::expm1(log_q);
        const double log_present = tilt.lambda + std::log(one_minus_q);
        const double log_d = log_add(log_q, log_present);
        const double present = std::exp(log_present - log_d), absent = std::exp(log_q - log_d);
        // X given X > 0: mean and variance.
        double mean = 1, variance = 0;
        if (one_minus_q > 0) {
            mean = a * p / one_minus_q;
            variance = std::max(0.0, (a * p * (1 - p) + a * a * p * p) / one_minus_q - mean * mean);
        }
        log_sum += count * log_d;
        mean_r += count * present;
        mean_t += count * present * mean;
        rr += count * present * absent;
        rt += count * present * absent * mean;
        tt += count * (present * variance + present * absent * mean * mean);
    }
    TiltedSums sums;
    sums.objective = static_cast<double>(log_sum - static_cast<long double>(tilt.lambda * r)) +
                     deviance_part(n, total * p) + deviance_part(total - n, total * (1 - p));
    sums.gradient_r = mean_r - r;
    sums.gradient_t = mean_t - n;
    sums.rr = rr;
    sums.rt = rt;
    sums.tt = tt;
    return sums;
}

// Minimises K - lambda r - beta n (convex) by Newton's method with
// backtracking, from `tilt`. Returns the log of the unnormalised
// approximation, or NaN when no saddlepoint is found (r out of reach).
double saddlepoint_log_probability(const std::vector<AbundanceClass>& classes, double total, double n, double r,
                                   Tilt& tilt) {
    TiltedSums sums = tilted_sums(classes, tilt, total, n, r);
    for (int iteration = 0; iteration < 200; ++iteration) {
        const double det = sums.rr * sums.tt - sums.rt * sums.rt;
        if (!(det > 0) || !std::isfinite(sums.objective)) return std::numeric_limits<double>::quiet_NaN();
        double step_lambda = -(sums.tt * sums.gradient_r - sums.rt * sums.gradient_t) / det;
        double step_eta = -(sums.rr * sums.gradient_t - sums.rt * sums.gradient_r) / det;
        // The minimum lies decrement / 2 below, up to O(decrement^2): close
        // enough once that is far below the rounding of a probability.
        const double decrement = -(sums.gradient_r * step_lambda + sums.gradient_t * step_eta);
        if (decrement < 1e-8) return sums.objective - 0.5 * decrement - 0.5 * std::log(det);
        // Steps of at most 4 in either coordinate keep exp() in range.
        const double largest = std::max(std::fabs(step_lambda), std::fabs(step_eta));
        if (largest > 4) step_lambda *= 4 / largest, step_eta *= 4 / largest;
        double fraction = 1;
        for (;; fraction *= 0.5) {
            if (fraction < 1e-12) return std::numeric_limits<double>::quiet_NaN();
            const Tilt trial{tilt.lambda + fraction * step_lambda, tilt.eta + fraction * step_eta};
            const TiltedSums at_trial = tilted_sums(classes, trial, total, n, r);
            if (at_trial.objective <= sums.objective + 1e-12 * std::fabs(sums.objective)) {
                tilt = trial;
                sums = at_trial;
                break;
            }
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Beyond the body the log probabilities are smooth and concave in r, and a
// saddlepoint costs a few Newton steps over every distinct abundance, far
// more than the body's thousands of richness values can afford each. So the
// walk out to the end of reach takes steps that double every STEPS_PER_STRIDE
// points up to MAX_STRIDE, always ending on the end itself; the values in
// between are interpolated (dense_logs).
constexpr int64_t STEPS_PER_STRIDE = 16;
constexpr int64_t MAX_STRIDE = 32;

void walk_far(const std::vector<AbundanceClass>& classes, double total, double n, int64_t start, int64_t direction,
              int64_t lowest, int64_t highest, Tilt tilt, std::vector<std::pair<int64_t, double>>& found,
              const std::atomic<bool>* cancel) {
    Tilt before = tilt;
    int64_t stride = 1, previous_stride = 1, taken = 0;
    for (int64_t r = start; r >= lowest && r <= highest;) {
        if (cancelled(cancel)) return;
        const double ahead = static_cast<double>(stride) / static_cast<double>(previous_stride);
        Tilt guess{tilt.lambda + ahead * (tilt.lambda - before.lambda), tilt.eta + ahead * (tilt.eta - before.eta)};
        if (r == start) guess = tilt;
        const double value = saddlepoint_log_probability(classes, total, n, static_cast<double>(r), guess);
        if (std::isnan(value)) return;
        before = tilt;
        tilt = guess;
        found.emplace_back(r, value);
        previous_stride = stride;
        if (++taken % STEPS_PER_STRIDE == 0) stride = std::min(2 * stride, MAX_STRIDE);
        const int64_t next = std::clamp(r + direction * stride, lowest, highest);
        if (next == r) return;
        r = next;
    }
}

// Every r from the first point's to the last's: the points' own values, and
// between them the cubic through the two points on either side (fewer at
// the ends). `points` ascending in r.
std::vector<double> dense_logs(const std::vector<std::pair<int64_t, double>>& points) {
    std::vector<double> values;
    if (points.empty()) return values;
    const int64_t first = points.front().first;
    values.assign(static_cast<size_t>(points.back().first - first + 1), 0.0);
    for (size_t i = 0; i < points.size(); ++i) {
        values[static_cast<size_t>(points[i].first - first)] = points[i].second;
        if (i + 1 == points.size()) break;
        const size_t from = i == 0 ? 0 : i - 1, to = std::min(points.size() - 1, i + 2);
        for (int64_t r = points[i].first + 1; r < points[i + 1].first; ++r) {
            double value = 0;
            for (size_t a = from; a <= to; ++a) {
                double basis = 1;
                for (size_t b = from; b <= to; ++b)
                    if (b != a)
                        basis *= static_cast<double>(r - points[b].first) /
                                 static_cast<double>(points[a].first - points[b].first);
                value += basis * points[a].second;
            }
            values[static_cast<size_t>(r - first)] = value;
        }
    }
    return values;
}

// log P(R = r) up to a constant for r in [first, first + size), -inf
// outside the range reached.
struct LogDistribution {
    int64_t first = 0;
    std::vector<double> values;
};

// Walks from `start` in steps of `direction`, each r from the tilt of the
// last two, until the values fall NEGLIGIBLE below the peak or leave reach.
// The last tilt found goes to *end when it is not null.
void walk_saddlepoints(const std::vector<AbundanceClass>& classes, double total, double n, int64_t start,
                       int64_t direction, int64_t lowest, int64_t highest, Tilt tilt, double& peak,
                       std::vector<std::pair<int64_t, double>>& found, const std::atomic<bool>* cancel,
                       Tilt* end = nullptr) {
    Tilt before = tilt;
    if (end != nullptr) *end = tilt;
    for (int64_t r = start; r >= lowest && r <= highest; r += direction) {
        if (cancelled(cancel)) return;
        Tilt guess{2 * tilt.lambda - before.lambda, 2 * tilt.eta - before.eta};
        if (r == start) guess = tilt;
        const double value = saddlepoint_log_probability(classes, total, n, static_cast<double>(r), guess);
        if (std::isnan(value)) return;
        before = r == start ? guess : tilt;
        tilt = guess;
        if (end != nullptr) *end = tilt;
        found.emplace_back(r, value);
        peak = std::max(peak, value);
        if (value < peak + LOG_NEGLIGIBLE - 20) return;
    }
}

// The tilt exp(alpha x + gamma x^2), x = (r - mean) / sd, that gives
// `log_values` the closed-form mean and SD. Newton's method on the first two
// moments of x; false when they cannot be met.
// The tilt found goes to alpha and gamma (0 when none is).
bool match_moments(LogDistribution& distribution, double mean, double sd, double& alpha_found, double& gamma_found) {
    alpha_found = 0, gamma_found = 0;
    if (!(sd > 0) || !std::isfinite(mean)) return false;
    const size_t count = distribution.values.size();
    std::vector<double> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = (static_cast<double>(distribution.first + static_cast<int64_t>(i)) - mean) / sd;
    double alpha = 0, gamma = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
        double peak = -std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < count; ++i)
            peak = std::max(peak, distribution.values[i] + alpha * x[i] + gamma * x[i] * x[i]);
        long double m0 = 0, m1 = 0, m2 = 0, m3 = 0, m4 = 0;
        for (size_t i = 0; i < count; ++i) {
            const long double w = std::exp(distribution.values[i] + alpha * x[i] + gamma * x[i] * x[i] - peak);
            const long double xi = x[i];
            m0 += w, m1 += w * xi, m2 += w * xi * xi, m3 += w * xi * xi * xi, m4 += w * xi * xi * xi * xi;
        }
        const double e1 = static_cast<double>(m1 / m0), e2 = static_cast<double>(m2 / m0);
        const double e3 = static_cast<double>(m3 / m0), e4 = static_cast<double>(m4 / m0);
        const double miss1 = e1, miss2 = e2 - 1;
        if (std::fabs(miss1) < 1e-13 && std::fabs(miss2) < 1e-12) {
            for (size_t i = 0; i < count; ++i) distribution.values[i] += alpha * x[i] + gamma * x[i] * x[i];
            alpha_found = alpha, gamma_found = gamma;
            return true;
        }
        // d(E x, E x^2) / d(alpha, gamma) is the covariance of (x, x^2).
        const double j11 = e2 - e1 * e1, j12 = e3 - e1 * e2, j22 = e4 - e2 * e2;
        const double det = j11 * j22 - j12 * j12;
        if (!(det > 0)) return false;
        alpha -= (j22 * miss1 - j12 * miss2) / det;
        gamma -= (j11 * miss2 - j12 * miss1) / det;
        if (!std::isfinite(alpha) || !std::isfinite(gamma)) return false;
    }
    return false;
}

// The fewest species that can hold n individuals.
int64_t lowest_richness(const std::vector<AbundanceClass>& classes, int64_t n) {
    int64_t held = 0, species = 0;
    for (const AbundanceClass& c : classes) {
        if (held >= n) break;
        const int64_t needed = (n - held + c.abundance - 1) / c.abundance;
        const int64_t taken = std::min(needed, c.count);
        held += taken * c.abundance;
        species += taken;
    }
    return species;
}

// P(R = r), r = 0 .. species, by the saddlepoint approximation; 0 < n < N.
// Empty when cancelled.
int64_t species_present(const std::vector<AbundanceClass>& classes) {
    int64_t present = 0;
    for (const AbundanceClass& c : classes) present += c.count;
    return present;
}

// log P(R = r) for every r from lowest to highest, -inf elsewhere, from the
// log values found for [found_first, found_first + found.size()): beyond them
// each end goes on along its last slope, never rising away from the body.
std::vector<double> continued_logs(const std::vector<double>& found, int64_t found_first, int64_t lowest,
                                   int64_t highest, size_t species) {
    std::vector<double> logs(species + 1, -std::numeric_limits<double>::infinity());
    if (found.empty()) return logs;
    const int64_t found_last = found_first + std::ssize(found) - 1;
    const double low_step = found.size() > 1 ? std::min(0.0, found[0] - found[1]) : 0.0;
    const double high_step = found.size() > 1 ? std::min(0.0, found.back() - found[found.size() - 2]) : 0.0;
    for (int64_t r = lowest; r <= highest; ++r) {
        double value;
        if (r < found_first)
            value = found.front() + low_step * static_cast<double>(found_first - r);
        else if (r > found_last)
            value = found.back() + high_step * static_cast<double>(r - found_last);
        else
            value = found[static_cast<size_t>(r - found_first)];
        logs[static_cast<size_t>(r)] = value;
    }
    return logs;
}

// With `log_probability`, the walks go on from where the probabilities stop
// to the ends of reach, for log P(R = r) as exact_richness_distributions
// gives it. There the moment-matching tilt is held at its value at the edge
// of the range it was fitted on: a quadratic fitted to the body says nothing
// of the far tails.
std::vector<double> saddlepoint_distribution(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n,
                                             size_t species, const ExpectedRichness& closed,
                                             const std::atomic<bool>* cancel,
                                             std::vector<double>* log_probability = nullptr) {
    const int64_t lowest = lowest_richness(classes, n);
    const int64_t highest = std::min<int64_t>(n, static_cast<int64_t>(species));
    const int64_t start = std::clamp<int64_t>(std::llround(closed.mean), lowest, highest);
    const auto all = static_cast<double>(total), drawn = static_cast<double>(n);
    const Tilt first{0, std::log(drawn / (all - drawn))};
    double peak = -std::numeric_limits<double>::infinity();
    std::vector<std::pair<int64_t, double>> up, down;
    Tilt up_end, down_end;
    walk_saddlepoints(classes, all, drawn, start, 1, lowest, highest, first, peak, up, cancel, &up_end);
    Tilt from_start = first;
    if (!up.empty()) saddlepoint_log_probability(classes, all, drawn, static_cast<double>(start), from_start);
    walk_saddlepoints(classes, all, drawn, start - 1, -1, lowest, highest, from_start, peak, down, cancel, &down_end);
    if (cancelled(cancel)) return {};
    std::vector<double> probability(species + 1, 0.0);
    if (log_probability != nullptr) log_probability->assign(species + 1, -std::numeric_limits<double>::infinity());
    if (up.empty() && down.empty()) return probability;
    LogDistribution distribution;
    distribution.first = down.empty() ? start : down.back().first;
    for (auto it = down.rbegin(); it != down.rend(); ++it) distribution.values.push_back(it->second);
    for (const auto& [r, value] : up) distribution.values.push_back(value);
    double alpha = 0, gamma = 0;
    match_moments(distribution, closed.mean, closed.sd, alpha, gamma);
    double top = -std::numeric_limits<double>::infinity();
    for (double value : distribution.values) top = std::max(top, value);
    long double sum = 0;
    for (double value : distribution.values) sum += std::exp(static_cast<long double>(value - top));
    const double log_total = top + static_cast<double>(std::log(sum));
    for (size_t i = 0; i < distribution.values.size(); ++i)
        probability[static_cast<size_t>(distribution.first) + i] = std::exp(distribution.values[i] - log_total);
    if (log_probability == nullptr) return probability;

    const int64_t body_last = distribution.first + std::ssize(distribution.values) - 1;
    std::vector<std::pair<int64_t, double>> beyond_up, beyond_down;
    if (!up.empty() && up.back().first == body_last)
        walk_far(classes, all, drawn, body_last + 1, 1, lowest, highest, up_end, beyond_up, cancel);
    if (!down.empty() && down.back().first == distribution.first)
        walk_far(classes, all, drawn, distribution.first - 1, -1, lowest, highest, down_end, beyond_down, cancel);
    if (cancelled(cancel)) return {};
    auto tilted = [&](int64_t r, double value) {
        if (alpha == 0 && gamma == 0) return value - log_total;
        const int64_t held = std::clamp(r, distribution.first, body_last);
        const double x = (static_cast<double>(held) - closed.mean) / closed.sd;
        return value + alpha * x + gamma * x * x - log_total;
    };
    std::vector<std::pair<int64_t, double>> points;
    for (auto it = beyond_down.rbegin(); it != beyond_down.rend(); ++it)
        points.emplace_back(it->first, tilted(it->first, it->second));
    for (size_t i = 0; i < distribution.values.size(); ++i)
        points.emplace_back(distribution.first + static_cast<int64_t>(i), distribution.values[i] - log_total);
    for (const auto& [r, value] : beyond_up) points.emplace_back(r, tilted(r, value));
    const std::vector<double> found = dense_logs(points);
    const int64_t found_first = points.front().first;
    *log_probability =
        continued_logs(found, found_first, lowest, std::min<int64_t>(n, species_present(classes)), species);
    return probability;
}

// ---------------------------------------------------------------------------
// The plan: which columns get the stages, and over which species.

// Beyond these the stages give way to the saddlepoint approximation. They do
// not depend on the machine or the thread count, so that a table gets the
// same answer everywhere. About 6 s of one core, and 1 GB.
constexpr double STAGE_WORK_BUDGET = 2.4e10;
constexpr double STAGE_MEMORY_BUDGET = 1e9;
// Units of stages_cost's work per second of one core, measured: the bands
// and counts it assumes are wider than the pruned ones, so this is several
// times the real rate of multiply-adds.
constexpr double STAGE_WORK_RATE = 4e9;
// Seconds of one core per saddlepoint and distinct abundance (a few Newton
// steps of a few exp and log each).
constexpr double SADDLEPOINT_SECONDS = 2.5e-7;

struct ColumnPlan {
    int64_t size = 0;
    int64_t certain = 0;
    ExactMethod method = ExactMethod::exact;
    StageCost cost;
};

struct Plan {
    std::vector<ColumnPlan> columns;  // per distinct valid size, ascending
    StageCost stages;                 // all the exact columns together
    double saddlepoint_seconds = 0;   // one core
};

// Draw sizes for the stages of a column: M_U's useful range, or n itself.
Interval stage_sizes(const Population& population, int64_t inside, int64_t n, int64_t certain) {
    if (certain == 0) return {n, n};
    return useful_draws(population, inside, n);
}

int64_t individuals_in(const std::vector<int32_t>& abundances) {
    int64_t total = 0;
    for (int32_t a : abundances) total += a;
    return total;
}

// The SD of richness were presences independent, each with probability
// 1 - (1 - n/N)^a: an upper bound, as they are negatively correlated.
double richness_sd_bound(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n) {
    const double keep = 1 - static_cast<double>(n) / static_cast<double>(population.total);
    double variance = 0;
    for (const AbundanceClass& c : classes) {
        const double q = std::pow(keep, static_cast<double>(c.abundance));
        variance += static_cast<double>(c.count) * q * (1 - q);
    }
    return std::sqrt(variance);
}

// The stages of the plan's exact columns: one run per number of species set
// aside, one after the other, so the work adds up and the memory does not.
StageCost joint_cost(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                     int32_t threads) {
    std::vector<int64_t> groups;
    for (const ColumnPlan& column : plan.columns)
        if (column.method == ExactMethod::exact) groups.push_back(column.certain);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    StageCost cost;
    for (int64_t certain : groups) {
        const std::vector<int32_t> rest = uncertain_abundances(classes, certain);
        const int64_t inside = individuals_in(rest);
        std::vector<Interval> ranges;
        for (const ColumnPlan& column : plan.columns)
            if (column.method == ExactMethod::exact && column.certain == certain)
                ranges.push_back(stage_sizes(population, inside, column.size, certain));
        const StageCost group = stages_cost(rest, ranges, threads);
        cost.work += group.work;
        cost.bytes = std::max(cost.bytes, group.bytes);
    }
    return cost;
}

bool within_budget(const StageCost& cost) {
    return cost.work <= STAGE_WORK_BUDGET && cost.bytes <= STAGE_MEMORY_BUDGET;
}

Plan plan_columns(const std::vector<AbundanceClass>& classes, const Population& population,
                  const std::vector<int64_t>& sizes, int32_t threads) {
    Plan plan;
    // Each column alone, over its own uncertain species.
    for (int64_t n : sizes) {
        ColumnPlan column;
        column.size = n;
        column.certain = certain_species(classes, population, n);
        const std::vector<int32_t> rest = uncertain_abundances(classes, column.certain);
        const int64_t inside = individuals_in(rest);
        column.cost = stages_cost(rest, {stage_sizes(population, inside, n, column.certain)}, threads);
        plan.columns.push_back(column);
    }
    plan.stages = joint_cost(classes, population, plan, threads);
    if (within_budget(plan.stages)) return plan;
    // Too much together: the cheapest first, while the sum of their costs
    // (at least that of running them together) fits.
    std::vector<size_t> order(plan.columns.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return plan.columns[x].cost.work < plan.columns[y].cost.work; });
    StageCost sum;
    for (size_t c : order) {
        ColumnPlan& column = plan.columns[c];
        const bool trivial = column.size == 0 || column.size == population.total;
        if (trivial || within_budget({sum.work + column.cost.work, sum.bytes + column.cost.bytes})) {
            sum.work += column.cost.work;
            sum.bytes += column.cost.bytes;
        } else {
            column.method = ExactMethod::saddlepoint;
            plan.saddlepoint_seconds +=
                SADDLEPOINT_SECONDS * static_cast<double>(classes.size()) *
                (2 * NEGLIGIBLE_SIGMAS * richness_sd_bound(classes, population, column.size) + 10);
        }
    }
    plan.stages = joint_cost(classes, population, plan, threads);
    return plan;
}

// Runs the exact columns of the plan that set aside `certain` species.
bool run_exact_group(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                     int64_t certain, size_t species, int32_t threads, const std::atomic<bool>* cancel,
                     std::vector<std::vector<double>>& by_size) {
    const std::vector<int32_t> rest = uncertain_abundances(classes, certain);
    const int64_t inside = individuals_in(rest);
    std::vector<int64_t> draw_sizes;
    for (const ColumnPlan& column : plan.columns) {
        if (column.method != ExactMethod::exact || column.certain != certain) continue;
        const Interval draws = stage_sizes(population, inside, column.size, certain);
        for (int64_t m = draws.first; m <= draws.last; ++m) draw_sizes.push_back(m);
    }
    std::sort(draw_sizes.begin(), draw_sizes.end());
    draw_sizes.erase(std::unique(draw_sizes.begin(), draw_sizes.end()), draw_sizes.end());
    Stage last, spare;
    if (!run_stages(rest, draw_sizes, threads, cancel, last, spare)) return false;
    for (size_t c = 0; c < plan.columns.size(); ++c) {
        const ColumnPlan& column = plan.columns[c];
        if (column.method != ExactMethod::exact || column.certain != certain) continue;
        by_size[c] = mixed_distribution(last, population, inside, column.size, certain, species);
    }
    return true;
}

// The saddlepoint columns, shared out among threads; false when cancelled.
// The logs of the columns in `wanted` go to logs_by_size when it is not null.
bool run_saddlepoints(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                      const std::vector<int32_t>& abundances, int32_t threads, const std::atomic<bool>* cancel,
                      std::vector<std::vector<double>>& by_size, const std::vector<bool>& wanted,
                      std::vector<std::vector<double>>* logs_by_size) {
    std::vector<size_t> todo;
    for (size_t c = 0; c < plan.columns.size(); ++c)
        if (plan.columns[c].method == ExactMethod::saddlepoint) todo.push_back(c);
    if (todo.empty()) return true;
    const ClosedForm form = prepare_closed_form(abundances);
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(todo))));
    pool.run(std::ssize(todo), [&](int32_t, int64_t i) {
        const size_t column = todo[static_cast<size_t>(i)];
        const int64_t n = plan.columns[column].size;
        std::vector<double>* logs = logs_by_size != nullptr && wanted[column] ? &(*logs_by_size)[column] : nullptr;
        by_size[column] = saddlepoint_distribution(classes, population.total, n, abundances.size(),
                                                   expected_richness(form, n), cancel, logs);
        return !cancelled(cancel);
    });
    return !cancelled(cancel);
}

// ---------------------------------------------------------------------------
// Tails beyond the range of a double.
//
// The stages drop what lies below NEGLIGIBLE, so probabilities below about
// 1e-300 lose digits and those below 1e-320 vanish, while a richness far out
// in a tail still has a p-value that a reader may want to state. Each tail
// whose probabilities fall below TRUSTED_PROBABILITY is found again in logs.
//
// Exactly, when it fits the budget: the same recurrence as the stages, over
// all the species, with every value a natural log, but over the richness
// values of that tail alone. Richness only grows as species are added, so
// for the lower tail r <= cut the states above cut are never needed; for the
// upper tail the same holds for the number of species absent. Nothing is
// dropped, so nothing limits how small a value may be; the cost is rows x
// counts x band with no pruning, hence the budget. Beyond the budget, the
// saddlepoint's logs, shifted to meet the stages' value where they join.

// About a quarter of a second of one core for all tails together.
constexpr double DEEP_WORK_BUDGET = 5e7;
constexpr double DEEP_MEMORY_BUDGET = 6.4e7;  // per tail

enum class Side { lower, upper };

// The states of a tail: u = r (lower) or the number absent (upper), 0 .. width - 1.
struct DeepTail {
    size_t column = 0;  // index of the distinct size
    Side side = Side::lower;
    int64_t width = 0;
    double work = 0, bytes = 0;
};

// How much the count u grows when k individuals of the step are drawn.
int64_t deep_gain(const Step& step, Side side, int64_t k) {
    if (side == Side::lower) return richness_gain(step, k);
    if (step.singletons) return step.abundance - k;
    return k == 0 ? 1 : 0;
}

// The rows m of the stage after `step` for a column of n: what the species
// so far can hold, and no fewer than the rest cannot.
Interval deep_rows(const Step& step, int64_t total, int64_t n) {
    const int64_t after = step.before + step.abundance;
    return {std::max<int64_t>(0, n - (total - after)), std::min(n, after)};
}

void cost_deep_tail(const std::vector<Step>& steps, int64_t total, int64_t n, DeepTail& tail) {
    double previous_rows = 1;
    const auto width = static_cast<double>(tail.width);
    for (const Step& step : steps) {
        const Interval rows = deep_rows(step, total, n);
        const auto row_count = static_cast<double>(rows.last - rows.first + 1);
        // A row reads at most every row of the stage before.
        const double counts =
            std::min(previous_rows, step.singletons ? std::min(width, static_cast<double>(step.abundance + 1))
                                                    : static_cast<double>(std::min(step.abundance, n) + 1));
        tail.work += row_count * counts * width;
        tail.bytes = std::max(tail.bytes, (previous_rows + row_count) * width * sizeof(double));
        previous_rows = row_count;
    }
}

// Terms more than this below the largest of their sum (in log) change it by
// less than its rounding, however many there are of them: not worth an exp.
constexpr double LOG_BELOW_ROUNDING = -45;  // e^-45 = 2.9e-20

// log P(U = u) for u = 0 .. width - 1 in a column of n; empty when cancelled.
std::vector<double> deep_tail_logs(const std::vector<Step>& steps, const Population& population, int64_t n, Side side,
                                   int64_t width, const std::atomic<bool>* cancel) {
    constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
    const auto w = static_cast<size_t>(width);
    Interval rows{0, 0};
    std::vector<double> current(w, minus_infinity), next, high(w), sum(w), counts_part, source_part, weight;
    current[0] = 0;
    for (const Step& step : steps) {
        if (cancelled(cancel)) return {};
        const int64_t a = step.abundance, before = step.before, after = before + a;
        const Interval next_rows = deep_rows(step, population.total, n);
        next.assign(static_cast<size_t>(next_rows.last - next_rows.first + 1) * w, minus_infinity);
        // log h(k | m) = log C(a, k) + log C(before, m - k) - log C(after, m).
        counts_part.resize(static_cast<size_t>(std::min(a, n) + 1));
        for (int64_t k = 0; k < std::ssize(counts_part); ++k)
            counts_part[static_cast<size_t>(k)] = log_choose(population, a, k);
        source_part.resize(static_cast<size_t>(rows.last - rows.first + 1));
        for (int64_t j = rows.first; j <= rows.last; ++j)
            source_part[static_cast<size_t>(j - rows.first)] = log_choose(population, before, j);
        for (int64_t m = next_rows.first; m <= next_rows.last; ++m) {
            // Source row j = m - k must be a row of the current stage.
            int64_t k_first = std::max<int64_t>(0, m - rows.last), k_last = std::min(a, m - rows.first);
            if (step.singletons && side == Side::lower) k_last = std::min(k_last, width - 1);
            if (step.singletons && side == Side::upper) k_first = std::max(k_first, a - (width - 1));
            if (k_first > k_last) continue;
            const double log_norm = log_choose(population, after, m);
            weight.resize(static_cast<size_t>(k_last - k_first + 1));
            for (int64_t k = k_first; k <= k_last; ++k)
                weight[static_cast<size_t>(k - k_first)] = counts_part[static_cast<size_t>(k)] +
                                                           source_part[static_cast<size_t>(m - k - rows.first)] -
                                                           log_norm;
            std::fill(high.begin(), high.end(), minus_infinity);
            for (int64_t k = k_first; k <= k_last; ++k) {
                const double log_weight = weight[static_cast<size_t>(k - k_first)];
                const int64_t gain = deep_gain(step, side, k);
                const double* source = current.data() + static_cast<size_t>(m - k - rows.first) * w;
                for (int64_t u = gain; u < width; ++u) high[u] = std::max(high[u], log_weight + source[u - gain]);
            }
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int64_t k = k_first; k <= k_last; ++k) {
                const double log_weight = weight[static_cast<size_t>(k - k_first)];
                const int64_t gain = deep_gain(step, side, k);
                const double* source = current.data() + static_cast<size_t>(m - k - rows.first) * w;
                for (int64_t u = gain; u < width; ++u) {
                    const double below = log_weight + source[u - gain] - high[u];
                    if (below > LOG_BELOW_ROUNDING) sum[u] += std::exp(below);
                }
            }
            double* out = next.data() + static_cast<size_t>(m - next_rows.first) * w;
            for (size_t u = 0; u < w; ++u)
                if (high[u] > minus_infinity) out[u] = high[u] + std::log(sum[u]);
        }
        std::swap(current, next);
        rows = next_rows;
    }
    // After the last species every individual is accounted for: one row, n.
    return std::vector<double>(current.begin(), current.begin() + width);
}

// The lowest and highest richness a column of n can have. Every value
// between them has a placement too: while some species is absent and
// another holds two or more, moving one individual across adds one species.
Interval richness_reach(const std::vector<AbundanceClass>& classes, int64_t n) {
    return {lowest_richness(classes, n), std::min(n, species_present(classes))};
}

// The tails of one column that leave the trusted range, as tasks.
void find_deep_tails(const std::vector<double>& probability, const Interval& reach, size_t column, int64_t present,
                     std::vector<DeepTail>& tails) {
    int64_t first = -1, last = -1;
    for (int64_t r = reach.first; r <= reach.last; ++r)
        if (probability[static_cast<size_t>(r)] >= TRUSTED_PROBABILITY) {
            if (first < 0) first = r;
            last = r;
        }
    if (first < 0) return;  // not from the stages: nothing to join to
    if (first > reach.first) tails.push_back({column, Side::lower, first, 0, 0});
    if (last < reach.last) tails.push_back({column, Side::upper, present - last, 0, 0});
}

// The logs of a column from the stages' probabilities where trusted, and the
// tails' logs beyond. `deep` holds each side's logs (empty when that side
// needs none), indexed by u as deep_tail_logs gives them.
std::vector<double> joined_logs(const std::vector<double>& probability, const Interval& reach, int64_t present,
                                const std::vector<double>& lower, const std::vector<double>& upper) {
    std::vector<double> logs(probability.size(), -std::numeric_limits<double>::infinity());
    for (int64_t r = reach.first; r <= reach.last; ++r) {
        const auto i = static_cast<size_t>(r);
        if (r < std::ssize(lower))
            logs[i] = lower[i];
        else if (present - r < std::ssize(upper))
            logs[i] = upper[static_cast<size_t>(present - r)];
        else
            logs[i] = std::log(probability[i]);
    }
    return logs;
}

// The saddlepoint's logs of one side shifted to meet the stages' value where
// the side starts, as deep_tail_logs would give them.
std::vector<double> shifted_saddlepoint(const std::vector<double>& probability, const std::vector<double>& saddle,
                                        int64_t present, Side side, int64_t width) {
    std::vector<double> logs(static_cast<size_t>(width), -std::numeric_limits<double>::infinity());
    const int64_t join = side == Side::lower ? width : present - width;  // the trusted richness next to the side
    const double shift = std::log(probability[static_cast<size_t>(join)]) - saddle[static_cast<size_t>(join)];
    for (int64_t u = 0; u < width; ++u) {
        const int64_t r = side == Side::lower ? u : present - u;
        logs[static_cast<size_t>(u)] = saddle[static_cast<size_t>(r)] + shift;
    }
    return logs;
}

// At most what the tails found in logs hold at once, after the stages: two
// stages of rows x richness values each, on every thread.
double deep_tails_bytes(const std::vector<AbundanceClass>& classes, const std::vector<int64_t>& sizes,
                        int32_t threads) {
    const auto species = static_cast<double>(species_present(classes) + 1);
    std::vector<double> bytes;
    for (int64_t n : sizes)
        bytes.push_back(std::min(DEEP_MEMORY_BUDGET, 2 * static_cast<double>(n + 1) * species * sizeof(double)));
    std::sort(bytes.begin(), bytes.end(), std::greater<>());
    bytes.resize(std::min(bytes.size(), static_cast<size_t>(std::max(threads, 1))));
    return std::accumulate(bytes.begin(), bytes.end(), 0.0);
}

// The logs of the exact columns in `wanted` (distinct-size indices): every
// tail beyond the trusted range, exactly or by the saddlepoint; threads
// share the work.
bool deep_logs(const std::vector<int32_t>& abundances, const std::vector<AbundanceClass>& classes,
               const Population& population, const Plan& plan, const std::vector<bool>& wanted,
               const std::vector<std::vector<double>>& by_size, int32_t threads, const std::atomic<bool>* cancel,
               std::vector<std::vector<double>>& logs_by_size) {
    const std::vector<Step> steps = steps_of(abundances);
    const int64_t present = species_present(classes);
    const size_t species = abundances.size();
    std::vector<DeepTail> tails;
    for (size_t c = 0; c < plan.columns.size(); ++c)
        if (wanted[c] && plan.columns[c].method == ExactMethod::exact)
            find_deep_tails(by_size[c], richness_reach(classes, plan.columns[c].size), c, present, tails);
    for (DeepTail& tail : tails) cost_deep_tail(steps, population.total, plan.columns[tail.column].size, tail);
    // The cheapest first while their sum fits; the rest by the saddlepoint.
    std::vector<size_t> order(tails.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return tails[x].work < tails[y].work; });
    std::vector<bool> exactly(tails.size(), false);
    double work = 0;
    for (size_t t : order)
        if (work + tails[t].work <= DEEP_WORK_BUDGET && tails[t].bytes <= DEEP_MEMORY_BUDGET) {
            work += tails[t].work;
            exactly[t] = true;
        }
    // Exact columns with a tail beyond the budget need the saddlepoint's logs.
    std::vector<bool> saddle_wanted(plan.columns.size(), false);
    for (size_t t = 0; t < tails.size(); ++t)
        if (!exactly[t]) saddle_wanted[tails[t].column] = true;

    std::vector<std::vector<double>> tail_logs(tails.size()), saddle_logs(plan.columns.size());
    std::vector<size_t> saddle_columns;
    for (size_t c = 0; c < plan.columns.size(); ++c)
        if (saddle_wanted[c]) saddle_columns.push_back(c);
    const ClosedForm form = prepare_closed_form(abundances);
    const size_t jobs = tails.size() + saddle_columns.size();
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::max<size_t>(jobs, 1))));
    pool.run(static_cast<int64_t>(jobs), [&](int32_t, int64_t job) {
        const auto i = static_cast<size_t>(job);
        if (i < tails.size()) {
            if (!exactly[i]) return true;
            const DeepTail& tail = tails[i];
            tail_logs[i] =
                deep_tail_logs(steps, population, plan.columns[tail.column].size, tail.side, tail.width, cancel);
        } else {
            const size_t c = saddle_columns[i - tails.size()];
            const int64_t n = plan.columns[c].size;
            saddlepoint_distribution(classes, population.total, n, species, expected_richness(form, n), cancel,
                                     &saddle_logs[c]);
        }
        return !cancelled(cancel);
    });
    if (cancelled(cancel)) return false;

    for (size_t c = 0; c < plan.columns.size(); ++c) {
        if (!wanted[c] || by_size[c].empty() || plan.columns[c].method != ExactMethod::exact) continue;
        std::vector<double> lower, upper;
        for (size_t t = 0; t < tails.size(); ++t) {
            if (tails[t].column != c) continue;
            std::vector<double> side_logs =
                exactly[t] ? std::move(tail_logs[t])
                           : shifted_saddlepoint(by_size[c], saddle_logs[c], present, tails[t].side, tails[t].width);
            (tails[t].side == Side::lower ? lower : upper) = std::move(side_logs);
        }
        logs_by_size[c] = joined_logs(by_size[c], richness_reach(classes, plan.columns[c].size), present, lower, upper);
    }
    return true;
}
}  // namespace

const char* exact_method_name(ExactMethod method) {
    return method == ExactMethod::exact ? "exact" : "saddlepoint";
}

std::vector<double> saddlepoint_richness_distribution(const std::vector<int32_t>& abundances, int64_t column_size,
                                                      std::vector<double>* log_probability) {
    if (log_probability != nullptr) log_probability->clear();
    if (std::any_of(abundances.begin(), abundances.end(), [](int32_t a) { return a < 0; })) return {};
    const int64_t total = individuals_in(abundances);
    if (column_size < 0 || column_size > total) return {};
    std::vector<double> probability(abundances.size() + 1, 0.0);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    if (column_size == 0 || column_size == total) {
        const int64_t present = species_present(classes);
        probability[static_cast<size_t>(column_size == 0 ? 0 : present)] = 1;
        if (log_probability != nullptr)
            for (double p : probability) log_probability->push_back(std::log(p));
        return probability;
    }
    return saddlepoint_distribution(classes, total, column_size, abundances.size(),
                                    expected_richness(abundances, column_size), nullptr, log_probability);
}

ExactEstimate estimate_exact(const std::vector<int32_t>& abundances, const std::vector<int64_t>& column_sizes,
                             int32_t threads) {
    ExactEstimate estimate;
    if (std::any_of(abundances.begin(), abundances.end(), [](int32_t a) { return a < 0; })) return estimate;
    const int64_t total = individuals_in(abundances);
    const std::vector<int64_t> sizes = distinct_valid_sizes(column_sizes, total);
    threads = std::max(threads, 1);
    const Population population = population_of(total);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    const Plan plan = plan_columns(classes, population, sizes, threads);
    for (const ColumnPlan& column : plan.columns)
        if (column.method == ExactMethod::saddlepoint) ++estimate.approximated;
    // The probabilities and their logs.
    const double results =
        2 * static_cast<double>(column_sizes.size()) * static_cast<double>(abundances.size() + 1) * sizeof(double);
    estimate.bytes = std::max(plan.stages.bytes, deep_tails_bytes(classes, sizes, threads)) + results +
                     static_cast<double>(population.log_factorial.size()) * sizeof(double);
    estimate.seconds = (plan.stages.work / STAGE_WORK_RATE + plan.saddlepoint_seconds) / static_cast<double>(threads);
    return estimate;
}

bool exact_richness_distributions(const std::vector<int32_t>& abundances, const std::vector<int64_t>& column_sizes,
                                  int32_t threads, const std::atomic<bool>* cancel,
                                  std::vector<std::vector<double>>& probabilities, std::vector<ExactMethod>* methods,
                                  std::vector<std::vector<double>>* log_probabilities, size_t log_columns) {
    probabilities.assign(column_sizes.size(), {});
    if (methods != nullptr) methods->assign(column_sizes.size(), ExactMethod::exact);
    if (log_probabilities != nullptr) log_probabilities->assign(column_sizes.size(), {});
    if (std::any_of(abundances.begin(), abundances.end(), [](int32_t a) { return a < 0; })) return true;
    const int64_t total = individuals_in(abundances);
    const std::vector<int64_t> sizes = distinct_valid_sizes(column_sizes, total);
    if (sizes.empty()) return !cancelled(cancel);
    threads = std::max(threads, 1);

    const Population population = population_of(total);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    const Plan plan = plan_columns(classes, population, sizes, threads);
    std::vector<std::vector<double>> by_size(sizes.size());
    std::vector<int64_t> groups;
    for (const ColumnPlan& column : plan.columns)
        if (column.method == ExactMethod::exact) groups.push_back(column.certain);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (int64_t certain : groups)
        if (!run_exact_group(classes, population, plan, certain, abundances.size(), threads, cancel, by_size))
            return false;
    auto size_index = [&](int64_t size) -> std::optional<size_t> {
        const auto found = std::lower_bound(sizes.begin(), sizes.end(), size);
        if (found == sizes.end() || *found != size) return std::nullopt;
        return static_cast<size_t>(found - sizes.begin());
    };
    std::vector<bool> wanted(sizes.size(), false);
    if (log_probabilities != nullptr)
        for (size_t c = 0; c < std::min(log_columns, column_sizes.size()); ++c)
            if (const std::optional<size_t> index = size_index(column_sizes[c])) wanted[*index] = true;
    std::vector<std::vector<double>> logs_by_size(log_probabilities != nullptr ? sizes.size() : 0);
    if (!run_saddlepoints(classes, population, plan, abundances, threads, cancel, by_size, wanted,
                          log_probabilities != nullptr ? &logs_by_size : nullptr))
        return false;
    if (log_probabilities != nullptr &&
        !deep_logs(abundances, classes, population, plan, wanted, by_size, threads, cancel, logs_by_size))
        return false;

    for (size_t c = 0; c < column_sizes.size(); ++c) {
        const std::optional<size_t> index = size_index(column_sizes[c]);
        if (!index) continue;
        probabilities[c] = by_size[*index];
        if (methods != nullptr) (*methods)[c] = plan.columns[*index].method;
        if (log_probabilities != nullptr && c < log_columns) (*log_probabilities)[c] = logs_by_size[*index];
    }
    return !cancelled(cancel);
}

ExactTails exact_tails(const std::vector<double>& probability) {
    ExactTails tails;
    const size_t count = probability.size();
    tails.at_most.assign(count, 0.0);
    tails.at_least.assign(count, 0.0);
    double running = 0;
    for (size_t r = 0; r < count; ++r) tails.at_most[r] = running += probability[r];
    running = 0;
    for (size_t r = count; r-- > 0;) tails.at_least[r] = running += probability[r];
    return tails;
}

ExactTails exact_log_tails(const std::vector<double>& log_probability) {
    constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
    ExactTails tails;
    const size_t count = log_probability.size();
    tails.at_most.assign(count, minus_infinity);
    tails.at_least.assign(count, minus_infinity);
    double running = minus_infinity;
    for (size_t r = 0; r < count; ++r) tails.at_most[r] = running = log_add(running, log_probability[r]);
    running = minus_infinity;
    for (size_t r = count; r-- > 0;) tails.at_least[r] = running = log_add(running, log_probability[r]);
    return tails;
}

double shown_probability(double p, double log_p) {
    if (p >= TRUSTED_PROBABILITY || std::isnan(log_p)) return p;
    if (log_p == -std::numeric_limits<double>::infinity()) return 0;
    return std::max(std::exp(log_p), std::numeric_limits<double>::denorm_min());
}

double log10_probability(double p, double log_p) {
    if (p >= TRUSTED_PROBABILITY || std::isnan(log_p)) return std::log10(p);
    return log_p / std::numbers::ln10;
}

namespace {

double quantile(const std::vector<double>& at_most, double q) {
    for (size_t r = 0; r < at_most.size(); ++r)
        if (at_most[r] >= q) return static_cast<double>(r);
    return static_cast<double>(at_most.size() - 1);
}

}  // namespace

ExactSummary summarize_exact(const std::vector<double>& probability, int32_t observed,
                             const std::vector<double>& log_probability) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    ExactSummary summary;
    if (probability.empty()) return summary;
    long double mass = 0, first_moment = 0;
    size_t nonzero = 0;
    for (size_t r = 0; r < probability.size(); ++r) {
        mass += probability[r];
        first_moment += static_cast<long double>(r) * probability[r];
        nonzero += probability[r] > 0 ? 1 : 0;
    }
    const long double mean = first_moment / mass;
    long double second_moment = 0;
    for (size_t r = 0; r < probability.size(); ++r)
        second_moment += (static_cast<long double>(r) - mean) * (static_cast<long double>(r) - mean) * probability[r];
    summary.mean = static_cast<double>(mean);
    // A distribution on one value has no spread, whatever the rounding says.
    summary.sd = nonzero <= 1 ? 0.0 : static_cast<double>(std::sqrt(second_moment / mass));
    const ExactTails tails = exact_tails(probability);
    summary.q025 = quantile(tails.at_most, 0.025);
    summary.median = quantile(tails.at_most, 0.5);
    summary.q975 = quantile(tails.at_most, 0.975);
    summary.ses = summary.sd > 0 ? (observed - summary.mean) / summary.sd : nan;
    const int64_t last = std::ssize(probability) - 1;
    const bool inside = observed >= 0 && observed <= last;
    // A tail of all the probabilities can round to a little over 1: a
    // p-value is at most 1.
    summary.p_lower = observed < 0      ? 0.0
                      : observed > last ? 1.0
                                        : std::min(1.0, tails.at_most[static_cast<size_t>(observed)]);
    summary.p_upper = observed < 0      ? 1.0
                      : observed > last ? 0.0
                                        : std::min(1.0, tails.at_least[static_cast<size_t>(observed)]);
    double log_lower = NAN, log_upper = NAN;  // known only beyond the trusted range
    if (inside && log_probability.size() == probability.size()) {
        const ExactTails logs = exact_log_tails(log_probability);
        const auto r = static_cast<size_t>(observed);
        if (summary.p_lower < TRUSTED_PROBABILITY) {
            log_lower = logs.at_most[r];
            summary.p_lower = shown_probability(summary.p_lower, log_lower);
        }
        if (summary.p_upper < TRUSTED_PROBABILITY) {
            log_upper = logs.at_least[r];
            summary.p_upper = shown_probability(summary.p_upper, log_upper);
        }
    }
    summary.p_two_sided = std::min(1.0, 2 * std::min(summary.p_lower, summary.p_upper));
    summary.log10_p_lower = log10_probability(summary.p_lower, log_lower);
    summary.log10_p_upper = log10_probability(summary.p_upper, log_upper);
    const double smaller_log = std::min(std::isnan(log_lower) ? std::log(summary.p_lower) : log_lower,
                                        std::isnan(log_upper) ? std::log(summary.p_upper) : log_upper);
    summary.log10_p_two_sided = log10_probability(summary.p_two_sided, std::min(0.0, std::numbers::ln2 + smaller_log));
    return summary;
}

}  // namespace nullrich
