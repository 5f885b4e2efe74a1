// Passes spread over worker threads. Every pass draws from its own stream,
// so the rows do not depend on which thread drew which pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "worker_pool.h"

namespace nullrich {

// Draws passes 0 .. passes - 1 by calling draw(worker, pass) on the pool's
// workers (the calling thread is worker 0). Workers take runs of passes as
// they come free; runs are short enough that every worker gets some.
// Returns false, with some passes not drawn, when `cancel` was set; it is
// read between runs.
bool draw_in_runs(int64_t passes, WorkerPool& pool, const std::function<void(int32_t, int64_t)>& draw,
                  const std::atomic<bool>* cancel);

// The length of the runs that draw_in_runs hands out.
int64_t passes_per_run(int64_t passes, int32_t workers);

}  // namespace nullrich
