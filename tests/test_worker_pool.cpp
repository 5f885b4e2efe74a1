// The pool that every threaded part of the library uses.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "worker_pool.h"

using namespace nullrich;

namespace {

TEST(WorkerPool, EachTaskRunsOnceAndThePoolServesCallAfterCall) {
    WorkerPool pool(3);
    for (int64_t n_tasks : {0, 1, 2, 5, 1000}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(n_tasks));
        std::vector<std::atomic<int>> by_worker(3);
        ASSERT_TRUE(pool.run(n_tasks, [&](int32_t worker, int64_t task) {
            runs[static_cast<size_t>(task)].fetch_add(1);
            by_worker[static_cast<size_t>(worker)].fetch_add(1);
            return true;
        }));
        for (int64_t task = 0; task < n_tasks; ++task) EXPECT_EQ(runs[static_cast<size_t>(task)].load(), 1) << task;
        EXPECT_EQ(by_worker[0] + by_worker[1] + by_worker[2], n_tasks);
    }
}

TEST(WorkerPool, AStoppedOrFailedRunEndsWholeAndTheNextRunIsUnharmed) {
    WorkerPool pool(2);
    std::atomic<int64_t> begun{0};
    EXPECT_FALSE(pool.run(10000, [&](int32_t, int64_t task) {
        ++begun;
        return task != 3;
    }));
    EXPECT_LT(begun.load(), 10000);
    EXPECT_THROW(pool.run(100,
                          [](int32_t, int64_t task) -> bool {
                              if (task == 50) throw std::runtime_error("task 50");
                              return true;
                          }),
                 std::runtime_error);
    std::atomic<int64_t> done{0};
    EXPECT_TRUE(pool.run(100, [&](int32_t, int64_t) { return ++done > 0; }));
    EXPECT_EQ(done.load(), 100);
}

// Whether every ending signal is blocked in the calling thread.
bool ending_signals_blocked_here() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM})
        if (!sigismember(&mask, signal_number)) return false;
    return !sigismember(&mask, SIGSEGV) && !sigismember(&mask, SIGABRT);
}

// A signal sent to the process goes to the thread that started the work:
// no helper takes one, while the starting thread's own mask is as it was.
TEST(WorkerPool, HelperThreadsNeverTakeAnEndingSignal) {
    ASSERT_FALSE(ending_signals_blocked_here());
    WorkerPool pool(3);
    std::vector<std::atomic<int>> blocked_in(3), ran_in(3);
    std::atomic<int64_t> waiting{0};
    ASSERT_TRUE(pool.run(3, [&](int32_t worker, int64_t) {
        // Each task holds its thread until all three run at once, so that
        // every helper takes one.
        ++waiting;
        while (waiting.load() < 3 && worker != 0) std::this_thread::yield();
        ran_in[static_cast<size_t>(worker)] += 1;
        blocked_in[static_cast<size_t>(worker)] += ending_signals_blocked_here();
        return true;
    }));
    EXPECT_EQ(blocked_in[0], 0) << "the caller keeps its mask";
    for (size_t helper : {1u, 2u}) {
        if (ran_in[helper] > 0) {
            EXPECT_EQ(blocked_in[helper], ran_in[helper]) << helper;
        }
    }
    EXPECT_TRUE(start_async([] { return ending_signals_blocked_here(); }).get());
    bool in_thread = false;
    start_thread([&in_thread] { in_thread = ending_signals_blocked_here(); }).join();
    EXPECT_TRUE(in_thread);
    EXPECT_FALSE(ending_signals_blocked_here());
}

}  // namespace
