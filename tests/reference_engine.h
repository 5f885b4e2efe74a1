// A literal transcription of the allocation: long double deviates from
// ran2, a pool of species indices marked USED_MARK once placed, and a
// species x sample matrix of double counts. The tests hold the optimized
// engine to it; the benchmarks measure against it.
#pragma once

#include <cstdint>
#include <vector>

#include "community_data.h"
#include "ran2.h"
#include "randomization.h"

// The classic mark of a placed individual's slot.
constexpr int32_t USED_MARK = -99;

struct ReferencePass {
    std::vector<double> occupancy;  // [s * n_samples + j]
    std::vector<int32_t> individual_pool;
    std::vector<int32_t> sample_fill;
    std::vector<int32_t> sample_richness;
    std::vector<int32_t> group_richness;
    uint64_t attempts = 0;
    std::vector<uint64_t> accepted_attempts;  // 1-based attempt numbers
};

// One pass from the current generator state.
void reference_run_pass(const nullrich::CommunityData& data, ReferencePass& pass, int32_t& rng_state,
                        nullrich::Ran2Table& table);

// Individuals of species s placed in sample j by the optimized engine's
// last pass, as [s * n_samples + j].
std::vector<int32_t> occupancy_counts(const nullrich::CommunityData& data, const nullrich::PassArrays& arrays);
