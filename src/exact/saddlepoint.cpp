// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "saddlepoint.h"
// clang-format on

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

namespace nullrich::exact_detail {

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
                                             const std::atomic<bool>* cancel, std::vector<double>* log_probability) {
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

}  // namespace nullrich::exact_detail
