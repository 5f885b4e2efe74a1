// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "exact_low_tail.h"
// clang-format on

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace nullrich::exact_detail {

// ---------------------------------------------------------------------------
// The far low tail from the present side.
//
// With V_j = sum over the sets T of j species of C(A_T, n) / C(N, n) (the
// chance that every individual drawn is of T), each placement on k species
// lies in C(S - k, j - k) sets of j species, so
//   V_j = sum_{k <= j} C(S - k, j - k) P(R = k),
//   P(R = r) = V_r - sum_{k < r} C(S - k, r - k) P(R = k),
// an alternating sum over the V_j. Far in the low tail P(R = k) grows by
// many decades from k to k + 1, so the terms it takes away are small and
// the subtraction loses little; the bound measures what it loses. V_r is
// also a bound on P(R <= r) (every placement on r or fewer species lies in
// some set of r species), proven whatever the rest of the count does.
//
// Sets of species of the same abundance give the same C(A_T, n): the sum
// runs over how many of each class a set takes, C(count, taken) ways each,
// the most abundant first, so that the largest terms come first. A branch
// whose sets together are below e^LOG_PRUNE of the sum so far is left out,
// and its bound (its number of sets times the largest term it can hold)
// counted in the error; a branch that cannot hold n individuals adds
// nothing. Everything is in long double logs: a log factorial of N is
// about N log N, and its rounding is the relative error of every value.

namespace {

using Real = long double;
constexpr Real UNIT = std::numeric_limits<long double>::epsilon() / 2;
constexpr double UNIT_DOUBLE = std::numeric_limits<double>::epsilon() / 2;
constexpr Real NONE = -std::numeric_limits<long double>::infinity();
constexpr Real LOG_PRUNE = -69;  // e^-69 = 1.0e-30

// A log and a bound on its absolute error.
struct Bounded {
    Real value = NONE, error = 0;
};

Bounded log_choose_long(int64_t a, int64_t k) {
    if (k < 0 || k > a) return {};
    const Real whole = log_factorial_long(a);
    return {
        whole - log_factorial_long(k) - log_factorial_long(a - k),
        log_factorial_long_error(a) + log_factorial_long_error(k) + log_factorial_long_error(a - k) + 2 * UNIT * whole};
}

// A sum of exps of logs, kept as high + log(sum) so that nothing overflows;
// each addition, exp and rescaling rounds by a unit or two relative.
struct LogSum {
    Real high = NONE, sum = 0;
    int64_t terms = 0;
    void add(Real x) {
        if (x == NONE) return;
        ++terms;
        if (x > high) {
            sum = (high == NONE ? 0 : sum * std::exp(high - x)) + 1;
            high = x;
        } else {
            sum += std::exp(x - high);
        }
        logged = false;
    }
    Real log() const {
        if (!logged) {
            log_value = high == NONE ? NONE : high + std::log(sum);
            logged = true;
        }
        return log_value;
    }
    mutable Real log_value = NONE;
    mutable bool logged = true;
    // The relative error of exp(log()) from these roundings alone.
    Real rounding() const {
        return high == NONE ? 0 : (4 * static_cast<Real>(terms) + 8) * UNIT + UNIT * (std::abs(high) + 4);
    }
};

struct SetSearch {
    const std::vector<AbundanceClass>& classes;
    std::vector<int64_t> species_from;  // species in classes i and after
    int64_t n;
    Bounded all;  // log C(N, n)
    double visits_left;
    LogSum sum;
    Real worst_term_error = 0;
    Real pruned = NONE;  // log of the mass left out
};

Real log_add_long(Real x, Real y) {
    if (x < y) std::swap(x, y);
    if (y == NONE) return x;
    return x + std::log1p(std::exp(y - x));
}

// log C(held, n) / C(N, n) and its error, n of `held` individuals drawn.
Bounded log_within(const SetSearch& search, int64_t held) {
    const Bounded inside = log_choose_long(held, search.n);
    const Real value = inside.value - search.all.value;
    return {value, inside.error + search.all.error + UNIT * (std::abs(inside.value) + std::abs(search.all.value))};
}

// Adds the sets that take `left` more species from classes i on to those
// chosen so far (`held` individuals, log_ways ways); false when the visits
// run out.
bool visit_sets(SetSearch& search, size_t i, int64_t left, int64_t held, const Bounded& log_ways) {
    if (--search.visits_left < 0) return false;
    if (left == 0) {
        if (held < search.n) return true;
        const Bounded within = log_within(search, held);
        const Real term = log_ways.value + within.value;
        search.sum.add(term);
        search.worst_term_error =
            std::max(search.worst_term_error, log_ways.error + within.error + UNIT * (std::abs(term) + log_ways.value));
        return true;
    }
    if (i >= search.classes.size()) return true;
    const int64_t most = most_held(search.classes, i, left);
    if (most < 0 || held + most < search.n) return true;
    if (search.sum.high > NONE) {
        const Bounded sets = log_choose_long(search.species_from[i], left);
        const Bounded largest = log_within(search, held + most);
        // Rounded up by far more than the rounding of its parts.
        const Real bound = log_ways.value + sets.value + largest.value +
                           4 * (log_ways.error + sets.error + largest.error) + Real{1e-12};
        if (bound < search.sum.log() + LOG_PRUNE) {
            search.pruned = log_add_long(search.pruned, bound) + Real{1e-12};
            return true;
        }
    }
    const AbundanceClass& c = search.classes[i];
    for (int64_t take = std::min(left, c.count); take >= 0; --take) {
        const Bounded ways = log_choose_long(c.count, take);
        const Bounded next{log_ways.value + ways.value, log_ways.error + ways.error + UNIT * std::abs(log_ways.value)};
        if (!visit_sets(search, i + 1, left - take, held + take * c.abundance, next)) return false;
    }
    return true;
}

// V_j as found, with its relative rounding error and the log of an upper
// bound on the mass left out.
struct SetSum {
    Real log_value = NONE, relative_error = 0, log_pruned = NONE;
    bool known = false;
};

SetSum sum_of_sets(SetSearch& search, int64_t j) {
    search.sum = LogSum{};
    search.worst_term_error = 0;
    search.pruned = NONE;
    SetSum result;
    if (!visit_sets(search, 0, j, 0, Bounded{0, 0})) return result;
    result.known = true;
    result.log_value = search.sum.log();
    result.relative_error = std::expm1(search.worst_term_error) + search.sum.rounding();
    result.log_pruned = search.pruned;
    return result;
}

// log P(R = r) from the V_j by the alternating sum, with its bound; NaN
// when the bound does not resolve it.
void resolve_value(const std::vector<SetSum>& sums, int64_t least, int64_t species, int64_t r, double& log_value,
                   double& error) {
    log_value = NAN;
    error = INFINITY;
    LogSum positive, negative;
    Real worst = 0, log_pruned = NONE;
    for (int64_t j = least; j <= r; ++j) {
        const SetSum& v = sums[static_cast<size_t>(j)];
        if (!v.known) return;
        const Bounded ways = log_choose_long(species - j, r - j);
        const Real term = ways.value + v.log_value;
        ((r - j) % 2 == 0 ? positive : negative).add(term);
        worst = std::max(worst, v.relative_error + std::expm1(ways.error + UNIT * (std::abs(term) + 2)));
        if (v.log_pruned > NONE) log_pruned = log_add_long(log_pruned, ways.value + v.log_pruned + Real{1e-12});
    }
    const Real log_positive = positive.log();
    if (log_positive == NONE) return;
    const Real ratio = negative.log() == NONE ? 0 : std::exp(negative.log() - log_positive);
    if (!(ratio < 1)) return;
    const Real relative = worst + std::max(positive.rounding(), negative.rounding());
    // |found - true| <= positive (1 + ratio) relative + pruned, and the
    // subtraction's own rounding, against positive (1 - ratio) found.
    const Real off = (1 + ratio) * relative + std::exp(log_pruned - log_positive) + 8 * UNIT;
    const Real left = 1 - ratio - off;
    if (!(left > 0)) return;
    const Real log_found = log_positive + std::log1p(-ratio);
    const double rounded = static_cast<double>(log_found);
    // The log rounded to a double, and read back by exp or over ln 10.
    const double written = std::expm1(2 * UNIT_DOUBLE * (std::abs(rounded) + 2));
    const double bound = static_cast<double>(off / left) * (1 + written) + written;
    if (!(bound < 1)) return;
    log_value = rounded;
    error = bound;
}

}  // namespace

namespace {

// log m! below the table's end by Stirling's series or the product, as below.
long double log_factorial_computed(int64_t m);

// The small factorials, which the ways of taking species of a class need
// at every node of the search.
constexpr int64_t SMALL_FACTORIALS = 4096;

const std::vector<long double>& small_log_factorials() {
    static const std::vector<long double> table = [] {
        std::vector<long double> values(SMALL_FACTORIALS);
        for (int64_t m = 0; m < SMALL_FACTORIALS; ++m) values[static_cast<size_t>(m)] = log_factorial_computed(m);
        return values;
    }();
    return table;
}

}  // namespace

long double log_factorial_long(int64_t m) {
    if (m < SMALL_FACTORIALS) return small_log_factorials()[static_cast<size_t>(m < 0 ? 0 : m)];
    return log_factorial_computed(m);
}

namespace {

long double log_factorial_computed(int64_t m) {
    if (m < 2) return 0;
    if (m < 32) {
        Real product = 1;
        for (int64_t i = 2; i <= m; ++i) product *= static_cast<Real>(i);
        return std::log(product);
    }
    // Stirling's series for log Gamma(z), z = m + 1 >= 33: the first term
    // left out, 1 / (156 z^13), is below 4e-23.
    const Real z = static_cast<Real>(m) + 1, inverse = 1 / z, square = inverse * inverse;
    const Real series =
        inverse *
        (Real{1} / 12 -
         square * (Real{1} / 360 -
                   square * (Real{1} / 1260 -
                             square * (Real{1} / 1680 - square * (Real{1} / 1188 - square * (Real{691} / 360360))))));
    const Real half_log_two_pi = 0.918938533204672741780329736405617639861L;
    return (z - Real{0.5}) * std::log(z) - z + half_log_two_pi + series;
}

}  // namespace

// Each operation rounds by a unit of at most (m + 1) log(m + 1), the
// largest partial value; the product below 32! by a unit a factor.
long double log_factorial_long_error(int64_t m) {
    if (m < 2) return 0;
    const Real z = static_cast<Real>(m) + 1;
    return 8 * UNIT * (z * std::log(z) + z + 2) + Real{4e-23};
}

LowTail low_tail_by_sets(const std::vector<AbundanceClass>& classes, int64_t n, int64_t last, double visits) {
    LowTail tail;
    int64_t species = 0, total = 0;
    for (const AbundanceClass& c : classes) {
        species += c.count;
        total += c.count * c.abundance;
    }
    last = std::min(last, species);
    if (last < 0 || n <= 0 || n >= total) return tail;
    const auto width = static_cast<size_t>(last + 1);
    tail.logs.assign(width, NAN);
    tail.errors.assign(width, INFINITY);
    tail.log_at_most.assign(width, 0);
    SetSearch search{classes, std::vector<int64_t>(classes.size() + 1, 0), n, log_choose_long(total, n), visits, {}, 0,
                     NONE};
    for (size_t i = classes.size(); i-- > 0;) search.species_from[i] = search.species_from[i + 1] + classes[i].count;
    int64_t least = last + 1;
    for (int64_t r = 0; r <= last; ++r)
        if (most_held(classes, 0, r) >= n) {
            least = r;
            break;
        }
    std::vector<SetSum> sums(width);
    bool counting = true;
    for (int64_t r = 0; r <= last; ++r) {
        const auto i = static_cast<size_t>(r);
        if (r < least) {  // no r species hold n individuals
            tail.logs[i] = -INFINITY;
            tail.errors[i] = 0;
            tail.log_at_most[i] = -INFINITY;
            continue;
        }
        if (counting) sums[i] = sum_of_sets(search, r);
        counting = counting && sums[i].known;
        // P(R <= r) <= V_r, or, without it, C(S, r) times the largest term.
        Real upper = NONE;
        if (sums[i].known) {
            upper = sums[i].log_value + std::log1p(sums[i].relative_error);
            if (sums[i].log_pruned > NONE) upper = log_add_long(upper, sums[i].log_pruned);
        } else {
            const Bounded sets = log_choose_long(species, r);
            const Bounded largest = log_within(search, most_held(classes, 0, r));
            upper = sets.value + largest.value + 2 * (sets.error + largest.error);
        }
        const double rounded_up = static_cast<double>(upper + 1e-12L);
        tail.log_at_most[i] = r >= species ? 0 : std::min(0.0, std::nextafter(rounded_up, INFINITY));
        resolve_value(sums, least, species, r, tail.logs[i], tail.errors[i]);
    }
    return tail;
}

int64_t most_held(const std::vector<AbundanceClass>& classes, size_t i, int64_t k) {
    int64_t held = 0;
    for (; i < classes.size() && k > 0; ++i) {
        const int64_t taken = std::min(k, classes[i].count);
        held += taken * classes[i].abundance;
        k -= taken;
    }
    return k > 0 ? -1 : held;
}

}  // namespace nullrich::exact_detail
