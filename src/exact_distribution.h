// The exact null distribution of richness in a column.
//
// Random placement puts a uniformly random subset of n of the N individuals
// in a column of size n, so the counts of the species in it are multivariate
// hypergeometric and richness R is the number of species with a count above
// zero. These functions give P(R = r) for every r, to full double precision
// in the body and with relative accuracy in the tails down to about 1e-300.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "nullrich/analysis.h"

namespace nullrich {

// probabilities[c][r] = P(R = r) in column c, r = 0 .. abundances.size().
// A column whose size is negative or larger than the total abundance, and
// every column when an abundance is negative, gets an empty vector: no
// placement exists. Probabilities below about 1e-305 may come out as 0.
// Returns false when *cancel became true (cancel may be null); the contents
// of `probabilities` are then unspecified. threads >= 1 worker threads at most.
// The method of each column goes to *methods when it is not null. Which
// method a column gets depends on the data only, never on the threads.
bool exact_richness_distributions(const std::vector<int32_t>& abundances, const std::vector<int64_t>& column_sizes,
                                  int32_t threads, const std::atomic<bool>* cancel,
                                  std::vector<std::vector<double>>& probabilities,
                                  std::vector<ExactMethod>* methods = nullptr);

// The saddlepoint approximation alone, for one column of `column_size`
// individuals: what exact_richness_distributions gives a column beyond its
// budget. Empty when no placement exists.
std::vector<double> saddlepoint_richness_distribution(const std::vector<int32_t>& abundances, int64_t column_size);

// What exact_richness_distributions will need, estimated in a fraction of
// its time: the peak memory in bytes (within a factor of about 2, results
// included), the time in seconds on `threads` cores (within a factor of a
// few), and how many distinct column sizes get the saddlepoint.
ExactEstimate estimate_exact(const std::vector<int32_t>& abundances, const std::vector<int64_t>& column_sizes,
                             int32_t threads);

// Tails summed each from its own end (never 1 - the other), so that tiny
// tails keep relative accuracy.
struct ExactTails {
    std::vector<double> at_most, at_least;  // P(R <= r), P(R >= r)
};
ExactTails exact_tails(const std::vector<double>& probability);

// q025, median and q975 are the smallest r with P(R <= r) >= q.
// p_lower = P(R <= observed), p_upper = P(R >= observed),
// p_two_sided = min(1, 2 min(p_lower, p_upper)), ses = (observed - mean) / sd
// (NaN when sd == 0). Everything is NaN for an empty distribution.
ExactSummary summarize_exact(const std::vector<double>& probability, int32_t observed);

}  // namespace nullrich
