// The engine's worker pool (a wake word per worker, spinning briefly, then
// sleeping on the futex) against the engine's first pool, which spun longer, on a job shaped like a step: two passes over 90 bands, each
// task a few microseconds of work on its own data. Counters:
//   Time           wall time of the two passes
//   idle_cpu_pct   CPU the process burns while the pool waits 20 ms for its
//                  next job, in percent of one core (the short spin included)
// Arguments: pool (0 = WorkerPool, 1 = the spinning pool), threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "parallel/worker_pool.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// The engine's first pool, kept for comparison: workers spin on an atomic
// generation counter for about a third of a millisecond, then sleep on it.
// Run(job, tasks) calls job(0) ... job(tasks - 1), each exactly once, on the
// calling thread (thread 0) and the workers, and returns when all are done,
// with their writes visible to the caller. Thread w first takes the tasks
// w, w + threads, ... so that it keeps working on the same data from job to
// job, then any task still untaken, so that a descheduled thread holds up
// only what it has started. One caller at a time.
class SpinPool {
public:
    // The most tasks one Run may have.
    static constexpr unsigned kMaxTasks = 128;
    // Pauses a waiting thread spins before it sleeps: about a third of a
    // millisecond, longer than the gap between two passes of a step.
    static constexpr int kSpins = 1 << 14;

    // threads counts the calling thread: threads - 1 workers are started
    // (none for 0 or 1).
    explicit SpinPool(unsigned threads) : threads_(threads == 0 ? 1 : threads) {
        workers_.reserve(threads_ - 1);
        for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { Loop(i); });
    }
    // Wakes the workers, sleeping or spinning, and joins them.
    ~SpinPool() {
        stop_.store(true, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        for (auto& w : workers_) w.join();
    }
    SpinPool(const SpinPool&) = delete;
    SpinPool& operator=(const SpinPool&) = delete;

    // Threads that run a job, the calling one included.
    unsigned Threads() const { return threads_; }

    // Runs job(0) ... job(tasks - 1) as described above; throws
    // std::invalid_argument for more than kMaxTasks tasks. tasks = 0 does nothing.
    template <class F>
    void Run(F& job, unsigned tasks) {
        if (tasks > kMaxTasks) throw std::invalid_argument("SpinPool::Run: more than kMaxTasks tasks");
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


constexpr unsigned kBands = 90;
constexpr std::size_t kWordsPerBand = 2048;  // 16 KB per band

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <class Pool>
void RunPool(benchmark::State& bm, unsigned threads) {
    Pool pool(threads);
    std::vector<std::uint64_t> data(kBands * kWordsPerBand, 1);
    std::vector<std::uint64_t> sums(kBands * 8, 0);
    auto pass = [&](unsigned task) {
        const std::uint64_t* p = data.data() + task * kWordsPerBand;
        std::uint64_t s = 0;
        for (std::size_t i = 0; i < kWordsPerBand; ++i) s += p[i] * (i | 1);
        sums[task * 8] += s;
    };
    for (auto _ : bm) {
        pool.Run(pass, kBands);
        pool.Run(pass, kBands);
    }
    benchmark::DoNotOptimize(sums.data());
    // Idle cost: the calling thread sleeps, so what the process burns is the pool's waiting.
    constexpr int kIdle = 10;
    double cpu = 0.0;
    for (int i = 0; i < kIdle; ++i) {
        pool.Run(pass, kBands);
        const double c0 = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cpu += ProcessCpuSeconds() - c0;
    }
    bm.counters["idle_cpu_pct"] = 100.0 * cpu / (kIdle * 0.020);
}

void BM_Pool(benchmark::State& bm) {
    const auto threads = static_cast<unsigned>(bm.range(1));
    if (bm.range(0) == 0) RunPool<pgg::WorkerPool>(bm, threads);
    else RunPool<SpinPool>(bm, threads);
    bm.SetLabel(bm.range(0) == 0 ? "WorkerPool" : "spinning pool");
}
BENCHMARK(BM_Pool)->ArgNames({"pool", "threads"})->ArgsProduct({{0, 1}, {2, 4, 8, 15}})->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
