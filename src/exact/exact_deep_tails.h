// Tails of the exact distribution beyond the range of a double, in logs
// (see exact_deep_tails.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "exact_distribution.h"
#include "exact_plan.h"

namespace nullrich::exact_detail {

// At most what the tails found in logs hold at once, after the stages: two
// stages of rows x richness values each, on every thread.
double deep_tails_bytes(const std::vector<AbundanceClass>& classes, const std::vector<int64_t>& sizes, int32_t threads);

// The logs of the exact columns in `wanted` (distinct-size indices): every
// tail beyond the trusted range, exactly or by the saddlepoint; threads
// share the work. Each tail and saddlepoint walk is counted in *progress,
// when it is not null, as one more step begun and then done.
bool deep_logs(const std::vector<int64_t>& abundances, const std::vector<AbundanceClass>& classes,
               const Population& population, const Plan& plan, const std::vector<bool>& wanted,
               const std::vector<std::vector<double>>& by_size, int32_t threads, const std::atomic<bool>* cancel,
               std::vector<std::vector<double>>& logs_by_size, std::vector<ExactBound>& bounds,
               ExactProgress* progress = nullptr);

// log P(R = least) of a column of n, `least` the least richness it can
// hold, counted exactly over the sets of species that hold it, with a bound
// on the relative error of its exp; false when too many sets hold it.
bool least_richness_log(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n,
                        int64_t least, double& log_probability, double& relative_error);

}  // namespace nullrich::exact_detail
