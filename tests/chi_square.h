// Goodness of fit of counts against probabilities, for the samplers' tests.
#pragma once

#include <cmath>
#include <vector>

// P(X > x) for a chi-square variable with `df` degrees of freedom: the
// regularized upper incomplete gamma Q(df/2, x/2), by its series below
// a + 1 and its continued fraction above (Numerical Recipes' split).
inline double chi_square_upper_tail(double x, double df) {
    const double a = df / 2, z = x / 2;
    if (z <= 0) return 1;
    const double log_prefactor = a * std::log(z) - z - std::lgamma(a);
    if (z < a + 1) {
        double term = 1 / a, sum = term;
        for (int n = 1; n < 1000 && term > sum * 1e-17; ++n) sum += term *= z / (a + n);
        return 1 - sum * std::exp(log_prefactor);
    }
    double b = z + 1 - a, c = 1e300, d = 1 / b, h = d;
    for (int i = 1; i < 1000; ++i) {
        const double an = -i * (i - a);
        b += 2;
        d = 1 / (an * d + b);
        c = b + an / c;
        h *= d * c;
        if (std::abs(d * c - 1) < 1e-16) break;
    }
    return std::exp(log_prefactor) * h;
}

// The fit of `observed` counts (out of `draws`) to `probability`: the
// chi-square statistic over bins with at least 5 expected, each smaller bin
// merged into the next. A count where the probability is 0 is a misfit of
// its own, returned in `impossible`.
struct ChiSquareFit {
    double statistic = 0;
    int degrees_of_freedom = 0;
    double impossible = 0;
    double p_value() const { return degrees_of_freedom < 1 ? 1 : chi_square_upper_tail(statistic, degrees_of_freedom); }
};

inline ChiSquareFit chi_square_fit(const std::vector<double>& observed, const std::vector<double>& probability,
                                   double draws) {
    ChiSquareFit fit;
    double pending_expected = 0, pending_observed = 0;
    int bins = 0;
    for (size_t r = 0; r < probability.size(); ++r) {
        if (probability[r] == 0) fit.impossible += observed[r];
        pending_expected += probability[r] * draws;
        pending_observed += observed[r];
        if (pending_expected < 5 && r + 1 < probability.size()) continue;
        if (pending_expected > 0) {
            const double gap = pending_observed - pending_expected;
            fit.statistic += gap * gap / pending_expected;
            ++bins;
        }
        pending_expected = pending_observed = 0;
    }
    fit.degrees_of_freedom = bins - 1;
    return fit;
}
