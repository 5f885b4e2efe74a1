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
// `walk` gets the longest walk from the mode: four roundings a step.
std::vector<double> hypergeometric_weights(int64_t total, int64_t inside, int64_t n, const Interval& draws,
                                           int64_t& walk) {
    std::vector<double> weight(static_cast<size_t>(draws.last - draws.first + 1), 0.0);
    const int64_t mode = std::clamp(floor_product_ratio(n + 1, inside + 1, total + 2), draws.first, draws.last);
    walk = std::max(mode - draws.first, draws.last - mode);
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
// `rounding` gets what the mixing adds to the stages' StageRounding: each
// weight's walk (8 roundings a step: the weight's own 4, and as many in the
// sum it is divided by, over W draws), that sum's W, the quotient, the row's
// value times its scale, times the weight, and the sum over W draws: 8 L + 2 W
// + 3. Dropped: the species counted present, the draws left out (each below
// NEGLIGIBLE), and the rounding of each result scaled back below the
// smallest normal double (less than NEGLIGIBLE each).
std::vector<double> mixed_distribution(const Stage& last, const Population& population, int64_t inside, int64_t n,
                                       int64_t certain, size_t species, StageRounding& rounding) {
    std::vector<double> scaled(species + 1, 0.0);  // times VALUE_SCALE
    const Interval draws = useful_draws(population, inside, n);
    int64_t walk = 0;
    const std::vector<double> weight = hypergeometric_weights(population.total, inside, n, draws, walk);
    const auto width = static_cast<double>(draws.last - draws.first + 1);
    rounding.roundings = 8 * static_cast<double>(walk) + 2 * width + 3;
    rounding.dropped = 1 + static_cast<double>(n + 1) + static_cast<double>(species + 1);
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

// The individuals of the species left once the `certain` most abundant are
// set aside.
int64_t individuals_after(const std::vector<AbundanceClass>& classes, int64_t certain) {
    int64_t total = 0;
    for (const AbundanceClass& c : classes) {
        const int64_t skipped = std::min(certain, c.count);
        certain -= skipped;
        total += c.abundance * (c.count - skipped);
    }
    return total;
}

// What one draw-size range fixes for every step of stages_cost.
struct CostRange {
    double low, high, middle, p;
    double richness_variance = 0;
    double q = 0;  // (1 - p)^a for the class at hand: the same for each of its species
};

// How many rows the intervals cover together: each m once.
double covered_rows(std::vector<Interval>& rows) {
    if (!std::is_sorted(rows.begin(), rows.end(), [](Interval x, Interval y) { return x.first < y.first; }))
        std::sort(rows.begin(), rows.end(), [](Interval x, Interval y) { return x.first < y.first; });
    double row_count = 0;
    int64_t reached = -1;
    for (const Interval& interval : rows) {
        const int64_t from = std::max(interval.first, reached + 1);
        if (interval.last >= from) row_count += static_cast<double>(interval.last - from + 1);
        reached = std::max(reached, interval.last);
    }
    return row_count;
}

// The stages over the species left once the `certain` most abundant of
// `classes` are set aside, for draw sizes in the given ranges. The steps are
// those of steps_of over those species, taken from the classes as they come
// (most abundant first, the singletons last), so that no list of species is
// built or sorted for each column. The work only grows from step to step, and
// the memory's running maximum too: once `already` plus the work, or the
// memory, passes `limit`, the rest cannot bring it back, and what was found
// so far (already past the limit) is returned.
StageCost stages_cost(const std::vector<AbundanceClass>& classes, int64_t certain,
                      const std::vector<Interval>& size_ranges, int32_t threads, const StageCost& limit,
                      double already) {
    const auto total = static_cast<double>(individuals_after(classes, certain));
    std::vector<CostRange> ranges;
    for (const Interval& range : size_ranges) {
        const auto low = static_cast<double>(range.first), high = static_cast<double>(range.last);
        const double middle = 0.5 * (low + high);
        ranges.push_back({low, high, middle, total > 0 ? middle / total : 0});
    }
    StageCost cost;
    double previous_bytes = 0, species = 0;
    std::vector<Interval> rows(ranges.size());
    // One step: a species of `abundance` after `before` individuals, or all
    // `abundance` singletons at once. False once past the limit.
    auto add_step = [&](int64_t abundance, int64_t before, bool singletons) {
        const auto inside = static_cast<double>(before + abundance);
        const auto a = static_cast<double>(abundance);
        double band = 1, counts = 1;
        species += singletons ? a : 1;
        for (size_t c = 0; c < ranges.size(); ++c) {
            CostRange& range = ranges[c];
            const double first = std::max(
                0.0, range.low * inside / total - NEGLIGIBLE_SIGMAS * hypergeometric_sd(range.low, inside, total));
            const double last = std::min(
                std::min(range.high, inside),
                range.high * inside / total + NEGLIGIBLE_SIGMAS * hypergeometric_sd(range.high, inside, total));
            rows[c] = {static_cast<int64_t>(first), static_cast<int64_t>(last)};
            const double number = singletons ? a : 1.0;
            range.richness_variance += number * range.q * (1 - range.q);
            band = std::max(band, std::min({species + 1, last + 1,
                                            2 * NEGLIGIBLE_SIGMAS * std::sqrt(range.richness_variance) + 3}));
            const double drawn = range.middle * inside / total;
            counts = std::max(counts, std::min(std::min(a, drawn) + 1,
                                               2 * NEGLIGIBLE_SIGMAS * hypergeometric_sd(drawn, a, inside) + 2));
        }
        const double row_count = covered_rows(rows);
        const double padded_band = band + 2 * LANES;
        cost.work += row_count * counts * padded_band;
        const double bytes = row_count * (padded_band * sizeof(double) + sizeof(Row));
        const double scratch = static_cast<double>(threads) * (ROWS_PER_BLOCK + counts) * (padded_band + counts) *
                               static_cast<double>(sizeof(double) + sizeof(double*));
        cost.bytes = std::max(cost.bytes, previous_bytes + bytes + scratch);
        previous_bytes = bytes;
        return already + cost.work <= limit.work && cost.bytes <= limit.bytes;
    };
    int64_t before = 0;
    for (const AbundanceClass& c : classes) {
        const int64_t skipped = std::min(certain, c.count);
        certain -= skipped;
        const int64_t count = c.count - skipped;
        if (count == 0) continue;
        const double per_species = c.abundance == 1 ? 1.0 : static_cast<double>(c.abundance);
        for (CostRange& range : ranges) range.q = std::pow(1 - range.p, per_species);
        if (c.abundance == 1) {  // the last class: all the singletons in one step
            add_step(count, before, true);
            break;
        }
        for (int64_t i = 0; i < count; ++i, before += c.abundance)
            if (!add_step(c.abundance, before, false)) return cost;
    }
    return cost;
}

// ---------------------------------------------------------------------------
// The plan: which columns get the stages, and over which species.

constexpr StageCost STAGE_BUDGET{STAGE_WORK_BUDGET, STAGE_MEMORY_BUDGET};
constexpr StageCost NO_LIMIT{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
// Seconds of one core per saddlepoint and distinct abundance (a few Newton
// steps of a few exp and log each), measured on tables of 4,000 to 20,000
// distinct abundances and columns of 2,000 to 200,000 individuals, the
// walks out to the ends of reach included (within 15% of it but for the
// smallest columns, overstated there by a third).
constexpr double SADDLEPOINT_SECONDS = 9e-8;
// The walks beyond the body take one richness in 32 (saddlepoint.cpp), each
// from a guess further off than the body's: about as many Newton steps as
// one richness in 16 of the body would.
constexpr double FAR_WALK_SPACING = 16;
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
// Stops early, past `limit`, as stages_cost does.
StageCost joint_cost(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                     int32_t threads, const StageCost& limit) {
    std::vector<int64_t> groups;
    for (const ColumnPlan& column : plan.columns)
        if (by_stages(column)) groups.push_back(column.certain);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    StageCost cost;
    for (int64_t certain : groups) {
        const int64_t inside = individuals_after(classes, certain);
        std::vector<Interval> ranges;
        for (const ColumnPlan& column : plan.columns)
            if (by_stages(column) && column.certain == certain)
                ranges.push_back(stage_sizes(population, inside, column.size, certain));
        const StageCost group = stages_cost(classes, certain, ranges, threads, limit, cost.work);
        cost.work += group.work;
        cost.bytes = std::max(cost.bytes, group.bytes);
        if (!(cost.work <= limit.work && cost.bytes <= limit.bytes)) break;
    }
    return cost;
}

bool within_budget(const StageCost& cost) {
    return cost.work <= STAGE_WORK_BUDGET && cost.bytes <= STAGE_MEMORY_BUDGET;
}

// Few species can be missed: the column is counted from the missing side,
// whatever the stages would cost. The sum runs from the most abundant, but
// its terms are all positive: when the rarest species alone, whose terms are
// the largest, already pass the limit well beyond any rounding, so does the
// whole sum, and most columns are told apart after a few classes.
bool near_saturation(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n) {
    if (n <= 0 || n >= population.total) return false;
    double rarest = 0;
    for (auto c = classes.rbegin(); c != classes.rend() && c - classes.rbegin() < 64; ++c) {
        rarest += static_cast<double>(c->count) * std::exp(log_absent(population, c->abundance, n));
        if (rarest > 2 * MISSING_SIDE_MEAN_LIMIT) return false;
    }
    double expected_missing = 0;
    for (const AbundanceClass& c : classes)
        expected_missing += static_cast<double>(c.count) * std::exp(log_absent(population, c.abundance, n));
    return expected_missing <= MISSING_SIDE_MEAN_LIMIT;
}

// The columns near saturation go to the missing side. The plan's costs stay
// as they were: they cover what each falls back to.
void with_missing_sides(const std::vector<AbundanceClass>& classes, const Population& population,
                        const std::vector<char>& saturated, Plan& plan) {
    for (size_t c = 0; c < plan.columns.size(); ++c) {
        ColumnPlan& column = plan.columns[c];
        if (saturated[c] == 0) continue;
        column.fallback = column.method;
        column.method = ExactMethod::exact;
        column.missing_side = true;
        const double seconds = missing_side_seconds(classes, population.total, column.size);
        plan.missing_side_seconds += seconds;
        plan.longest_missing_side = std::max(plan.longest_missing_side, seconds);
    }
}

// Seconds of one core for a column beyond the stages: its saddlepoint, the
// body's richness values and its walks to the ends of reach for the logs,
// and its contour integral.
double beyond_stages_seconds(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n) {
    const double sd = richness_sd_bound(classes, population, n);
    const auto reach =
        static_cast<double>(std::min(n, species_present(classes)) - std::min(n, lowest_richness(classes, n)));
    const double points = 2 * NEGLIGIBLE_SIGMAS * sd + reach / FAR_WALK_SPACING + 10;
    return SADDLEPOINT_SECONDS * static_cast<double>(classes.size()) * points + contour_seconds(classes, sd);
}

Plan plan_columns(const std::vector<AbundanceClass>& classes, const Population& population,
                  const std::vector<int64_t>& sizes, int32_t threads) {
    Plan plan;
    plan.columns.resize(sizes.size());
    // Each column alone, over its own uncertain species; the columns apart
    // share out among threads, which changes none of their numbers. A cost
    // past the budget only needs to be known to be past it.
    std::vector<char> saturated(sizes.size(), 0);
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::max<int64_t>(1, std::ssize(sizes)))));
    pool.run(std::ssize(sizes), [&](int32_t, int64_t i) {
        const auto c = static_cast<size_t>(i);
        ColumnPlan& column = plan.columns[c];
        const int64_t n = sizes[c];
        column.size = n;
        column.certain = certain_species(classes, population, n);
        const int64_t inside = individuals_after(classes, column.certain);
        const bool trivial = n == 0 || n == population.total;
        column.cost = stages_cost(classes, column.certain, {stage_sizes(population, inside, n, column.certain)},
                                  threads, trivial ? NO_LIMIT : STAGE_BUDGET, 0);
        saturated[c] = near_saturation(classes, population, n) ? 1 : 0;
        return true;
    });
    // Together they cost at least what each costs alone: their stages cover
    // its rows, bands and counts, so one past the budget puts all past it.
    const bool each_within = std::all_of(plan.columns.begin(), plan.columns.end(),
                                         [](const ColumnPlan& column) { return within_budget(column.cost); });
    if (each_within) {
        plan.stages = joint_cost(classes, population, plan, threads, STAGE_BUDGET);
        if (within_budget(plan.stages)) {
            with_missing_sides(classes, population, saturated, plan);
            return plan;
        }
    }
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
        }
    }
    std::vector<double> beyond(plan.columns.size(), 0.0);
    pool.run(std::ssize(sizes), [&](int32_t, int64_t i) {
        const auto c = static_cast<size_t>(i);
        if (plan.columns[c].method == ExactMethod::saddlepoint)
            beyond[c] = beyond_stages_seconds(classes, population, plan.columns[c].size);
        return true;
    });
    for (size_t c : order) plan.saddlepoint_seconds += beyond[c];
    plan.stages = joint_cost(classes, population, plan, threads, NO_LIMIT);
    with_missing_sides(classes, population, saturated, plan);
    return plan;
}

// The bound of a column by the stages: the rounding of the stages, of the
// mixing, and of a tail summed from the values (at most species + 1 terms,
// each rounding once more), gamma of them all together; plus the terms
// dropped, each less than NEGLIGIBLE, twice over for the rounding of the
// thresholds, relative to the smallest value or tail the bound serves,
// TRUSTED_PROBABILITY (a smaller tail counts `dropped` against itself).
ExactBound stages_bound(const StageRounding& stages, const StageRounding& mixing, size_t species) {
    const double roundings = stages.roundings + mixing.roundings + static_cast<double>(species + 1);
    const double dropped = 2 * (stages.dropped + mixing.dropped);
    const double mass = std::exp(LOG_NEGLIGIBLE + std::log(dropped));
    ExactBound bound = uniform_bound(rounding_gamma(roundings) + mass / TRUSTED_PROBABILITY);
    bound.dropped = mass;
    return bound;
}

// Runs the exact columns of the plan that set aside `certain` species.
bool run_exact_group(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                     int64_t certain, size_t species, int32_t threads, const std::atomic<bool>* cancel,
                     std::vector<std::vector<double>>& by_size, std::vector<ExactBound>& bounds,
                     ExactProgress* progress) {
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
    StageRounding stages;
    if (!run_stages(rest, draw_sizes, threads, cancel, last, spare, &stages)) return false;
    for (size_t c = 0; c < plan.columns.size(); ++c) {
        const ColumnPlan& column = plan.columns[c];
        if (!by_stages(column) || column.certain != certain) continue;
        StageRounding mixing;
        by_size[c] = mixed_distribution(last, population, inside, column.size, certain, species, mixing);
        bounds[c] = stages_bound(stages, mixing, species);
        count_done(progress, 1);
    }
    return true;
}

// The columns counted from the missing side. One whose bound comes out too
// large, or whose work passes its budget, gets what the plan had for it.
bool run_missing_sides(const std::vector<int64_t>& abundances, Plan& plan, int32_t threads,
                       const std::atomic<bool>* cancel, std::vector<std::vector<double>>& by_size,
                       std::vector<ExactBound>& bounds, ExactProgress* progress) {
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
            count_done(progress, 1);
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
double contour_seconds(const std::vector<AbundanceClass>& classes, double sd_bound) {
    return 3e-6 * static_cast<double>(classes.size()) * (sd_bound + 10) + 0.1;
}

double contour_seconds(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n) {
    return contour_seconds(classes, richness_sd_bound(classes, population, n));
}

bool contour_column(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n, size_t species,
                    const std::atomic<bool>* cancel, std::vector<double>& probability, ExactBound& bound) {
    double relative_error = 0;
    MassBeyond beyond;
    if (!contour_distribution(classes, total, n, species, EXACT_ERROR_LIMIT, cancel, probability, relative_error,
                              &beyond))
        return false;
    bound = uniform_bound(relative_error);
    bound.log_beyond_lower = beyond.log_lower;
    bound.log_beyond_upper = beyond.log_upper;
    return true;
}

bool run_contour_columns(const std::vector<AbundanceClass>& classes, const Population& population, Plan& plan,
                         size_t species, int32_t threads, const std::atomic<bool>* cancel,
                         std::vector<std::vector<double>>& by_size, std::vector<ExactBound>& bounds,
                         ExactProgress* progress) {
    std::vector<size_t> todo;
    for (size_t c = 0; c < plan.columns.size(); ++c)
        if (plan.columns[c].method == ExactMethod::saddlepoint) todo.push_back(c);
    if (todo.empty()) return true;
    // Each attempt is a step of its own: at the EMP shape they take hours
    // of a core before any column is final.
    if (progress != nullptr) progress->total.fetch_add(std::ssize(todo), std::memory_order_relaxed);
    std::vector<char> found(plan.columns.size(), 0);
    std::vector<ExactBound> found_bounds(plan.columns.size());
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(todo))));
    pool.run(std::ssize(todo), [&](int32_t, int64_t i) {
        const size_t c = todo[static_cast<size_t>(i)];
        found[c] = contour_column(classes, population.total, plan.columns[c].size, species, cancel, by_size[c],
                                  found_bounds[c])
                       ? 1
                       : 0;
        count_done(progress, 1 + found[c]);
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
        bounds[c] = found_bounds[c];
    }
    return true;
}

// The saddlepoint columns, shared out among threads; false when cancelled.
// The logs of the columns in `wanted` go to logs_by_size when it is not null.
bool run_saddlepoints(const std::vector<AbundanceClass>& classes, const Population& population, const Plan& plan,
                      const std::vector<int64_t>& abundances, int32_t threads, const std::atomic<bool>* cancel,
                      std::vector<std::vector<double>>& by_size, const std::vector<bool>& wanted,
                      std::vector<std::vector<double>>* logs_by_size, ExactProgress* progress) {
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
        count_done(progress, 1);
        return !cancelled(cancel);
    });
    return !cancelled(cancel);
}

}  // namespace nullrich::exact_detail
