// The two tails at one richness, P(R <= r) and P(R >= r), by a contour
// integral over the binomial embedding, with a bound on their relative
// error computed as they are (see exact_contour.cpp). For the columns and
// the far tails that the stages cannot reach within their budget.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "exact_stages.h"

namespace nullrich::exact_detail {

struct ContourTails {
    double log_at_most = NAN, log_at_least = NAN;  // natural logs of P(R <= r) and P(R >= r)
    double relative_error = INFINITY;              // bounds the relative error of both
};

// The tails at r of a column of n out of `total` individuals, 0 < n < total,
// r a richness the column can hold. False when cancelled, when the work
// would pass a fixed budget, or when no bound comes out; `tails` is then
// unspecified.
bool contour_tails(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, int64_t r,
                   const std::atomic<bool>* cancel, ContourTails& tails);

// The logs of bounds on the mass below and above the values a distribution
// keeps (-infinity where no value lies there): what a tail summed from the
// kept values alone leaves out.
struct MassBeyond {
    double log_lower = -INFINITY, log_upper = -INFINITY;
};

// P(R = r), r = 0 .. species, of a column of n, 0 < n < total, by the same
// integral untilted: kept about the mode outwards while each value is at
// least 1e-290 and carries a bound of at most `accepted_error`, 0 beyond
// (the tails beyond are for the logs), until the mass beyond is below 1e-15.
// False when cancelled, beyond the budget, or when the mode itself is not
// resolved; `relative_error` gets the largest bound of the values kept, and
// *beyond (when not null) the bounds on the mass left beyond them.
bool contour_distribution(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, size_t species,
                          double accepted_error, const std::atomic<bool>* cancel, std::vector<double>& probability,
                          double& relative_error, MassBeyond* beyond = nullptr);

// log P(R = r) for the r in [first, last], a tail of a column of n, each
// with a bound on its relative error, by windows tilted across it from the
// body outwards (`lower`: the range lies below the mode) until every value
// carries a bound of at most `accepted_error`, no window makes headway, or
// the work passes `work_budget` multiply-adds. logs[r] and bounds[r] are
// replaced where the new bound is smaller. `log_unresolved_mass` gets the
// log of a bound on the total probability of the values of the range left
// with a bound above `accepted_error` (-infinity when none is, infinity when
// no window says). Returns the work spent. With `fitted_floors`, each
// window after the first drops and neglects what the values of the last
// allow (far below their bound, and bounded as ever), for fewer states and
// points: the same values with bounds a little larger, for less work.
double contour_log_values(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, int64_t first,
                          int64_t last, bool lower, double accepted_error, double work_budget,
                          const std::atomic<bool>* cancel, std::vector<double>& logs, std::vector<double>& bounds,
                          double& log_unresolved_mass, bool fitted_floors = false);

}  // namespace nullrich::exact_detail
