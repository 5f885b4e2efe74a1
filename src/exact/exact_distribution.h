// The exact null distribution of richness in a column.
//
// Random placement puts a uniformly random subset of n of the N individuals
// in a column of size n, so the counts of the species in it are multivariate
// hypergeometric and richness R is the number of species with a count above
// zero. These functions give P(R = r) for every r, to full double precision
// in the body and with relative accuracy in the tails down to about 1e-300
// (a column beyond the stages' budget, by the contour integral: down to
// where its values keep a bound of 1e-9, the mass beyond below 1e-15), and
// log P(R = r) for every r that has a placement, however small.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nullrich/methods.h"

namespace nullrich {

// probabilities[c][r] = P(R = r) in column c, r = 0 .. abundances.size().
// A column whose size is negative or larger than the total abundance, and
// every column when an abundance is negative, gets an empty vector: no
// placement exists. Probabilities below about 1e-305 may come out as 0; in a
// column by the contour integral, those beyond the values it keeps too (their
// logs are in `log_probabilities`).
// Returns false when *cancel became true (cancel may be null); the contents
// of `probabilities` are then unspecified. threads >= 1 worker threads at most.
// The method of each column goes to *methods when it is not null. Which
// method a column gets depends on the data only, never on the threads.
//
// With `log_probabilities`, (*log_probabilities)[c][r] = log P(R = r) (natural
// log) for the first `log_columns` columns (the rest get empty vectors):
// finite for every r that has a placement, -infinity for the others. Where
// P(R = r) >= TRUSTED_PROBABILITY it is the log of probabilities[c][r]; beyond,
// on either side, it comes from a computation in logs that never leaves the
// range of a double: the stages again, exactly, over the richness values of
// that tail alone, when that fits in a fixed budget of work; else the
// saddlepoint approximation, joined to the exact values where they meet.
// Beyond where the saddlepoint has a solution (near the largest richness a
// column can hold), the logs go on along their last slope, which for a
// log-concave distribution overstates them.
//
// With `bounds`, what each column's probabilities are certified to: see
// ExactBound. With `observed` too (one richness per column, and the logs
// asked for every column), a column whose tails at its observed richness
// would carry no bound gets them found apart, with their own bound
// (ExactBound::tails_at), where that bound comes out at most 1e-3.
//
// With `progress`, its total grows by the number of distinct valid sizes
// as the work begins, and its count of those done as each becomes final;
// by each attempt of the contour integral at a column beyond the stages;
// then, with the logs, by each far tail and tail at an observed value found
// after them, as each such step begins and ends.
struct ExactBound;
bool exact_richness_distributions(const std::vector<int64_t>& abundances, const std::vector<int64_t>& column_sizes,
                                  int32_t threads, const std::atomic<bool>* cancel,
                                  std::vector<std::vector<double>>& probabilities,
                                  std::vector<ExactMethod>* methods = nullptr,
                                  std::vector<std::vector<double>>* log_probabilities = nullptr,
                                  size_t log_columns = SIZE_MAX, std::vector<ExactBound>* bounds = nullptr,
                                  const std::vector<int32_t>* observed = nullptr, ExactProgress* progress = nullptr);

// Bounds on the relative error of a column's probabilities, and so of every
// tail summed from them: `body` for those of at least TRUSTED_PROBABILITY,
// `lower` and `upper` for the logs of each tail beyond. 0 where the answer is
// exact but for ordinary rounding; infinity where no bound is known (the
// saddlepoint).
//
// `tails_at` >= 0: P(R <= tails_at) and P(R >= tails_at) found apart from
// the column's probabilities, by a contour integral (exact_contour.h):
// their natural logs, and a bound on their relative error. summarize_exact
// takes them at that richness in place of the column's own tails.
//
// `log_beyond_lower` and `log_beyond_upper`: the logs of bounds on the mass
// below and above the values the probabilities keep, where they leave those
// at 0 (a column by the contour integral); -infinity where they leave none.
// A tail summed from the probabilities leaves that mass out, and its bound
// in summarize_exact counts it.
//
// `dropped`: a bound on the total mass of the terms the computation dropped
// as negligible (the stages'), which `body` counts against
// TRUSTED_PROBABILITY; a smaller tail counts it against itself.
struct ExactBound {
    double body = 0, lower = 0, upper = 0;
    double dropped = 0;
    double log_beyond_lower = -INFINITY, log_beyond_upper = -INFINITY;
    int64_t tails_at = -1;
    double log_at_most = NAN, log_at_least = NAN, tails_error = INFINITY;
    // With the logs: for each r, a bound on the relative error of
    // P(R = r) as its log gives it; infinity where none is known (the
    // saddlepoint's values). Empty without the logs.
    std::vector<double> values;
};

// The same bound on every value.
inline ExactBound uniform_bound(double bound) {
    ExactBound uniform;
    uniform.body = uniform.lower = uniform.upper = bound;
    return uniform;
}

// The values of the distributions' far tails (below TRUSTED_PROBABILITY)
// whose bound is above EXACT_ERROR_LIMIT, the saddlepoint's included, found
// again one window of the contour integral at a time (exact_contour.h),
// within a fixed budget of work shared among the columns: logs[c] and
// errors[c] (a column's log P(R = r) and ExactBound::values, as
// exact_richness_distributions gave them) take each value whose bound comes
// out smaller. For the distribution's rows, which the report does not read:
// it stays as computed. False when cancelled.
//
// far[c] gets, for each side of the column's mode, the log of a bound on the
// total probability of its values still without a bound (infinity when
// none is known, -infinity when every value there has one): a tail that
// holds them errs by at most that mass beside their estimates.
struct FarMass {
    double log_lower = INFINITY, log_upper = INFINITY;
};
bool certify_far_tails(const std::vector<int64_t>& abundances, const std::vector<int64_t>& column_sizes,
                       int32_t threads, const std::atomic<bool>* cancel,
                       const std::vector<std::vector<double>>& probabilities, std::vector<std::vector<double>>& logs,
                       std::vector<std::vector<double>>& errors, std::vector<FarMass>& far);

// The column's mode by its logs: the side a far value lies on.
size_t mode_of(const std::vector<double>& log_probability);

// Probabilities at least this large keep full relative accuracy in
// `probabilities`; smaller ones are taken from the logs.
constexpr double TRUSTED_PROBABILITY = 1e-290;

// The saddlepoint approximation alone, for one column of `column_size`
// individuals: what exact_richness_distributions gives a column beyond its
// budget. Empty when no placement exists. With `log_probability`, also its
// log P(R = r) as exact_richness_distributions gives them.
std::vector<double> saddlepoint_richness_distribution(const std::vector<int64_t>& abundances, int64_t column_size,
                                                      std::vector<double>* log_probability = nullptr);

// What exact_richness_distributions will need, estimated in a fraction of
// its time: the peak memory in bytes (within a factor of about 2, results
// included), the time in seconds on `threads` cores (within a factor of a
// few), and how many distinct column sizes lie beyond the budget of the
// stages.
ExactEstimate estimate_exact(const std::vector<int64_t>& abundances, const std::vector<int64_t>& column_sizes,
                             int32_t threads);

// Of the columns beyond the budget of the stages, how many the exact method
// would leave without a bound: those whose distribution the contour integral
// does not resolve (the saddlepoint's), and those observed beyond the values
// it keeps whose tails it finds with no bound of at most 1e-3. The contour
// integral is run on each, as exact_richness_distributions runs it (on those
// near saturation too whose missing side falls back to the saddlepoint), so
// the count is what the run would find. `observed` holds one richness per
// column. Nothing when cancelled, or when its modelled time on `threads`
// cores is more than `seconds_allowed`.
std::optional<int32_t> columns_left_to_saddlepoint(const std::vector<int64_t>& abundances,
                                                   const std::vector<int64_t>& column_sizes,
                                                   const std::vector<int32_t>& observed, int32_t threads,
                                                   double seconds_allowed, const std::atomic<bool>* cancel);

// Tails summed each from its own end (never 1 - the other), so that tiny
// tails keep relative accuracy.
struct ExactTails {
    std::vector<double> at_most, at_least;  // P(R <= r), P(R >= r)
};
ExactTails exact_tails(const std::vector<double>& probability);
// A tail whose complement (the other tail short of r, summed from its own
// end) is at most half an ulp below 1 is 1 as a double, however its own sum
// rounded: set so, for what is written.
void round_near_certain_tails(ExactTails& tails);
// The bound on the rounding of the tail at r (P(R <= r) when `lower`, else
// P(R >= r)) as exact_tails sums it: gamma of one rounding for each positive
// value after the first; 0 for a certain tail, which is 1 exactly.
double summed_tail_rounding(const std::vector<double>& probability, size_t r, bool lower);
// The same in natural logs, from log P(R = r).
ExactTails exact_log_tails(const std::vector<double>& log_probability);
// The same in natural logs, each tail kept as e^M s with M the largest log
// it holds (one of the inputs, so never rounded) and s summed in long
// double: a tail of N values then errs by about N units of a long double
// and one of its log, where log_add's running sum errs by a unit of the log
// at each of its N steps (at 10^-40000, 2e-11 a step). `rounding` gets, for
// each tail, a bound on its relative error from the sum alone (0 where the
// tail is certain), computed as it runs.
struct ScaledLogTails {
    ExactTails tails;
    std::vector<double> at_most_rounding, at_least_rounding;
};
ScaledLogTails scaled_log_tails(const std::vector<double>& log_probability);

// What a table shows for a probability p whose natural log is log_p (NaN
// when not known): p where it keeps full accuracy, else exp(log_p), and never
// 0 for a positive probability: one that underflows a double is shown as the
// smallest positive double (4.9406564584124654e-324).
double shown_probability(double p, double log_p);
// Its log10: log10(p) where p keeps full accuracy, so that the two agree,
// else from log_p.
double log10_probability(double p, double log_p);

// q025, median and q975 are the smallest r with P(R <= r) >= q.
// p_lower = P(R <= observed), p_upper = P(R >= observed),
// p_two_sided = min(1, 2 min(p_lower, p_upper)), ses = (observed - mean) / sd
// (NaN when sd == 0). Everything is NaN for an empty distribution. With
// `log_probability` (as exact_richness_distributions gives it), p-values
// that underflow are shown as shown_probability says, and the log10 p-values
// are finite for every observed richness that has a placement; without it
// they are log10 of the p-values.
// error_bound is the bound that applies to the tails at the observed value,
// the larger of the two.
ExactSummary summarize_exact(const std::vector<double>& probability, int32_t observed,
                             const std::vector<double>& log_probability = {}, const ExactBound& bound = {});

}  // namespace nullrich
