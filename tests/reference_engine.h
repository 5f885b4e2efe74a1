// A literal transcription of the allocation: long double deviates from
// ran2, a pool of species indices marked USED_MARK once placed, and a
// species x sample matrix of double counts. The tests hold the optimized
// engine to it; the benchmarks measure against it.
#pragma once

#include <cstdint>
#include <vector>

#include "community_data.h"
#include "ran2.h"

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
void reference_run_pass(const CommunityData& data, ReferencePass& pass, int32_t& rng_state, Ran2Table& table);
