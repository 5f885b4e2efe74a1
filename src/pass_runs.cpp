// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "pass_runs.h"
// clang-format on

#include <algorithm>
#include <thread>
#include <vector>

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

bool draw_in_runs(int64_t passes, int32_t workers, const std::function<void(int32_t, int64_t)>& draw,
                  const std::atomic<bool>* cancel) {
    const int64_t run = passes_per_run(passes, workers);
    std::atomic<int64_t> next_run{0};
    auto work = [&](int32_t worker) {
        for (int64_t first = next_run.fetch_add(run); first < passes; first = next_run.fetch_add(run)) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
            for (int64_t p = first; p < std::min(first + run, passes); ++p) draw(worker, p);
        }
    };
    std::vector<std::thread> threads;
    try {
        for (int32_t worker = 1; worker < workers; ++worker) threads.emplace_back(work, worker);
    } catch (...) {
        // The threads already started must end before the failure goes on.
        next_run = passes;
        for (std::thread& thread : threads) thread.join();
        throw;
    }
    work(0);
    for (std::thread& thread : threads) thread.join();
    return cancel == nullptr || !cancel->load();
}

}  // namespace nullrich
