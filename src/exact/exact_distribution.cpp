// The public face of the exact method: the distributions of a set of
// columns, what they will cost, and their summaries. The method itself is in
// exact_stages.cpp, exact_plan.cpp, saddlepoint.cpp, exact_missing.cpp and
// exact_deep_tails.cpp.
// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "exact_distribution.h"
// clang-format on

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "exact_contour.h"
#include "exact_deep_tails.h"
#include "exact_missing.h"
#include "exact_plan.h"
#include "exact_stages.h"
#include "expected_richness.h"
#include "saddlepoint.h"
#include "worker_pool.h"

namespace nullrich {

using namespace exact_detail;

namespace {

// Rounding can leave a probability a little over 1, or a certain value a
// little under: every probability goes in [0, 1], and one alone is 1.
void within_unit(std::vector<double>& probability) {
    size_t positive = 0;
    for (double& p : probability) {
        p = std::clamp(p, 0.0, 1.0);
        positive += p > 0 ? 1 : 0;
    }
    if (positive == 1)
        for (double& p : probability) p = p > 0 ? 1.0 : 0.0;
}

// The largest bound on tails found apart that is still taken over none.
constexpr double CONTOUR_ACCEPTED = 1e-3;

// Whether the tails at the observed richness are worth finding apart: they
// carry no bound, or, in a column that leaves values beyond those it keeps
// (whose mass a tail near them misses), a bound above EXACT_ERROR_LIMIT.
bool tails_wanted_apart(const ExactBound& bound, double error_bound) {
    if (!std::isfinite(error_bound)) return true;
    const bool leaves_values = bound.log_beyond_lower > -INFINITY || bound.log_beyond_upper > -INFINITY;
    return leaves_values && !(error_bound <= EXACT_ERROR_LIMIT);
}

// The columns whose tails at their observed richness want it (above) get
// them from the contour integral, each distinct (size, richness) once, where
// its bound is at most CONTOUR_ACCEPTED and smaller than theirs.
bool contour_tails_where_unbounded(const std::vector<AbundanceClass>& classes, int64_t total,
                                   const std::vector<int64_t>& column_sizes, const std::vector<int32_t>& observed,
                                   const std::vector<std::vector<double>>& probabilities,
                                   const std::vector<std::vector<double>>& logs, int32_t threads,
                                   const std::atomic<bool>* cancel, std::vector<ExactBound>& bounds,
                                   ExactProgress* progress) {
    std::vector<std::pair<int64_t, int64_t>> wanted;
    std::vector<double> current(column_sizes.size(), INFINITY);
    for (size_t c = 0; c < column_sizes.size() && c < observed.size(); ++c) {
        if (probabilities[c].empty() || c >= logs.size() || logs[c].size() != probabilities[c].size()) continue;
        const ExactSummary summary = summarize_exact(probabilities[c], observed[c], logs[c], bounds[c]);
        current[c] = summary.error_bound;
        if (!tails_wanted_apart(bounds[c], summary.error_bound)) continue;
        wanted.emplace_back(column_sizes[c], observed[c]);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty()) return true;
    if (progress != nullptr) progress->total.fetch_add(std::ssize(wanted), std::memory_order_relaxed);
    std::vector<ContourTails> found(wanted.size());
    std::vector<char> ok(wanted.size(), 0);
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(wanted))));
    pool.run(std::ssize(wanted), [&](int32_t, int64_t i) {
        const auto k = static_cast<size_t>(i);
        ok[k] = contour_tails(classes, total, wanted[k].first, wanted[k].second, cancel, found[k]) &&
                found[k].relative_error <= CONTOUR_ACCEPTED;
        count_done(progress, 1);
        return !cancelled(cancel);
    });
    if (cancelled(cancel)) return false;
    for (size_t c = 0; c < column_sizes.size() && c < observed.size(); ++c) {
        const auto at =
            std::lower_bound(wanted.begin(), wanted.end(), std::make_pair(column_sizes[c], int64_t{observed[c]}));
        if (at == wanted.end() || *at != std::make_pair(column_sizes[c], int64_t{observed[c]})) continue;
        const auto k = static_cast<size_t>(at - wanted.begin());
        if (ok[k] == 0 || !(found[k].relative_error < current[c])) continue;
        bounds[c].tails_at = observed[c];
        bounds[c].log_at_most = found[k].log_at_most;
        bounds[c].log_at_least = found[k].log_at_least;
        bounds[c].tails_error = found[k].relative_error;
    }
    return true;
}

// The contour's work for all the far tails of a distribution's rows
// together, in multiply-adds (exact_contour.cpp's count): about a minute of
// one core (on the 16S-census shape, 30 s of wall time on two).
constexpr double FAR_TAIL_WORK_BUDGET = 2e11;
constexpr int FAR_TAIL_PASSES = 4;
// The bound a far value is found to: a little below EXACT_ERROR_LIMIT, so
// that a tail summed from such values, its rounding added, keeps within it.
constexpr double FAR_VALUE_ACCEPTED = 0.9 * EXACT_ERROR_LIMIT;

// The runs of far values of one column that lack a bound of at most
// EXACT_ERROR_LIMIT, each with its side of the mode.
struct FarRun {
    int64_t first, last;
    bool lower;
};

std::vector<FarRun> far_runs(const std::vector<double>& probability, const std::vector<double>& logs,
                             const std::vector<double>& errors) {
    std::vector<FarRun> runs;
    if (logs.size() != probability.size() || errors.size() != probability.size()) return runs;
    const auto mode = static_cast<int64_t>(mode_of(logs));
    for (int64_t r = 0; r < std::ssize(logs); ++r) {
        const auto i = static_cast<size_t>(r);
        const bool open =
            probability[i] < TRUSTED_PROBABILITY && logs[i] > -INFINITY && !(errors[i] <= EXACT_ERROR_LIMIT);
        if (!open) continue;
        const bool lower = r < mode;
        if (!runs.empty() && runs.back().last == r - 1 && runs.back().lower == lower)
            runs.back().last = r;
        else
            runs.push_back({r, r, lower});
    }
    return runs;
}

// The runs of one side joined where only far values (below
// TRUSTED_PROBABILITY, bounded already) lie between them: one walk then
// crosses them all, and the mass it bounds beyond its last unbounded value
// holds every one left on that side, where a short run alone (the least
// richness or two, next to values a count by sets bounded) may get no window
// that says what it holds.
std::vector<FarRun> joined_far_runs(const std::vector<double>& probability, std::vector<FarRun> runs) {
    std::vector<FarRun> joined;
    for (const FarRun& run : runs) {
        bool far_between = !joined.empty() && joined.back().lower == run.lower;
        for (int64_t r = far_between ? joined.back().last + 1 : run.first; far_between && r < run.first; ++r)
            far_between = probability[static_cast<size_t>(r)] < TRUSTED_PROBABILITY;
        if (far_between)
            joined.back().last = run.last;
        else
            joined.push_back(run);
    }
    return joined;
}

// far for one column: each side's unbounded values outside the runs have
// no mass bound; those in them, the sum of the runs'.
FarMass far_mass(const std::vector<double>& logs, const std::vector<double>& errors, const std::vector<FarRun>& runs,
                 const std::vector<double>& run_mass) {
    FarMass far{-INFINITY, -INFINITY};
    const size_t mode = mode_of(logs);
    for (size_t r = 0; r < logs.size() && r < errors.size(); ++r) {
        if (!(logs[r] > -INFINITY) || !std::isinf(errors[r])) continue;
        const auto at = static_cast<int64_t>(r);
        bool in_run = false;
        for (const FarRun& run : runs) in_run = in_run || (run.first <= at && at <= run.last);
        if (!in_run) (r < mode ? far.log_lower : far.log_upper) = INFINITY;
    }
    for (size_t k = 0; k < runs.size(); ++k) {
        double& side = runs[k].lower ? far.log_lower : far.log_upper;
        side = log_add(side, run_mass[k]);
    }
    return far;
}

// The contour's work for the far tails at the observed values of a report
// together: a few seconds of one core. Fixed apart from the distribution's
// rows', so that the report is the same whatever they are given.
constexpr double OBSERVED_TAIL_WORK_BUDGET = 3e9;

// One far tail at an observed richness to sum from its values: [first, last]
// of a column of `size`, on the side below the mode or above.
struct ObservedTail {
    int64_t size, first, last, body_side;  // the tail, and the far value next to the body
    bool lower;
    auto operator<=>(const ObservedTail&) const = default;
};

// log of the sum of logs[first .. last]; -infinity when the range is empty.
double log_sum_of(const std::vector<double>& logs, int64_t first, int64_t last) {
    double sum = -INFINITY;
    for (int64_t r = first; r <= last; ++r) sum = log_add(sum, logs[static_cast<size_t>(r)]);
    return sum;
}

// The tails at the observed value of a column still without a bound of at
// most EXACT_ERROR_LIMIT, when it lies beyond the trusted range: summed from
// the values of its tail, each found again by the contour integral where its
// bound is above that (within a fixed budget, shared equally), when every
// one of them then has a bound. The other tail is 1 less the first short of
// the observed value. Taken where their bound is smaller than the tails'.
bool observed_tails_from_values(const std::vector<AbundanceClass>& classes, int64_t total,
                                const std::vector<int64_t>& column_sizes, const std::vector<int32_t>& observed,
                                const std::vector<std::vector<double>>& probabilities,
                                const std::vector<std::vector<double>>& logs, int32_t threads,
                                const std::atomic<bool>* cancel, std::vector<ExactBound>& bounds,
                                ExactProgress* progress) {
    std::vector<ObservedTail> wanted;
    std::vector<std::optional<ObservedTail>> tail_of(column_sizes.size());
    for (size_t c = 0; c < column_sizes.size() && c < observed.size(); ++c) {
        if (probabilities[c].empty() || c >= logs.size() || logs[c].size() != probabilities[c].size() ||
            bounds[c].values.size() != logs[c].size())
            continue;
        const int64_t r = observed[c], n = column_sizes[c];
        if (r < 0 || r >= std::ssize(logs[c]) || !(logs[c][static_cast<size_t>(r)] > -INFINITY)) continue;
        const ExactSummary summary = summarize_exact(probabilities[c], observed[c], logs[c], bounds[c]);
        if (summary.error_bound <= EXACT_ERROR_LIMIT) continue;
        const auto mode = static_cast<int64_t>(mode_of(logs[c]));
        const int64_t least = lowest_richness(classes, n), most = std::min(n, species_present(classes));
        // The windows walk in from the body, as far as the far values go.
        int64_t body_side = r;
        for (const FarRun& run : far_runs(probabilities[c], logs[c], bounds[c].values))
            if (run.first <= r && r <= run.last) body_side = run.lower ? run.last : run.first;
        if (r < mode && summary.p_lower < TRUSTED_PROBABILITY)
            tail_of[c] = ObservedTail{n, least, r, body_side, true};
        else if (r > mode && summary.p_upper < TRUSTED_PROBABILITY)
            tail_of[c] = ObservedTail{n, r, most, body_side, false};
        if (tail_of[c]) wanted.push_back(*tail_of[c]);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty()) return true;
    if (progress != nullptr) progress->total.fetch_add(std::ssize(wanted), std::memory_order_relaxed);
    std::vector<ContourTails> found(wanted.size());
    const double share = OBSERVED_TAIL_WORK_BUDGET / static_cast<double>(wanted.size());
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(wanted))));
    pool.run(std::ssize(wanted), [&](int32_t, int64_t i) {
        const ObservedTail& tail = wanted[static_cast<size_t>(i)];
        size_t c = 0;
        while (!(tail_of[c] && *tail_of[c] == tail)) ++c;
        std::vector<double> values = logs[c], errors = bounds[c].values;
        double unresolved = INFINITY;
        contour_log_values(classes, total, tail.size, tail.lower ? tail.first : tail.body_side,
                           tail.lower ? tail.body_side : tail.last, tail.lower, EXACT_ERROR_LIMIT, share, cancel,
                           values, errors, unresolved);
        double largest_error = 0, largest_log = 0;
        for (int64_t r = tail.first; r <= tail.last; ++r) {
            const auto k = static_cast<size_t>(r);
            if (!(values[k] > -INFINITY)) continue;
            largest_error = std::max(largest_error, errors[k]);
            largest_log = std::max(largest_log, std::abs(values[k]));
        }
        if (!std::isfinite(largest_error)) {
            count_done(progress, 1);
            return !cancelled(cancel);
        }
        // Each addition of the sum within a few unit roundoffs of the largest log.
        const double rounding = std::numeric_limits<double>::epsilon() *
                                static_cast<double>(tail.last - tail.first + 1) * (largest_log + 2);
        ContourTails& out = found[static_cast<size_t>(i)];
        const double log_tail = log_sum_of(values, tail.first, tail.last);
        const double log_short =
            tail.lower ? log_sum_of(values, tail.first, tail.last - 1) : log_sum_of(values, tail.first + 1, tail.last);
        const double log_rest = std::log1p(-std::exp(log_short));
        out.log_at_most = tail.lower ? log_tail : log_rest;
        out.log_at_least = tail.lower ? log_rest : log_tail;
        out.relative_error = largest_error + rounding;
        count_done(progress, 1);
        return !cancelled(cancel);
    });
    if (cancelled(cancel)) return false;
    for (size_t c = 0; c < column_sizes.size() && c < observed.size(); ++c) {
        if (!tail_of[c]) continue;
        const auto k =
            static_cast<size_t>(std::lower_bound(wanted.begin(), wanted.end(), *tail_of[c]) - wanted.begin());
        const ExactSummary summary = summarize_exact(probabilities[c], observed[c], logs[c], bounds[c]);
        if (!(found[k].relative_error < summary.error_bound)) continue;
        bounds[c].tails_at = observed[c];
        bounds[c].log_at_most = found[k].log_at_most;
        bounds[c].log_at_least = found[k].log_at_least;
        bounds[c].tails_error = found[k].relative_error;
    }
    return true;
}

}  // namespace

size_t mode_of(const std::vector<double>& log_probability) {
    return static_cast<size_t>(std::max_element(log_probability.begin(), log_probability.end()) -
                               log_probability.begin());
}

bool certify_far_tails(const std::vector<int64_t>& abundances, const std::vector<int64_t>& column_sizes,
                       int32_t threads, const std::atomic<bool>* cancel,
                       const std::vector<std::vector<double>>& probabilities, std::vector<std::vector<double>>& logs,
                       std::vector<std::vector<double>>& errors, std::vector<FarMass>& far) {
    far.assign(logs.size(), FarMass{});
    if (std::any_of(abundances.begin(), abundances.end(), [](int64_t a) { return a < 0; })) return true;
    const int64_t total = individuals_in(abundances);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    // Each distinct size once: the first column of that size, copied to the rest.
    std::vector<size_t> columns;
    for (size_t c = 0; c < column_sizes.size() && c < logs.size() && c < errors.size(); ++c) {
        if (far_runs(probabilities[c], logs[c], errors[c]).empty()) continue;
        bool seen = false;
        for (size_t d : columns) seen = seen || column_sizes[d] == column_sizes[c];
        if (!seen) columns.push_back(c);
    }
    if (columns.empty()) return !cancelled(cancel);
    // Each column an equal share of the budget; what the columns that
    // finished within theirs left goes, in a pass after, to those that did
    // not, a few times: the shares depend on the data alone.
    std::vector<std::vector<FarRun>> runs(columns.size());
    std::vector<std::vector<double>> run_mass(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
        const size_t c = columns[j];
        runs[j] = joined_far_runs(probabilities[c], far_runs(probabilities[c], logs[c], errors[c]));
        run_mass[j].assign(runs[j].size(), INFINITY);
    }
    std::vector<size_t> active(columns.size());
    for (size_t j = 0; j < active.size(); ++j) active[j] = j;
    double budget = FAR_TAIL_WORK_BUDGET;
    for (int pass = 0; pass < FAR_TAIL_PASSES && !active.empty() && budget > 0; ++pass) {
        const double share = budget / static_cast<double>(active.size());
        std::vector<double> left(active.size(), share);
        WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(active))));
        pool.run(std::ssize(active), [&](int32_t, int64_t job) {
            const size_t j = active[static_cast<size_t>(job)], c = columns[j];
            // Each run its part of what is left, from the body outwards: the
            // values nearest the body weigh on the most tails.
            double& rest = left[static_cast<size_t>(job)];
            for (size_t k = 0; k < runs[j].size() && rest > 0; ++k) {
                double mass = INFINITY;
                rest -= contour_log_values(classes, total, column_sizes[c], runs[j][k].first, runs[j][k].last,
                                           runs[j][k].lower, FAR_VALUE_ACCEPTED,
                                           rest / static_cast<double>(runs[j].size() - k), cancel, logs[c], errors[c],
                                           mass, true);
                run_mass[j][k] = std::min(run_mass[j][k], mass);
            }
            return !cancelled(cancel);
        });
        if (cancelled(cancel)) return false;
        std::vector<size_t> unfinished;
        for (size_t i = 0; i < active.size(); ++i) {
            budget -= share - std::max(left[i], 0.0);
            if (left[i] <= 0) unfinished.push_back(active[i]);
        }
        active = std::move(unfinished);
    }
    for (size_t j = 0; j < columns.size(); ++j) {
        const size_t c = columns[j];
        far[c] = far_mass(logs[c], errors[c], runs[j], run_mass[j]);
        // A value still without a bound holds at most its side's mass.
        for (size_t k = 0; k < runs[j].size(); ++k)
            for (int64_t r = runs[j][k].first; r <= runs[j][k].last; ++r)
                if (std::isinf(errors[c][static_cast<size_t>(r)]))
                    logs[c][static_cast<size_t>(r)] = std::min(logs[c][static_cast<size_t>(r)], run_mass[j][k]);
    }
    for (size_t c = 0; c < column_sizes.size() && c < logs.size() && c < errors.size(); ++c)
        for (size_t d : columns)
            if (d != c && column_sizes[d] == column_sizes[c] && logs[c].size() == logs[d].size()) {
                logs[c] = logs[d];
                errors[c] = errors[d];
                far[c] = far[d];
            }
    return true;
}

const char* exact_method_name(ExactMethod method) {
    return method == ExactMethod::exact ? "exact" : "saddlepoint";
}

std::vector<double> saddlepoint_richness_distribution(const std::vector<int64_t>& abundances, int64_t column_size,
                                                      std::vector<double>* log_probability) {
    if (log_probability != nullptr) log_probability->clear();
    if (std::any_of(abundances.begin(), abundances.end(), [](int64_t a) { return a < 0; })) return {};
    const int64_t total = individuals_in(abundances);
    if (column_size < 0 || column_size > total) return {};
    std::vector<double> probability(abundances.size() + 1, 0.0);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    if (column_size == 0 || column_size == total) {
        const int64_t present = species_present(classes);
        probability[static_cast<size_t>(column_size == 0 ? 0 : present)] = 1;
        if (log_probability != nullptr)
            for (double p : probability) log_probability->push_back(std::log(p));
        return probability;
    }
    return saddlepoint_distribution(classes, total, column_size, abundances.size(),
                                    expected_richness(abundances, column_size), nullptr, log_probability);
}

ExactEstimate estimate_exact(const std::vector<int64_t>& abundances, const std::vector<int64_t>& column_sizes,
                             int32_t threads) {
    ExactEstimate estimate;
    if (std::any_of(abundances.begin(), abundances.end(), [](int64_t a) { return a < 0; })) return estimate;
    const int64_t total = individuals_in(abundances);
    const std::vector<int64_t> sizes = distinct_valid_sizes(column_sizes, total);
    threads = std::max(threads, 1);
    const Population population = population_of(total);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    const Plan plan = plan_columns(classes, population, sizes, threads);
    int64_t missing_sides = 0;
    for (const ColumnPlan& column : plan.columns) {
        if (column.method == ExactMethod::saddlepoint) ++estimate.beyond_stages;
        if (column.missing_side) ++missing_sides;
    }
    // The missing sides run before the stages, one per thread.
    const double missing_bytes =
        missing_side_bytes(abundances) * static_cast<double>(std::min<int64_t>(missing_sides, threads));
    // The probabilities, their logs and the bounds of the logs.
    const double results =
        3 * static_cast<double>(column_sizes.size()) * static_cast<double>(abundances.size() + 1) * sizeof(double);
    estimate.bytes = std::max({plan.stages.bytes, deep_tails_bytes(classes, sizes, threads), missing_bytes}) + results +
                     static_cast<double>(population.log_factorial.size()) * sizeof(double);
    // Each missing side runs on one thread, so the longest bounds their time
    // from below; the rest share out among the threads.
    estimate.seconds = (plan.stages.work / STAGE_WORK_RATE + plan.saddlepoint_seconds) / static_cast<double>(threads) +
                       std::max(plan.missing_side_seconds / static_cast<double>(threads), plan.longest_missing_side);
    estimate.missing_sides = missing_sides;
    return estimate;
}

std::optional<int32_t> columns_left_to_saddlepoint(const std::vector<int64_t>& abundances,
                                                   const std::vector<int64_t>& column_sizes,
                                                   const std::vector<int32_t>& observed, int32_t threads,
                                                   double seconds_allowed, const std::atomic<bool>* cancel) {
    if (std::any_of(abundances.begin(), abundances.end(), [](int64_t a) { return a < 0; })) return 0;
    const int64_t total = individuals_in(abundances);
    const Population population = population_of(total);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    const std::vector<int64_t> sizes = distinct_valid_sizes(column_sizes, total);
    const Plan plan = plan_columns(classes, population, sizes, std::max(threads, 1));
    std::vector<size_t> tried;  // columns
    double seconds = 0;
    for (size_t c = 0; c < column_sizes.size() && c < observed.size(); ++c) {
        const auto at = std::lower_bound(sizes.begin(), sizes.end(), column_sizes[c]);
        if (at == sizes.end() || *at != column_sizes[c]) continue;
        const ColumnPlan& column = plan.columns[static_cast<size_t>(at - sizes.begin())];
        if (column.method != ExactMethod::saddlepoint &&
            !(column.missing_side && column.fallback == ExactMethod::saddlepoint))
            continue;
        tried.push_back(c);
        seconds += 2 * contour_seconds(classes, population, column.size);  // the body, and the tails apart
    }
    if (tried.empty()) return 0;
    const auto workers = static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(tried)));
    if (!(seconds / workers <= seconds_allowed)) return std::nullopt;
    std::vector<char> resolved(tried.size(), 0);
    WorkerPool pool(workers);
    pool.run(std::ssize(tried), [&](int32_t, int64_t i) {
        const auto k = static_cast<size_t>(i);
        const int64_t n = column_sizes[tried[k]];
        const int32_t r = observed[tried[k]];
        std::vector<double> probability;
        ExactBound column;
        bool found = contour_column(classes, total, n, abundances.size(), cancel, probability, column);
        // Observed beyond the values kept, or so near their edge that the
        // mass beyond them leaves its tails no bound of at most
        // CONTOUR_ACCEPTED: its tails are found apart, as the run finds them,
        // and must carry a bound.
        if (found && (r < 0 || static_cast<size_t>(r) >= probability.size() ||
                      !(summarize_exact(probability, r, {}, column).error_bound <= CONTOUR_ACCEPTED))) {
            ContourTails tails;
            found = contour_tails(classes, total, n, r, cancel, tails) && tails.relative_error <= CONTOUR_ACCEPTED;
        }
        resolved[k] = found ? 1 : 0;
        return !cancelled(cancel);
    });
    if (cancelled(cancel)) return std::nullopt;
    return static_cast<int32_t>(std::count(resolved.begin(), resolved.end(), 0));
}

bool exact_richness_distributions(const std::vector<int64_t>& abundances, const std::vector<int64_t>& column_sizes,
                                  int32_t threads, const std::atomic<bool>* cancel,
                                  std::vector<std::vector<double>>& probabilities, std::vector<ExactMethod>* methods,
                                  std::vector<std::vector<double>>* log_probabilities, size_t log_columns,
                                  std::vector<ExactBound>* bounds, const std::vector<int32_t>* observed,
                                  ExactProgress* progress) {
    probabilities.assign(column_sizes.size(), {});
    if (bounds != nullptr) bounds->assign(column_sizes.size(), {});
    if (methods != nullptr) methods->assign(column_sizes.size(), ExactMethod::exact);
    if (log_probabilities != nullptr) log_probabilities->assign(column_sizes.size(), {});
    if (std::any_of(abundances.begin(), abundances.end(), [](int64_t a) { return a < 0; })) return true;
    const int64_t total = individuals_in(abundances);
    const std::vector<int64_t> sizes = distinct_valid_sizes(column_sizes, total);
    if (sizes.empty()) return !cancelled(cancel);
    threads = std::max(threads, 1);
    if (progress != nullptr) progress->total.fetch_add(std::ssize(sizes), std::memory_order_relaxed);

    const Population population = population_of(total);
    const std::vector<AbundanceClass> classes = abundance_classes(abundances);
    Plan plan = plan_columns(classes, population, sizes, threads);
    std::vector<std::vector<double>> by_size(sizes.size());
    std::vector<ExactBound> bounds_by_size(sizes.size());
    if (!run_missing_sides(abundances, plan, threads, cancel, by_size, bounds_by_size, progress)) return false;
    if (!run_contour_columns(classes, population, plan, abundances.size(), threads, cancel, by_size, bounds_by_size,
                             progress))
        return false;
    std::vector<int64_t> groups;
    for (const ColumnPlan& column : plan.columns)
        if (by_stages(column)) groups.push_back(column.certain);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (int64_t certain : groups)
        if (!run_exact_group(classes, population, plan, certain, abundances.size(), threads, cancel, by_size,
                             bounds_by_size, progress))
            return false;
    auto size_index = [&](int64_t size) -> std::optional<size_t> {
        const auto found = std::lower_bound(sizes.begin(), sizes.end(), size);
        if (found == sizes.end() || *found != size) return std::nullopt;
        return static_cast<size_t>(found - sizes.begin());
    };
    std::vector<bool> wanted(sizes.size(), false);
    if (log_probabilities != nullptr)
        for (size_t c = 0; c < std::min(log_columns, column_sizes.size()); ++c)
            if (const std::optional<size_t> index = size_index(column_sizes[c])) wanted[*index] = true;
    std::vector<std::vector<double>> logs_by_size(log_probabilities != nullptr ? sizes.size() : 0);
    if (!run_saddlepoints(classes, population, plan, abundances, threads, cancel, by_size, wanted,
                          log_probabilities != nullptr ? &logs_by_size : nullptr, progress))
        return false;
    if (log_probabilities != nullptr && !deep_logs(abundances, classes, population, plan, wanted, by_size, threads,
                                                   cancel, logs_by_size, bounds_by_size, progress))
        return false;

    for (std::vector<double>& probability : by_size) within_unit(probability);
    // Each size's vectors go to the last column of that size, copied to the
    // others before: one copy of them is held, not two.
    std::vector<size_t> last_of_size(sizes.size(), 0);
    for (size_t c = 0; c < column_sizes.size(); ++c)
        if (const std::optional<size_t> index = size_index(column_sizes[c])) last_of_size[*index] = c;
    const auto handed = [&](auto& by_size_vector, size_t index, size_t c) {
        return c == last_of_size[index] ? std::move(by_size_vector[index]) : by_size_vector[index];
    };
    for (size_t c = 0; c < column_sizes.size(); ++c) {
        const std::optional<size_t> index = size_index(column_sizes[c]);
        if (!index) continue;
        probabilities[c] = handed(by_size, *index, c);
        if (methods != nullptr) (*methods)[c] = plan.columns[*index].method;
        if (bounds != nullptr) {
            (*bounds)[c] = handed(bounds_by_size, *index, c);
            if (plan.columns[*index].method == ExactMethod::saddlepoint) {
                constexpr double unknown = std::numeric_limits<double>::infinity();
                (*bounds)[c] = uniform_bound(unknown);
                if (log_probabilities != nullptr && c < log_columns)
                    (*bounds)[c].values.assign(logs_by_size[*index].size(), unknown);
            }
        }
        if (log_probabilities != nullptr && c < log_columns) (*log_probabilities)[c] = handed(logs_by_size, *index, c);
    }
    if (observed != nullptr && bounds != nullptr && log_probabilities != nullptr &&
        !contour_tails_where_unbounded(classes, total, column_sizes, *observed, probabilities, *log_probabilities,
                                       threads, cancel, *bounds, progress))
        return false;
    if (observed != nullptr && bounds != nullptr && log_probabilities != nullptr &&
        !observed_tails_from_values(classes, total, column_sizes, *observed, probabilities, *log_probabilities, threads,
                                    cancel, *bounds, progress))
        return false;
    return !cancelled(cancel);
}

// A tail that holds the whole support is certain: 1, whatever its rounded
// sum says; no other tail is above 1 either.
ExactTails exact_tails(const std::vector<double>& probability) {
    ExactTails tails;
    const size_t count = probability.size();
    tails.at_most.assign(count, 0.0);
    tails.at_least.assign(count, 0.0);
    const auto positive = [](double p) { return p > 0; };
    const auto first = std::find_if(probability.begin(), probability.end(), positive);
    if (first == probability.end()) return tails;
    const auto low = static_cast<size_t>(first - probability.begin());
    const auto high =
        count - 1 -
        static_cast<size_t>(std::find_if(probability.rbegin(), probability.rend(), positive) - probability.rbegin());
    double running = 0;
    for (size_t r = 0; r < count; ++r) tails.at_most[r] = r >= high ? 1.0 : std::min(1.0, running += probability[r]);
    running = 0;
    for (size_t r = count; r-- > 0;) tails.at_least[r] = r <= low ? 1.0 : std::min(1.0, running += probability[r]);
    return tails;
}

void round_near_certain_tails(ExactTails& tails) {
    // 1 - x rounds to 1 for every x of at most half an ulp below 1, 2^-54.
    constexpr double half_ulp_below_one = std::numeric_limits<double>::epsilon() / 4;
    const ExactTails summed = tails;
    const size_t count = summed.at_most.size();
    for (size_t r = 0; r + 1 < count && r + 1 < summed.at_least.size(); ++r)
        if (summed.at_least[r + 1] <= half_ulp_below_one) tails.at_most[r] = 1;
    for (size_t r = 1; r < summed.at_least.size() && r - 1 < count; ++r)
        if (summed.at_most[r - 1] <= half_ulp_below_one) tails.at_least[r] = 1;
}

double summed_tail_rounding(const std::vector<double>& probability, size_t r, bool lower) {
    const auto positive = [](double p) { return p > 0; };
    const auto first = std::find_if(probability.begin(), probability.end(), positive);
    if (first == probability.end() || r >= probability.size()) return 0;
    const auto low = static_cast<size_t>(first - probability.begin());
    const auto high =
        probability.size() - 1 -
        static_cast<size_t>(std::find_if(probability.rbegin(), probability.rend(), positive) - probability.rbegin());
    if (lower ? r >= high : r <= low) return 0;  // certain: 1 exactly
    const auto begin = probability.begin() + static_cast<std::ptrdiff_t>(lower ? 0 : r);
    const auto end = probability.begin() + static_cast<std::ptrdiff_t>(lower ? r + 1 : probability.size());
    return rounding_gamma(static_cast<double>(std::max<std::ptrdiff_t>(0, std::count_if(begin, end, positive) - 1)));
}

ExactTails exact_log_tails(const std::vector<double>& log_probability) {
    constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
    ExactTails tails;
    const size_t count = log_probability.size();
    tails.at_most.assign(count, minus_infinity);
    tails.at_least.assign(count, minus_infinity);
    const auto possible = [](double x) { return x > minus_infinity; };
    const auto first = std::find_if(log_probability.begin(), log_probability.end(), possible);
    if (first == log_probability.end()) return tails;
    const auto low = static_cast<size_t>(first - log_probability.begin());
    const auto high = count - 1 -
                      static_cast<size_t>(std::find_if(log_probability.rbegin(), log_probability.rend(), possible) -
                                          log_probability.rbegin());
    double running = minus_infinity;
    for (size_t r = 0; r < count; ++r)
        tails.at_most[r] = r >= high ? 0.0 : std::min(0.0, running = log_add(running, log_probability[r]));
    running = minus_infinity;
    for (size_t r = count; r-- > 0;)
        tails.at_least[r] = r <= low ? 0.0 : std::min(0.0, running = log_add(running, log_probability[r]));
    return tails;
}

namespace {

// One side's running tail e^M s, with a bound `error` on the absolute error
// of s (in units of e^M) from its roundings: expl's of a few units of its
// result and of its argument's rounding, each sum's and product's of one.
struct ScaledSum {
    double top = -INFINITY;  // M
    long double sum = 0, error = 0;

    void add(double log_q) {
        constexpr long double unit = LDBL_EPSILON / 2;
        if (!(log_q > -INFINITY)) return;
        if (top == -INFINITY) {
            top = log_q;
            sum = 1;
            return;
        }
        if (log_q <= top) {
            const long double d = static_cast<long double>(log_q) - static_cast<long double>(top);
            const long double term = std::exp(d);
            sum += term;
            error += (4 + std::abs(d)) * unit * term + unit * sum;
        } else {
            const long double d = static_cast<long double>(top) - static_cast<long double>(log_q);
            const long double factor = std::exp(d);
            const long double scaled = sum * factor;
            error = error * factor + (5 + std::abs(d)) * unit * scaled;
            sum = scaled + 1;
            error += unit * sum;
            top = log_q;
        }
    }

    // log(e^M s), and a bound on the relative error of its exp from the sum
    // and the logs, the rounding to a double included.
    double log_value(double& relative) const {
        constexpr long double unit = LDBL_EPSILON / 2;
        const long double log_sum = std::log(sum);
        const long double value = static_cast<long double>(top) + log_sum;
        const double rounded = static_cast<double>(value);
        const long double absolute = error / sum * (1 + 1e-6L) + 4 * unit * (std::abs(log_sum) + std::abs(value) + 1) +
                                     std::abs(static_cast<long double>(rounded) - value);
        relative = static_cast<double>(std::expm1(absolute) * (1 + 1e-6L)) + 1e-300;
        return rounded;
    }
};

}  // namespace

ScaledLogTails scaled_log_tails(const std::vector<double>& log_probability) {
    constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
    ScaledLogTails out;
    const size_t count = log_probability.size();
    out.tails.at_most.assign(count, minus_infinity);
    out.tails.at_least.assign(count, minus_infinity);
    out.at_most_rounding.assign(count, 0.0);
    out.at_least_rounding.assign(count, 0.0);
    const auto possible = [](double x) { return x > minus_infinity; };
    const auto first = std::find_if(log_probability.begin(), log_probability.end(), possible);
    if (first == log_probability.end()) return out;
    const auto low = static_cast<size_t>(first - log_probability.begin());
    const auto high = count - 1 -
                      static_cast<size_t>(std::find_if(log_probability.rbegin(), log_probability.rend(), possible) -
                                          log_probability.rbegin());
    ScaledSum up;
    for (size_t r = 0; r < count; ++r) {
        up.add(log_probability[r]);
        if (r >= high) {
            out.tails.at_most[r] = 0.0;
        } else if (up.top > minus_infinity) {
            out.tails.at_most[r] = std::min(0.0, up.log_value(out.at_most_rounding[r]));
        }
    }
    ScaledSum down;
    for (size_t r = count; r-- > 0;) {
        down.add(log_probability[r]);
        if (r <= low) {
            out.tails.at_least[r] = 0.0;
        } else if (down.top > minus_infinity) {
            out.tails.at_least[r] = std::min(0.0, down.log_value(out.at_least_rounding[r]));
        }
    }
    return out;
}

double shown_probability(double p, double log_p) {
    if (p >= TRUSTED_PROBABILITY || std::isnan(log_p)) return std::min(p, 1.0);
    if (log_p == -std::numeric_limits<double>::infinity()) return 0;
    return std::clamp(std::exp(log_p), std::numeric_limits<double>::denorm_min(), 1.0);
}

double log10_probability(double p, double log_p) {
    if (p >= TRUSTED_PROBABILITY || std::isnan(log_p)) return std::log10(p);
    return log_p / std::numbers::ln10;
}

namespace {

// The bound on a tail summed from the probabilities: the body's, plus the
// mass beyond the values they keep on the tail's side, which the sum leaves
// out, relative to the true tail (at least sum / (1 + body)); a tail below
// TRUSTED_PROBABILITY, which the body's bound does not serve, adds the mass
// of the terms dropped relative to itself.
double summed_tail_bound(double sum, double log_beyond, const ExactBound& bound, double rounding) {
    const double body = bound.body + rounding;
    const double dropped = sum > 0 && sum < TRUSTED_PROBABILITY ? bound.dropped / sum : 0.0;
    if (log_beyond == -INFINITY) return body + dropped;
    if (!(sum > 0)) return INFINITY;
    return body + dropped + std::exp(log_beyond - std::log(sum)) * (1 + body);
}

double quantile(const std::vector<double>& at_most, double q) {
    for (size_t r = 0; r < at_most.size(); ++r)
        if (at_most[r] >= q) return static_cast<double>(r);
    return static_cast<double>(at_most.size() - 1);
}

}  // namespace

ExactSummary summarize_exact(const std::vector<double>& probability, int32_t observed,
                             const std::vector<double>& log_probability, const ExactBound& bound) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    ExactSummary summary;
    if (probability.empty()) return summary;
    long double mass = 0, first_moment = 0;
    size_t nonzero = 0;
    for (size_t r = 0; r < probability.size(); ++r) {
        mass += probability[r];
        first_moment += static_cast<long double>(r) * probability[r];
        nonzero += probability[r] > 0 ? 1 : 0;
    }
    const long double mean = first_moment / mass;
    long double second_moment = 0;
    for (size_t r = 0; r < probability.size(); ++r)
        second_moment += (static_cast<long double>(r) - mean) * (static_cast<long double>(r) - mean) * probability[r];
    summary.mean = static_cast<double>(mean);
    // A distribution on one value has no spread, whatever the rounding says.
    summary.sd = nonzero <= 1 ? 0.0 : static_cast<double>(std::sqrt(second_moment / mass));
    ExactTails tails = exact_tails(probability);
    round_near_certain_tails(tails);
    summary.q025 = quantile(tails.at_most, 0.025);
    summary.median = quantile(tails.at_most, 0.5);
    summary.q975 = quantile(tails.at_most, 0.975);
    summary.ses = summary.sd > 0 ? (observed - summary.mean) / summary.sd : nan;
    const int64_t last = std::ssize(probability) - 1;
    const bool inside = observed >= 0 && observed <= last;
    // A tail of all the probabilities can round to a little over 1: a
    // p-value is at most 1.
    summary.p_lower = observed < 0      ? 0.0
                      : observed > last ? 1.0
                                        : std::min(1.0, tails.at_most[static_cast<size_t>(observed)]);
    summary.p_upper = observed < 0      ? 1.0
                      : observed > last ? 0.0
                                        : std::min(1.0, tails.at_least[static_cast<size_t>(observed)]);
    double log_lower = NAN, log_upper = NAN;  // known only beyond the trusted range
    if (inside && log_probability.size() == probability.size()) {
        const ExactTails logs = exact_log_tails(log_probability);
        const auto r = static_cast<size_t>(observed);
        if (summary.p_lower < TRUSTED_PROBABILITY) {
            log_lower = logs.at_most[r];
            summary.p_lower = shown_probability(summary.p_lower, log_lower);
        }
        if (summary.p_upper < TRUSTED_PROBABILITY) {
            log_upper = logs.at_least[r];
            summary.p_upper = shown_probability(summary.p_upper, log_upper);
        }
    }
    const auto summed = [&](double sum, double log_beyond, bool lower) {
        if (!inside) return bound.body;
        return summed_tail_bound(sum, log_beyond, bound,
                                 summed_tail_rounding(probability, static_cast<size_t>(observed), lower));
    };
    summary.error_bound =
        std::max(std::isnan(log_lower) ? summed(summary.p_lower, bound.log_beyond_lower, true) : bound.lower,
                 std::isnan(log_upper) ? summed(summary.p_upper, bound.log_beyond_upper, false) : bound.upper);
    if (inside && bound.tails_at == observed) {  // found apart, with their own bound
        log_lower = bound.log_at_most;
        log_upper = bound.log_at_least;
        summary.p_lower = shown_probability(std::exp(log_lower), log_lower);
        summary.p_upper = shown_probability(std::exp(log_upper), log_upper);
        summary.error_bound = bound.tails_error;
    }
    summary.p_two_sided = std::min(1.0, 2 * std::min(summary.p_lower, summary.p_upper));
    summary.log10_p_lower = log10_probability(summary.p_lower, log_lower);
    summary.log10_p_upper = log10_probability(summary.p_upper, log_upper);
    const double smaller_log = std::min(std::isnan(log_lower) ? std::log(summary.p_lower) : log_lower,
                                        std::isnan(log_upper) ? std::log(summary.p_upper) : log_upper);
    summary.log10_p_two_sided = log10_probability(summary.p_two_sided, std::min(0.0, std::numbers::ln2 + smaller_log));
    return summary;
}

}  // namespace nullrich
