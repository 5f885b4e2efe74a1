// The far low tail of a column counted from the present side, by abundance
// class, in long double logs (see exact_low_tail.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "exact_stages.h"

namespace nullrich::exact_detail {

// For r = 0 .. last of a column of n: `logs[r]` = log P(R = r) (natural log;
// -infinity where no placement has r species, NaN where not resolved) and
// `errors[r]` a bound on the relative error of exp(logs[r]) as a double
// holds it, every rounding included (infinity where not resolved).
// `log_at_most[r]` is the log of a proven upper bound on P(R <= r), for
// every r, resolved or not: the union bound over the sets of r species.
struct LowTail {
    std::vector<double> logs, errors, log_at_most;
};

// The count stops resolving values when its search passes `visits` nodes;
// the upper bounds are still given, from the most abundant species alone.
LowTail low_tail_by_sets(const std::vector<AbundanceClass>& classes, int64_t n, int64_t last, double visits);

// The most individuals `k` species of the classes from `i` on can hold (the
// classes from the most abundant down); -1 when there are fewer than k
// species there. What bounds a search over sets of species.
int64_t most_held(const std::vector<AbundanceClass>& classes, size_t i, int64_t k);

// log m! in long double, and a bound on its absolute error.
long double log_factorial_long(int64_t m);
long double log_factorial_long_error(int64_t m);

}  // namespace nullrich::exact_detail
