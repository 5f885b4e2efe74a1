// Exact hypergeometric variates for populations up to TOTAL_LIMIT: the number
// of successes among `draws` items taken without replacement from
// `population` items of which `successes` are successes.
//
// Small draws are made one item at a time with unbiased bounded integers,
// so that they are exact in integer arithmetic. Larger ones use Stadlober's
// ratio-of-uniforms method (HRUA) with a table-mountain hat centred on the
// mean; its acceptance test compares log f(k) / f(mode) with 2 log u, with
// the factorial ratios computed so that only rounding of order 1e-16 times
// |k - mode| log(population) enters, not the size of the factorials (1e-19
// in long double beyond 32-bit populations, where |k - mode| grows).
#pragma once

#include <algorithm>
#include <cstdint>

#include "pcg32.h"

namespace nullrich {

// Up to this many draws (after the symmetries), the one-at-a-time method.
constexpr int64_t HYPERGEOMETRIC_ITEMWISE_DRAWS = 16;

// The symmetries that bring any arguments to the reduced problem (draws <=
// successes <= population / 2), shared by every sampler of this law so that
// they reduce alike: the certain outcomes need no draw; otherwise count the
// rarer kind among the smaller side, draws or what is left (X has the law of
// "marked among taken" for either choice), and since the law is symmetric
// in the two counts, the smaller is the draws. `draw_reduced(draws,
// successes, population)` draws the reduced problem; its result is mapped
// back to the count of successes among the draws.
template <typename DrawReduced>
int64_t hypergeometric_by_symmetry(int64_t draws, int64_t successes, int64_t population, DrawReduced draw_reduced) {
    if (draws == 0 || successes == 0) return 0;
    if (successes == population) return draws;
    if (draws == population) return successes;
    const bool count_failures = successes > population - successes;
    const bool count_left = draws > population - draws;
    const int64_t marked = count_failures ? population - successes : successes;
    const int64_t taken = count_left ? population - draws : draws;
    const int64_t y = draw_reduced(std::min(marked, taken), std::max(marked, taken), population);
    const int64_t marked_taken = count_left ? marked - y : y;
    return count_failures ? draws - marked_taken : marked_taken;
}

// 0 <= draws <= population, 0 <= successes <= population,
// population <= TOTAL_LIMIT. Within 32 bits every draw is as it always was.
int64_t hypergeometric(nullrich::Pcg32& generator, int64_t draws, int64_t successes, int64_t population);

// log(x! / y!) for 0 <= x, y <= TOTAL_LIMIT, with an absolute error of a few
// 1e-16 times |x - y| log(max(x, y)).
double log_factorial_ratio(int64_t x, int64_t y);

// The ratio-of-uniforms hat for reduced arguments (draws <= successes <=
// population / 2): a candidate is floor(centre + width (v - 1/2) / u), and
// the method is exact when |x - centre| sqrt(f(floor x) / f(mode)) <= width / 2
// for every x, which the tests check by enumeration.
struct HypergeometricHat {
    double centre = 0, width = 0;
    int64_t mode = 0;
};
HypergeometricHat hypergeometric_hat(int64_t draws, int64_t successes, int64_t population);

// A double in [0, 1) with 53 random bits, from two outputs drawn in order.
inline double uniform_53(nullrich::Pcg32& generator) {
    const uint64_t high = generator() >> 5;
    const uint64_t low = generator() >> 6;
    return static_cast<double>((high << 26) | low) * 0x1.0p-53;
}

// Stadlober's candidate loop for the reduced arguments: the first candidate
// k in [0, draws] that `accepts(u, k)` takes, u in (0, 1]. The samplers
// differ only in how they make the acceptance test.
template <typename Accepts>
int64_t ratio_of_uniforms(nullrich::Pcg32& generator, int64_t draws, const HypergeometricHat& hat, Accepts accepts) {
    const auto beyond = static_cast<double>(draws + 1);
    for (;;) {
        const double u = 1 - uniform_53(generator);  // in (0, 1]: no division by zero
        const double v = uniform_53(generator);
        const double x = hat.centre + hat.width * (v - 0.5) / u;
        if (!(x >= 0 && x < beyond)) continue;
        const auto k = static_cast<int64_t>(x);
        if (accepts(u, k)) return k;
    }
}

// The ratio-of-uniforms test for the reduced arguments: whether
// 2 log u <= log f(k) - log f(mode), as computed from the log-factorials.
// Near the mode the answer comes from the product of the pmf's step ratios
// when it is clear beyond the rounding of either computation, which
// decides every case alike, so the variates are the same either way.
bool hypergeometric_accepts(double u, int64_t k, int64_t mode, int64_t draws, int64_t successes, int64_t population);

// log f(k) - log f(mode) for the reduced arguments.
double hypergeometric_log_ratio(int64_t k, int64_t mode, int64_t draws, int64_t successes, int64_t population);

// A cheap bound on log f(k) - log f(mode) for the reduced arguments, set up
// once a variate: log f(k) / f(mode) is minus the sum of four terms
// log((y + d)! / y!), y the mode's m, successes - m, draws - m and rest + m,
// d = +-(k - m). A term whose y is small is read from a table of log x!;
// one whose y is large is, by Stirling's series, (y + d + 1/2) log1p(d / y)
// + d (log y - 1) plus a difference of corrections below |d| / (12 min(y,
// y + d)^2), with log1p summed to x^6 (remainder below |x|^7 / (7 (1 -
// |x|)) for |x| <= 1/4); the d log y terms add up to (k - m) times one log
// fixed for the variate. So a candidate costs a few dozen multiplications
// instead of four differences of log-factorials. Beyond the reach of both
// forms, and within the bound, the full test decides.
// hypergeometric_squeeze sets every field; they have no initializers, as
// clearing the arrays first would cost a fifth of a variate.
struct HypergeometricSqueeze {
    int64_t mode, reach;        // |k - mode| <= reach: the bound applies
    int64_t small_y[4];         // a tabled term's y, or -1 for a series term
    double y[4], inverse_y[4];  // inverse_y for the series terms only
    double slope;               // the series terms' sum of +-(log y - 1)
    double correction;          // a bound on their corrections' difference, per step from the mode
};
HypergeometricSqueeze hypergeometric_squeeze(int64_t mode, int64_t draws, int64_t successes, int64_t population);

// Whether 2 log u <= log f(k) - log f(mode) (`log_u2` = 2 log u), when the
// bound settles it beyond every rounding of this computation and of the
// full test: 1 yes, 0 no, -1 when it cannot tell (k out of reach, or too
// close to the edge). Where it tells, the full test answers the same.
int hypergeometric_squeeze_decides(const HypergeometricSqueeze& squeeze, double log_u2, int64_t k);

}  // namespace nullrich
