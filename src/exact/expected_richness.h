// The closed-form mean and SD of richness under random placement: the
// richness of `drawn` individuals taken at random without replacement from
// all the individuals of a data set.
//
// With N individuals and q(x) = C(N - x, n) / C(N, n), the chance that none
// of x given individuals is among the n drawn,
//   E[R]   = sum_s (1 - q(a_s))
//   Var[R] = sum_s q(a_s) (1 - q(a_s)) + sum_{s != t} (q(a_s + a_t) - q(a_s) q(a_t))
// (Heck, van Belle and Simberloff 1975).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nullrich {

struct ExpectedRichness {
    double mean = 0;
    double sd = 0;
};

// What depends only on the abundances, built once and shared by every
// column size. The pairs of species enter the variance only through the sum
// of their abundances, so they are kept as the distinct sums with how many
// ordered pairs have each: the self-convolution of the abundance counts.
// Building it takes time in the pairs of distinct abundances, once; its size
// and the time of each column go with the number of distinct sums, which is
// at most twice the largest abundance.
struct ClosedForm {
    int64_t total = 0;            // N, the individuals of all species
    int64_t species_present = 0;  // species with an abundance above 0
    bool valid = true;            // false when an abundance is negative

    std::vector<int64_t> abundances;   // the distinct positive abundances, ascending
    std::vector<double> species_with;  // how many species have each of them

    std::vector<int64_t> pair_sums;          // distinct a_s + a_t over species s != t, ascending
    std::vector<double> ordered_pairs_with;  // how many ordered pairs (s, t), s != t, have each sum

    // The pair sums gathered in bins, for tables with many of them: at each
    // level, every bin [start, start + width) is 2^level wide, or narrower
    // near 0 (at most a quarter of start), and holds the pair sums
    // pair_sums[first[i] .. first[i + 1]) with the moments
    //   sum over its sums s of pairs(s) T_k(u(s)), k = 0 .. PAIR_BIN_DEGREE,
    // T_k the Chebyshev polynomials, u(s) in [-1, 1] the place of s in the bin.
    struct PairBins {
        int32_t level = 0;
        std::vector<int64_t> start, width;
        std::vector<std::size_t> first;  // one more than the bins
        std::vector<double> moments;     // PAIR_BIN_DEGREE + 1 per bin
    };
    std::vector<PairBins> pair_bins;  // levels ascending; empty where there are few pair sums
};

constexpr int32_t PAIR_BIN_DEGREE = 16;

// `with_bins` false leaves pair_bins empty: every column then sums its pair
// sums one by one.
ClosedForm prepare_closed_form(const std::vector<int64_t>& abundances, bool with_bins = true);

// The mean and SD for one column size, both NaN when `drawn` is outside
// 0..N or an abundance was negative. The mean has a relative error of a few
// 1e-16 at every N. The variance is a positive remainder of the species'
// variances less their covariances; it carries an absolute error of about
// 1e-16 times the mean, and more, up to about 1e-7 relative, when one species
// holds nearly all individuals and n is small. Where that floor would show
// (the variance below 1e-4 of the mean while nearly every individual drawn
// is a species of its own, as with mostly singletons and a small n), it is
// computed instead from the individuals drawn beyond the first of each
// species, which keeps relative accuracy (see expected_richness.cpp). Should
// rounding still leave it below 0, the SD is NaN, never clipped to 0. Every
// case whose richness cannot vary (n <= 1, n = N, one species, only
// singletons, every species sure to be drawn) gives an SD of exactly 0.
ExpectedRichness expected_richness(const ClosedForm& form, int64_t drawn);

// Convenience for one column.
ExpectedRichness expected_richness(const std::vector<int64_t>& abundances, int64_t drawn);

}  // namespace nullrich
