// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "expected_richness.h"
// clang-format on

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "wide_arithmetic.h"

namespace nullrich {

// Accuracy. N reaches 2^31, where log N! is near 4.6e10 and differences of
// lgamma values keep only about 6 digits of log q. Instead log q(x) is split
// as in Loader's binomial and hypergeometric densities:
//   log q(x) = x log(1 - n/N) + T(x),
// with the hypergeometric chance of no success written as two binomial
// terms over a third, and every part of T formed from quantities that are
// small when T is small (log1p of exact ratios, log(1 + t) - t by series,
// Stirling's error with its leading 1/(12z) terms combined exactly). Each
// part then has a small relative error, so 1 - q = -expm1(log q) does too,
// for every N.
//
// The covariance of species s and t is q(a + b) - q(a) q(b), a difference of
// near-equal numbers. With w(x) = exp(x log(1 - n/N)) and E(x) = expm1(T(x)),
// exactly, since w(a) w(b) = w(a + b),
//   q(a + b) - q(a) q(b) = w(a) w(b) (E(a + b) - E(a) - E(b) - E(a) E(b)),
// where the large common part has cancelled in closed form and what is left
// is of the size of T, as small as the covariance itself up to a factor
// (a + b)^2 / (2ab). The sum over pairs then splits into a sum over the
// distinct a + b and products of sums over species, all of the size of the
// covariances.
//
// Speed. The abundances' distinct pair sums and their counts do not depend
// on n; prepare_closed_form finds them once, and each column size then costs
// one evaluation per distinct abundance and per distinct pair sum (stopping
// where w underflows), never one per pair of distinct abundances.

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();
constexpr double HALF_LOG_TWO_PI = 0.91893853320467274178;

// Sums many terms of mixed sign with an error of a few units of the largest
// partial sum, not of their count (Neumaier's compensated sum).
class CompensatedSum {
public:
    void add(double value) {
        const double next = sum_ + value;
        carry_ += std::fabs(sum_) >= std::fabs(value) ? (sum_ - next) + value : (value - next) + sum_;
        sum_ = next;
    }
    // The product exactly, as the rounded product and its rounding error.
    void add_product(double x, double y) {
        const double product = x * y;
        add(product);
        add(std::fma(x, y, -product));
    }
    double value() const { return sum_ + carry_; }

private:
    double sum_ = 0, carry_ = 0;
};

// log(1 + t) - t for t > -1, with small relative error also for small t,
// where the two nearly cancel: with v = t / (2 + t), log(1 + t) =
// 2 (v + v^3/3 + v^5/5 + ...) and 2v - t = -t v.
double log1p_minus_identity(double t) {
    if (std::fabs(t) >= 0.5) return std::log1p(t) - t;
    const double v = t / (2 + t), v2 = v * v;
    double power = v2 * v, series = 0;
    for (int k = 3;; k += 2) {
        const double term = power / k;
        series += term;
        if (std::fabs(term) <= 1e-17 * std::fabs(series)) break;
        power *= v2;
    }
    return -t * v + 2 * series;
}

// log(1 - part/whole) + part/whole, given also rest = whole - part, formed
// exactly by the caller: past half, 1 - part/whole is taken as rest/whole,
// which keeps its digits where log1p of the rounded ratio would lose them.
double log_rest_plus_share(double part, double whole, double rest) {
    if (2 * part <= whole) return log1p_minus_identity(-part / whole);
    return std::log(rest / whole) + part / whole;
}

// log(1 - part/whole), likewise.
double log_rest(double part, double whole, double rest) {
    if (2 * part <= whole) return std::log1p(-part / whole);
    return std::log(rest / whole);
}

// Stirling's error log z! - ((z + 1/2) log z - z + log(2 pi) / 2) for
// z = 1..15, computed at 40 digits.
constexpr std::array<double, 16> SMALL_STIRLING_ERROR = {
    0.0,  // not used: z = 0 never reaches it
    0.0810614667953272582197,
    0.0413406959554092940938,
    0.0276779256849983391488,
    0.0207906721037650931115,
    0.0166446911898211921632,
    0.0138761288230707479987,
    0.0118967099458917700951,
    0.0104112652619720964975,
    0.00925546218271273291773,
    0.00833056343336287125647,
    0.00757367548795184079497,
    0.00694284010720952986566,
    0.00640899418800420706844,
    0.00595137011275884773562,
    0.00555473355196280137104,
};

// Stirling's error less its leading term 1/(12 z), for z >= 1, apart so
// that the leading terms of several can be combined exactly. From 16 on, the
// asymptotic series, whose next term is below 1e-17 of the whole there.
double stirling_error_beyond_leading(int64_t z) {
    const double r = 1.0 / static_cast<double>(z);
    if (z < static_cast<int64_t>(SMALL_STIRLING_ERROR.size())) return SMALL_STIRLING_ERROR[z] - r / 12;
    const double r2 = r * r;
    return r * r2 *
           (-1.0 / 360 +
            r2 * (1.0 / 1260 + r2 * (-1.0 / 1680 + r2 * (1.0 / 1188 + r2 * (-691.0 / 360360 + r2 / 156)))));
}

// Stirling's error for z >= 1.
double stirling_error(int64_t z) {
    if (z < static_cast<int64_t>(SMALL_STIRLING_ERROR.size())) return SMALL_STIRLING_ERROR[z];
    return 1.0 / (12.0 * static_cast<double>(z)) + stirling_error_beyond_leading(z);
}

// log C(N, k) for 1 <= k <= N - 1, every term positive or small.
double log_binomial(int64_t total, int64_t k) {
    const auto n = static_cast<double>(total), kd = static_cast<double>(k), rest = static_cast<double>(total - k);
    return kd * std::log(n / kd) - rest * std::log1p(-kd / n) + 0.5 * std::log(n / (kd * rest)) - HALF_LOG_TWO_PI +
           stirling_error(total) - stirling_error(k) - stirling_error(total - k);
}

// What one column size fixes, for 1 <= n <= N - 1.
struct Column {
    int64_t total = 0, drawn = 0;
    double n_total = 0, n_drawn = 0, n_undrawn = 0;   // N, n, N - n as doubles
    double log_keep = 0;                              // log(1 - n/N): log q(1)
    double stirling_total = 0, stirling_undrawn = 0;  // beyond-leading errors at N and N - n
};

Column make_column(int64_t total, int64_t drawn) {
    Column column;
    column.total = total;
    column.drawn = drawn;
    column.n_total = static_cast<double>(total);
    column.n_drawn = static_cast<double>(drawn);
    column.n_undrawn = static_cast<double>(total - drawn);
    column.log_keep = log_rest(column.n_drawn, column.n_total, column.n_undrawn);
    column.stirling_total = stirling_error_beyond_leading(total);
    column.stirling_undrawn = stirling_error_beyond_leading(total - drawn);
    return column;
}

// T(x) = log q(x) - x log(1 - n/N) for x >= 1 and x + n < N. With p = n/N,
// q(x) = b(0; x, p) b(n; N - x, p) / b(n; N, p) for binomial densities b;
// the first gives the linear term, and the two others, in Stirling's form,
// leave four small parts.
double log_miss_excess(const Column& column, int64_t x) {
    const auto xd = static_cast<double>(x);
    const int64_t undrawn_rest = column.total - x - column.drawn;  // N - x - n >= 1
    const auto left = static_cast<double>(undrawn_rest);
    const double rest = column.n_total - xd;  // N - x, exact
    const double product = xd * column.n_drawn;
    const double others = rest * column.n_undrawn;  // (N - x)(N - n) = N (N - x - n) + x n

    // n log(1 - x/N) + n x / N: the deviance of the n successes.
    const double successes = column.n_drawn * log_rest_plus_share(xd, column.n_total, rest);
    // The deviance of the N - x - n failures.
    const double failures = left * log_rest_plus_share(product, others, column.n_total * left) +
                            product * product / (column.n_total * others);
    // Stirling's errors at N - x, N, N - x - n and N - n; their leading
    // terms combine to the exact ratio here.
    const double leading = -product * static_cast<double>(2 * column.total - x - column.drawn) /
                           (12.0 * column.n_total * rest * column.n_undrawn * left);
    const double stirling = leading + (stirling_error_beyond_leading(column.total - x) - column.stirling_total -
                                       stirling_error_beyond_leading(undrawn_rest) + column.stirling_undrawn);
    // The ratio of the densities' square-root factors:
    // (N - x)(N - n) / (N (N - x - n)) = 1 + x n / (N (N - x - n)).
    const double roots = 0.5 * std::log1p(product / (column.n_total * left));
    return successes - failures + stirling + roots;
}

struct LogMiss {
    double log_q = 0;   // log q(x)
    double excess = 0;  // T(x) = log q(x) - x log(1 - n/N)
};

LogMiss log_miss(const Column& column, int64_t x) {
    if (x == 0) return {};
    const int64_t undrawn_rest = column.total - x - column.drawn;
    if (undrawn_rest < 0) return {-INFINITE, -INFINITE};  // too few others to fill the draw
    const double linear = static_cast<double>(x) * column.log_keep;
    if (undrawn_rest == 0) {  // q = 1 / C(N, n)
        const double log_q = -log_binomial(column.total, std::min(x, column.drawn));
        return {log_q, log_q - linear};
    }
    const double excess = log_miss_excess(column, x);
    return {linear + excess, excess};
}

// The richness when it cannot vary, if so.
std::optional<double> fixed_richness(const ClosedForm& form, int64_t drawn) {
    if (drawn == 1 || form.species_present == 1) return 1.0;
    if (form.abundances.back() == 1) return static_cast<double>(drawn);  // only singletons
    if (drawn > form.total - form.abundances.front()) return static_cast<double>(form.species_present);
    return std::nullopt;
}

// The distinct sums a_i + a_j (i <= j) with their ordered-pair counts,
// ascending, gathered one window of consecutive sums at a time so that the
// memory stays in the window and the result.
void add_pair_sums(ClosedForm& form, const std::vector<uint64_t>& counts) {
    const std::vector<int64_t>& a = form.abundances;
    const size_t d = a.size();
    constexpr int64_t WINDOW = int64_t{1} << 16;
    std::vector<uint64_t> pairs_at(WINDOW, 0);
    std::vector<int64_t> touched;
    std::vector<size_t> next(d);  // row i still owes its sums with j >= next[i]
    for (size_t i = 0; i < d; ++i) next[i] = i;
    size_t first_row = 0;
    while (true) {
        while (first_row < d && next[first_row] == d) ++first_row;
        if (first_row == d) break;
        int64_t start = std::numeric_limits<int64_t>::max();
        for (size_t i = first_row; i < d && 2 * a[i] < start; ++i)
            if (next[i] < d) start = std::min(start, a[i] + a[next[i]]);
        const int64_t end = start + WINDOW;
        for (size_t i = first_row; i < d && 2 * a[i] < end; ++i) {
            size_t j = next[i];
            for (; j < d && a[i] + a[j] < end; ++j) {
                const uint64_t pairs = i == j ? counts[i] * (counts[i] - 1) : 2 * counts[i] * counts[j];
                if (pairs == 0) continue;
                const int64_t offset = a[i] + a[j] - start;
                if (pairs_at[offset] == 0) touched.push_back(offset);
                pairs_at[offset] += pairs;
            }
            next[i] = j;
        }
        if (touched.size() * 8 > static_cast<size_t>(WINDOW)) {  // dense: a scan beats a sort
            touched.clear();
            for (int64_t offset = 0; offset < WINDOW; ++offset)
                if (pairs_at[offset] != 0) touched.push_back(offset);
        } else {
            std::sort(touched.begin(), touched.end());
        }
        for (int64_t offset : touched) {
            form.pair_sums.push_back(start + offset);
            form.ordered_pairs_with.push_back(static_cast<double>(pairs_at[offset]));
            pairs_at[offset] = 0;
        }
        touched.clear();
    }
}

// Below this, exp underflows to 0.
constexpr double LOWEST_EXPONENT = -746.0;

// ---------------------------------------------------------------------------
// The pairs' term sum_s pairs(s) g(s), g(s) = w(s) E(s), over the distinct
// pair sums s. On a table of many species and deep abundances (the EMP's
// shape: 1.2 million distinct sums) one evaluation each costs tens of
// milliseconds a column. But g is smooth in s on two scales only: w(s) =
// exp(s log(1 - n/N)) on 1 / |log(1 - n/N)|, and E on N - n - s, the
// distance to where q vanishes. Within a bin much narrower than both it is
// a polynomial to far below rounding: interpolated at the Chebyshev points
// of the bin (PAIR_BIN_DEGREE + 1 evaluations), its sum against the pairs is
// sum_k c_k M_k with the bin's moments M_k, which do not depend on n. At
// width w |log(1 - n/N)| <= PAIR_BIN_SPAN the Chebyshev coefficients of w(s)
// beyond the degree are below (SPAN/4)^17 / 17! ~ 1e-20 of it, and those of E,
// with the bin at least PAIR_BIN_CLEARANCE widths from N - n, smaller still.
// Near 0, where E grows as s^2 from nothing, the bins are at most a quarter
// of their start wide, so that g changes by less than a factor of 2 within
// one and the coefficients' rounding stays relative to the values summed.
// Each bin is checked: the interpolant must meet g at the bin's first and
// last sums within PAIR_BIN_CHECK of its largest value; a bin that does not,
// or that holds too few sums to gain, is summed sum by sum as before.
constexpr double PAIR_BIN_SPAN = 2.0;
constexpr double PAIR_BIN_CLEARANCE = 64.0;
constexpr double PAIR_BIN_CHECK = 1e-13;
constexpr int32_t PAIR_BIN_POINTS = PAIR_BIN_DEGREE + 1;
// The first level kept, and the most bins a level may have for its sums:
// fewer sums a bin than this and the bins do not pay.
constexpr int32_t PAIR_BIN_LOWEST_LEVEL = 4;
constexpr size_t PAIR_SUMS_A_BIN = 4 * PAIR_BIN_POINTS;

// The bin of s >= 1 at `level`: its width, 2^level or at most a quarter of
// the power of 2 at or below s.
int64_t bin_width(int64_t s, int32_t level) {
    const int32_t octave = static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(s))) - 1;
    return int64_t{1} << std::min(level, std::max(octave - 2, 0));
}

// The place of s in [start, start + width) on [-1, 1].
double bin_place(int64_t s, int64_t start, int64_t width) {
    if (width == 1) return 0;
    const double half = 0.5 * static_cast<double>(width - 1);
    return (static_cast<double>(s - start) - half) / half;
}

// The moments are sums of up to millions of terms of both signs, far
// smaller than their terms for the higher k: summed with compensation, so
// that their error is of a few roundings of the moments, not of the terms.
ClosedForm::PairBins bins_at_level(const ClosedForm& form, int32_t level) {
    ClosedForm::PairBins bins;
    bins.level = level;
    std::array<CompensatedSum, PAIR_BIN_POINTS> moments;
    auto close_bin = [&] {
        for (CompensatedSum& moment : moments) {
            bins.moments.push_back(moment.value());
            moment = CompensatedSum();
        }
    };
    for (size_t k = 0; k < form.pair_sums.size(); ++k) {
        const int64_t s = form.pair_sums[k], width = bin_width(s, level), start = s & ~(width - 1);
        if (bins.start.empty() || bins.start.back() != start) {
            if (!bins.start.empty()) close_bin();
            bins.start.push_back(start);
            bins.width.push_back(width);
            bins.first.push_back(k);
        }
        const double u = bin_place(s, start, width), pairs = form.ordered_pairs_with[k];
        double previous = 1, current = u;
        moments[0].add(pairs);
        for (int32_t j = 1; j < PAIR_BIN_POINTS; ++j) {
            moments[static_cast<size_t>(j)].add_product(pairs, current);
            const double next = 2 * u * current - previous;
            previous = current;
            current = next;
        }
    }
    if (!bins.start.empty()) close_bin();
    bins.first.push_back(form.pair_sums.size());
    return bins;
}

// The levels at which the bins hold PAIR_SUMS_A_BIN sums or more on average,
// up to the one of a single bin of that width.
void add_pair_bins(ClosedForm& form) {
    if (form.pair_sums.size() < PAIR_SUMS_A_BIN * 8) return;
    const int64_t last = form.pair_sums.back();
    for (int32_t level = PAIR_BIN_LOWEST_LEVEL; level < 62; ++level) {
        // Count the bins first: most levels are not kept.
        size_t bins = 0;
        int64_t previous_start = -1;
        for (int64_t s : form.pair_sums) {
            const int64_t width = bin_width(s, level), start = s & ~(width - 1);
            if (start != previous_start) ++bins;
            previous_start = start;
        }
        if (bins * PAIR_SUMS_A_BIN <= form.pair_sums.size()) form.pair_bins.push_back(bins_at_level(form, level));
        if ((int64_t{1} << level) > last) break;
    }
}

// Stirling's error less its leading term at real z >= 16, as
// stirling_error_beyond_leading.
double stirling_beyond_leading_real(double z) {
    const double r = 1.0 / z, r2 = r * r;
    return r * r2 *
           (-1.0 / 360 +
            r2 * (1.0 / 1260 + r2 * (-1.0 / 1680 + r2 * (1.0 / 1188 + r2 * (-691.0 / 360360 + r2 / 156)))));
}

// T(x) as log_miss_excess, at real x >= 1 with N - x - n >= 16: the same
// parts, each smooth in x.
double log_miss_excess_real(const Column& column, double x) {
    const double left = column.n_undrawn - x;  // N - x - n
    const double rest = column.n_total - x;    // N - x
    const double product = x * column.n_drawn;
    const double others = rest * column.n_undrawn;
    const double successes = column.n_drawn * log_rest_plus_share(x, column.n_total, rest);
    const double failures = left * log_rest_plus_share(product, others, column.n_total * left) +
                            product * product / (column.n_total * others);
    const double leading =
        -product * (2 * column.n_total - x - column.n_drawn) / (12.0 * column.n_total * rest * column.n_undrawn * left);
    const double stirling = leading + (stirling_beyond_leading_real(rest) - column.stirling_total -
                                       stirling_beyond_leading_real(left) + column.stirling_undrawn);
    const double roots = 0.5 * std::log1p(product / (column.n_total * left));
    return successes - failures + stirling + roots;
}

// cos(pi j (i + 1/2) / POINTS): T_j at the i-th Chebyshev point.
const std::array<std::array<double, PAIR_BIN_POINTS>, PAIR_BIN_POINTS>& chebyshev_at_points() {
    static const auto table = [] {
        std::array<std::array<double, PAIR_BIN_POINTS>, PAIR_BIN_POINTS> t{};
        for (int32_t j = 0; j < PAIR_BIN_POINTS; ++j)
            for (int32_t i = 0; i < PAIR_BIN_POINTS; ++i)
                t[j][i] = std::cos(std::numbers::pi * j * (i + 0.5) / PAIR_BIN_POINTS);
        return t;
    }();
    return table;
}

// The pairs' term of the sums pair_sums[from .. to), one by one; false once
// w underflows, where it and every later one are 0.
bool add_pairs_one_by_one(const ClosedForm& form, const Column& column, size_t from, size_t to,
                          CompensatedSum& variance) {
    for (size_t k = from; k < to; ++k) {
        const double exponent = static_cast<double>(form.pair_sums[k]) * column.log_keep;
        if (exponent < LOWEST_EXPONENT) return false;
        const LogMiss miss = log_miss(column, form.pair_sums[k]);
        variance.add(form.ordered_pairs_with[k] * std::exp(exponent) * std::expm1(miss.excess));
    }
    return true;
}

// The finest level whose full bins are narrow enough beside 1 / |log(1 - n/N)|.
const ClosedForm::PairBins* bins_for(const ClosedForm& form, const Column& column) {
    const ClosedForm::PairBins* chosen = nullptr;
    for (const ClosedForm::PairBins& bins : form.pair_bins)
        if (std::ldexp(1.0, bins.level) * -column.log_keep <= PAIR_BIN_SPAN) chosen = &bins;
    return chosen;
}

// The pairs' term of bin i by its interpolant, when the bin is where that
// holds and the interpolant passes its check; false leaves it to be summed
// one by one.
bool add_pairs_by_bin(const ClosedForm& form, const Column& column, const ClosedForm::PairBins& bins, size_t i,
                      CompensatedSum& variance) {
    const int64_t start = bins.start[i], width = bins.width[i], end = start + width - 1;
    const auto w = static_cast<double>(width);
    if (static_cast<double>(end) * column.log_keep < -700.0) return false;  // near underflow
    if (column.n_undrawn - static_cast<double>(end) < std::max(16.0, PAIR_BIN_CLEARANCE * w)) return false;
    const double half = 0.5 * (w - 1), middle = static_cast<double>(start) + half;
    const auto& table = chebyshev_at_points();
    std::array<double, PAIR_BIN_POINTS> g{};
    double largest = 0;
    for (int32_t p = 0; p < PAIR_BIN_POINTS; ++p) {
        const double s = middle + half * table[1][p];
        g[p] = std::exp(s * column.log_keep) * std::expm1(log_miss_excess_real(column, s));
        largest = std::max(largest, std::fabs(g[p]));
    }
    std::array<double, PAIR_BIN_POINTS> c{};
    for (int32_t j = 0; j < PAIR_BIN_POINTS; ++j) {
        double sum = 0;
        for (int32_t p = 0; p < PAIR_BIN_POINTS; ++p) sum += g[p] * table[j][p];
        c[j] = (j == 0 ? 1.0 : 2.0) * sum / PAIR_BIN_POINTS;
    }
    auto interpolant = [&](double u) {
        double previous = 1, current = u, value = c[0];
        for (int32_t j = 1; j < PAIR_BIN_POINTS; ++j) {
            value += c[j] * current;
            const double next = 2 * u * current - previous;
            previous = current;
            current = next;
        }
        return value;
    };
    for (size_t k : {bins.first[i], bins.first[i + 1] - 1}) {
        const int64_t s = form.pair_sums[k];
        const double exact =
            std::exp(static_cast<double>(s) * column.log_keep) * std::expm1(log_miss(column, s).excess);
        if (!(std::fabs(interpolant(bin_place(s, start, width)) - exact) <= PAIR_BIN_CHECK * largest)) return false;
    }
    const double* moments = bins.moments.data() + i * PAIR_BIN_POINTS;
    for (int32_t j = 0; j < PAIR_BIN_POINTS; ++j) variance.add(c[j] * moments[j]);
    return true;
}

// sum_s pairs(s) w(s) E(s) over the distinct pair sums, into `variance`: by
// bins where they serve, else one by one.
void add_pair_terms(const ClosedForm& form, const Column& column, CompensatedSum& variance) {
    const ClosedForm::PairBins* bins = bins_for(form, column);
    if (bins == nullptr) {
        add_pairs_one_by_one(form, column, 0, form.pair_sums.size(), variance);
        return;
    }
    for (size_t i = 0; i + 1 < bins->first.size(); ++i) {
        const size_t from = bins->first[i], to = bins->first[i + 1];
        if (to - from > PAIR_BIN_POINTS + 2 && add_pairs_by_bin(form, column, *bins, i, variance)) continue;
        if (!add_pairs_one_by_one(form, column, from, to, variance)) return;
    }
}

// The variance of richness where nearly every individual drawn is a species
// of its own. Then the variance is a tiny remainder of sums of the size of
// the mean, and the closed form keeps only its absolute accuracy (10^7
// singletons and a doubleton, n = 2: 2% off). Richness R = n - X, where
// X = sum_s Y_s, Y_s = K_s - [K_s > 0] counts the individuals beyond the
// first of each species drawn (K_s of them). As n is fixed,
// Var R = Var X, and a singleton's Y is always 0, so only the species of two
// or more enter:
//   Var X = sum_s Var Y_s + sum_{s != t} Cov(Y_s, Y_t),
// Var Y_s from the hypergeometric law of K_s, term by term, all positive;
// and with J = 1 - [K > 0], E K_s = n a / N, Cov(K_s, K_t) the multivariate
// hypergeometric's, and E[K_s | J_t = 1] = n a / (N - b),
//   Cov(Y_s, Y_t) = Cov(K_s, K_t) + Cov(K_s, J_t) + Cov(J_s, K_t) + Cov(J_s, J_t)
//                 = -n a b (N - n) / (N^2 (N - 1)) + n a b (q(b) / (N (N - b)) + q(a) / (N (N - a)))
//                   + q(a + b) - q(a) q(b).
// The pairs' terms still cancel, but they are of the size of the variance,
// not of the mean. Used where the closed form's remainder is below
// SMALL_VARIANCE of the mean, fewer than SMALL_SHARE of the individuals drawn
// are expected to share their species with another, and the distinct
// abundances of two or more are few enough for their pairs.
constexpr double SMALL_VARIANCE = 1e-4;
constexpr double SMALL_SHARE = 0.01;
constexpr size_t MOST_PAIRED_ABUNDANCES = 2000;

// log C(total, k), 0 <= k <= total.
double log_choose_any(int64_t total, int64_t k) {
    if (k == 0 || k == total) return 0;
    return log_binomial(total, k);
}

// E[Y] and E[Y^2] for Y = K - 1 given K > 0, K hypergeometric: k of the n
// drawn among the `inside` of N individuals.
struct ExcessMoments {
    double first = 0, second = 0;
};

ExcessMoments excess_moments(int64_t total, int64_t inside, int64_t drawn) {
    ExcessMoments moments;
    const int64_t highest = std::min(inside, drawn);
    const double log_all = log_choose_any(total, drawn);
    const int64_t mode = floor_product_ratio(drawn + 1, inside + 1, total + 2);
    for (int64_t k = 2; k <= highest; ++k) {
        if (drawn - k > total - inside) continue;  // too few others to fill the draw
        const double p = std::exp(log_choose_any(inside, k) + log_choose_any(total - inside, drawn - k) - log_all);
        const auto excess = static_cast<double>(k - 1);
        moments.first += excess * p;
        moments.second += excess * excess * p;
        if (k > mode && excess * excess * p < 1e-18 * moments.second) break;
    }
    return moments;
}

// Var R as above; NaN when the pairs are too many.
double variance_from_excess(const ClosedForm& form, const Column& column) {
    std::vector<size_t> paired;
    for (size_t i = 0; i < form.abundances.size(); ++i)
        if (form.abundances[i] >= 2) paired.push_back(i);
    if (paired.size() > MOST_PAIRED_ABUNDANCES) return NOT_A_NUMBER;
    const double n = column.n_drawn, total = column.n_total;
    // q(a + b) - q(a) q(b) as in expected_richness, the common part cancelled.
    std::vector<double> q(paired.size()), w(paired.size()), e(paired.size());
    CompensatedSum variance;
    for (size_t i = 0; i < paired.size(); ++i) {
        const int64_t a = form.abundances[paired[i]];
        const LogMiss miss = log_miss(column, a);
        q[i] = std::exp(miss.log_q);
        w[i] = std::exp(static_cast<double>(a) * column.log_keep);
        e[i] = std::expm1(miss.excess);
        const ExcessMoments y = excess_moments(column.total, a, column.drawn);
        variance.add(form.species_with[paired[i]] * (y.second - y.first * y.first));
    }
    for (size_t i = 0; i < paired.size(); ++i)
        for (size_t j = 0; j < paired.size(); ++j) {
            const double count_i = form.species_with[paired[i]], count_j = form.species_with[paired[j]];
            const double pairs = i == j ? count_i * (count_i - 1) : count_i * count_j;
            if (pairs == 0) continue;
            const int64_t a = form.abundances[paired[i]], b = form.abundances[paired[j]];
            const auto ad = static_cast<double>(a), bd = static_cast<double>(b);
            const double e_both = std::expm1(log_miss(column, a + b).excess);
            const double absences = w[i] * w[j] * (e_both - e[i] - e[j] - e[i] * e[j]);
            const double counts = -n * ad * bd * (total - n) / (total * total * (total - 1)) +
                                  n * ad * bd * (q[j] / (total * (total - bd)) + q[i] / (total * (total - ad)));
            variance.add(pairs * (counts + absences));
        }
    return variance.value();
}

}  // namespace

ClosedForm prepare_closed_form(const std::vector<int64_t>& abundances, bool with_bins) {
    ClosedForm form;
    std::vector<int64_t> positive;
    for (int64_t a : abundances) {
        if (a < 0) {
            form = ClosedForm();
            form.valid = false;
            return form;
        }
        form.total += a;
        if (a > 0) positive.push_back(a);
    }
    form.species_present = static_cast<int64_t>(positive.size());
    std::sort(positive.begin(), positive.end());
    std::vector<uint64_t> counts;
    for (size_t i = 0; i < positive.size(); ++i) {
        if (i == 0 || positive[i] != positive[i - 1]) {
            form.abundances.push_back(positive[i]);
            counts.push_back(0);
        }
        ++counts.back();
    }
    for (uint64_t count : counts) form.species_with.push_back(static_cast<double>(count));
    add_pair_sums(form, counts);
    if (with_bins) add_pair_bins(form);
    return form;
}

ExpectedRichness expected_richness(const ClosedForm& form, int64_t drawn) {
    if (!form.valid || drawn < 0 || drawn > form.total) return {NOT_A_NUMBER, NOT_A_NUMBER};
    if (drawn == 0) return {0, 0};
    if (drawn == form.total) return {static_cast<double>(form.species_present), 0};
    if (const std::optional<double> fixed = fixed_richness(form, drawn)) return {*fixed, 0};

    const Column column = make_column(form.total, drawn);
    // Over species: the mean, the variances, and the sums that the pairs'
    // covariances are assembled from (w = exp(x log(1 - n/N)), E = expm1(T)).
    CompensatedSum mean, variance, w_sum, we_sum, wwe_sum, wewe_sum;
    for (size_t i = 0; i < form.abundances.size(); ++i) {
        const double species = form.species_with[i];
        const LogMiss miss = log_miss(column, form.abundances[i]);
        const double q = std::exp(miss.log_q), p = -std::expm1(miss.log_q);
        const double w = std::exp(static_cast<double>(form.abundances[i]) * column.log_keep);
        const double we = w * std::expm1(miss.excess);
        mean.add(species * p);
        variance.add(species * p * q);
        w_sum.add(species * w);
        we_sum.add(species * we);
        wwe_sum.add(species * w * we);
        wewe_sum.add(species * we * we);
    }
    // Over ordered pairs s != t:
    //   sum w_s w_t E(a_s + a_t)   from the distinct pair sums,
    //   - 2 sum w_s E_s w_t        = -2 (sum w E) (sum w) + 2 sum w^2 E,
    //   - sum w_s E_s w_t E_t      = -(sum w E)^2 + sum (w E)^2.
    add_pair_terms(form, column, variance);
    const double we = we_sum.value();
    variance.add_product(-2 * we, w_sum.value());
    variance.add(2 * wwe_sum.value());
    variance.add_product(-we, we);
    variance.add(wewe_sum.value());
    // Where few of the drawn share their species (n - E[R] small), and the
    // closed form's remainder is small beside the mean.
    const double shared = column.n_drawn - mean.value();
    if (!(variance.value() >= SMALL_VARIANCE * mean.value()) && shared < SMALL_SHARE * column.n_drawn) {
        const double from_excess = variance_from_excess(form, column);
        if (from_excess > 0) return {mean.value(), std::sqrt(from_excess)};
    }
    return {mean.value(), std::sqrt(variance.value())};
}

ExpectedRichness expected_richness(const std::vector<int64_t>& abundances, int64_t drawn) {
    return expected_richness(prepare_closed_form(abundances), drawn);
}

}  // namespace nullrich
