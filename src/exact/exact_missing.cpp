// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "exact_missing.h"
// clang-format on

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

namespace nullrich {

namespace {

// Knapsack values below this are dropped. What they could have become is
// bounded (see dropped_bound) far below the smallest double.
constexpr long double KEPT = 1e-600L;
// w(t) is tabulated until it falls below this; beyond, every value it
// could weigh is dropped.
constexpr long double W_FLOOR = 1e-4900L;
constexpr size_t W_TABLE_LIMIT = size_t{1} << 18;
// Knapsack values held at once.
constexpr size_t ENTRY_LIMIT = size_t{1} << 21;
// State visits of the knapsack: a few seconds of one core.
constexpr double VISIT_BUDGET = 4e8;
// The unit roundoff of long double.
constexpr long double UNIT = LDBL_EPSILON / 2;
// Probabilities at least this large carry the stated bound.
constexpr long double BOUNDED_FROM = 1e-290L;

// w[t] = C(N - t, n) / C(N, n): the probability that t given individuals
// are all outside a column of n, for t up to where it falls below W_FLOOR.
std::vector<long double> all_outside(int64_t total, int64_t n) {
    const int64_t outside = total - n;
    std::vector<long double> w{1.0L};
    for (int64_t t = 0; t < outside && w.back() >= W_FLOOR && w.size() < W_TABLE_LIMIT; ++t)
        w.push_back(w.back() * static_cast<long double>(outside - t) / static_cast<long double>(total - t));
    return w;
}

// rows[j][t] = sum over sets T of j of the species so far with t individuals
// of P(T all missing). Adds one species of `a` individuals.
struct Knapsack {
    std::vector<std::vector<long double>> rows{{1.0L}};
    long double dropped = 0;  // sum of 2^j times every value dropped at level j
    double visits = 0;
    size_t entries = 1;
    int64_t t_high = 0;
};

// `w_ends_at_zero`: w is 0 beyond its table (every individual outside the
// column is counted), so nothing beyond it is dropped, only left out.
void add_species(Knapsack& sack, const std::vector<long double>& w, bool w_ends_at_zero, int64_t a) {
    const auto last_t = static_cast<int64_t>(w.size()) - 1;
    if (!sack.rows.back().empty()) sack.rows.emplace_back();
    for (size_t j = sack.rows.size() - 1; j-- > 0;) {
        const std::vector<long double>& from = sack.rows[j];
        std::vector<long double>& to = sack.rows[j + 1];
        for (size_t t = 0; t < from.size(); ++t) {
            const long double value = from[t];
            if (value == 0) continue;
            ++sack.visits;
            const int64_t target = static_cast<int64_t>(t) + a;
            const long double added =
                value * (w[static_cast<size_t>(std::min(target, last_t))] / w[t]);  // beyond the table: a bound
            if (target > last_t && w_ends_at_zero) continue;
            if (target > last_t || added < KEPT) {
                sack.dropped += std::ldexp(added, static_cast<int>(j + 1));
                continue;
            }
            if (to.size() <= static_cast<size_t>(target)) {
                sack.entries += static_cast<size_t>(target) + 1 - to.size();
                to.resize(static_cast<size_t>(target) + 1, 0.0L);
            }
            to[static_cast<size_t>(target)] += added;
            sack.t_high = std::max(sack.t_high, target);
        }
    }
    while (sack.rows.size() > 1 && sack.rows.back().empty()) sack.rows.pop_back();
}

}  // namespace

double missing_side_seconds_at_most() {
    constexpr double SECONDS_PER_VISIT = 1.5e-8;
    return VISIT_BUDGET * SECONDS_PER_VISIT;
}

// Levels of the knapsack that carry its states, fitted on saturated tables
// of 2,000 species (0.3 to 0.9 of the individuals drawn).
constexpr double LIVE_LEVELS = 10;

double missing_side_seconds(const std::vector<exact_detail::AbundanceClass>& classes, int64_t total, int64_t n) {
    constexpr double SECONDS_PER_VISIT = 1.5e-8;
    if (n <= 0 || n >= total) return 0;
    // w(t) ~ (1 - n/N)^t falls below KEPT beyond t_span.
    const double per_individual = -std::log1p(-static_cast<double>(n) / static_cast<double>(total));
    const double t_span = std::min({static_cast<double>(-std::log(KEPT)) / per_individual,
                                    static_cast<double>(W_TABLE_LIMIT), static_cast<double>(total - n)});
    double entering = 0;
    for (const exact_detail::AbundanceClass& c : classes)
        if (static_cast<double>(c.abundance) <= t_span) entering += static_cast<double>(c.count);
    return std::min(missing_side_seconds_at_most(), SECONDS_PER_VISIT * entering * (t_span + 1) * LIVE_LEVELS);
}

double missing_side_bytes(const std::vector<int64_t>& abundances) {
    // The w table and the knapsack at their limits (one species may pass
    // the entries' limit by a row before the check), and the result.
    return static_cast<double>(2 * W_TABLE_LIMIT + ENTRY_LIMIT) * sizeof(long double) +
           static_cast<double>(abundances.size() + 1) * sizeof(double);
}

bool missing_side_distribution(const std::vector<int64_t>& abundances, int64_t n, double accepted_error,
                               const std::atomic<bool>* cancel, MissingSide& result) {
    std::vector<int64_t> sorted;
    int64_t total = 0;
    for (int64_t a : abundances)
        if (a > 0) {
            sorted.push_back(a);
            total += a;
        }
    // Most abundant first: they are rarely missing, so the states stay few
    // until the rare species come.
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const auto present = static_cast<int64_t>(sorted.size());
    const std::vector<long double> w = all_outside(total, n);
    const auto last_t = static_cast<int64_t>(w.size()) - 1;
    const bool w_ends_at_zero = last_t == total - n;
    long double expected_missing = 0;
    for (int64_t a : sorted) expected_missing += a <= last_t ? w[static_cast<size_t>(a)] : w_ends_at_zero ? 0 : W_FLOOR;
    if (expected_missing > MISSING_SIDE_MEAN_LIMIT) return false;

    Knapsack sack;
    for (int64_t a : sorted) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
        add_species(sack, w, w_ends_at_zero, a);
        if (sack.visits > VISIT_BUDGET || sack.entries > ENTRY_LIMIT) return false;
    }
    const size_t levels = sack.rows.size();
    std::vector<long double> sums(levels, 0.0L);
    for (size_t j = 0; j < levels; ++j)
        for (long double value : sack.rows[j]) sums[j] += value;

    // Each knapsack value is a sum of positive products: per species at most
    // one product by a ratio of two w (each w a product of t_high factors)
    // and one addition. Summing a level adds its width.
    const auto t_span = static_cast<long double>(sack.t_high + 2);
    const long double sum_error = (static_cast<long double>(present) * (4 * t_span + 4) + t_span) * UNIT;
    // A dropped value v at level j becomes at most v prod(1 + 2 q_s) weighted
    // by C(j', u) <= 2^j' at the levels j' it reaches: 2^j v e^(2 E[U]).
    const long double dropped_error = sack.dropped * std::exp(2 * expected_missing);

    result.probability.assign(abundances.size() + 1, 0.0);
    result.relative_error = 0;
    for (size_t u = 0; u < levels && static_cast<int64_t>(u) <= present; ++u) {
        long double positive = 0, negative = 0, choose = 1;  // C(j, u)
        for (size_t j = u; j < levels; ++j) {
            if (j > u) choose = choose * static_cast<long double>(j) / static_cast<long double>(j - u);
            ((j - u) % 2 == 0 ? positive : negative) += choose * sums[j];
        }
        const long double p = positive - negative;
        const long double error =
            (positive + negative) * (sum_error + 3 * static_cast<long double>(levels) * UNIT) + dropped_error;
        if (!(p > error)) {
            // Not resolved: the truth is below 2 error, which must lie far
            // below what the column is trusted for.
            if (2 * error >= BOUNDED_FROM) return false;
            continue;
        }
        result.probability[static_cast<size_t>(present - static_cast<int64_t>(u))] = static_cast<double>(p);
        if (p >= BOUNDED_FROM)
            result.relative_error = std::max(result.relative_error, static_cast<double>(error / p) + DBL_EPSILON / 2);
    }
    return result.relative_error <= accepted_error;
}

}  // namespace nullrich

namespace nullrich {

namespace {

constexpr int64_t SUBSET_BUDGET = 2'000'000;

double log_add_exp(double x, double y) {
    if (x < y) std::swap(x, y);
    if (y == -INFINITY) return x;
    return x + std::log1p(std::exp(y - x));
}

double lgamma_of(double x) {
    int sign = 0;
    return lgamma_r(x, &sign);
}

// Calls visit(size, individuals) for every set of fewer than `width` of the
// species; false (having stopped) when they pass the budget.
bool count_subsets(const std::vector<int64_t>& species, int64_t width, int64_t& visited,
                   const std::function<void(int64_t, int64_t)>& visit) {
    std::vector<size_t> chosen;
    int64_t individuals = 0;
    visit(0, 0);
    // Depth-first over increasing indices.
    size_t next = 0;
    while (true) {
        if (std::ssize(chosen) + 1 < width && next < species.size()) {
            chosen.push_back(next);
            individuals += species[next];
            if (++visited > SUBSET_BUDGET) return false;
            visit(std::ssize(chosen), individuals);
            ++next;
            continue;
        }
        if (chosen.empty()) return true;
        const size_t last = chosen.back();
        chosen.pop_back();
        individuals -= species[last];
        next = last + 1;
    }
}

}  // namespace

bool present_side_logs(const std::vector<int64_t>& abundances, int64_t n, int64_t width, double accepted_error,
                       std::vector<double>& logs, double& relative_error) {
    std::vector<int64_t> species;
    int64_t total = 0;
    for (int64_t a : abundances)
        if (a > 0) {
            species.push_back(a);
            total += a;
        }
    const auto present = std::ssize(species);
    width = std::min(width, present + 1);
    // The sets to visit, counted before any is: most tails have far too many.
    double sets = 0, of_size = 1;  // C(present, j)
    for (int64_t j = 0; j < width && sets <= SUBSET_BUDGET; ++j) {
        sets += of_size;
        of_size *= static_cast<double>(present - j) / static_cast<double>(j + 1);
    }
    if (sets > SUBSET_BUDGET) return false;
    // log C(t, n) / C(N, n) by lgamma, whose error is a few units in the
    // last place of each value: at most `slack` in all.
    const double log_all = lgamma_of(static_cast<double>(total) + 1) - lgamma_of(static_cast<double>(total - n) + 1);
    std::vector<double> log_v(static_cast<size_t>(width), -INFINITY);
    double slack = 0;
    int64_t visited = 0;
    const bool within = count_subsets(species, width, visited, [&](int64_t size, int64_t t) {
        if (t < n) return;
        const double a = lgamma_of(static_cast<double>(t) + 1), b = lgamma_of(static_cast<double>(t - n) + 1);
        slack = std::max(slack, 8 * DBL_EPSILON * (a + std::abs(b) + std::abs(log_all) + 4));
        log_v[static_cast<size_t>(size)] = log_add_exp(log_v[static_cast<size_t>(size)], a - b - log_all);
    });
    if (!within) return false;
    // Each V_j: its terms' errors, and one rounding per term summed.
    const double term_error = std::expm1(slack + static_cast<double>(visited + 4) * DBL_EPSILON);
    logs.assign(static_cast<size_t>(width), -INFINITY);
    relative_error = 0;
    for (int64_t r = 0; r < width; ++r) {
        double positive = -INFINITY, negative = -INFINITY, log_choose = 0;  // log C(S - j, r - j), j from r down
        for (int64_t j = r; j >= 0; --j) {
            if (j < r) log_choose += std::log(static_cast<double>(present - j) / static_cast<double>(r - j));
            double& side = (r - j) % 2 == 0 ? positive : negative;
            side = log_add_exp(side, log_choose + log_v[static_cast<size_t>(j)]);
        }
        if (positive == -INFINITY) continue;  // no placement
        const double cancel_ratio = negative == -INFINITY ? 0 : std::exp(negative - positive);
        if (!(cancel_ratio < 1)) return false;
        const double bound =
            (1 + cancel_ratio) / (1 - cancel_ratio) * (term_error + static_cast<double>(r + 4) * DBL_EPSILON);
        if (!(bound <= accepted_error)) return false;
        relative_error = std::max(relative_error, bound);
        logs[static_cast<size_t>(r)] = positive + std::log1p(-cancel_ratio);
    }
    return true;
}

}  // namespace nullrich
