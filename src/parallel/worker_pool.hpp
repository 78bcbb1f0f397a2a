// A set of worker threads that run one job at a time, for the engines'
// per-step passes. A job may run on all of the pool's threads or on fewer,
// so that an engine can take on threads as they fall idle and let them go
// again; a pool can be grown between jobs. Each worker waits on a word of
// its own, spinning briefly after a job and then sleeping on a futex, so a
// pool left idle soon costs no CPU, and a job wakes only the workers it
// runs on.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pgg {

// One turn of a spin-wait: tells the core that this thread is waiting, so
// that it spends less power and yields to its hyperthread sibling; nothing
// where the architecture has no such hint.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Run(job, tasks, threads) calls job(0) ... job(tasks - 1), each exactly
// once, on the calling thread (thread 0) and workers 1 .. threads - 1, and
// returns when all are done, with their writes visible to the caller.
// Thread w first takes the tasks w, w + threads, ... so that it keeps
// working on the same data from job to job, then any task still untaken,
// so that a descheduled thread holds up only what it has started. One
// caller at a time; a job must not throw.
class WorkerPool {
public:
    // The most tasks one Run may have.
    static constexpr unsigned kMaxTasks = 128;

    // threads counts the calling thread: threads - 1 workers are started
    // (none for 0 or 1).
    explicit WorkerPool(unsigned threads) { Grow(threads); }
    // Wakes the workers, sleeping or spinning, and joins them.
    ~WorkerPool() {
        stop_ = true;
        for (auto& worker : workers_) Wake(*worker);
        for (auto& worker : workers_) worker->thread.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Threads that the pool holds, the calling one included.
    unsigned Threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Starts workers until the pool holds `threads` threads; never stops any.
    // Not while a job runs.
    void Grow(unsigned threads) {
        while (Threads() < threads) {
            auto worker = std::make_unique<Worker>();
            Worker* mine = worker.get();
            const unsigned w = Threads();
            mine->thread = std::thread([this, mine, w] { Loop(*mine, w); });
            workers_.push_back(std::move(worker));
        }
    }

    // Runs job(0) ... job(tasks - 1) on all of the pool's threads.
    template <class F>
    void Run(F& job, unsigned tasks) {
        Run(job, tasks, Threads());
    }

    // Runs job(0) ... job(tasks - 1) on the first `threads` of the pool's
    // threads (1 for 0, all for more than it holds), as described above;
    // throws std::invalid_argument for more than kMaxTasks tasks. tasks = 0
    // does nothing.
    template <class F>
    void Run(F& job, unsigned tasks, unsigned threads) {
        if (tasks > kMaxTasks) throw std::invalid_argument("WorkerPool::Run: more than kMaxTasks tasks");
        const unsigned active = std::clamp(threads, 1u, std::min(Threads(), std::max(tasks, 1u)));
        if (active == 1) {
            for (unsigned t = 0; t < tasks; ++t) job(t);
            return;
        }
        call_ = &Call<F>;
        context_ = &job;
        tasks_ = tasks;
        active_ = active;
        for (unsigned t = 0; t < tasks_; ++t) taken_[t].store(false, std::memory_order_relaxed);
        pending_.store(active - 1, std::memory_order_relaxed);
        for (unsigned w = 1; w < active; ++w) Wake(*workers_[w - 1]);
        Work(0);
        // Wait for the workers: briefly spinning, then on the futex.
        for (int spin = 0; spin < kSpins; ++spin) {
            if (pending_.load(std::memory_order_acquire) == 0) return;
            SpinPause();
        }
        for (unsigned left = pending_.load(std::memory_order_acquire); left != 0;
             left = pending_.load(std::memory_order_acquire))
            pending_.wait(left, std::memory_order_acquire);
    }

private:
    // Pause loops a waiting thread spins before it sleeps: a few
    // microseconds, about the gap between the two passes of a step.
    static constexpr int kSpins = 2000;

    struct alignas(64) Worker {
        std::atomic<std::uint32_t> go{0};  // counts the jobs this worker was woken for, and the stop
        std::thread thread;
    };

    template <class F>
    static void Call(void* context, unsigned task) { (*static_cast<F*>(context))(task); }

    static void Wake(Worker& worker) {
        worker.go.fetch_add(1, std::memory_order_release);
        worker.go.notify_one();
    }

    void Work(unsigned w) {
        for (unsigned t = w; t < tasks_; t += active_)
            if (!taken_[t].exchange(true, std::memory_order_relaxed)) call_(context_, t);
        for (unsigned t = 0; t < tasks_; ++t)
            if (!taken_[t].exchange(true, std::memory_order_relaxed)) call_(context_, t);
    }

    void Loop(Worker& me, unsigned w) {
        std::uint32_t seen = 0;
        for (;;) {
            std::uint32_t now = me.go.load(std::memory_order_acquire);
            for (int spin = 0; spin < kSpins && now == seen; ++spin) {
                SpinPause();
                now = me.go.load(std::memory_order_acquire);
            }
            while (now == seen) {
                me.go.wait(seen, std::memory_order_acquire);
                now = me.go.load(std::memory_order_acquire);
            }
            seen = now;
            if (stop_) return;
            Work(w);
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
        }
    }

    // Written by the caller before it wakes the workers, read by them after.
    void (*call_)(void*, unsigned) = nullptr;
    void* context_ = nullptr;
    unsigned tasks_ = 0;
    unsigned active_ = 1;
    bool stop_ = false;
    std::atomic<bool> taken_[kMaxTasks] = {};
    alignas(64) std::atomic<unsigned> pending_{0};  // workers of this job not yet done
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace pgg
