// The shuffle method of nullrich-batch: the same null model as the
// rejection sampler (every individual placed uniformly at random, each
// sample filled exactly to its size), by a Fisher–Yates shuffle of the pool
// cut into sample-sized blocks. Each pass draws from its own PCG stream,
// chosen by the seed and the pass number, so results do not depend on how
// passes are spread over threads.
#pragma once

#include <cstdint>
#include <vector>

#include "community_data.h"

// An unbiased integer below `range` (Lemire's multiply-and-reject).
template <typename Generator>
inline uint32_t bounded_below(Generator& generator, uint32_t range) {
    uint64_t product = static_cast<uint64_t>(generator()) * range;
    auto low = static_cast<uint32_t>(product);
    if (low < range) {
        const uint32_t threshold = (0u - range) % range;
        while (low < threshold) {
            product = static_cast<uint64_t>(generator()) * range;
            low = static_cast<uint32_t>(product);
        }
    }
    return static_cast<uint32_t>(product >> 32);
}

// Per-thread working arrays, sized once per run. Aligned to a cache line so
// that threads' records, written in every pass, share none.
struct alignas(64) ShuffleArrays {
    std::vector<int32_t> species_pool;     // species order, restored each pass
    std::vector<int32_t> pool;             // shuffled each pass
    std::vector<uint32_t> sample_mark;     // per species: last sample block that counted it
    std::vector<uint32_t> group_mark;      // per species: last group block that counted it
    std::vector<int32_t> group_of_sample;  // n_groups after the last group
    uint32_t next_mark = 0;
};

void prepare_shuffle_arrays(const CommunityData& data, ShuffleArrays& arrays);

// One pass: writes n_samples sample richness values, then n_groups group
// richness values, to `row`.
void shuffle_pass(const CommunityData& data, int32_t seed, uint64_t pass, ShuffleArrays& arrays, int32_t* row);
