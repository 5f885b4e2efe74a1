// The library's one way of using threads: a pool that lives as long as the
// work it serves (a run of passes, an exact computation) and shares out
// numbered tasks among the calling thread and its helpers. Every thread the
// library, its programs or its bindings start is started by start_thread or
// start_async below.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "nullrich/threads.h"

namespace nullrich {

// Every signal that can be blocked, but those a fault raises: the signals
// that end a process, and any other a program may handle.
sigset_t ending_signals();

class WorkerPool {
public:
    // Starts workers - 1 helper threads; the caller of run() is worker 0.
    // Throws std::system_error when a thread cannot start.
    explicit WorkerPool(int32_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int32_t workers() const { return static_cast<int32_t>(threads_.size()) + 1; }

    // Runs task(worker, i) for every i in [0, n_tasks), each once, on the
    // calling thread and on each helper as it comes free, and returns when
    // every task taken has ended. The caller never waits for a helper that
    // has not woken up: it takes tasks itself, so a helper held up by other
    // programs on a busy machine costs nothing. A task that returns false
    // stops the tasks not yet begun, and run() returns false. The first
    // exception a task throws is thrown again here, after the rest stopped.
    bool run(int64_t n_tasks, const std::function<bool(int32_t worker, int64_t task)>& task);

    struct Work;

private:
    void serve(int32_t worker);
    void quit();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Work> current_;
    uint64_t generation_ = 0;
    bool quit_ = false;
    std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace nullrich
