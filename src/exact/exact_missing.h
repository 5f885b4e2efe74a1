// The exact null distribution of richness counted from the missing side,
// for columns that miss few species.
//
// Near saturation almost every species is in the column and the number
// missing, U, is small. P(U = u) follows from the sums
//   S_j = sum over sets T of j species of P(every species of T is missing),
// where P(T missing) = C(N - A_T, n) / C(N, n) depends on the individuals A_T
// of T alone, by inclusion-exclusion:
//   P(U = u) = sum_{j >= u} (-1)^(j - u) C(j, u) S_j.
// The S_j come from a knapsack over the species on (j, A_T) whose values are
// all probabilities (no cancellation), in long double, dropping what lies
// far below anything a double can hold. The alternating sum loses about
// e^(2 E[U]) of that accuracy, so this is only tried where E[U] is small,
// and every result carries a bound on its rounding computed as it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "exact_stages.h"

namespace nullrich {

struct MissingSide {
    // P(R = r), r = 0 .. species; 0 where the bound does not resolve it.
    std::vector<double> probability;
    // A bound on the relative error of every P(R = r) >= 1e-290 above (so of
    // every tail summed from them), rounding and dropped terms together.
    double relative_error = 0;
};

// E[U] at most this: the alternating sum then loses at most e^8 of the
// knapsack's accuracy, and the knapsack stays small.
constexpr double MISSING_SIDE_MEAN_LIMIT = 4;

// The distribution of a column of n out of the individuals of `abundances`
// (none negative, 0 < n < their total), species = abundances.size(). False
// when cancelled, when the work would pass its budget, or when the bound
// comes out above `accepted_error`: the caller then uses another method.
bool missing_side_distribution(const std::vector<int64_t>& abundances, int64_t n, double accepted_error,
                               const std::atomic<bool>* cancel, MissingSide& result);

// An upper bound on the bytes missing_side_distribution holds at once.
double missing_side_bytes(const std::vector<int64_t>& abundances);

// The longest one column's missing side may take on one core: its budget of
// knapsack visits at the rate measured on this project's machines (about
// 1.5e-8 s a visit), what an estimate of the exact work must allow for.
double missing_side_seconds_at_most();

// The seconds of one core the missing side of a column of n out of `total`
// individuals is expected to take, within a factor of about 2 on the tables
// measured, never above missing_side_seconds_at_most(). The knapsack's
// states lie at t (the individuals of a missing set) where C(N - t, n) / C(N, n)
// is not far below anything kept, so only the species of fewer individuals
// than that enter it, and each visits every t there on each of its few levels.
double missing_side_seconds(const std::vector<exact_detail::AbundanceClass>& classes, int64_t total, int64_t n);

}  // namespace nullrich

namespace nullrich {

// log P(R = r) (natural log) for r = 0 .. width - 1 of a column of n, from
// the present side: with V_j = sum over sets T of j species of
// P(every individual drawn is of T) = C(A_T, n) / C(N, n),
//   P(R = r) = sum_{j <= r} (-1)^(r - j) C(S - j, r - j) V_j,
// over every set of fewer than `width` species. For a low tail of few
// species, where the stages in logs would cost too much. False when the sets
// pass their budget or the bound on the relative error of some P(R = r)
// that has a placement comes out above `accepted_error`; the bound found
// goes to relative_error.
bool present_side_logs(const std::vector<int64_t>& abundances, int64_t n, int64_t width, double accepted_error,
                       std::vector<double>& logs, double& relative_error);

}  // namespace nullrich
