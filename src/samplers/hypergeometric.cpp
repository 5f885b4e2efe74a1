// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "hypergeometric.h"
// clang-format on

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "wide_arithmetic.h"

namespace nullrich {

namespace {

// Stadlober's constants: 2 sqrt(2 / e) and 3 - 2 sqrt(3 / e).
constexpr double HAT_SLOPE = 1.7155277699214135;
constexpr double HAT_OFFSET = 0.8989161620588988;

// Below this argument log x! comes from a table; at and above it Stirling's
// series with five terms is accurate to the last bit.
constexpr int64_t STIRLING_FROM = 16;
// A product of this many factors below 2^36 stays far below the largest double.
constexpr int64_t MOST_FACTORS_IN_ONE_PRODUCT = 24;

const std::array<double, STIRLING_FROM>& small_log_factorials() {
    static const std::array<double, STIRLING_FROM> table = [] {
        std::array<double, STIRLING_FROM> logs{};
        double factorial = 1;  // exact in a double up to 15!
        for (int64_t x = 0; x < STIRLING_FROM; ++x) {
            if (x > 0) factorial *= static_cast<double>(x);
            logs[static_cast<size_t>(x)] = std::log(factorial);
        }
        return logs;
    }();
    return table;
}

// log x! - (x log x - x + log(2 pi x) / 2), for x >= STIRLING_FROM.
template <typename Real>
Real stirling_correction(Real x) {
    const Real r = 1 / x, r2 = r * r;
    return r * (Real(1) / 12 - r2 * (Real(1) / 360 - r2 * (Real(1) / 1260 - r2 * (Real(1) / 1680 - r2 / 1188))));
}

template <typename Real>
Real log_factorial(int64_t x) {
    if (x < STIRLING_FROM) return small_log_factorials()[static_cast<size_t>(x)];
    const auto v = static_cast<Real>(x);
    return v * std::log(v) - v + Real(0.5) * std::log(2 * std::numbers::pi_v<Real> * v) + stirling_correction(v);
}

// log(x! / y!), in doubles for populations within 32 bits, in long doubles
// beyond, where the rounding of order unit x |x - y| log(max(x, y)) would
// otherwise grow with the population (to 1e-9 at 2^36).
template <typename Real>
Real log_factorial_ratio_in(int64_t x, int64_t y) {
    if (x == y) return 0;
    if (x < y) return -log_factorial_ratio_in<Real>(y, x);
    const int64_t d = x - y;
    if (d <= MOST_FACTORS_IN_ONE_PRODUCT) {
        Real product = 1;
        for (int64_t i = y + 1; i <= x; ++i) product *= static_cast<Real>(i);
        return std::log(product);
    }
    if (y < STIRLING_FROM) return log_factorial<Real>(x) - log_factorial<Real>(y);
    // x log x - y log y = d log y + x log(x / y): the large terms of the two
    // factorials cancel before they are rounded.
    const auto vx = static_cast<Real>(x), vy = static_cast<Real>(y), vd = static_cast<Real>(d);
    const Real log_ratio = std::log1p(vd / vy);
    return vx * log_ratio + vd * (std::log(vy) - 1) + Real(0.5) * log_ratio + stirling_correction(vx) -
           stirling_correction(vy);
}

template <typename Real>
Real log_ratio_in(int64_t k, int64_t mode, int64_t draws, int64_t successes, int64_t population) {
    const int64_t rest = population - successes - draws;
    return -(log_factorial_ratio_in<Real>(k, mode) + log_factorial_ratio_in<Real>(successes - k, successes - mode) +
             log_factorial_ratio_in<Real>(draws - k, draws - mode) +
             log_factorial_ratio_in<Real>(rest + k, rest + mode));
}

// An unbiased integer below `range`: one output while the range fits in 32
// bits, as for every population within them, else two.
uint64_t item_below(nullrich::Pcg32& generator, int64_t range) {
    if (range <= int64_t{UINT32_MAX}) return bounded_below(generator, static_cast<uint32_t>(range));
    return bounded_below_wide(generator, static_cast<uint64_t>(range));
}

// The reduced problem: draws <= successes <= population / 2.
int64_t itemwise(nullrich::Pcg32& generator, int64_t draws, int64_t successes, int64_t population) {
    int64_t found = 0;
    for (int64_t i = 0; i < draws; ++i) {
        const bool success = item_below(generator, population - i) < static_cast<uint64_t>(successes - found);
        found += success;
    }
    return found;
}

int64_t hypergeometric_by_ratio(nullrich::Pcg32& generator, int64_t draws, int64_t successes, int64_t population) {
    const HypergeometricHat hat = hypergeometric_hat(draws, successes, population);
    const HypergeometricSqueeze squeeze = hypergeometric_squeeze(hat.mode, draws, successes, population);
    return ratio_of_uniforms(generator, draws, hat, [&](double u, int64_t k) {
        const int quick = hypergeometric_squeeze_decides(squeeze, 2 * std::log(u), k);
        if (quick >= 0) return quick == 1;
        return hypergeometric_accepts(u, k, hat.mode, draws, successes, population);
    });
}

// The squeeze's bound for rounding: below a few 1e-16 relative in each of
// the four terms, 1e-12 absolute in a tabled log x!, and the full test's own
// error, about 1e-16 |k - m| log(population) (under 1e-12 for any
// population), all generously covered.
constexpr double SQUEEZE_ROUNDING = 1e-9;
// log x! is tabled below SQUEEZE_TABLE; a term with y below half of it is
// read there, one with y from half of it up by the series, which holds for
// |d| <= SQUEEZE_MOST_X y.
constexpr int64_t SQUEEZE_TABLE = 1024;
constexpr double SQUEEZE_MOST_X = 0.25;

const std::array<double, SQUEEZE_TABLE>& squeeze_log_factorials() {
    static const std::array<double, SQUEEZE_TABLE> table = [] {
        std::array<double, SQUEEZE_TABLE> logs{};
        long double sum = 0;  // about 1e-19 relative a step: far below the double's rounding
        for (int64_t x = 1; x < SQUEEZE_TABLE; ++x) {
            sum += std::log(static_cast<long double>(x));
            logs[static_cast<size_t>(x)] = static_cast<double>(sum);
        }
        return logs;
    }();
    return table;
}

}  // namespace

HypergeometricSqueeze hypergeometric_squeeze(int64_t mode, int64_t draws, int64_t successes, int64_t population) {
    HypergeometricSqueeze squeeze;
    squeeze.mode = mode;
    squeeze.slope = 0;
    const int64_t ys[4] = {mode, successes - mode, draws - mode, population - successes - draws + mode};
    constexpr double SIGN[4] = {1, -1, -1, 1};  // d = SIGN x (k - m)
    int64_t reach = INT64_MAX;
    double numerator = 1, denominator = 1;
    for (int t = 0; t < 4; ++t) {
        squeeze.y[t] = static_cast<double>(ys[t]);
        if (ys[t] < SQUEEZE_TABLE / 2) {
            squeeze.small_y[t] = ys[t];
            reach = std::min(reach, SQUEEZE_TABLE / 2);
            continue;
        }
        squeeze.small_y[t] = -1;
        reach = std::min(reach, static_cast<int64_t>(SQUEEZE_MOST_X * squeeze.y[t]));
        (SIGN[t] > 0 ? numerator : denominator) *= squeeze.y[t];
        squeeze.slope -= SIGN[t];
    }
    squeeze.reach = reach;
    // One division for every reciprocal: 1 / y is the product of the other
    // series terms' y over the product of all (below 2^148, a few roundings).
    const double all = numerator * denominator, inverse_all = 1 / all;
    double inverse_squares = 0;
    for (int t = 0; t < 4; ++t) {
        if (squeeze.small_y[t] >= 0) continue;
        double others = 1;
        for (int o = 0; o < 4; ++o)
            if (o != t && squeeze.small_y[o] < 0) others *= squeeze.y[o];
        squeeze.inverse_y[t] = others * inverse_all;
        inverse_squares += squeeze.inverse_y[t] * squeeze.inverse_y[t];
    }
    squeeze.slope += std::log(numerator * numerator * inverse_all);
    // min(y, y + d) >= (1 - SQUEEZE_MOST_X) y within reach.
    squeeze.correction = inverse_squares / (12 * (1 - SQUEEZE_MOST_X) * (1 - SQUEEZE_MOST_X));
    return squeeze;
}

int hypergeometric_squeeze_decides(const HypergeometricSqueeze& squeeze, double log_u2, int64_t k) {
    const int64_t steps = k - squeeze.mode;
    if (steps > squeeze.reach || -steps > squeeze.reach) return -1;
    const auto j = static_cast<double>(steps);
    const double magnitude = std::abs(j);
    const std::array<double, SQUEEZE_TABLE>& log_factorial = squeeze_log_factorials();
    constexpr int64_t SIGN[4] = {1, -1, -1, 1};
    double sum = j * squeeze.slope, remainder = 0;
    for (int t = 0; t < 4; ++t) {
        if (squeeze.small_y[t] >= 0) {
            // y + d lies in [0, SQUEEZE_TABLE) as k lies in [0, draws] and |d| <= SQUEEZE_TABLE / 2.
            const int64_t y = squeeze.small_y[t];
            sum += log_factorial[static_cast<size_t>(y + SIGN[t] * steps)] - log_factorial[static_cast<size_t>(y)];
            continue;
        }
        const double d = static_cast<double>(SIGN[t]) * j;
        const double x = d * squeeze.inverse_y[t];
        const double x2 = x * x;
        // x - x^2/2 + ... - x^6/6 in three independent pairs, a shorter chain than Horner's.
        const double x3 = x2 * x;
        const double series = (x * (1 - x / 2) + x3 * (1.0 / 3 - x / 4)) + x3 * x2 * (1.0 / 5 - x / 6);
        sum += (squeeze.y[t] + d + 0.5) * series;
        remainder += x2 * x2 * x2;
    }
    // (y + d + 1/2) |x|^7 / (7 (1 - |x|)) = |d| x^6 (y + d + 1/2) / y / (7 (1 - |x|)),
    // and (y + d + 1/2) / y <= 1 + SQUEEZE_MOST_X + 1 / SQUEEZE_TABLE.
    const double bound =
        magnitude * (remainder * ((1 + SQUEEZE_MOST_X + 1.0 / SQUEEZE_TABLE) / (7 * (1 - SQUEEZE_MOST_X))) +
                     squeeze.correction) +
        SQUEEZE_ROUNDING * (1 + magnitude);
    const double log_ratio = -sum;
    if (log_u2 < log_ratio - bound) return 1;
    if (log_u2 > log_ratio + bound) return 0;
    return -1;
}

namespace {

// Within this many steps of the mode, f(k) / f(mode) is a product of the
// pmf's step ratios, cheaper than four differences of log-factorials.
constexpr int64_t MOST_STEPS_FROM_MODE = 24;
// The product's relative error is below 2e-14 (three roundings a step,
// 24 steps); the logs' test errs by less than 1e-12. Outside this band
// around u^2 = f(k) / f(mode) both tests decide alike; inside, the logs decide.
constexpr double SURE_MARGIN = 1e-9;
// Above this a product and a square hold their relative precision.
constexpr double SMALLEST_SURE = 1e-280;

// f(k) / f(mode), or 0 when k is too far from the mode.
double step_ratio_to_mode(int64_t k, int64_t mode, int64_t draws, int64_t successes, int64_t population) {
    const int64_t steps = k > mode ? k - mode : mode - k;
    if (steps > MOST_STEPS_FROM_MODE) return 0;
    const auto n = static_cast<double>(draws), m = static_cast<double>(successes),
               rest = static_cast<double>(population - successes - draws);
    // f(i + 1) / f(i) = (n - i)(m - i) / ((i + 1)(rest + i + 1)).
    double ratio = 1;
    for (int64_t j = std::min(k, mode); j < std::max(k, mode); ++j) {
        const auto i = static_cast<double>(j);
        ratio *= ((n - i) * (m - i)) / ((i + 1) * (rest + i + 1));
    }
    return k > mode ? ratio : 1 / ratio;
}

}  // namespace

bool hypergeometric_accepts(double u, int64_t k, int64_t mode, int64_t draws, int64_t successes, int64_t population) {
    const double ratio = step_ratio_to_mode(k, mode, draws, successes, population);
    const double square = u * u;
    if (ratio > SMALLEST_SURE && square > SMALLEST_SURE) {
        if (square < ratio * (1 - SURE_MARGIN)) return true;
        if (square > ratio * (1 + SURE_MARGIN)) return false;
    }
    return 2 * std::log(u) <= hypergeometric_log_ratio(k, mode, draws, successes, population);
}

double log_factorial_ratio(int64_t x, int64_t y) {
    return log_factorial_ratio_in<double>(x, y);
}

HypergeometricHat hypergeometric_hat(int64_t draws, int64_t successes, int64_t population) {
    const auto n = static_cast<double>(draws), m = static_cast<double>(successes),
               total = static_cast<double>(population);
    const double mean = n * m / total;
    const double variance = mean * (1 - m / total) * (total - n) / (total - 1);
    HypergeometricHat hat;
    hat.centre = mean + 0.5;
    hat.width = HAT_SLOPE * std::sqrt(variance + 0.5) + HAT_OFFSET;
    // The reduced arguments' product may pass 2^63: formed in 128 bits.
    hat.mode = floor_product_ratio(draws + 1, successes + 1, population + 2);
    return hat;
}

double hypergeometric_log_ratio(int64_t k, int64_t mode, int64_t draws, int64_t successes, int64_t population) {
    if (population <= int64_t{UINT32_MAX}) return log_ratio_in<double>(k, mode, draws, successes, population);
    return static_cast<double>(log_ratio_in<long double>(k, mode, draws, successes, population));
}

int64_t hypergeometric(nullrich::Pcg32& generator, int64_t draws, int64_t successes, int64_t population) {
    return hypergeometric_by_symmetry(draws, successes, population, [&](int64_t small, int64_t large, int64_t all) {
        return small <= HYPERGEOMETRIC_ITEMWISE_DRAWS ? itemwise(generator, small, large, all)
                                                      : hypergeometric_by_ratio(generator, small, large, all);
    });
}

}  // namespace nullrich
