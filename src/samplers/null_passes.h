// Passes of the null model, by either method, into a caller's buffer: the
// one way that the batch program and bindings draw them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cell_sampler.h"
#include "community_data.h"
#include "nullrich/machine.h"
#include "nullrich/methods.h"
#include "ran2.h"
#include "randomization.h"
#include "shuffle_sampler.h"
#include "worker_pool.h"

namespace nullrich {

// The faster of the shuffle and the cells method for this data set, from
// the measured cost of a pass: the shuffle's grows with the individuals, the
// cells method's with the work that cell_pass_work counts.
NullMethod fastest_null_method(const CommunityData& data);

// The time of one pass on one core, in seconds, by the same cost model:
// measured on this project's machines, so a rough guide (a busy machine
// takes longer). None for the rejection method, whose cost is not modelled.
// Passes on T threads take about a T-th of their time on one.
std::optional<double> null_pass_seconds(const CommunityData& data, NullMethod method);

// Everything a run of passes keeps between calls: the generator of the
// rejection method with its table, or one set of arrays per thread of the
// shuffle or cells method, with the pool of threads that uses them.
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
    std::vector<CellArrays> cell_arrays;
    std::unique_ptr<WorkerPool> pool;  // one worker per set of arrays
};

// `data` must outlive the sampler. `threads` serves the shuffle and cells
// methods; they start here and serve every draw until the sampler goes.
// Throws std::bad_alloc when the data set does not fit in memory, and
// std::system_error when a thread cannot start.
void prepare_null_sampler(NullSampler& sampler, const CommunityData& data, NullMethod method, int32_t seed,
                          int32_t threads);

// The next `passes` rows, n_columns values each, row after row. Returns
// false when `cancel` was set (it is read between passes, or runs of
// passes); the rows are then incomplete and the sampler should be dropped.
bool draw_null_passes(NullSampler& sampler, int64_t passes, int32_t* rows, const std::atomic<bool>* cancel);

// The memory that a sampler takes on top of the data set: its arrays, one
// set per thread, and the stacks of the threads it starts.
int64_t null_sampler_bytes(const CommunityData& data, NullMethod method, int32_t threads);

// memory_budget().bytes
int64_t memory_budget_bytes();

}  // namespace nullrich
