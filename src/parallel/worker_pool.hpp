// A fixed set of worker threads that run one job at a time, for the engines'
// per-step passes. The threads meet at two std::barrier phases per job;
// waiting there spins only briefly and then sleeps on a futex, so an idle
// pool costs no CPU.
#pragma once

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pgg {

// Run(job, tasks) calls job(0) ... job(tasks - 1), each exactly once, on the
// calling thread (thread 0) and the workers, and returns when all are done,
// with their writes visible to the caller. Thread w first takes the tasks
// w, w + threads, ... so that it keeps working on the same data from job to
// job, then any task still untaken, so that a descheduled thread holds up
// only what it has started. One caller at a time; a job must not throw.
class WorkerPool {
public:
    // The most tasks one Run may have.
    static constexpr unsigned kMaxTasks = 128;

    // threads counts the calling thread: threads - 1 workers are started
    // (none for 0 or 1).
    explicit WorkerPool(unsigned threads)
        : threads_(threads == 0 ? 1 : threads), start_(threads_), done_(threads_) {
        workers_.reserve(threads_ - 1);
        for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { Loop(i); });
    }
    // Wakes the workers, sleeping or spinning, and joins them.
    ~WorkerPool() {
        if (threads_ == 1) return;
        stop_ = true;
        start_.arrive_and_wait();
        workers_.clear();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Threads that run a job, the calling one included.
    unsigned Threads() const { return threads_; }

    // Runs job(0) ... job(tasks - 1) as described above; throws
    // std::invalid_argument for more than kMaxTasks tasks. tasks = 0 does nothing.
    template <class F>
    void Run(F& job, unsigned tasks) {
        if (tasks > kMaxTasks) throw std::invalid_argument("WorkerPool::Run: more than kMaxTasks tasks");
        if (threads_ == 1) {
            for (unsigned t = 0; t < tasks; ++t) job(t);
            return;
        }
        call_ = &Call<F>;
        context_ = &job;
        tasks_ = tasks;
        for (unsigned t = 0; t < tasks_; ++t) taken_[t].store(false, std::memory_order_relaxed);
        start_.arrive_and_wait();
        Work(0);
        done_.arrive_and_wait();
    }

private:
    template <class F>
    static void Call(void* context, unsigned task) { (*static_cast<F*>(context))(task); }

    void Work(unsigned w) {
        for (unsigned t = w; t < tasks_; t += threads_)
            if (!taken_[t].exchange(true, std::memory_order_relaxed)) call_(context_, t);
        for (unsigned t = 0; t < tasks_; ++t)
            if (!taken_[t].exchange(true, std::memory_order_relaxed)) call_(context_, t);
    }

    void Loop(unsigned w) {
        for (;;) {
            start_.arrive_and_wait();
            if (stop_) return;
            Work(w);
            done_.arrive_and_wait();
        }
    }

    unsigned threads_;
    std::barrier<> start_;
    std::barrier<> done_;
    // Written by the caller before the start phase, read by the workers after it.
    void (*call_)(void*, unsigned) = nullptr;
    void* context_ = nullptr;
    unsigned tasks_ = 0;
    bool stop_ = false;
    std::atomic<bool> taken_[kMaxTasks] = {};
    std::vector<std::jthread> workers_;
};

}  // namespace pgg
