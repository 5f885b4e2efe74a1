// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "pass_runs.h"
// clang-format on

#include <algorithm>

namespace nullrich {

namespace {

// Long enough that taking a run costs nothing beside its passes.
constexpr int64_t LONGEST_RUN = 32;
// Runs per worker when passes are few, so that a slow core's last run is short.
constexpr int64_t RUNS_PER_WORKER = 4;

}  // namespace

int64_t passes_per_run(int64_t passes, int32_t workers) {
    const int64_t even_share = passes / (static_cast<int64_t>(std::max(workers, 1)) * RUNS_PER_WORKER);
    return std::clamp<int64_t>(even_share, 1, LONGEST_RUN);
}

bool draw_in_runs(int64_t passes, WorkerPool& pool, const std::function<void(int32_t, int64_t)>& draw,
                  const std::atomic<bool>* cancel) {
    const int64_t run = passes_per_run(passes, pool.workers());
    const int64_t n_runs = (passes + run - 1) / run;
    const bool finished = pool.run(n_runs, [&](int32_t worker, int64_t index) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
        const int64_t first = index * run;
        for (int64_t p = first; p < std::min(first + run, passes); ++p) draw(worker, p);
        return true;
    });
    return finished && (cancel == nullptr || !cancel->load());
}

}  // namespace nullrich
