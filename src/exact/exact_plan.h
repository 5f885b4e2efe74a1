// Which columns the exact method computes how: by the stages, from the
// missing side, or by the saddlepoint, within fixed budgets; and running
// each kind (see exact_plan.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "exact_distribution.h"
#include "exact_stages.h"
#include "nullrich/methods.h"

namespace nullrich::exact_detail {

// Units of stages_cost's work per second of one core, measured: the bands
// and counts it assumes are wider than the pruned ones, so this is several
// times the real rate of multiply-adds.
constexpr double STAGE_WORK_RATE = 4e9;

struct StageCost {
    double work = 0, bytes = 0;
};

// Beyond these the stages give way to the saddlepoint approximation. They do
// not depend on the machine or the thread count, so that a table gets the
// same answer everywhere. About 6 s of one core, and 1 GB.
constexpr double STAGE_WORK_BUDGET = 2.4e10;
constexpr double STAGE_MEMORY_BUDGET = 1e9;

struct ColumnPlan {
    int64_t size = 0;
    int64_t certain = 0;
    ExactMethod method = ExactMethod::exact;
    bool missing_side = false;                  // counted from the missing side, not by the stages
    ExactMethod fallback = ExactMethod::exact;  // where the missing side fails
    bool contour = false;                       // found by the contour integral, not by the stages
    StageCost cost;
};

inline bool by_stages(const ColumnPlan& column) {
    return column.method == ExactMethod::exact && !column.missing_side && !column.contour;
}

struct Plan {
    std::vector<ColumnPlan> columns;  // per distinct valid size, ascending
    StageCost stages;                 // all the exact columns together
    double saddlepoint_seconds = 0;   // one core
    double missing_side_seconds = 0;  // one core, the columns counted from the missing side
    double longest_missing_side = 0;  // one core, the longest of them
};

Plan plan_columns(const std::vector<AbundanceClass>& classes, const Population& population,
                  const std::vector<int64_t>& sizes, int32_t threads);

// Runs the exact columns of the plan that set aside `certain` species.
bool run_exact_group(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                     int64_t certain, size_t species, int32_t threads, const std::atomic<bool>* cancel,
                     std::vector<std::vector<double>>& by_size, std::vector<ExactBound>& bounds,
                     ExactProgress* progress = nullptr);

// The columns counted from the missing side. One whose bound comes out too
// large, or whose work passes its budget, gets what the plan had for it.
// Each of these runs counts in *progress the columns it makes final.
bool run_missing_sides(const std::vector<int64_t>& abundances, Plan& plan, int32_t threads,
                       const std::atomic<bool>* cancel, std::vector<std::vector<double>>& by_size,
                       std::vector<ExactBound>& bounds, ExactProgress* progress = nullptr);

// The columns beyond the stages' budget, by the contour integral
// (exact_contour.h): each whose bound comes out at most EXACT_ERROR_LIMIT
// becomes exact; the others keep the saddlepoint.
bool run_contour_columns(const std::vector<AbundanceClass>& classes, const Population& population, Plan& plan,
                         size_t species, int32_t threads, const std::atomic<bool>* cancel,
                         std::vector<std::vector<double>>& by_size, std::vector<ExactBound>& bounds,
                         ExactProgress* progress = nullptr);

// A column of n, 0 < n < total, by the contour integral as the run takes it:
// its probabilities, and their bound with the mass left beyond the values
// they keep. False where contour_distribution gives no bound of at most
// EXACT_ERROR_LIMIT.
bool contour_column(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, size_t species,
                    const std::atomic<bool>* cancel, std::vector<double>& probability, ExactBound& bound);

// The SD of richness in a column of n were presences independent, each with
// probability 1 - (1 - n/N)^a: an upper bound, as they are negatively
// correlated.
double richness_sd_bound(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n);

// Seconds of one core the contour integral of a column of n may take; the
// second form given the bound on the SD of its richness (richness_sd_bound).
double contour_seconds(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n);
double contour_seconds(const std::vector<AbundanceClass>& classes, double sd_bound);

// The saddlepoint columns, shared out among threads; false when cancelled.
// The logs of the columns in `wanted` go to logs_by_size when it is not null.
bool run_saddlepoints(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                      const std::vector<int64_t>& abundances, int32_t threads, const std::atomic<bool>* cancel,
                      std::vector<std::vector<double>>& by_size, const std::vector<bool>& wanted,
                      std::vector<std::vector<double>>* logs_by_size, ExactProgress* progress = nullptr);

// Counts `columns` more as final in *progress, when it is not null.
inline void count_done(ExactProgress* progress, int64_t columns) {
    if (progress != nullptr) progress->done.fetch_add(columns, std::memory_order_relaxed);
}

}  // namespace nullrich::exact_detail
