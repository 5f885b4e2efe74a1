// The shuffle method of nullrich-batch: the same null model as the
// rejection sampler (every individual placed uniformly at random, each
// sample filled exactly to its size), by a Fisher–Yates shuffle of the pool
// cut into sample-sized blocks. Each pass draws from its own PCG stream,
// chosen by the seed and the pass number, so results do not depend on how
// passes are spread over threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "community_data.h"
#include "pcg32.h"
#include "worker_pool.h"

namespace nullrich {

// One thread's working arrays, sized once per run. Aligned to a cache line
// so that threads' records, written in every pass, share none.
struct alignas(64) ShuffleArrays {
    // The pool of species ids, rebuilt in species order at the start of each
    // pass; ids take 1, 2 or 4 bytes, the fewest that hold every species.
    std::vector<unsigned char> pool;
    uint32_t id_bytes = 4;
    // Samples in the order their blocks are cut: each group's samples
    // together, so that one mark per group serves any set of samples. Groups
    // that are runs keep the samples' own order.
    std::vector<int32_t> visit_order;
    std::vector<uint32_t> sample_mark;  // per species: last sample block that counted it
    std::vector<uint32_t> group_mark;   // per species: last group that counted it
    uint32_t next_mark = 0;             // marks of a pass are never reused within it
};

// "" or why the shuffle cannot take the data: its pool holds every
// individual, indexed in 32 bits, so at most INT32_LIMIT of them.
std::string shuffle_limit_problem(const CommunityData& data);

void prepare_shuffle_arrays(const CommunityData& data, ShuffleArrays& arrays);

// One pass: writes n_samples sample richness values, then n_groups group
// richness values, to `row`.
void shuffle_pass(const CommunityData& data, int32_t seed, uint64_t pass, ShuffleArrays& arrays, int32_t* row);

// Passes first_pass to first_pass + passes - 1, one thread per entry of
// `arrays`, each row written at (pass - first_pass) * n_columns. Threads take
// runs of passes as they come free. Returns false, with some rows unwritten,
// when `cancel` was set; it is read between runs.
bool shuffle_passes(const CommunityData& data, int32_t seed, uint64_t first_pass, int64_t passes,
                    std::vector<ShuffleArrays>& arrays, WorkerPool& pool, int32_t* rows,
                    const std::atomic<bool>* cancel);

}  // namespace nullrich
