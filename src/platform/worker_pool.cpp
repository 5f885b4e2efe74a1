// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "worker_pool.h"
// clang-format on

#include <atomic>
#include <exception>

namespace nullrich {

// One call of run(): its tasks, shared out one at a time.
struct WorkerPool::Work {
    std::function<bool(int32_t, int64_t)> task;
    int64_t n_tasks = 0;
    std::atomic<int64_t> next{0}, finished{0};
    std::atomic<bool> stopped{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
};

namespace {

// Takes tasks until none is left. Every task taken counts as finished, run
// or not, so that the caller can tell when no thread is still inside one.
void take_tasks(WorkerPool::Work& work, int32_t worker) {
    for (int64_t task = work.next++; task < work.n_tasks; task = work.next++) {
        try {
            if (!work.stopped && !work.task(worker, task)) work.stopped = true;
        } catch (...) {
            const std::lock_guard lock(work.failure_mutex);
            if (!work.failure) work.failure = std::current_exception();
            work.stopped = true;
        }
        ++work.finished;
        work.finished.notify_all();
    }
}

}  // namespace

WorkerPool::WorkerPool(int32_t workers) {
    try {
        for (int32_t worker = 1; worker < workers; ++worker) threads_.emplace_back([this, worker] { serve(worker); });
    } catch (...) {
        // No destructor runs for a half-built object: the helpers already
        // started must be told to quit, or joining them would never end.
        quit();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    quit();
}

bool WorkerPool::run(int64_t n_tasks, const std::function<bool(int32_t, int64_t)>& task) {
    const auto work = std::make_shared<Work>();
    work->task = task;
    work->n_tasks = n_tasks;
    if (!threads_.empty() && n_tasks > 1) {
        {
            const std::lock_guard lock(mutex_);
            current_ = work;
            ++generation_;
        }
        wake_.notify_all();
    }
    take_tasks(*work, 0);
    for (int64_t done = work->finished; done < work->n_tasks; done = work->finished) work->finished.wait(done);
    if (work->failure) std::rethrow_exception(work->failure);
    return !work->stopped;
}

void WorkerPool::quit() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

void WorkerPool::serve(int32_t worker) {
    uint64_t seen = 0;
    for (;;) {
        std::shared_ptr<Work> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
            work = current_;
        }
        take_tasks(*work, worker);
    }
}

}  // namespace nullrich
