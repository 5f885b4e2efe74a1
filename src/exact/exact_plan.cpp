// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "exact_plan.h"
// clang-format on

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "exact_contour.h"
#include "exact_missing.h"
#include "expected_richness.h"
#include "saddlepoint.h"
#include "wide_arithmetic.h"
#include "worker_pool.h"

namespace nullrich::exact_detail {

// ---------------------------------------------------------------------------
// Species certain to be present.
//
// Species s is absent from a column of n out of N individuals with
// probability q_s = C(N - a_s, n) / C(N, n). When the most abundant species
// have absence probabilities that sum to less than NEGLIGIBLE, counting them
// as present moves every P(R = r), and every tail, by less than that sum.
// The rest U then hold M_U of the n drawn, hypergeometric (n draws, A_U of
// the N), and given M_U = m the draw within U is uniform, so
//   P(R = |C| + r) = sum_m P(M_U = m) f_U(m, r)
// with f_U the stages over U alone. Their rows m span the width of M_U,
// about n A_U / N wide, not n.

// How many of the most abundant species count as present in a column of n.
// lgamma's rounding is covered by a margin: a species is only counted when
// its bound holds with room to spare.
int64_t certain_species(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n) {
    double log_sum = -std::numeric_limits<double>::infinity();
    int64_t certain = 0;
    for (const AbundanceClass& c : classes) {
        const double log_q = log_absent(population, c.abundance, n) + 0.01;
        const double with_class = log_add(log_sum, log_q + std::log(static_cast<double>(c.count)));
        if (with_class > LOG_NEGLIGIBLE) {  // part of the class may still fit
            for (int64_t i = 0; i < c.count && log_add(log_sum, log_q) <= LOG_NEGLIGIBLE; ++i) {
                log_sum = log_add(log_sum, log_q);
                ++certain;
            }
            return certain;
        }
        log_sum = with_class;
        certain += c.count;
    }
    return certain;
}

// The abundances left once the `certain` most abundant are set aside.
std::vector<int64_t> uncertain_abundances(const std::vector<AbundanceClass>& classes, int64_t certain) {
    std::vector<int64_t> rest;
    for (const AbundanceClass& c : classes)
        for (int64_t i = 0; i < c.count; ++i) {
            if (certain > 0)
                --certain;
            else
                rest.push_back(c.abundance);
        }
    return rest;
}

// P(M = m) up to a common factor for m in `draws`, M as in useful_draws:
// from the mode outwards by the ratio of successive terms, so that each
// carries a relative error of a few roundings per step, where lgamma's
// would be about 1e-16 of log C(N, n).
std::vector<double> hypergeometric_weights(int64_t total, int64_t inside, int64_t n, const Interval& draws) {
    std::vector<double> weight(static_cast<size_t>(draws.last - draws.first + 1), 0.0);
    const int64_t mode = std::clamp(floor_product_ratio(n + 1, inside + 1, total + 2), draws.first, draws.last);
    const int64_t outside = total - inside;
    weight[static_cast<size_t>(mode - draws.first)] = 1;
    double term = 1;
    for (int64_t m = mode; m < draws.last; ++m) {  // P(m + 1) / P(m)
        term *= static_cast<double>(inside - m) * static_cast<double>(n - m) /
                (static_cast<double>(m + 1) * static_cast<double>(outside - n + m + 1));
        weight[static_cast<size_t>(m + 1 - draws.first)] = term;
    }
    term = 1;
    for (int64_t m = mode; m > draws.first; --m) {  // P(m - 1) / P(m)
        term *= static_cast<double>(m) * static_cast<double>(outside - n + m) /
                (static_cast<double>(inside - m + 1) * static_cast<double>(n - m + 1));
        weight[static_cast<size_t>(m - 1 - draws.first)] = term;
    }
    return weight;
}

// P(R = r) for a column of n: the rows of `last` mixed by P(M_U = m).
std::vector<double> mixed_distribution(const Stage& last, const Population& population, int64_t inside, int64_t n,
                                       int64_t certain, size_t species) {
    std::vector<double> scaled(species + 1, 0.0);  // times VALUE_SCALE
    const Interval draws = useful_draws(population, inside, n);
    const std::vector<double> weight = hypergeometric_weights(population.total, inside, n, draws);
    double weight_sum = 0;
    for (double w : weight) weight_sum += w;
    for (int64_t m = draws.first; m <= draws.last; ++m) {
        const Row* row = find_row(last, m);
        if (row == nullptr) continue;
        // Normalised so that lgamma's rounding cannot shift the total.
        // The row's own scale first: weight times scale alone can underflow
        // where their product with the value would not.
        const double w = weight[static_cast<size_t>(m - draws.first)] / weight_sum;
        for (int32_t r = row->lo; r <= row->hi; ++r)
            scaled[static_cast<size_t>(certain + r)] += w * (row->values[r - row->lo] * row->scale);
    }
    for (double& p : scaled) p *= 1 / VALUE_SCALE;
    return scaled;
}

// ---------------------------------------------------------------------------
// What the stages will cost, estimated before they start.
//
// Rows: after species with A_s individuals, M_s given a draw of n out of the
// population P is hypergeometric with SD sigma; the useful rows reach about
// NEGLIGIBLE_SIGMAS sigma either side. Band: the richness of those species
// stays within as many SDs of its mean, the SD taken as if presences were
// independent with probability 1 - (1 - n/P)^a (an overestimate, since they
// are negatively correlated). Counts k: likewise. The work is rows x counts
// x band multiply-adds per stage, the memory two stages of rows x band.
constexpr double NEGLIGIBLE_SIGMAS = 38.5;  // e^(-38.5^2 / 2) < NEGLIGIBLE

double hypergeometric_sd(double draws, double inside, double total) {
    if (total <= 1) return 0;
    const double f = inside / total;
    return std::sqrt(std::max(0.0, draws * f * (1 - f) * (total - draws) / (total - 1)));
}

// The stages over `abundances` for draw sizes in the given ranges.
StageCost stages_cost(const std::vector<int64_t>& abundances, const std::vector<Interval>& size_ranges,
                      int32_t threads) {
    const std::vector<Step> steps = steps_of(abundances);
    int64_t total_individuals = 0;
    for (const Step& step : steps) total_individuals += step.abundance;
    const auto total = static_cast<double>(total_individuals);
    std::vector<double> richness_variance(size_ranges.size(), 0.0);
    StageCost cost;
    double previous_bytes = 0, species = 0;
    for (const Step& step : steps) {
        const auto inside = static_cast<double>(step.before + step.abundance);
        const auto a = static_cast<double>(step.abundance);
        std::vector<Interval> rows;
        double band = 1, counts = 1;
        species += step.singletons ? a : 1;
        for (size_t c = 0; c < size_ranges.size(); ++c) {
            const auto low = static_cast<double>(size_ranges[c].first), high = static_cast<double>(size_ranges[c].last);
            const double first =
                std::max(0.0, low * inside / total - NEGLIGIBLE_SIGMAS * hypergeometric_sd(low, inside, total));
            const double last =
                std::min(std::min(high, inside),
                         high * inside / total + NEGLIGIBLE_SIGMAS * hypergeometric_sd(high, inside, total));
            rows.push_back({static_cast<int64_t>(first), static_cast<int64_t>(last)});
            const double middle = 0.5 * (low + high), p = total > 0 ? middle / total : 0;
            const double per_species = step.singletons ? 1.0 : a;
            const double q = std::pow(1 - p, per_species), number = step.singletons ? a : 1.0;
            richness_variance[c] += number * q * (1 - q);
            band = std::max(
                band, std::min({species + 1, last + 1, 2 * NEGLIGIBLE_SIGMAS * std::sqrt(richness_variance[c]) + 3}));
            const double drawn = middle * inside / total;
            counts = std::max(counts, std::min(std::min(a, drawn) + 1,
                                               2 * NEGLIGIBLE_SIGMAS * hypergeometric_sd(drawn, a, inside) + 2));
        }
        std::sort(rows.begin(), rows.end(), [](Interval x, Interval y) { return x.first < y.first; });
        double row_count = 0;
        int64_t reached = -1;
        for (const Interval& interval : rows) {
            const int64_t from = std::max(interval.first, reached + 1);
            if (interval.last >= from) row_count += static_cast<double>(interval.last - from + 1);
            reached = std::max(reached, interval.last);
        }
        const double padded_band = band + 2 * LANES;
        cost.work += row_count * counts * padded_band;
        const double bytes = row_count * (padded_band * sizeof(double) + sizeof(Row));
        const double scratch = static_cast<double>(threads) * (ROWS_PER_BLOCK + counts) * (padded_band + counts) *
                               static_cast<double>(sizeof(double) + sizeof(double*));
        cost.bytes = std::max(cost.bytes, previous_bytes + bytes + scratch);
        previous_bytes = bytes;
    }
    return cost;
}

// ---------------------------------------------------------------------------
// The plan: which columns get the stages, and over which species.

// Beyond these the stages give way to the saddlepoint approximation. They do
// not depend on the machine or the thread count, so that a table gets the
// same answer everywhere. About 6 s of one core, and 1 GB.
constexpr double STAGE_WORK_BUDGET = 2.4e10;
constexpr double STAGE_MEMORY_BUDGET = 1e9;
// Seconds of one core per saddlepoint and distinct abundance (a few Newton
// steps of a few exp and log each).
constexpr double SADDLEPOINT_SECONDS = 2.5e-7;
// The largest bound on its relative error that the missing side may carry
// and still be called exact, the bound written beside it.
constexpr double MISSING_SIDE_ACCEPTED = EXACT_ERROR_LIMIT;

// Draw sizes for the stages of a column: M_U's useful range, or n itself.
Interval stage_sizes(const Population& population, int64_t inside, int64_t n, int64_t certain) {
    if (certain == 0) return {n, n};
    return useful_draws(population, inside, n);
}

// The SD of richness were presences independent, each with probability
// 1 - (1 - n/N)^a: an upper bound, as they are negatively correlated.
double richness_sd_bound(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n) {
    const double keep = 1 - static_cast<double>(n) / static_cast<double>(population.total);
    double variance = 0;
    for (const AbundanceClass& c : classes) {
        const double q = std::pow(keep, static_cast<double>(c.abundance));
        variance += static_cast<double>(c.count) * q * (1 - q);
    }
    return std::sqrt(variance);
}

// The stages of the plan's exact columns: one run per number of species set
// aside, one after the other, so the work adds up and the memory does not.
StageCost joint_cost(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                     int32_t threads) {
    std::vector<int64_t> groups;
    for (const ColumnPlan& column : plan.columns)
        if (by_stages(column)) groups.push_back(column.certain);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    StageCost cost;
    for (int64_t certain : groups) {
        const std::vector<int64_t> rest = uncertain_abundances(classes, certain);
        const int64_t inside = individuals_in(rest);
        std::vector<Interval> ranges;
        for (const ColumnPlan& column : plan.columns)
            if (by_stages(column) && column.certain == certain)
                ranges.push_back(stage_sizes(population, inside, column.size, certain));
        const StageCost group = stages_cost(rest, ranges, threads);
        cost.work += group.work;
        cost.bytes = std::max(cost.bytes, group.bytes);
    }
    return cost;
}

bool within_budget(const StageCost& cost) {
    return cost.work <= STAGE_WORK_BUDGET && cost.bytes <= STAGE_MEMORY_BUDGET;
}

// Few species can be missed: the column is counted from the missing side,
// whatever the stages would cost.
bool near_saturation(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n) {
    if (n <= 0 || n >= population.total) return false;
    double expected_missing = 0;
    for (const AbundanceClass& c : classes)
        expected_missing += static_cast<double>(c.count) * std::exp(log_absent(population, c.abundance, n));
    return expected_missing <= MISSING_SIDE_MEAN_LIMIT;
}

// The columns near saturation go to the missing side. The plan's costs stay
// as they were: they cover what each falls back to.
Plan with_missing_sides(const std::vector<AbundanceClass>& classes, const Population& population, Plan plan) {
    for (ColumnPlan& column : plan.columns)
        if (near_saturation(classes, population, column.size)) {
            column.fallback = column.method;
            column.method = ExactMethod::exact;
            column.missing_side = true;
        }
    return plan;
}

Plan plan_columns(const std::vector<AbundanceClass>& classes, const Population& population,
                  const std::vector<int64_t>& sizes, int32_t threads) {
    Plan plan;
    // Each column alone, over its own uncertain species.
    for (int64_t n : sizes) {
        ColumnPlan column;
        column.size = n;
        column.certain = certain_species(classes, population, n);
        const std::vector<int64_t> rest = uncertain_abundances(classes, column.certain);
        const int64_t inside = individuals_in(rest);
        column.cost = stages_cost(rest, {stage_sizes(population, inside, n, column.certain)}, threads);
        plan.columns.push_back(column);
    }
    plan.stages = joint_cost(classes, population, plan, threads);
    if (within_budget(plan.stages)) return with_missing_sides(classes, population, plan);
    // Too much together: the cheapest first, while the sum of their costs
    // (at least that of running them together) fits.
    std::vector<size_t> order(plan.columns.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return plan.columns[x].cost.work < plan.columns[y].cost.work; });
    StageCost sum;
    for (size_t c : order) {
        ColumnPlan& column = plan.columns[c];
        const bool trivial = column.size == 0 || column.size == population.total;
        if (trivial || within_budget({sum.work + column.cost.work, sum.bytes + column.cost.bytes})) {
            sum.work += column.cost.work;
            sum.bytes += column.cost.bytes;
        } else {
            column.method = ExactMethod::saddlepoint;
            plan.saddlepoint_seconds +=
                SADDLEPOINT_SECONDS * static_cast<double>(classes.size()) *
                    (2 * NEGLIGIBLE_SIGMAS * richness_sd_bound(classes, population, column.size) + 10) +
                contour_seconds(classes, population, column.size);
        }
    }
    plan.stages = joint_cost(classes, population, plan, threads);
    return with_missing_sides(classes, population, plan);
}

// Runs the exact columns of the plan that set aside `certain` species.
bool run_exact_group(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                     int64_t certain, size_t species, int32_t threads, const std::atomic<bool>* cancel,
                     std::vector<std::vector<double>>& by_size) {
    const std::vector<int64_t> rest = uncertain_abundances(classes, certain);
    const int64_t inside = individuals_in(rest);
    std::vector<int64_t> draw_sizes;
    for (const ColumnPlan& column : plan.columns) {
        if (!by_stages(column) || column.certain != certain) continue;
        const Interval draws = stage_sizes(population, inside, column.size, certain);
        for (int64_t m = draws.first; m <= draws.last; ++m) draw_sizes.push_back(m);
    }
    std::sort(draw_sizes.begin(), draw_sizes.end());
    draw_sizes.erase(std::unique(draw_sizes.begin(), draw_sizes.end()), draw_sizes.end());
    Stage last, spare;
    if (!run_stages(rest, draw_sizes, threads, cancel, last, spare)) return false;
    for (size_t c = 0; c < plan.columns.size(); ++c) {
        const ColumnPlan& column = plan.columns[c];
        if (!by_stages(column) || column.certain != certain) continue;
        by_size[c] = mixed_distribution(last, population, inside, column.size, certain, species);
    }
    return true;
}

// The columns counted from the missing side. One whose bound comes out too
// large, or whose work passes its budget, gets what the plan had for it.
bool run_missing_sides(const std::vector<int64_t>& abundances, Plan& plan, int32_t threads,
                       const std::atomic<bool>* cancel, std::vector<std::vector<double>>& by_size,
                       std::vector<ExactBound>& bounds) {
    std::vector<size_t> todo;
    for (size_t c = 0; c < plan.columns.size(); ++c)
        if (plan.columns[c].missing_side) todo.push_back(c);
    if (todo.empty()) return true;
    std::vector<char> failed(plan.columns.size(), 0);
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(todo))));
    pool.run(std::ssize(todo), [&](int32_t, int64_t i) {
        const size_t column = todo[static_cast<size_t>(i)];
        MissingSide result;
        if (missing_side_distribution(abundances, plan.columns[column].size, MISSING_SIDE_ACCEPTED, cancel, result)) {
            by_size[column] = std::move(result.probability);
            bounds[column] = uniform_bound(result.relative_error);
        } else {
            failed[column] = 1;
        }
        return !cancelled(cancel);
    });
    if (cancelled(cancel)) return false;
    for (size_t c : todo)
        if (failed[c] != 0) {
            plan.columns[c].missing_side = false;
            plan.columns[c].method = plan.columns[c].fallback;
        }
    return true;
}

// Measured: a few windows of the recurrence, each over the classes and about
// 30 SDs of richness, at a few hundred points of the contour.
double contour_seconds(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n) {
    return 3e-6 * static_cast<double>(classes.size()) * (richness_sd_bound(classes, population, n) + 10) + 0.1;
}

bool run_contour_columns(const std::vector<AbundanceClass>& classes, const Population& population, Plan& plan,
                         size_t species, int32_t threads, const std::atomic<bool>* cancel,
                         std::vector<std::vector<double>>& by_size, std::vector<ExactBound>& bounds) {
    std::vector<size_t> todo;
    for (size_t c = 0; c < plan.columns.size(); ++c)
        if (plan.columns[c].method == ExactMethod::saddlepoint) todo.push_back(c);
    if (todo.empty()) return true;
    std::vector<char> found(plan.columns.size(), 0);
    std::vector<double> bound(plan.columns.size(), 0);
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(todo))));
    pool.run(std::ssize(todo), [&](int32_t, int64_t i) {
        const size_t c = todo[static_cast<size_t>(i)];
        found[c] = contour_distribution(classes, population.total, plan.columns[c].size, species, EXACT_ERROR_LIMIT,
                                        cancel, by_size[c], bound[c])
                       ? 1
                       : 0;
        return !cancelled(cancel);
    });
    if (cancelled(cancel)) return false;
    for (size_t c : todo) {
        if (found[c] == 0) {
            by_size[c].clear();
            continue;
        }
        plan.columns[c].method = ExactMethod::exact;
        plan.columns[c].contour = true;
        bounds[c] = uniform_bound(bound[c]);
    }
    return true;
}

// The saddlepoint columns, shared out among threads; false when cancelled.
// The logs of the columns in `wanted` go to logs_by_size when it is not null.
bool run_saddlepoints(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                      const std::vector<int64_t>& abundances, int32_t threads, const std::atomic<bool>* cancel,
                      std::vector<std::vector<double>>& by_size, const std::vector<bool>& wanted,
                      std::vector<std::vector<double>>* logs_by_size) {
    std::vector<size_t> todo;
    for (size_t c = 0; c < plan.columns.size(); ++c)
        if (plan.columns[c].method == ExactMethod::saddlepoint) todo.push_back(c);
    if (todo.empty()) return true;
    const ClosedForm form = prepare_closed_form(abundances);
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(todo))));
    pool.run(std::ssize(todo), [&](int32_t, int64_t i) {
        const size_t column = todo[static_cast<size_t>(i)];
        const int64_t n = plan.columns[column].size;
        std::vector<double>* logs = logs_by_size != nullptr && wanted[column] ? &(*logs_by_size)[column] : nullptr;
        by_size[column] = saddlepoint_distribution(classes, population.total, n, abundances.size(),
                                                   expected_richness(form, n), cancel, logs);
        return !cancelled(cancel);
    });
    return !cancelled(cancel);
}

}  // namespace nullrich::exact_detail
