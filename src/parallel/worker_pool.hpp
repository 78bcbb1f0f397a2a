// A fixed set of worker threads that run one job at a time, for the engines'
// per-step passes. Between jobs the workers spin for a short while (a step
// comes soon after the last one), then sleep on a futex, so an idle pool
// costs no CPU.
#pragma once

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pgg {

// One pause of a spin-wait loop: lets the sibling hyperthread run.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Run(job, tasks) calls job(0) ... job(tasks - 1), each exactly once, on the
// calling thread (thread 0) and the workers, and returns when all are done,
// with their writes visible to the caller. Thread w first takes the tasks
// w, w + threads, ... so that it keeps working on the same data from job to
// job, then any task still untaken, so that a descheduled thread holds up
// only what it has started. One caller at a time.
class WorkerPool {
public:
    // The most tasks one Run may have.
    static constexpr unsigned kMaxTasks = 128;
    // Pauses a waiting thread spins before it sleeps: about a third of a
    // millisecond, longer than the gap between two passes of a step.
    static constexpr int kSpins = 1 << 14;

    // threads counts the calling thread: threads - 1 workers are started
    // (none for 0 or 1).
    explicit WorkerPool(unsigned threads) : threads_(threads == 0 ? 1 : threads) {
        workers_.reserve(threads_ - 1);
        for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { Loop(i); });
    }
    // Wakes the workers, sleeping or spinning, and joins them.
    ~WorkerPool() {
        stop_.store(true, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        for (auto& w : workers_) w.join();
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
        pending_.store(threads_ - 1, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        Work(0);
        int spins = 0;
        for (unsigned p; (p = pending_.load(std::memory_order_acquire)) != 0;) {
            if (++spins < kSpins) CpuRelax();
            else pending_.wait(p, std::memory_order_acquire);
        }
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
        unsigned seen = 0;
        for (;;) {
            unsigned g;
            int spins = 0;
            while ((g = generation_.load(std::memory_order_acquire)) == seen) {
                if (++spins < kSpins) CpuRelax();
                else generation_.wait(seen, std::memory_order_acquire);
            }
            seen = g;
            if (stop_.load(std::memory_order_relaxed)) return;
            Work(w);
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
        }
    }

    unsigned threads_;
    std::vector<std::thread> workers_;
    void (*call_)(void*, unsigned) = nullptr;
    void* context_ = nullptr;
    unsigned tasks_ = 0;
    alignas(64) std::atomic<unsigned> generation_{0};
    std::atomic<bool> taken_[kMaxTasks] = {};
    alignas(64) std::atomic<unsigned> pending_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace pgg
