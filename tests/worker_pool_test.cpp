// The worker pool: every task of a job runs exactly once, whatever the
// number of tasks against threads, job after job, with the tasks' writes
// visible when Run returns; a pool shuts down cleanly whether its workers
// spin, sleep or never ran a job; a job runs on as many threads as asked.
#include "parallel/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace pgg {
namespace {

constexpr unsigned kThreadCounts[] = {1, 2, 3, 8, 15};

// Task counts around the thread count and up to the limit.
std::vector<unsigned> TaskCounts(unsigned threads) {
    return {0, 1, threads - 1, threads, threads + 1, 3 * threads + 2, WorkerPool::kMaxTasks};
}

TEST(WorkerPool, RunsEveryTaskExactlyOnceJobAfterJob) {
    constexpr int kRuns = 200;
    for (unsigned threads : kThreadCounts) {
        WorkerPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        for (unsigned tasks : TaskCounts(threads)) {
            SCOPED_TRACE(testing::Message() << "threads=" << threads << " tasks=" << tasks);
            std::vector<std::atomic<int>> runs(WorkerPool::kMaxTasks);
            // Plain writes: Run must publish them to the caller.
            std::vector<unsigned> last(WorkerPool::kMaxTasks, 0);
            for (int r = 1; r <= kRuns; ++r) {
                auto job = [&](unsigned t) {
                    runs[t].fetch_add(1, std::memory_order_relaxed);
                    last[t] = static_cast<unsigned>(r);
                };
                pool.Run(job, tasks);
                for (unsigned t = 0; t < tasks; ++t) ASSERT_EQ(last[t], static_cast<unsigned>(r)) << "task " << t;
            }
            for (unsigned t = 0; t < WorkerPool::kMaxTasks; ++t)
                ASSERT_EQ(runs[t].load(), t < tasks ? kRuns : 0) << "task " << t;
        }
    }
}

// A pool grown from the caller alone runs a job on no more of its threads
// than asked, and every task still once; one thread asked means the
// caller. (That it uses all it was asked for, RunsAJobOnEveryThreadAskedFor.)
TEST(WorkerPool, GrownPoolRunsAJobOnTheThreadsAskedFor) {
    WorkerPool pool(1);
    pool.Grow(4);
    pool.Grow(2);  // never shrinks
    EXPECT_EQ(pool.Threads(), 4u);
    for (unsigned threads : {0u, 1u, 2u, 3u, 4u, 9u}) {
        SCOPED_TRACE(testing::Message() << "threads=" << threads);
        constexpr unsigned kTasks = 40;
        std::vector<std::atomic<int>> runs(kTasks);
        std::vector<std::thread::id> ran(kTasks);
        auto job = [&](unsigned t) {
            runs[t].fetch_add(1, std::memory_order_relaxed);
            ran[t] = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // so that any thread running the job gets some
        };
        for (int r = 0; r < 5; ++r) pool.Run(job, kTasks, threads);
        for (unsigned t = 0; t < kTasks; ++t) ASSERT_EQ(runs[t].load(), 5) << "task " << t;
        std::sort(ran.begin(), ran.end());
        const auto distinct = static_cast<unsigned>(std::unique(ran.begin(), ran.end()) - ran.begin());
        EXPECT_LE(distinct, std::clamp(threads, 1u, 4u));
        if (threads <= 1) {
            EXPECT_EQ(ran.front(), std::this_thread::get_id());
        }
    }
}

// A job of k tasks that each wait until all k have started completes only
// if k threads run it at once. The job runs on a thread of its own, which
// is the pool's caller; if it has not completed by a deadline far beyond
// any scheduling delay, the waiting tasks are let go so that the test ends,
// and the case fails. Fresh pools, and pools grown from the caller alone.
TEST(WorkerPool, RunsAJobOnEveryThreadAskedFor) {
    struct Case {
        unsigned made, grown, asked, expected;
    };
    constexpr Case kCases[] = {
        {2, 2, 2, 2}, {8, 8, 8, 8}, {8, 8, 3, 3},    // fresh
        {1, 4, 2, 2}, {1, 4, 4, 4}, {1, 4, 9, 4},    // grown: more than it holds means all of them
    };
    constexpr int kJobs = 3;  // the workers woken again, job after job
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "made=" << c.made << " grown=" << c.grown << " asked=" << c.asked);
        WorkerPool pool(c.made);
        pool.Grow(c.grown);
        for (int r = 0; r < kJobs; ++r) {
            const unsigned k = c.expected;
            std::atomic<unsigned> arrived{0};
            std::atomic<int> runs{0};
            auto job = [&](unsigned) {
                runs.fetch_add(1, std::memory_order_relaxed);
                if (arrived.fetch_add(1) + 1 >= k) arrived.notify_all();
                for (unsigned a = arrived.load(); a < k; a = arrived.load()) arrived.wait(a);
            };
            auto done = std::async(std::launch::async, [&] { pool.Run(job, k, c.asked); });
            const bool completed = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            if (!completed) {
                arrived.fetch_add(k);  // opens the rendezvous for the tasks that wait
                arrived.notify_all();
            }
            done.get();
            ASSERT_TRUE(completed) << "job " << r << ": its " << k << " tasks never all ran at once";
            ASSERT_EQ(runs.load(), static_cast<int>(k)) << "job " << r;
        }
    }
}

// A slow task does not make another thread run it too, and the quick ones
// are taken by whoever is free.
TEST(WorkerPool, UnevenTasksStillRunOnce) {
    WorkerPool pool(4);
    std::vector<std::atomic<int>> runs(40);
    auto job = [&](unsigned t) {
        if (t % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        runs[t].fetch_add(1, std::memory_order_relaxed);
    };
    for (int r = 0; r < 5; ++r) pool.Run(job, 40);
    for (unsigned t = 0; t < 40; ++t) EXPECT_EQ(runs[t].load(), 5) << "task " << t;
}

TEST(WorkerPool, ZeroThreadsMeansTheCallerAlone) {
    WorkerPool pool(0);
    EXPECT_EQ(pool.Threads(), 1u);
    int sum = 0;
    auto job = [&](unsigned t) { sum += static_cast<int>(t); };
    pool.Run(job, 10);
    EXPECT_EQ(sum, 45);
}

TEST(WorkerPool, RefusesMoreTasksThanItsLimit) {
    WorkerPool pool(2);
    auto job = [](unsigned) {};
    EXPECT_THROW(pool.Run(job, WorkerPool::kMaxTasks + 1), std::invalid_argument);
    pool.Run(job, WorkerPool::kMaxTasks);  // still usable
}

// Destruction wakes workers that have long stopped spinning and sleep, as
// well as workers that never saw a job; it must return (joined), not hang.
TEST(WorkerPool, ShutsDownWhileWorkersSleepOrNeverRan) {
    for (unsigned threads : kThreadCounts) {
        { WorkerPool untouched(threads); }
        WorkerPool pool(threads);
        std::atomic<int> done{0};
        auto job = [&](unsigned) { done.fetch_add(1); };
        pool.Run(job, threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // far past the spin
        pool.Run(job, threads);  // woken from sleep
        EXPECT_EQ(done.load(), 2 * static_cast<int>(threads));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

}  // namespace
}  // namespace pgg
