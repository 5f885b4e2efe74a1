// The pool that every threaded part of the library uses.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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

}  // namespace
