// Passes of the null model, by either method, into a caller's buffer: the
// one way that the batch program and bindings draw them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "community_data.h"
#include "ran2.h"
#include "randomization.h"
#include "shuffle_sampler.h"

enum class NullMethod { shuffle, rejection };

// Everything a run of passes keeps between calls: the generator of the
// rejection method with its table, or one set of arrays per shuffle thread.
// Each run owns its own; none is shared.
struct NullSampler {
    const CommunityData* data = nullptr;
    NullMethod method = NullMethod::shuffle;
    int32_t seed = 0;
    int64_t passes_done = 0;
    int32_t rng_state = 0;
    Ran2Table rng_table;
    PassArrays rejection_arrays;
    std::vector<ShuffleArrays> shuffle_arrays;
};

// `data` must outlive the sampler. `threads` serves the shuffle method.
// Throws std::bad_alloc when the data set does not fit in memory.
void prepare_null_sampler(NullSampler& sampler, const CommunityData& data, NullMethod method, int32_t seed,
                          int32_t threads);

// The next `passes` rows, n_columns values each, row after row. Returns
// false when `cancel` was set (it is read between passes, or runs of
// passes); the rows are then incomplete and the sampler should be dropped.
bool draw_null_passes(NullSampler& sampler, int64_t passes, int32_t* rows, const std::atomic<bool>* cancel);

// The threads that this process may run on (its CPU affinity, which a
// container's quota sets), at least 1.
int32_t available_cores();
