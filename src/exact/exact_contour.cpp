// The tails at one richness by a contour integral, with their bound.
//
// Drawing each of the N individuals independently with probability
// p = t / (1 + t) and keeping the draws of exactly n gives a uniform column
// of n, so
//   P(R = j) = [z^j] [x^n] prod_s (1 + z u_s(x)) / C(N, n),
//   u_s(x) = (1 + x)^a_s - 1.
// Scaled at z = rho and x = t, each factor is (1 + rho u_s(t)) times
//   (1 - pi_s) + pi_s phi_s(theta) z,   pi_s = rho u_s(t) / (1 + rho u_s(t)),
// phi_s(theta) = u_s(t e^(i theta)) / u_s(t), |phi_s| <= 1: at theta = 0 a
// product of independent presences (a Poisson-binomial in z), at other theta
// dominated by it term by term. The coefficient of x^n is the mean over L
// points theta_k = 2 pi k / L of e^(-i n theta_k) times the product, less
// the terms of x^(n + kL), k != 0 (aliasing). rho and t are chosen so that
// the product's R and M (richness and individuals drawn) have means r and n:
// the tail at r is then the body of the tilted distribution, and a few
// points theta_k near 0 hold all but a bounded part of the integral.
//
// Every part of the error is bounded in the tilted product measure, where
// everything is a probability: the rounding of the recurrence in z, relative
// to its positive value at theta = 0 (complex terms are dominated by it);
// the states dropped below DROPPED (their whole mass); the aliasing, by
// Chernoff's bound on M; the points theta_k left out, by a bound on the
// modulus of each factor that falls with |theta|; and the rounding of the
// normalising constant, in long double. The bound is the sum of these over
// the tail found, so it holds for the value returned whatever the data.
// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "exact_contour.h"
// clang-format on

#include <algorithm>
#include <cfloat>
#include <complex>
#include <limits>
#include <numbers>

#include "saddlepoint.h"

namespace nullrich::exact_detail {

namespace {

using LongComplex = std::complex<long double>;

constexpr double UNIT = DBL_EPSILON / 2;
constexpr long double LONG_UNIT = LDBL_EPSILON / 2;
// States of the recurrence whose positive value falls below this are
// dropped, their mass counted in the bound.
constexpr double DROPPED = 1e-40;
constexpr long double LOG_DROPPED = -92.103403719761827L;  // log 1e-40
// What the aliasing and the points left out may hold, at most (e^-69 = 1e-30).
constexpr double LOG_NEGLECTED = -69;

// What a window may drop and neglect: at most the constants above by
// default. A window whose values lie far above them (a far tail's, where the
// rounding of the recurrence bounds them long before) may drop and neglect
// more, each bounded as it is taken, for fewer states and points.
struct Floors {
    double dropped = DROPPED;
    long double log_dropped = LOG_DROPPED;
    double log_neglected = LOG_NEGLECTED;
};
// What one look at a class's factor costs, in multiply-adds: measured, the
// long double functions of class_phi against the recurrence's inner loop.
constexpr double CLASS_LOOK_WORK = 2000;
// Multiply-adds of the recurrences of one tail: a few seconds of one core.
constexpr double WORK_BUDGET = 3e9;
// The mass beyond the values a distribution keeps, at most.
constexpr double MASS_LEFT_BEYOND = 1e-15;
// The states a recurrence drops, over all its steps, hold a few thousand
// times its floor: fitted floors this far below a value's bound keep their
// sum to a small part of it.
constexpr long double FLOOR_DROPPED_TIMES = 1e6;
// Windows tilted to each edge of the body, at most.
constexpr int FLANK_WINDOWS = 6;
// lgammal's error, in units of its value's last place (glibc: a few).
constexpr long double LGAMMA_ULPS = 64;

long double softplus(long double x) {
    return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
}

long double log_add(long double x, long double y) {
    if (x < y) std::swap(x, y);
    if (y == -std::numeric_limits<long double>::infinity()) return x;
    return x + std::log1p(std::exp(y - x));
}

struct Tilt {
    double log_rho = 0, log_t = 0;
};

// A class of species under the tilt: x = log(rho u(t)), the log odds of
// presence.
struct TiltedClass {
    int64_t abundance = 0, count = 0;
    long double log_odds = 0, big_a = 0;  // big_a = a log(1 + t)
    long double present = 0;              // pi
    // What class_phi divides by: (1 + t)^a - 1 up to a log(1 + t) = 40,
    // beyond 1 - (1 + t)^-a, with tiny = (1 + t)^-a; fixed by the tilt.
    long double scale = 1, tiny = 0;
};

// log u(t) = log((1 + t)^a - 1) from A = a log(1 + t).
long double log_u(long double big_a) {
    return big_a + std::log(-std::expm1(-big_a));
}

std::vector<TiltedClass> tilted_classes(const std::vector<AbundanceClass>& classes, const Tilt& tilt) {
    const long double log1p_t = std::log1p(std::exp(static_cast<long double>(tilt.log_t)));
    std::vector<TiltedClass> tilted;
    for (const AbundanceClass& c : classes) {
        TiltedClass k;
        k.abundance = c.abundance;
        k.count = c.count;
        k.big_a = static_cast<long double>(c.abundance) * log1p_t;
        k.log_odds = static_cast<long double>(tilt.log_rho) + log_u(k.big_a);
        k.present = 1 / (1 + std::exp(-k.log_odds));
        if (k.big_a <= 40) {
            k.scale = std::expm1(k.big_a);
        } else {
            k.tiny = std::exp(-k.big_a);
            k.scale = -std::expm1(-k.big_a);
        }
        tilted.push_back(k);
    }
    return tilted;
}

struct Moments {
    double er = 0, em = 0, vr = 0, crm = 0, vm = 0;
};

// Means, variances and covariance of R and M under the tilt.
Moments moments(const std::vector<AbundanceClass>& classes, const Tilt& tilt) {
    const double t = std::exp(tilt.log_t), p = 1 / (1 + 1 / t), keep = 1 / (1 + t);
    const double log1p_t = std::log1p(t);
    Moments m;
    for (const AbundanceClass& c : classes) {
        const auto a = static_cast<double>(c.abundance), count = static_cast<double>(c.count);
        const double big_a = a * log1p_t, q = std::exp(-big_a), one_minus_q = -std::expm1(-big_a);
        const double x = tilt.log_rho + big_a + std::log(one_minus_q);
        const double pi = 1 / (1 + std::exp(-x)), absent = 1 / (1 + std::exp(x));
        const double h = a * p / one_minus_q;  // E[M_s | present]
        const double v = std::max(0.0, (a * p * keep - a * a * p * p * q / one_minus_q) / one_minus_q);
        m.er += count * pi;
        m.em += count * pi * h;
        m.vr += count * pi * absent;
        m.crm += count * pi * absent * h;
        m.vm += count * (pi * absent * h * h + pi * v);
    }
    return m;
}

// Newton's method on (log rho, log t) for means r and n. Any tilt gives a
// valid answer with a valid bound; a good one keeps the bound small.
bool solve_tilt(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, double r, Tilt& tilt,
                const Tilt* start = nullptr, double* work = nullptr) {
    tilt = start != nullptr ? *start : Tilt{0, std::log(static_cast<double>(n) / static_cast<double>(total - n))};
    for (int iteration = 0; iteration < 300; ++iteration) {
        if (work != nullptr) *work += CLASS_LOOK_WORK * static_cast<double>(classes.size());
        const Moments m = moments(classes, tilt);
        const double gap_r = r - m.er, gap_m = static_cast<double>(n) - m.em;
        if (std::abs(gap_r) <= 0.01 * std::sqrt(m.vr) + 1e-9 && std::abs(gap_m) <= 0.01 * std::sqrt(m.vm) + 1e-9)
            return std::isfinite(tilt.log_rho) && std::isfinite(tilt.log_t);
        const double det = m.vr * m.vm - m.crm * m.crm;
        if (!(det > 0)) return false;
        double step_rho = (m.vm * gap_r - m.crm * gap_m) / det, step_t = (m.vr * gap_m - m.crm * gap_r) / det;
        const double scale = std::max({1.0, std::abs(step_rho) / 2, std::abs(step_t) / 0.5});
        tilt.log_rho += step_rho / scale;
        tilt.log_t += step_t / scale;
        if (!std::isfinite(tilt.log_rho) || !std::isfinite(tilt.log_t)) return false;
    }
    return false;
}

// log E[e^(lambda M)] under the tilt.
double log_moment(const std::vector<TiltedClass>& tilted, const Tilt& tilt, double lambda) {
    const long double log1p_t = std::log1p(std::exp(static_cast<long double>(tilt.log_t)));
    const long double log1p_shifted = std::log1p(std::exp(static_cast<long double>(tilt.log_t + lambda)));
    long double sum = 0;
    for (const TiltedClass& k : tilted) {
        const auto a = static_cast<long double>(k.abundance);
        // log phi(e^lambda) = log u(t e^lambda) - log u(t)
        const long double log_phi = log_u(a * log1p_shifted) - log_u(a * log1p_t);
        const long double log_present = -softplus(-k.log_odds), log_absent = -softplus(k.log_odds);
        sum += static_cast<long double>(k.count) * log_add(log_absent, log_present + log_phi);
    }
    return static_cast<double>(sum);
}

// log of a bound on the aliased terms: P(M >= n + L) + P(M <= n - L).
double log_aliasing(const std::vector<TiltedClass>& tilted, const Tilt& tilt, double variance, int64_t total, int64_t n,
                    int64_t points) {
    if (points > n && points > total - n) return -std::numeric_limits<double>::infinity();
    const auto l = static_cast<double>(points), drawn = static_cast<double>(n);
    double upper = std::numeric_limits<double>::infinity(), lower = upper;
    for (double factor : {0.5, 1.0, 2.0}) {
        const double lambda = factor * l / variance;
        upper = std::min(upper, log_moment(tilted, tilt, lambda) - lambda * (drawn + l));
        lower = std::min(lower, log_moment(tilted, tilt, -lambda) + lambda * (drawn - l));
    }
    // A margin for the rounding of the large terms that cancel.
    return static_cast<double>(log_add(static_cast<long double>(upper), static_cast<long double>(lower))) + 1;
}

// log of a bound on sum_j |Q_j(theta)|: each factor's modulus is at most
// (1 - pi) + pi b(theta), b = min(1, (|1 + t e^(i theta)|^a + 1) / u(t)),
// which falls as |theta| grows on [0, pi].
double log_mass_bound(const std::vector<TiltedClass>& tilted, const Tilt& tilt, double theta) {
    const long double t = std::exp(static_cast<long double>(tilt.log_t));
    const long double half = std::sin(static_cast<long double>(theta) / 2);
    const long double log_ratio = std::log1p(-4 * t * half * half / ((1 + t) * (1 + t))) / 2;  // log |1+x| / (1+t)
    long double sum = 0;
    for (const TiltedClass& k : tilted) {
        const auto a = static_cast<long double>(k.abundance);
        const long double log_b = log_add(a * log_ratio + k.big_a, 0.0L) - log_u(k.big_a);
        if (log_b >= 0) continue;
        // log((1 - pi) + pi b) from the log odds: where pi is nearly 1 and b
        // nearly 0, 1 - pi (1 - b) would round to 0.
        const long double log_present = -softplus(-k.log_odds), log_absent = -softplus(k.log_odds);
        sum += static_cast<long double>(k.count) * std::min(0.0L, log_add(log_absent, log_present + log_b));
    }
    return static_cast<double>(sum) + 1e-6;
}

// What class_phi needs of theta and t, the same for every class: computed
// once a point.
struct PointAngles {
    long double t = 0, c = 0, s = 0, half = 0, arg = 0, theta_error = 0, root = 0, log_small = 0, log_large = 0;
};

PointAngles point_angles(long double t, long double theta) {
    PointAngles p;
    p.t = t;
    p.c = std::cos(theta);
    p.s = std::sin(theta);
    p.half = std::sin(theta / 2);
    p.arg = std::atan2(t * p.s, 1 + t * p.c);
    p.theta_error = 4 * LONG_UNIT * std::abs(theta);
    p.root = std::sqrt(std::max(1 + 2 * t * p.c + t * t, LONG_UNIT));
    p.log_small = std::log1p(2 * t * p.c + t * t);
    p.log_large = std::log1p(-4 * t * p.half * p.half / ((1 + t) * (1 + t)));
    return p;
}

// phi(theta) for a class, and a bound on its absolute error. theta itself
// carries the rounding of 2 pi k / L in long double, a few units of its
// value: phi's slope in theta, |phi'| = a t |1 + t e^(i theta)|^(a - 1) over
// the scale, turns that into an error that grows with the abundance (a
// species of 1e8 individuals would lose 1e-8 to a theta rounded to a double).
LongComplex class_phi(const TiltedClass& k, const PointAngles& p, long double& error) {
    const auto a = static_cast<long double>(k.abundance);
    const long double t = p.t;
    const long double slope = a * t / p.root;  // |phi'| / |phi| scaled
    if (k.big_a <= 40) {
        const long double wr = a * p.log_small / 2, wi = a * p.arg;
        const long double e = std::exp(wr), em = std::expm1(wr), h = std::sin(wi / 2);
        const LongComplex u(em * std::cos(wi) - 2 * h * h, e * std::sin(wi));
        const long double scale = k.scale;
        const long double magnitude =
            std::abs(em) + 2 * h * h + e * std::abs(std::sin(wi)) + e * (std::abs(wr) + std::abs(wi));
        error = 16 * LONG_UNIT * (magnitude / scale + 1) + 2 * e * slope * p.theta_error / scale;
        return u / scale;
    }
    const long double lr = a * p.log_large / 2, li = a * p.arg;
    const long double e = std::exp(lr), tiny = k.tiny, scale = k.scale;
    const LongComplex phi = (LongComplex(e * std::cos(li), e * std::sin(li)) - tiny) / scale;
    error = 16 * LONG_UNIT * ((e * (1 + std::abs(lr) + std::abs(li)) + tiny) / scale + 1) +
            2 * e * slope * p.theta_error / scale;
    return phi;
}

// log of a bound on sum_j |Q_j(theta)| at one point, from each factor's
// modulus (1 - pi) + pi |phi(theta)|, |phi| taken with its error.
double log_mass_at(const std::vector<TiltedClass>& tilted, long double t, double theta) {
    long double sum = 0;
    const PointAngles angles = point_angles(t, static_cast<long double>(theta));
    for (const TiltedClass& k : tilted) {
        long double error = 0;
        const long double modulus = std::abs(class_phi(k, angles, error)) + error;
        if (!(modulus < 1)) continue;
        const long double log_present = -softplus(-k.log_odds), log_absent = -softplus(k.log_odds);
        sum += static_cast<long double>(k.count) * std::min(0.0L, log_add(log_absent, log_present + std::log(modulus)));
    }
    return static_cast<double>(sum) + 1e-6;
}

// One class added to the recurrence: the binomial weights kept (from
// `first`), and how many states were dropped at each end afterwards.
struct ClassStep {
    size_t index = 0;
    int64_t first = 0;
    std::vector<double> weight;
    size_t front = 0, back = 0;
};

// The binomial weights of a class, C(c, i) pi^i (1 - pi)^(c - i), where
// they are at least the floor of dropped states of the largest; `lost`
// bounds the rest.
void class_weights(const TiltedClass& k, const Floors& floors, ClassStep& step, double& lost) {
    const int64_t c = k.count;
    const long double x = k.log_odds;
    auto next_up = [&](int64_t i) {
        return std::log(static_cast<long double>(c - i) / static_cast<long double>(i + 1)) + x;
    };
    const int64_t mode = std::clamp<int64_t>(static_cast<int64_t>(static_cast<long double>(c + 1) * k.present), 0, c);
    std::vector<long double> up{0}, down;
    int64_t high = mode, low = mode;
    long double level = 0;
    while (high < c && (level += next_up(high)) > floors.log_dropped - 3) {
        up.push_back(level);
        ++high;
    }
    const long double beyond_high = high < c ? level : -std::numeric_limits<long double>::infinity();
    level = 0;
    while (low > 0 && (level -= next_up(low - 1)) > floors.log_dropped - 3) {
        down.push_back(level);
        --low;
    }
    const long double beyond_low = low > 0 ? level : -std::numeric_limits<long double>::infinity();
    std::vector<long double> logs(down.rbegin(), down.rend());
    logs.insert(logs.end(), up.begin(), up.end());
    long double log_sum = -std::numeric_limits<long double>::infinity();
    for (long double l : logs) log_sum = log_add(log_sum, l);
    step.first = low;
    step.weight.clear();
    for (long double l : logs) step.weight.push_back(static_cast<double>(std::exp(l - log_sum)));
    // Beyond each end the weights fall (the binomial is unimodal): at most
    // the first one left out, c times.
    const auto many = static_cast<long double>(c + 1);
    lost += static_cast<double>(many * (std::exp(beyond_high - log_sum) + std::exp(beyond_low - log_sum)));
}

template <typename T>
void trim(std::vector<T>& values, size_t front, size_t back) {
    values.erase(values.end() - static_cast<std::ptrdiff_t>(back), values.end());
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(front));
}

struct Recurrence {
    std::vector<ClassStep> steps;
    std::vector<double> positive;  // at theta = 0, for j from `lowest`
    int64_t lowest = 0;
    double dropped = 0, rounding = 0, work = 0;
    double renormalised = 0;  // weights kept, scaled up by at most this in all
};

// The recurrence at theta = 0, which fixes the states kept for every theta.
bool positive_recurrence(const std::vector<TiltedClass>& tilted, const Floors& floors, const std::atomic<bool>* cancel,
                         Recurrence& rec) {
    std::vector<size_t> order(tilted.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The most certain first, present or absent: the states stay few.
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return tilted[x].present * (1 - tilted[x].present) < tilted[y].present * (1 - tilted[y].present);
    });
    std::vector<double> current{1.0}, next;
    for (size_t index : order) {
        if (cancelled(cancel)) return false;
        ClassStep step;
        step.index = index;
        double lost = 0;
        class_weights(tilted[index], floors, step, lost);
        rec.dropped += lost * (1 + 1e-6);
        rec.renormalised += lost * (1 + 1e-6);
        next.assign(current.size() + step.weight.size() - 1, 0.0);
        for (size_t i = 0; i < step.weight.size(); ++i)
            for (size_t j = 0; j < current.size(); ++j) next[i + j] += step.weight[i] * current[j];
        rec.work += static_cast<double>(current.size() * step.weight.size());
        // A sum of B products: at most (B + 1) u of the sum of their moduli.
        rec.rounding += static_cast<double>(step.weight.size() + 1) * UNIT + UNIT + lost;
        rec.lowest += step.first;
        while (step.front < next.size() && next[step.front] < floors.dropped) rec.dropped += next[step.front++];
        while (step.back + step.front < next.size() && next[next.size() - 1 - step.back] < floors.dropped)
            rec.dropped += next[next.size() - 1 - step.back++];
        if (step.front + step.back == next.size()) return false;
        rec.lowest += static_cast<int64_t>(step.front);
        trim(next, step.front, step.back);
        std::swap(current, next);
        rec.steps.push_back(std::move(step));
    }
    rec.positive = std::move(current);
    return true;
}

// The states of the complex recurrence, with B - 1 zeros before and after
// (and a block's more), so that each output sums a fixed run of them.
struct PaddedStates {
    std::vector<double> re, im;
};

// out[m] = sum_i coef[i] state[m - i], m in [front, width - back) of the
// full product (width = states + B - 1): only the states the step keeps.
// Each output adds its terms in the order of i from 0 and starts from 0, as
// a loop over i, then over the states, would (a zero state adds a zero,
// which changes no sum that starts from +0): the same bits, with each output
// loaded and stored once for four terms, and the trimmed states never
// computed.
void convolve_kept(const std::vector<double>& coef_re, const std::vector<double>& coef_im,
                   const std::vector<double>& re, const std::vector<double>& im, size_t front, size_t back,
                   PaddedStates& padded, std::vector<double>& out_re, std::vector<double>& out_im) {
    const size_t terms = coef_re.size(), count = re.size(), width = count + terms - 1;
    const size_t lead = terms + 3;  // zeros before the states; as many after
    padded.re.assign(count + 2 * lead, 0.0);
    padded.im.assign(padded.re.size(), 0.0);
    std::copy(re.begin(), re.end(), padded.re.begin() + static_cast<std::ptrdiff_t>(lead));
    std::copy(im.begin(), im.end(), padded.im.begin() + static_cast<std::ptrdiff_t>(lead));
    const size_t kept = width - back - front;
    out_re.assign(kept, 0.0);
    out_im.assign(kept, 0.0);
    double* const o_re = out_re.data();
    double* const o_im = out_im.data();
    for (size_t i = 0; i < terms; i += 4) {
        // Terms i .. i + 3 (those past the last are zero coefficients).
        double wr[4] = {}, wi[4] = {};
        for (size_t q = 0; q < 4 && i + q < terms; ++q) {
            wr[q] = coef_re[i + q];
            wi[q] = coef_im[i + q];
        }
        const size_t used = std::min<size_t>(4, terms - i);
        // State m - i - q of output m sits at padded index m - i - q + lead.
        const double* r0 = padded.re.data() + (front + lead - i);
        const double* m0 = padded.im.data() + (front + lead - i);
        if (used == 4) {
            for (size_t k = 0; k < kept; ++k) {
                double x = o_re[k], y = o_im[k];
                x += wr[0] * r0[k] - wi[0] * m0[k];
                y += wr[0] * m0[k] + wi[0] * r0[k];
                x += wr[1] * r0[k - 1] - wi[1] * m0[k - 1];
                y += wr[1] * m0[k - 1] + wi[1] * r0[k - 1];
                x += wr[2] * r0[k - 2] - wi[2] * m0[k - 2];
                y += wr[2] * m0[k - 2] + wi[2] * r0[k - 2];
                x += wr[3] * r0[k - 3] - wi[3] * m0[k - 3];
                y += wr[3] * m0[k - 3] + wi[3] * r0[k - 3];
                o_re[k] = x;
                o_im[k] = y;
            }
        } else {
            for (size_t q = 0; q < used; ++q) {
                const double* rq = r0 - q;
                const double* mq = m0 - q;
                for (size_t k = 0; k < kept; ++k) {
                    o_re[k] += wr[q] * rq[k] - wi[q] * mq[k];
                    o_im[k] += wr[q] * mq[k] + wi[q] * rq[k];
                }
            }
        }
    }
}

// The recurrence at theta over the states of the positive one; adds the
// bound on the error of its coefficients to `rounding`.
bool complex_recurrence(const std::vector<TiltedClass>& tilted, const Recurrence& rec, long double t, long double theta,
                        const std::atomic<bool>* cancel, std::vector<double>& re, std::vector<double>& im,
                        double& rounding) {
    std::vector<double> next_re, next_im, coef_re, coef_im;
    PaddedStates padded;
    re.assign(1, 1.0);
    im.assign(1, 0.0);
    rounding = rec.renormalised;
    const PointAngles angles = point_angles(t, theta);
    for (const ClassStep& step : rec.steps) {
        if (cancelled(cancel)) return false;
        long double phi_error = 0;
        const LongComplex phi = class_phi(tilted[step.index], angles, phi_error);
        LongComplex power = std::pow(phi, static_cast<long double>(step.first));
        const long double magnitude = std::abs(phi);
        long double power_error = static_cast<long double>(step.first) * (phi_error + 16 * LONG_UNIT);
        coef_re.resize(step.weight.size());
        coef_im.resize(step.weight.size());
        for (size_t i = 0; i < step.weight.size(); ++i) {
            coef_re[i] = static_cast<double>(step.weight[i] * power.real());
            coef_im[i] = static_cast<double>(step.weight[i] * power.imag());
            power *= phi;
            power_error = power_error * std::max(magnitude, 1.0L) + phi_error + 16 * LONG_UNIT;
        }
        convolve_kept(coef_re, coef_im, re, im, step.front, step.back, padded, next_re, next_im);
        // Each complex product: at most 4u of the product of the moduli; the
        // sum of B of them sqrt(2) u more a term; the coefficient's own
        // rounding to doubles sqrt(2) u, and its power's error.
        rounding +=
            static_cast<double>(2 * step.weight.size() + 4) * UNIT + 2 * UNIT + static_cast<double>(power_error);
        std::swap(re, next_re);
        std::swap(im, next_im);
    }
    return true;
}

// log k! - k log k + k - log(2 pi k) / 2 by Stirling's series, whose
// remainder after the terms taken is below 1 / (1260 k^5): for k >= 1000.
long double stirling_rest(long double k) {
    return 1 / (12 * k) - 1 / (360 * k * k * k);
}

// log C(total, n) without the cancellation of log total! against the other
// two, which would cost about 1e-19 of log total! (1e-10 of the answer at
// 10^7 individuals): the large parts are joined before they are rounded.
// `error` gets a bound on its absolute error.
long double log_choose_exactly(int64_t total, int64_t n, long double& error) {
    const int64_t small = std::min(n, total - n), large = total - small;
    const auto s = static_cast<long double>(small), l = static_cast<long double>(large);
    const auto all = static_cast<long double>(total);
    if (small < 1000) {  // log(total! / large!) - log small!, a term at a time
        long double sum = 0;
        for (int64_t i = 1; i <= small; ++i) sum += std::log(static_cast<long double>(large + i));
        const long double small_log = std::lgamma(s + 1);
        error = 8 * LONG_UNIT * (sum + static_cast<long double>(small + 1) * std::abs(sum / std::max(s, 1.0L))) +
                LGAMMA_ULPS * LONG_UNIT * std::abs(small_log) + 1e-30L;
        return sum - small_log;
    }
    const long double main_part = s * std::log(all / s) + l * std::log1p(s / l);
    const long double rest = std::log(all / (2 * std::numbers::pi_v<long double> * s * l)) / 2 + stirling_rest(all) -
                             stirling_rest(s) - stirling_rest(l);
    error = 16 * LONG_UNIT * (std::abs(main_part) + std::abs(rest) + 16) + 3 / (1260 * s * s * s * s * s);
    return main_part + rest;
}

// The coefficients S_j of one tilt, with what bounds their errors.
struct Window {
    Tilt tilt;
    int64_t lowest = 0;
    std::vector<long double> sums;  // S_j, j from `lowest`
    std::vector<double> positive;   // P_j(0)
    long double nodes = 1;          // (2 kept + 1) / L
    double gamma = 0, dropped = 0;  // rounding relative to P_j(0); mass dropped
    long double neglected = 0;      // aliasing and the points left out, at most
    long double log_k = 0;          // log K: P(R = j) = K rho^-j S_j
    long double log_k_error = 0;    // its absolute error, but for j log rho
    double work = 0;                // multiply-adds spent, counted against a budget
};

// The error of sum_j w_j S_j, 0 <= w_j <= 1, given sum_j w_j P_j(0).
long double window_error(const Window& w, long double positive) {
    return w.nodes * (static_cast<long double>(w.gamma) * positive * (1 + w.gamma) + w.dropped * (1 + w.gamma)) +
           w.neglected + static_cast<long double>(w.sums.size() + 8) * LONG_UNIT * positive;
}

bool contour_window(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, const Tilt& tilt,
                    const std::atomic<bool>* cancel, Window& w, const Floors& floors = {}) {
    w.tilt = tilt;
    const std::vector<TiltedClass> tilted = tilted_classes(classes, tilt);
    const Moments m = moments(classes, tilt);
    if (!(m.vm > 0)) return false;
    // Each look at every class's factor (a few long double exps, logs and
    // sines) costs about this many multiply-adds of the recurrence.
    const double per_look = CLASS_LOOK_WORK * static_cast<double>(tilted.size());

    // The points of the contour: enough for the aliasing to be negligible.
    int64_t points = std::max<int64_t>(15, static_cast<int64_t>(12 * std::sqrt(m.vm)) | 1);
    double alias = log_aliasing(tilted, tilt, m.vm, total, n, points);
    w.work += 6 * per_look;
    while (alias > floors.log_neglected) {
        points = (points * 3 / 2) | 1;
        alias = log_aliasing(tilted, tilt, m.vm, total, n, points);
        w.work += 6 * per_look;
    }
    const int64_t half = (points - 1) / 2;
    // In long double: the factors of abundant species magnify its rounding.
    auto theta_of = [&](int64_t k) {
        return 2 * std::numbers::pi_v<long double> * static_cast<long double>(k) / static_cast<long double>(points);
    };
    auto log_left_out = [&](int64_t kept) {  // the points beyond `kept` on each side
        if (kept >= half) return -std::numeric_limits<double>::infinity();
        w.work += per_look;
        return std::log(static_cast<double>(2 * (half - kept)) / static_cast<double>(points)) +
               log_mass_bound(tilted, tilt, static_cast<double>(theta_of(kept + 1)));
    };
    int64_t low = 0, high = half;  // the fewest points whose rest is negligible by that bound
    while (low < high) {
        const int64_t middle = (low + high) / 2;
        if (log_left_out(middle) <= floors.log_neglected)
            high = middle;
        else
            low = middle + 1;
    }
    // Fewer still by each factor's own modulus at each point up to there:
    // where most species are rare, |phi| falls long before that bound does.
    const long double t = std::exp(static_cast<long double>(tilt.log_t));
    long double left_out = std::exp(static_cast<long double>(log_left_out(low)));
    int64_t kept = low;
    while (kept > 0) {
        w.work += per_look;
        const long double at =
            2 * std::exp(static_cast<long double>(log_mass_at(tilted, t, static_cast<double>(theta_of(kept))))) /
            static_cast<long double>(points);
        if (std::log(left_out + at) > floors.log_neglected) break;
        left_out += at;
        --kept;
    }
    w.neglected = std::exp(static_cast<long double>(alias)) + left_out;

    Recurrence rec;
    const bool positive = positive_recurrence(tilted, floors, cancel, rec);
    w.work += rec.work;
    if (!positive) return false;
    if (rec.work * (1 + 4 * static_cast<double>(kept)) > WORK_BUDGET) return false;
    w.work += 4 * rec.work * static_cast<double>(kept) + static_cast<double>(kept) * per_look;
    w.lowest = rec.lowest;
    w.dropped = rec.dropped;

    // S_j = (1/L) (P_j(0) + 2 sum_k Re(e^(-i n theta_k) Q_j(theta_k))).
    w.sums.assign(rec.positive.begin(), rec.positive.end());
    double rounding = rec.rounding;
    std::vector<double> re, im;
    const int64_t n_mod = n % points;
    for (int64_t k = 1; k <= kept; ++k) {
        double node_rounding = 0;
        if (!complex_recurrence(tilted, rec, t, theta_of(k), cancel, re, im, node_rounding)) return false;
        rounding = std::max(rounding, node_rounding);
        const int64_t turn = (n_mod * k) % points;
        const long double angle =
            -2 * std::numbers::pi_v<long double> * static_cast<long double>(turn) / static_cast<long double>(points);
        const long double c = std::cos(angle), s = std::sin(angle);
        for (size_t j = 0; j < w.sums.size(); ++j) w.sums[j] += 2 * (c * re[j] - s * im[j]);
    }
    w.nodes = static_cast<long double>(2 * kept + 1) / static_cast<long double>(points);
    for (long double& s : w.sums) s /= static_cast<long double>(points);
    w.positive = std::move(rec.positive);
    w.gamma = (rounding + 16 * UNIT) * (1 + 1e-6);

    // The normalising constant in long double.
    long double magnitude = 0;
    w.log_k = 0;
    for (const TiltedClass& k : tilted) {
        const long double term = static_cast<long double>(k.count) * softplus(k.log_odds);
        w.log_k += term;
        magnitude += std::abs(term);
    }
    long double choose_error = 0;
    w.log_k -=
        log_choose_exactly(total, n, choose_error) + static_cast<long double>(n) * static_cast<long double>(tilt.log_t);
    magnitude += static_cast<long double>(n) * std::abs(static_cast<long double>(tilt.log_t));
    w.log_k_error = 16 * LONG_UNIT * (magnitude + 16) + choose_error;
    return true;
}

}  // namespace

bool contour_tails(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, int64_t r,
                   const std::atomic<bool>* cancel, ContourTails& tails) {
    if (n <= 0 || n >= total) return false;
    const int64_t lowest_r = lowest_richness(classes, n), highest_r = std::min(n, species_present(classes));
    if (r < lowest_r || r > highest_r || lowest_r == highest_r) return false;
    Tilt tilt;
    const double centre =
        std::clamp(static_cast<double>(r), static_cast<double>(lowest_r) + 0.5, static_cast<double>(highest_r) - 0.5);
    if (!solve_tilt(classes, total, n, centre, tilt)) return false;
    Window w;
    if (!contour_window(classes, total, n, tilt, cancel, w)) return false;
    const auto width = std::ssize(w.sums);
    if (r < w.lowest || r >= w.lowest + width) return false;

    // The side of r the tilt weights down: rho^(r - j) <= 1 there.
    const bool lower_side = tilt.log_rho <= 0;
    long double tail = 0, strict = 0, positive_tail = 0;
    for (int64_t j = w.lowest; j < w.lowest + width; ++j) {
        if (lower_side ? j > r : j < r) continue;
        const long double weight = std::exp(static_cast<long double>(r - j) * tilt.log_rho);
        const auto i = static_cast<size_t>(j - w.lowest);
        tail += weight * w.sums[i];
        positive_tail += weight * w.positive[i];
        if (j != r) strict += weight * w.sums[i];
    }
    const long double error = window_error(w, positive_tail);
    if (!(tail > 2 * error)) return false;
    const long double log_rho_r = static_cast<long double>(r) * static_cast<long double>(tilt.log_rho);
    const long double log_k = w.log_k - log_rho_r;
    const long double log_error = w.log_k_error + 16 * LONG_UNIT * std::abs(log_rho_r);

    const long double side_log = log_k + std::log(tail);
    const long double side_bound = std::expm1(std::log1p(error / (tail - error)) + log_error);
    // The other side: 1 - P(strictly beyond r on this side).
    const long double strict_p = strict > 0 ? std::exp(log_k + std::log(strict)) : 0;
    const long double strict_error = std::exp(log_k + std::log(error) + log_error) + strict_p * std::expm1(log_error);
    const long double other = 1 - strict_p;
    if (!(other - strict_error > 0.5L * other) || !std::isfinite(static_cast<double>(side_log))) return false;
    const long double other_bound = strict_error / (other - strict_error);
    const double side_value = static_cast<double>(std::min(side_log, 0.0L));
    const double other_value = static_cast<double>(std::log1p(-strict_p));
    tails.log_at_most = lower_side ? side_value : other_value;
    tails.log_at_least = lower_side ? other_value : side_value;
    // The logs are rounded to doubles: u |log P| more of P.
    const double rounded = 2 * UNIT * (1 + std::abs(side_value) + std::abs(other_value));
    tails.relative_error = static_cast<double>(std::max(side_bound, other_bound)) * (1 + 1e-6) + rounded;
    return std::isfinite(tails.relative_error);
}

namespace {

// The mass of P(R < edge) (lower) or P(R > edge) (upper) at most, from a
// window whose tilt weights that side down; infinity from any other.
double log_mass_beyond(const Window& w, int64_t edge, bool lower) {
    if (lower ? w.tilt.log_rho > 0 : w.tilt.log_rho < 0) return INFINITY;
    long double sum = 0, positive = 0;
    for (size_t i = 0; i < w.sums.size(); ++i) {
        const int64_t j = w.lowest + static_cast<int64_t>(i);
        if (lower ? j >= edge : j <= edge) continue;
        const long double weight = std::exp(static_cast<long double>(edge - j) * w.tilt.log_rho);
        sum += weight * std::abs(w.sums[i]);
        positive += weight * w.positive[i];
    }
    const long double log_k = w.log_k - static_cast<long double>(edge) * w.tilt.log_rho;
    return static_cast<double>(log_k + std::log(sum + window_error(w, positive))) + std::numbers::ln2;
}

// Merges a window's values into `value` and `bound` (by richness), each
// richness taking the smaller bound.
void merge_window(const Window& w, std::vector<double>& value, std::vector<double>& bound) {
    for (size_t i = 0; i < w.sums.size(); ++i) {
        const int64_t r = w.lowest + static_cast<int64_t>(i);
        if (r < 0 || r >= std::ssize(value)) continue;
        const long double error = window_error(w, w.positive[i]);
        if (!(w.sums[i] > 2 * error)) continue;
        const long double log_k = w.log_k - static_cast<long double>(r) * w.tilt.log_rho;
        const long double log_error =
            w.log_k_error + 16 * LONG_UNIT * std::abs(static_cast<long double>(r) * w.tilt.log_rho);
        const double b =
            static_cast<double>(std::expm1(std::log1p(error / (w.sums[i] - error)) + log_error)) * (1 + 1e-6) +
            2 * UNIT;
        if (!(b < bound[static_cast<size_t>(r)])) continue;
        bound[static_cast<size_t>(r)] = b;
        value[static_cast<size_t>(r)] = static_cast<double>(std::exp(log_k + std::log(w.sums[i])));
    }
}

// The floors for the next window of a walk across a tail, from the last:
// far below the least coefficient it resolved (each value's bound is
// relative to its own coefficient, and the next window's lie near), never
// above what its values' bound of `accepted` allows, never below the
// defaults. The default floors where it resolved none.
Floors floors_for(const Window& w, double accepted) {
    long double least = INFINITY;
    for (size_t i = 0; i < w.sums.size(); ++i) {
        const long double error = window_error(w, w.positive[i]);
        if (w.sums[i] > 2 * error && error <= accepted * (w.sums[i] - error) / 2) least = std::min(least, w.sums[i]);
    }
    Floors floors;
    if (!std::isfinite(static_cast<double>(least))) return floors;
    // What the recurrence drops adds up over its steps and states, what it
    // neglects is one number: each far below `accepted` of the least value.
    floors.dropped = std::max(DROPPED, static_cast<double>(least * accepted / FLOOR_DROPPED_TIMES));
    floors.log_dropped = std::log(static_cast<long double>(floors.dropped));
    floors.log_neglected = std::max(LOG_NEGLECTED, static_cast<double>(std::log(least * 1e-3L * accepted)));
    return floors;
}

// The log of P(R = r) from a window and a bound on its relative error, the
// log's rounding to a double included; false where the window does not
// resolve r.
bool window_log_value(const Window& w, int64_t r, double& log_value, double& bound) {
    const int64_t i = r - w.lowest;
    if (i < 0 || i >= std::ssize(w.sums)) return false;
    const long double sum = w.sums[static_cast<size_t>(i)];
    const long double error = window_error(w, w.positive[static_cast<size_t>(i)]);
    if (!(sum > 2 * error)) return false;
    const long double log_rho_r = static_cast<long double>(r) * w.tilt.log_rho;
    const long double log_error = w.log_k_error + 16 * LONG_UNIT * std::abs(log_rho_r);
    log_value = static_cast<double>(w.log_k - log_rho_r + std::log(sum));
    bound = static_cast<double>(std::expm1(std::log1p(error / (sum - error)) + log_error)) * (1 + 1e-6) +
            2 * UNIT * (1 + std::abs(log_value));
    return std::isfinite(log_value) && std::isfinite(bound);
}

}  // namespace

double contour_log_values(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, int64_t first,
                          int64_t last, bool lower, double accepted_error, double work_budget,
                          const std::atomic<bool>* cancel, std::vector<double>& logs, std::vector<double>& bounds,
                          double& log_unresolved_mass, bool fitted_floors) {
    double work = 0;
    log_unresolved_mass = INFINITY;
    if (n <= 0 || n >= total) return work;
    const int64_t lowest_r = lowest_richness(classes, n), highest_r = std::min(n, species_present(classes));
    first = std::max(first, lowest_r);
    last = std::min({last, highest_r, std::ssize(logs) - 1});
    if (lowest_r >= highest_r || first > last) return work;
    std::vector<char> given_up(static_cast<size_t>(last - first + 1), 0);
    auto open = [&](int64_t r) {
        const auto i = static_cast<size_t>(r);
        return !(bounds[i] <= accepted_error) && given_up[static_cast<size_t>(r - first)] == 0;
    };
    // From the body outwards: the value next to the body first, each window
    // tilted past it by most of the reach the last one had towards the body,
    // and solved from the last tilt, which lies near.
    int64_t reach = 0;
    bool retried = false, have_tilt = false;
    Tilt last_tilt;
    Floors floors;
    std::vector<Window> windows;
    while (work < work_budget && !cancelled(cancel)) {
        int64_t target = -1;
        for (int64_t k = 0; k <= last - first && target < 0; ++k)
            if (const int64_t r = lower ? last - k : first + k; open(r)) target = r;
        if (target < 0) break;
        const int64_t centre = retried ? target : std::clamp(lower ? target - reach : target + reach, first, last);
        Tilt tilt;
        Window w;
        const double at = std::clamp(static_cast<double>(centre), static_cast<double>(lowest_r) + 0.5,
                                     static_cast<double>(highest_r) - 0.5);
        double solving = 0;
        const bool solved = solve_tilt(classes, total, n, at, tilt, have_tilt ? &last_tilt : nullptr, &solving) &&
                            contour_window(classes, total, n, tilt, cancel, w, floors);
        work += solving + w.work;
        int64_t towards_body = 0;  // how far past the centre this window resolved values
        if (solved) {
            last_tilt = tilt;
            have_tilt = true;
            windows.push_back(w);
            for (int64_t r = first; r <= last; ++r) {
                double value = 0, bound = 0;
                if (!window_log_value(w, r, value, bound)) continue;
                if (bound <= accepted_error) towards_body = std::max(towards_body, lower ? r - centre : centre - r);
                if (!(bound < bounds[static_cast<size_t>(r)])) continue;
                bounds[static_cast<size_t>(r)] = bound;
                logs[static_cast<size_t>(r)] = value;
            }
        }
        floors = fitted_floors && solved ? floors_for(w, accepted_error) : Floors{};
        if (!open(target)) {
            reach = towards_body * 4 / 5;
            retried = false;
        } else if (!retried && centre != target) {
            retried = true;
        } else {
            given_up[static_cast<size_t>(target - first)] = 1;
            retried = false;
        }
    }
    // What the values left without a bound hold in all, at most: the mass
    // beyond the last of them seen from the body, by the windows tilted
    // to that side.
    int64_t edge = -1;
    for (int64_t r = first; r <= last; ++r)
        if (!(bounds[static_cast<size_t>(r)] <= accepted_error) && (edge < 0 || lower)) edge = r;
    if (edge < 0) {
        log_unresolved_mass = -INFINITY;
        return work;
    }
    edge += lower ? 1 : -1;
    for (const Window& w : windows)
        log_unresolved_mass = std::min(log_unresolved_mass, log_mass_beyond(w, edge, lower));
    return work;
}

bool contour_distribution(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, size_t species,
                          double accepted_error, const std::atomic<bool>* cancel, std::vector<double>& probability,
                          double& relative_error, MassBeyond* beyond) {
    if (n <= 0 || n >= total) return false;
    const int64_t lowest_r = lowest_richness(classes, n), highest_r = std::min(n, species_present(classes));
    if (lowest_r >= highest_r) return false;
    std::vector<double> value(species + 1, 0.0), bound(species + 1, INFINITY);
    std::vector<Window> windows(1);
    // The binomial embedding as it is first: M has mean n, R about its own.
    const Tilt body{0, std::log(static_cast<double>(n) / static_cast<double>(total - n))};
    if (!contour_window(classes, total, n, body, cancel, windows[0])) return false;
    merge_window(windows[0], value, bound);
    auto keep = [&](size_t r) { return bound[r] <= accepted_error && value[r] >= 1e-290; };
    size_t peak = 0;
    for (size_t r = 0; r < value.size(); ++r)
        if (keep(r) && value[r] > value[peak]) peak = r;
    if (!keep(peak)) return false;
    size_t first = peak, last = peak;
    auto widen = [&] {
        while (first > 0 && keep(first - 1)) --first;
        while (last + 1 < value.size() && keep(last + 1)) ++last;
    };
    widen();
    // Then windows tilted to each edge in turn, until what lies beyond the
    // values kept is negligible: mass and moments then hold to 1e-15.
    MassBeyond left;
    for (bool lower : {true, false}) {
        for (int tries = 0;; ++tries) {
            const int64_t edge = static_cast<int64_t>(lower ? first : last);
            if (lower ? edge <= lowest_r : edge >= highest_r) break;
            double log_mass = INFINITY;
            for (const Window& w : windows) log_mass = std::min(log_mass, log_mass_beyond(w, edge, lower));
            if (std::exp(log_mass) <= MASS_LEFT_BEYOND) {
                (lower ? left.log_lower : left.log_upper) = log_mass;
                break;
            }
            if (tries >= FLANK_WINDOWS) return false;
            Tilt tilt;
            if (!solve_tilt(classes, total, n, static_cast<double>(edge), tilt)) return false;
            windows.emplace_back();
            if (!contour_window(classes, total, n, tilt, cancel, windows.back())) return false;
            merge_window(windows.back(), value, bound);
            const size_t before = lower ? first : last;
            widen();
            if ((lower ? first : last) == before && tries > 0) return false;  // no headway
        }
    }
    probability.assign(species + 1, 0.0);
    relative_error = 0;
    if (beyond != nullptr) *beyond = left;
    for (size_t r = first; r <= last; ++r) {
        probability[r] = value[r];
        relative_error = std::max(relative_error, bound[r]);
    }
    return true;
}

}  // namespace nullrich::exact_detail
