// Passes spread over worker threads. Every pass draws from its own stream,
// so the rows do not depend on which thread drew which pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "worker_pool.h"

namespace nullrich {

// Draws passes 0 .. passes - 1 by calling draw(worker, pass) on the pool's
// workers (the calling thread is worker 0). Workers take runs of passes as
// they come free; runs are short enough that every worker gets some.
// Returns false, with some passes not drawn, when `cancel` was set; it is
// read between runs.
bool draw_in_runs(int64_t passes, WorkerPool& pool, const std::function<void(int32_t, int64_t)>& draw,
                  const std::atomic<bool>* cancel);

// Passes first_pass to first_pass + passes - 1 of one sampler, each row
// written at (pass - first_pass) * columns: pass(data, seed, pass, arrays,
// row) with the arrays of the worker that draws it.
template <typename Data, typename Arrays, typename Pass>
bool draw_rows_in_runs(const Data& data, int32_t seed, uint64_t first_pass, int64_t passes, std::vector<Arrays>& arrays,
                       WorkerPool& pool, int32_t* rows, const std::atomic<bool>* cancel, Pass pass) {
    const auto columns = static_cast<int64_t>(data.n_columns());
    return draw_in_runs(
        passes, pool,
        [&](int32_t worker, int64_t p) {
            pass(data, seed, first_pass + static_cast<uint64_t>(p), arrays[static_cast<size_t>(worker)],
                 rows + p * columns);
        },
        cancel);
}

// The length of the runs that draw_in_runs hands out.
int64_t passes_per_run(int64_t passes, int32_t workers);

}  // namespace nullrich
