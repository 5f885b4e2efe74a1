// The saddlepoint approximation to the null distribution of richness, for
// columns whose exact stages would cost too much (see saddlepoint.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "exact_stages.h"
#include "expected_richness.h"

namespace nullrich::exact_detail {

// The fewest species that can hold n individuals.
int64_t lowest_richness(const std::vector<AbundanceClass>& classes, int64_t n);

// P(R = r), r = 0 .. species, by the saddlepoint approximation; 0 < n < N.
// Empty when cancelled.
int64_t species_present(const std::vector<AbundanceClass>& classes);

// With `log_probability`, the walks go on from where the probabilities stop
// to the ends of reach, for log P(R = r) as exact_richness_distributions
// gives it. There the moment-matching tilt is held at its value at the edge
// of the range it was fitted on: a quadratic fitted to the body says nothing
// of the far tails.
std::vector<double> saddlepoint_distribution(const std::vector<AbundanceClass>& classes, int64_t total, int64_t n,
                                             size_t species, const ExpectedRichness& closed,
                                             const std::atomic<bool>* cancel,
                                             std::vector<double>* log_probability = nullptr);

}  // namespace nullrich::exact_detail
