// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "exact_deep_tails.h"
// clang-format on

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>

#include "exact_low_tail.h"
#include "exact_missing.h"
#include "expected_richness.h"
#include "saddlepoint.h"
#include "worker_pool.h"

namespace nullrich::exact_detail {

// ---------------------------------------------------------------------------
// Tails beyond the range of a double.
//
// The stages drop what lies below NEGLIGIBLE, so probabilities below about
// 1e-300 lose digits and those below 1e-320 vanish, while a richness far out
// in a tail still has a p-value that a reader may want to state. Each tail
// whose probabilities fall below TRUSTED_PROBABILITY is found again in logs.
//
// Exactly, when it fits the budget: the same recurrence as the stages, over
// all the species, with every value a natural log, but over the richness
// values of that tail alone. Richness only grows as species are added, so
// for the lower tail r <= cut the states above cut are never needed; for the
// upper tail the same holds for the number of species absent. Nothing is
// dropped, so nothing limits how small a value may be; the cost is rows x
// counts x band with no pruning, hence the budget. Beyond the budget, the
// saddlepoint's logs, shifted to meet the stages' value where they join.

// About a quarter of a second of one core for all tails together.
constexpr double DEEP_WORK_BUDGET = 5e7;
constexpr double DEEP_MEMORY_BUDGET = 6.4e7;  // per tail
// The largest bound on the relative error of a tail counted from the
// present side that is still taken over the saddlepoint's.
constexpr double PRESENT_SIDE_ACCEPTED = 1e-3;

enum class Side { lower, upper };

// The states of a tail: u = r (lower) or the number absent (upper), 0 .. width - 1.
struct DeepTail {
    size_t column = 0;  // index of the distinct size
    Side side = Side::lower;
    int64_t width = 0;
    double work = 0, bytes = 0;
};

// How much the count u grows when k individuals of the step are drawn.
int64_t deep_gain(const Step& step, Side side, int64_t k) {
    if (side == Side::lower) return richness_gain(step, k);
    if (step.singletons) return step.abundance - k;
    return k == 0 ? 1 : 0;
}

// The rows m of the stage after `step` for a column of n: what the species
// so far can hold, and no fewer than the rest cannot.
Interval deep_rows(const Step& step, int64_t total, int64_t n) {
    const int64_t after = step.before + step.abundance;
    return {std::max<int64_t>(0, n - (total - after)), std::min(n, after)};
}

void cost_deep_tail(const std::vector<Step>& steps, int64_t total, int64_t n, DeepTail& tail) {
    double previous_rows = 1;
    const auto width = static_cast<double>(tail.width);
    for (const Step& step : steps) {
        const Interval rows = deep_rows(step, total, n);
        const auto row_count = static_cast<double>(rows.last - rows.first + 1);
        // A row reads at most every row of the stage before.
        const double counts =
            std::min(previous_rows, step.singletons ? std::min(width, static_cast<double>(step.abundance + 1))
                                                    : static_cast<double>(std::min(step.abundance, n) + 1));
        tail.work += row_count * counts * width;
        tail.bytes = std::max(tail.bytes, (previous_rows + row_count) * width * sizeof(double));
        previous_rows = row_count;
    }
}

// Terms more than this below the largest of their sum (in log) change it by
// less than its rounding, however many there are of them: not worth an exp.
constexpr double LOG_BELOW_ROUNDING = -45;  // e^-45 = 2.9e-20

// The rounding of the logs, as a bound on their absolute error, which is the
// relative error of the probabilities. Every value is a sum of log
// factorials as large as log(total!), and a double holds those to about
// 1e-16 of their size, so the error grows with the population and the number
// of species, however small the probabilities. A factorial that a stage adds
// (log C(after, m) of the rows) the next one takes away again with the very
// same value, so only the rounding of the operations adds up there; the
// species' own log C(a, k) and the last normalizer, log C(total, n), are not
// taken away, so their values' error counts too.
constexpr double UNIT_ROUNDOFF = std::numeric_limits<double>::epsilon() / 2;
constexpr double LGAMMA_ROUNDOFFS = 8;  // lgamma is within 4 ulp, 8 unit roundoffs

// What one stage adds to the bound: the three log C of a weight and their
// operations, the weight added to a source value, the log-sum-exp of at most
// `terms` terms (the exps, the sum, the log and its addition) and the terms
// it leaves out, each below e^LOG_BELOW_ROUNDING of the largest.
double stage_rounding(const Population& population, const Step& step, double largest_log_choose, double largest_value,
                      int64_t terms) {
    const double own = log_factorial(population, step.abundance);
    const double before = log_factorial(population, step.before);
    const double after = log_factorial(population, step.before + step.abundance);
    const double weight = 3 * largest_log_choose;
    const double operations = 3 * LGAMMA_ROUNDOFFS * own + own + before + after + 2 * weight +
                              2 * (weight + largest_value) + 2 * largest_value;
    const auto count = static_cast<double>(terms);
    return UNIT_ROUNDOFF * (operations + 2 * (count + 3)) + count * std::exp(LOG_BELOW_ROUNDING);
}

// log P(U = u) for u = 0 .. width - 1 in a column of n, and in `log_error` a
// bound on the absolute error of each; empty when cancelled.
std::vector<double> deep_tail_logs(const std::vector<Step>& steps, const Population& population, int64_t n, Side side,
                                   int64_t width, const std::atomic<bool>* cancel, double& log_error) {
    constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
    log_error = 3 * LGAMMA_ROUNDOFFS * UNIT_ROUNDOFF * log_factorial(population, population.total);
    double largest_value = 0;
    const auto w = static_cast<size_t>(width);
    Interval rows{0, 0};
    std::vector<double> current(w, minus_infinity), next, high(w), sum(w), counts_part, source_part, weight;
    current[0] = 0;
    for (const Step& step : steps) {
        if (cancelled(cancel)) return {};
        const int64_t a = step.abundance, before = step.before, after = before + a;
        const Interval next_rows = deep_rows(step, population.total, n);
        next.assign(static_cast<size_t>(next_rows.last - next_rows.first + 1) * w, minus_infinity);
        // log h(k | m) = log C(a, k) + log C(before, m - k) - log C(after, m),
        // for the k that join a row of this stage to one of the last: no
        // more of them than rows, however abundant the species.
        const int64_t k_low = std::max<int64_t>(0, next_rows.first - rows.last);
        const int64_t k_high = std::min(a, next_rows.last - rows.first);
        counts_part.resize(static_cast<size_t>(std::max<int64_t>(0, k_high - k_low + 1)));
        for (int64_t k = k_low; k <= k_high; ++k)
            counts_part[static_cast<size_t>(k - k_low)] = log_choose(population, a, k);
        source_part.resize(static_cast<size_t>(rows.last - rows.first + 1));
        for (int64_t j = rows.first; j <= rows.last; ++j)
            source_part[static_cast<size_t>(j - rows.first)] = log_choose(population, before, j);
        double largest_log_choose = 0;
        int64_t terms = 0;
        for (double x : counts_part) largest_log_choose = std::max(largest_log_choose, std::abs(x));
        for (double x : source_part) largest_log_choose = std::max(largest_log_choose, std::abs(x));
        for (int64_t m = next_rows.first; m <= next_rows.last; ++m) {
            // Source row j = m - k must be a row of the current stage.
            int64_t k_first = std::max<int64_t>(0, m - rows.last), k_last = std::min(a, m - rows.first);
            if (step.singletons && side == Side::lower) k_last = std::min(k_last, width - 1);
            if (step.singletons && side == Side::upper) k_first = std::max(k_first, a - (width - 1));
            if (k_first > k_last) continue;
            const double log_norm = log_choose(population, after, m);
            largest_log_choose = std::max(largest_log_choose, std::abs(log_norm));
            terms = std::max(terms, k_last - k_first + 1);
            weight.resize(static_cast<size_t>(k_last - k_first + 1));
            for (int64_t k = k_first; k <= k_last; ++k)
                weight[static_cast<size_t>(k - k_first)] = counts_part[static_cast<size_t>(k - k_low)] +
                                                           source_part[static_cast<size_t>(m - k - rows.first)] -
                                                           log_norm;
            std::fill(high.begin(), high.end(), minus_infinity);
            for (int64_t k = k_first; k <= k_last; ++k) {
                const double log_weight = weight[static_cast<size_t>(k - k_first)];
                const int64_t gain = deep_gain(step, side, k);
                const double* source = current.data() + static_cast<size_t>(m - k - rows.first) * w;
                for (int64_t u = gain; u < width; ++u) high[u] = std::max(high[u], log_weight + source[u - gain]);
            }
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int64_t k = k_first; k <= k_last; ++k) {
                const double log_weight = weight[static_cast<size_t>(k - k_first)];
                const int64_t gain = deep_gain(step, side, k);
                const double* source = current.data() + static_cast<size_t>(m - k - rows.first) * w;
                for (int64_t u = gain; u < width; ++u) {
                    const double below = log_weight + source[u - gain] - high[u];
                    if (below > LOG_BELOW_ROUNDING) sum[u] += std::exp(below);
                }
            }
            double* out = next.data() + static_cast<size_t>(m - next_rows.first) * w;
            for (size_t u = 0; u < w; ++u)
                if (high[u] > minus_infinity) {
                    out[u] = high[u] + std::log(sum[u]);
                    largest_value = std::max({largest_value, std::abs(high[u]), std::abs(out[u])});
                }
        }
        log_error += stage_rounding(population, step, largest_log_choose, largest_value, terms);
        std::swap(current, next);
        rows = next_rows;
    }
    // After the last species every individual is accounted for: one row, n.
    return std::vector<double>(current.begin(), current.begin() + width);
}

// The lowest and highest richness a column of n can have. Every value
// between them has a placement too: while some species is absent and
// another holds two or more, moving one individual across adds one species.
Interval richness_reach(const std::vector<AbundanceClass>& classes, int64_t n) {
    return {lowest_richness(classes, n), std::min(n, species_present(classes))};
}

// The tails of one column that leave the trusted range, as tasks.
void find_deep_tails(const std::vector<double>& probability, const Interval& reach, size_t column, int64_t present,
                     std::vector<DeepTail>& tails) {
    int64_t first = -1, last = -1;
    for (int64_t r = reach.first; r <= reach.last; ++r)
        if (probability[static_cast<size_t>(r)] >= TRUSTED_PROBABILITY) {
            if (first < 0) first = r;
            last = r;
        }
    if (first < 0) return;  // not from the stages: nothing to join to
    if (first > reach.first) tails.push_back({column, Side::lower, first, 0, 0});
    if (last < reach.last) tails.push_back({column, Side::upper, present - last, 0, 0});
}

// The logs of a column from the stages' probabilities where trusted, and the
// tails' logs beyond. `deep` holds each side's logs (empty when that side
// needs none), indexed by u as deep_tail_logs gives them.
std::vector<double> joined_logs(const std::vector<double>& probability, const Interval& reach, int64_t present,
                                const std::vector<double>& lower, const std::vector<double>& upper) {
    std::vector<double> logs(probability.size(), -std::numeric_limits<double>::infinity());
    for (int64_t r = reach.first; r <= reach.last; ++r) {
        const auto i = static_cast<size_t>(r);
        if (r < std::ssize(lower))
            logs[i] = lower[i];
        else if (present - r < std::ssize(upper))
            logs[i] = upper[static_cast<size_t>(present - r)];
        else
            logs[i] = std::log(probability[i]);
    }
    return logs;
}

// The saddlepoint's logs of one side shifted to meet the stages' value where
// the side starts, as deep_tail_logs would give them.
std::vector<double> shifted_saddlepoint(const std::vector<double>& probability, const std::vector<double>& saddle,
                                        int64_t present, Side side, int64_t width) {
    std::vector<double> logs(static_cast<size_t>(width), -std::numeric_limits<double>::infinity());
    const int64_t join = side == Side::lower ? width : present - width;  // the trusted richness next to the side
    const double shift = std::log(probability[static_cast<size_t>(join)]) - saddle[static_cast<size_t>(join)];
    for (int64_t u = 0; u < width; ++u) {
        const int64_t r = side == Side::lower ? u : present - u;
        logs[static_cast<size_t>(u)] = saddle[static_cast<size_t>(r)] + shift;
    }
    return logs;
}

// At most what the tails found in logs hold at once, after the stages: two
// stages of rows x richness values each, on every thread.
double deep_tails_bytes(const std::vector<AbundanceClass>& classes, const std::vector<int64_t>& sizes,
                        int32_t threads) {
    const auto species = static_cast<double>(species_present(classes) + 1);
    std::vector<double> bytes;
    for (int64_t n : sizes)
        bytes.push_back(std::min(DEEP_MEMORY_BUDGET, 2 * static_cast<double>(n + 1) * species * sizeof(double)));
    std::sort(bytes.begin(), bytes.end(), std::greater<>());
    bytes.resize(std::min(bytes.size(), static_cast<size_t>(std::max(threads, 1))));
    return std::accumulate(bytes.begin(), bytes.end(), 0.0);
}

// Each value's bound: the body's, or that of the tail found in logs that it
// lies in (`lower` values from 0 up, `upper` from `present` down).
std::vector<double> value_bounds(size_t count, int64_t present, const ExactBound& bound, size_t lower, size_t upper) {
    std::vector<double> values(count, bound.body);
    for (size_t r = 0; r < count; ++r) {
        if (r < lower) values[r] = bound.lower;
        const int64_t absent = present - static_cast<int64_t>(r);
        if (absent >= 0 && absent < static_cast<int64_t>(upper)) values[r] = bound.upper;
    }
    return values;
}

// The rounding of a tail summed from `logs` by log_add (exact_log_tails), one
// addition per term, each within a few unit roundoffs of the largest log.
double tail_sum_rounding(const std::vector<double>& logs) {
    double largest = 0;
    for (double x : logs)
        if (std::isfinite(x)) largest = std::max(largest, std::abs(x));
    return UNIT_ROUNDOFF * static_cast<double>(logs.size()) * (2 * largest + 4);
}

// log P(R = least) for the least richness a column of n can hold (see the
// header), counted exactly: no fewer species hold n, so every placement on exactly `least`
// species is a subset of n of the individuals of some `least` species that
// hold at least n, and P(R = least) = sum over those sets U of C(A_U, n) /
// C(total, n). The sets are enumerated by class, the most abundant first,
// dropping every branch that can no longer reach n; false when there are
// more than LEAST_SETS_BUDGET of them. `relative_error` bounds the error of
// exp of the result: the rounding of the log factorials (each within
// LGAMMA_ROUNDOFFS of its value, at most log(total!)) and of the sum.
constexpr int64_t LEAST_SETS_BUDGET = 1000000;

namespace {

struct LeastSearch {
    const std::vector<AbundanceClass>& classes;
    const Population& population;
    int64_t n;
    int64_t visited = 0;
    double high = -INFINITY;
    std::vector<double> terms;
};

bool enumerate_least(LeastSearch& search, size_t i, int64_t left, int64_t held, double log_ways) {
    if (left == 0) {
        if (held < search.n) return true;
        if (++search.visited > LEAST_SETS_BUDGET) return false;
        const double term = log_ways + log_choose(search.population, held, search.n);
        search.terms.push_back(term);
        search.high = std::max(search.high, term);
        return true;
    }
    if (i >= search.classes.size()) return true;
    const int64_t most = most_held(search.classes, i, left);
    if (most < 0 || held + most < search.n) return true;
    const AbundanceClass& c = search.classes[i];
    for (int64_t take = std::min(left, c.count); take >= 0; --take) {
        const double ways = log_ways + log_choose(search.population, c.count, take);
        if (!enumerate_least(search, i + 1, left - take, held + take * c.abundance, ways)) return false;
    }
    return true;
}

}  // namespace

bool least_richness_log(const std::vector<AbundanceClass>& classes, const Population& population, int64_t n,
                        int64_t least, double& log_probability, double& relative_error) {
    if (n <= 0 || n >= population.total || least <= 0) return false;
    LeastSearch search{classes, population, n, 0, -INFINITY, {}};
    if (!enumerate_least(search, 0, least, 0, 0.0) || search.terms.empty()) return false;
    long double sum = 0;
    for (double t : search.terms) sum += std::exp(static_cast<long double>(t - search.high));
    const double normalizer = log_choose(population, population.total, n);
    log_probability = search.high + static_cast<double>(std::log(sum)) - normalizer;
    // Every term, and the normalizer, is three log factorials (each within
    // LGAMMA_ROUNDOFFS of its value, at most log(total!)) and their
    // subtractions; its ways add the log C of class counts. A sum of positive
    // terms errs relatively by no more than its worst term, plus the rounding
    // of the sum (in long double) and of the last operations.
    const double largest_factorial = log_factorial(population, population.total);
    const double per_value = (3 * LGAMMA_ROUNDOFFS + 2) * largest_factorial;
    const double ways = 3 * LGAMMA_ROUNDOFFS * static_cast<double>(least) * std::log(static_cast<double>(least) + 2);
    const double log_error = UNIT_ROUNDOFF * (2 * per_value + ways + 2 * std::abs(search.high) +
                                              3 * (std::abs(search.high) + std::abs(normalizer) + 2)) +
                             static_cast<double>(LDBL_EPSILON) * static_cast<double>(search.terms.size() + 4);
    relative_error = std::expm1(log_error);
    return std::isfinite(log_probability);
}

// The visits of the count of low tails by sets of species (about half a second of
// one core), shared equally among the columns that need it, and the most
// one column takes.
constexpr double LOW_TAIL_VISITS = 2e6;
constexpr double LOW_TAIL_VISITS_PER_COLUMN = 5e5;

// A column whose low tail, r = 0 .. last, lies beyond the trusted range.
struct LowColumn {
    size_t column;
    int64_t last;
};

// The low tails whose values lack a bound of EXACT_ERROR_LIMIT, counted
// again by sets of species (exact_low_tail.h): each value whose bound comes
// out smaller is taken, the tail's bound is the worst of its values' when
// all have one, and a value still without a bound is held to the proven
// upper bound on P(R <= r), which it can only exceed in error.
bool low_tails_by_sets(const std::vector<AbundanceClass>& classes, const Plan& plan, int32_t threads,
                       const std::atomic<bool>* cancel, const std::vector<LowColumn>& columns,
                       std::vector<std::vector<double>>& logs_by_size, std::vector<ExactBound>& bounds) {
    std::vector<LowColumn> wanted;
    for (const LowColumn& low : columns) {
        const std::vector<double>& values = bounds[low.column].values;
        bool unbounded = false;
        for (int64_t r = 0; r <= low.last && r < std::ssize(values); ++r)
            unbounded = unbounded || !(values[static_cast<size_t>(r)] <= EXACT_ERROR_LIMIT);
        if (unbounded) wanted.push_back(low);
    }
    if (wanted.empty()) return true;
    const double visits = std::min(LOW_TAIL_VISITS_PER_COLUMN, LOW_TAIL_VISITS / static_cast<double>(wanted.size()));
    std::vector<LowTail> found(wanted.size());
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::ssize(wanted))));
    pool.run(std::ssize(wanted), [&](int32_t, int64_t i) {
        const LowColumn& low = wanted[static_cast<size_t>(i)];
        found[static_cast<size_t>(i)] = low_tail_by_sets(classes, plan.columns[low.column].size, low.last, visits);
        return !cancelled(cancel);
    });
    if (cancelled(cancel)) return false;
    for (size_t k = 0; k < wanted.size(); ++k) {
        const size_t c = wanted[k].column;
        std::vector<double>& logs = logs_by_size[c];
        std::vector<double>& values = bounds[c].values;
        const LowTail& tail = found[k];
        const size_t width = std::min({tail.logs.size(), logs.size(), values.size()});
        double worst = 0;
        std::vector<double> tail_logs;
        for (size_t r = 0; r < width; ++r) {
            if (tail.errors[r] < values[r]) {
                logs[r] = tail.logs[r];
                values[r] = tail.errors[r];
            }
            // An estimate that is missing (NaN where the saddlepoint has no
            // solution) or above what is proven takes the proven bound.
            if (std::isinf(values[r]) && !(logs[r] <= tail.log_at_most[r])) logs[r] = tail.log_at_most[r];
            worst = std::max(worst, values[r]);
            tail_logs.push_back(logs[r]);
        }
        if (width == static_cast<size_t>(wanted[k].last + 1))
            bounds[c].lower = std::min(bounds[c].lower, worst + tail_sum_rounding(tail_logs));
    }
    return true;
}

// The logs of the exact columns in `wanted` (distinct-size indices): every
// tail beyond the trusted range, exactly or by the saddlepoint; threads
// share the work.
bool deep_logs(const std::vector<int64_t>& abundances, const std::vector<AbundanceClass>& classes,
               const Population& population, const Plan& plan, const std::vector<bool>& wanted,
               const std::vector<std::vector<double>>& by_size, int32_t threads, const std::atomic<bool>* cancel,
               std::vector<std::vector<double>>& logs_by_size, std::vector<ExactBound>& bounds,
               ExactProgress* progress) {
    const std::vector<Step> steps = steps_of(abundances);
    const int64_t present = species_present(classes);
    const size_t species = abundances.size();
    std::vector<DeepTail> tails;
    for (size_t c = 0; c < plan.columns.size(); ++c)
        if (wanted[c] && plan.columns[c].method == ExactMethod::exact)
            find_deep_tails(by_size[c], richness_reach(classes, plan.columns[c].size), c, present, tails);
    for (DeepTail& tail : tails) cost_deep_tail(steps, population.total, plan.columns[tail.column].size, tail);
    // The cheapest first while their sum fits; the rest by the saddlepoint.
    std::vector<size_t> order(tails.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return tails[x].work < tails[y].work; });
    std::vector<bool> exactly(tails.size(), false);
    std::vector<std::vector<double>> tail_logs(tails.size());
    std::vector<double> tail_error(tails.size(), 0);
    double work = 0;
    for (size_t t : order)
        if (work + tails[t].work <= DEEP_WORK_BUDGET && tails[t].bytes <= DEEP_MEMORY_BUDGET) {
            work += tails[t].work;
            exactly[t] = true;
        }
    // Exact columns with a tail beyond the budget need the saddlepoint's logs.
    // A low tail of few species may still be counted exactly from the
    // present side; the saddlepoint is asked only where that fails.
    std::vector<double> present_bound(tails.size(), -1);
    for (size_t t = 0; t < tails.size(); ++t) {
        if (exactly[t] || tails[t].side != Side::lower) continue;
        double bound = 0;
        if (present_side_logs(abundances, plan.columns[tails[t].column].size, tails[t].width, PRESENT_SIDE_ACCEPTED,
                              tail_logs[t], bound))
            present_bound[t] = bound;
    }
    std::vector<bool> saddle_wanted(plan.columns.size(), false);
    for (size_t t = 0; t < tails.size(); ++t)
        if (!exactly[t] && present_bound[t] < 0) saddle_wanted[tails[t].column] = true;

    std::vector<std::vector<double>> saddle_logs(plan.columns.size());
    std::vector<size_t> saddle_columns;
    for (size_t c = 0; c < plan.columns.size(); ++c)
        if (saddle_wanted[c]) saddle_columns.push_back(c);
    const ClosedForm form = prepare_closed_form(abundances);
    const size_t jobs = tails.size() + saddle_columns.size();
    if (progress != nullptr) progress->total.fetch_add(static_cast<int64_t>(jobs), std::memory_order_relaxed);
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::max<size_t>(jobs, 1))));
    pool.run(static_cast<int64_t>(jobs), [&](int32_t, int64_t job) {
        const auto i = static_cast<size_t>(job);
        if (i < tails.size()) {
            if (!exactly[i]) {
                count_done(progress, 1);
                return true;
            }
            const DeepTail& tail = tails[i];
            tail_logs[i] = deep_tail_logs(steps, population, plan.columns[tail.column].size, tail.side, tail.width,
                                          cancel, tail_error[i]);
            tail_error[i] += tail_sum_rounding(tail_logs[i]);
        } else {
            const size_t c = saddle_columns[i - tails.size()];
            const int64_t n = plan.columns[c].size;
            saddlepoint_distribution(classes, population.total, n, species, expected_richness(form, n), cancel,
                                     &saddle_logs[c]);
        }
        count_done(progress, 1);
        return !cancelled(cancel);
    });
    if (cancelled(cancel)) return false;

    std::vector<LowColumn> low_columns;
    for (size_t c = 0; c < plan.columns.size(); ++c) {
        if (!wanted[c] || by_size[c].empty() || plan.columns[c].method != ExactMethod::exact) continue;
        std::vector<double> lower, upper;
        for (size_t t = 0; t < tails.size(); ++t) {
            if (tails[t].column != c) continue;
            const bool counted = exactly[t] || present_bound[t] >= 0;
            double& side_bound = tails[t].side == Side::lower ? bounds[c].lower : bounds[c].upper;
            if (exactly[t])
                side_bound = bounds[c].body + std::expm1(tail_error[t]);
            else
                side_bound = counted ? present_bound[t] : std::numeric_limits<double>::infinity();
            std::vector<double> side_logs =
                counted ? std::move(tail_logs[t])
                        : shifted_saddlepoint(by_size[c], saddle_logs[c], present, tails[t].side, tails[t].width);
            (tails[t].side == Side::lower ? lower : upper) = std::move(side_logs);
        }
        logs_by_size[c] = joined_logs(by_size[c], richness_reach(classes, plan.columns[c].size), present, lower, upper);
        bounds[c].values = value_bounds(by_size[c].size(), present, bounds[c], lower.size(), upper.size());
        // The least richness, where the tail ends, exactly when few sets hold it.
        const Interval reach = richness_reach(classes, plan.columns[c].size);
        const auto least = static_cast<size_t>(reach.first);
        double log_least = 0, least_error = INFINITY;
        if (!lower.empty() && reach.first < reach.last && least < bounds[c].values.size() &&
            !(bounds[c].values[least] <= EXACT_ERROR_LIMIT) &&
            least_richness_log(classes, population, plan.columns[c].size, reach.first, log_least, least_error) &&
            least_error < bounds[c].values[least]) {
            logs_by_size[c][least] = log_least;
            bounds[c].values[least] = least_error;
        }
        if (!lower.empty()) low_columns.push_back({c, std::ssize(lower) - 1});
    }
    return low_tails_by_sets(classes, plan, threads, cancel, low_columns, logs_by_size, bounds);
}

}  // namespace nullrich::exact_detail
