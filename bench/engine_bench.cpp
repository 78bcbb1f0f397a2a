// Step cost of the fast engine beside the yardstick: the time std::mt19937
// (built -O3 -march=native) needs just to produce one step's draws, two per
// learning agent of the same population. Counters per benchmark:
//   step_us            mean time of one step over the window of 200 steps
//   ns_per_agent_step  step_us per agent
//   yardstick_us       std::mt19937 producing one step's draws
//   ratio              step_us / yardstick_us
//   median_step_us     the median step of the window
//   median_ratio       the median step over the median yardstick step, which
//                      a busy machine disturbs less
//   cpu_cores          process CPU time over wall time during the window
//   flagged            share of the learners with a learning neighbour of
//                      the other strategy, the only ones a step visits
//   contests           learners per step whose chosen model plays the other strategy
//   exact              contests per step the payoff bound left to the exact sums
//   flips              learners per step that changed strategy
// Arguments: PRate, NI, LN, first step of the window (1, 1000 or 10000),
// threads (0 = all). Each case's realisation is reached once and copied into
// every repetition.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <chrono>
#include <utility>
#include <ctime>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "dynamics/fast_engine.hpp"
#include "population/param_point.hpp"
#include "population/placement.hpp"
#include "rng/mt_block.hpp"
#include "yardstick.hpp"

namespace {

constexpr std::uint32_t kSeed = 20240601u;
constexpr int kWindow = 200;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A realisation from the fixed seed, run up to just before step `first`.
void Prepare(pgg::SimState& state, pgg::FastEngine& engine, int prate, int ni, int ln, int first) {
    pgg::SeedRandom(state.rng, kSeed);
    pgg::ConfigurePopulation(state, pgg::ParamPoint{ni, ln, prate});
    std::ostringstream sink;
    pgg::DrawGraph(state, sink);
    engine.Build(state);
    for (int step = 1; step < first; ++step) engine.Step(state);
}

// The realisation of the last case asked for, prepared once and copied into
// every iteration and repetition of that case, so that a window from step
// 10000 costs 10000 steps once per case.
struct PreparedCase {
    std::array<std::int64_t, 5> key{};
    std::unique_ptr<pgg::SimState> state;
    std::unique_ptr<pgg::FastEngine> engine;
};

// Sets state and engine to the realisation at (prate, ni, ln) just before
// step `first`, from the fixed seed; engine must run on `threads` threads.
void PrepareCopy(pgg::SimState& state, pgg::FastEngine& engine, int prate, int ni, int ln, int first, unsigned threads) {
    static PreparedCase last;
    const std::array<std::int64_t, 5> key{prate, ni, ln, first, threads};
    if (last.engine == nullptr || last.key != key) {
        last.engine.reset();  // the last case's memory first
        last.state = std::make_unique<pgg::SimState>();
        last.engine = std::make_unique<pgg::FastEngine>(threads);
        Prepare(*last.state, *last.engine, prate, ni, ln, first);
        last.key = key;
    }
    state = *last.state;
    engine.CopyRealisation(*last.engine);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// std::mt19937 producing one step's draws over a window of steps: the mean
// and the median of the steps.
std::pair<double, double> YardstickSeconds(std::size_t drawsPerStep) {
    std::mt19937 gen(kSeed);
    std::uint32_t sink = 0;
    std::vector<double> each;
    const auto t0 = Clock::now();
    for (int step = 0; step < kWindow; ++step) {
        const auto s0 = Clock::now();
        sink ^= pgg::bench::YardstickDraws(gen, drawsPerStep);
        each.push_back(Seconds(Clock::now() - s0));
    }
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(sink);
    return {Seconds(t1 - t0) / kWindow, Median(each)};
}

void BM_Step(benchmark::State& bm) {
    const int prate = static_cast<int>(bm.range(0));
    const int ni = static_cast<int>(bm.range(1));
    const int ln = static_cast<int>(bm.range(2));
    const int first = static_cast<int>(bm.range(3));
    auto state = std::make_unique<pgg::SimState>();
    pgg::FastEngine engine(static_cast<unsigned>(bm.range(4)));
    double total = 0.0;
    double cpu = 0.0;
    pgg::FastEngine::StepCounts sums;
    std::vector<double> each;
    for (auto _ : bm) {
        PrepareCopy(*state, engine, prate, ni, ln, first, static_cast<unsigned>(bm.range(4)));
        const double c0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        for (int step = 0; step < kWindow; ++step) {
            const auto s0 = Clock::now();
            engine.Step(*state);
            each.push_back(Seconds(Clock::now() - s0));
            const auto counts = engine.LastStepCounts();
            sums.contestable += counts.contestable;
            sums.contests += counts.contests;
            sums.exact += counts.exact;
            sums.flips += counts.flips;
        }
        const double window = Seconds(Clock::now() - t0);
        cpu += ProcessCpuSeconds() - c0;
        bm.SetIterationTime(window);
        total += window;
    }
    const double step = total / static_cast<double>(bm.iterations()) / kWindow;
    const auto [yardstick, yardstickMedian] = YardstickSeconds(2 * static_cast<std::size_t>(engine.Learners()));
    bm.counters["threads"] = engine.Threads();
    bm.counters["step_us"] = step * 1e6;
    bm.counters["ns_per_agent_step"] = step * 1e9 / state->agentCount;
    bm.counters["yardstick_us"] = yardstick * 1e6;
    bm.counters["ratio"] = step / yardstick;
    bm.counters["median_step_us"] = Median(each) * 1e6;
    bm.counters["median_ratio"] = Median(each) / yardstickMedian;
    bm.counters["cpu_cores"] = cpu / total;
    const double steps = static_cast<double>(bm.iterations()) * kWindow;
    bm.counters["flagged"] = static_cast<double>(sums.contestable) / steps / std::max(1, engine.Learners());
    bm.counters["contests"] = static_cast<double>(sums.contests) / steps;
    bm.counters["exact"] = static_cast<double>(sums.exact) / steps;
    bm.counters["flips"] = static_cast<double>(sums.flips) / steps;
}

void StepCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"PRate", "NI", "LN", "from", "threads"});
    for (int threads : {1, 0})
        for (int from : {1000, 1})
            for (auto [prate, ni, ln] : {std::tuple{100, 20, 8}, std::tuple{60, 8, 8}, std::tuple{30, 12, 4},
                                         std::tuple{100, 4, 24}})
                b->Args({prate, ni, ln, from, threads});
    // The speed-up curve at the full lattice.
    for (int threads : {2, 4, 8, 15}) b->Args({100, 20, 8, 1000, threads});
    // The cells where a classic run spends most of its time, early and in
    // mid-relaxation, on one thread.
    for (int from : {1000, 10000})
        for (auto [prate, ni, ln] : {std::tuple{95, 8, 8}, std::tuple{80, 4, 8}, std::tuple{100, 12, 8}})
            b->Args({prate, ni, ln, from, 1});
    // What threads joining a heavy realisation's step buy in mid-relaxation.
    for (int threads : {2, 4, 8}) b->Args({95, 8, 8, 10000, threads});
}
BENCHMARK(BM_Step)->Apply(StepCases)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Independent realisations at once, one single-threaded engine per thread,
// beside one of them run alone in the same process just before; all from
// the same seed, so each does exactly the work of the one alone. Counters:
//   alone_us        step of the engine run alone, steps from .. from + 199
//   together_us     mean step of the engines run together, over the engines
//   slowest_us      the slowest engine's mean step when together
//   slowdown        together_us / alone_us (efficiency is its inverse)
//   agent_updates_per_s  engines * agents / together_us
// Arguments: PRate, NI, LN, first step of the window, engines.
void BM_Realisations(benchmark::State& bm) {
    const int prate = static_cast<int>(bm.range(0));
    const int ni = static_cast<int>(bm.range(1));
    const int ln = static_cast<int>(bm.range(2));
    const int first = static_cast<int>(bm.range(3));
    const auto engines = static_cast<std::size_t>(bm.range(4));
    std::vector<std::unique_ptr<pgg::SimState>> states;
    std::vector<std::unique_ptr<pgg::FastEngine>> fast;
    for (std::size_t e = 0; e < engines; ++e) {
        states.push_back(std::make_unique<pgg::SimState>());
        fast.push_back(std::make_unique<pgg::FastEngine>(1));
    }
    const auto window = [&](std::size_t e) {
        const auto t0 = Clock::now();
        for (int step = 0; step < kWindow; ++step) fast[e]->Step(*states[e]);
        return Seconds(Clock::now() - t0) / kWindow;
    };
    double alone = 0.0;
    double together = 0.0;
    double slowest = 0.0;
    for (auto _ : bm) {
        Prepare(*states[0], *fast[0], prate, ni, ln, first);
        alone += window(0);
        std::vector<double> steps(engines);
        std::barrier sync(static_cast<std::ptrdiff_t>(engines));
        {
            std::vector<std::jthread> threads;
            for (std::size_t e = 0; e < engines; ++e) {
                threads.emplace_back([&, e] {
                    Prepare(*states[e], *fast[e], prate, ni, ln, first);
                    sync.arrive_and_wait();
                    steps[e] = window(e);
                });
            }
        }
        double sum = 0.0;
        double worst = 0.0;
        for (double t : steps) {
            sum += t;
            worst = std::max(worst, t);
        }
        together += sum / static_cast<double>(engines);
        slowest += worst;
        bm.SetIterationTime(sum / static_cast<double>(engines) * kWindow);
    }
    const auto n = static_cast<double>(bm.iterations());
    bm.counters["engines"] = static_cast<double>(engines);
    bm.counters["alone_us"] = alone / n * 1e6;
    bm.counters["together_us"] = together / n * 1e6;
    bm.counters["slowest_us"] = slowest / n * 1e6;
    bm.counters["slowdown"] = together / alone;
    bm.counters["agent_updates_per_s"] = static_cast<double>(engines) * states[0]->agentCount / (together / n);
}
BENCHMARK(BM_Realisations)
    ->ArgNames({"PRate", "NI", "LN", "from", "engines"})
    ->Args({100, 20, 8, 1000, 15})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The block generator alone, for 720000 draws (one full-lattice step), beside the yardstick.
void BM_Draws(benchmark::State& bm) {
    constexpr std::size_t kDraws = 2 * pgg::kSites;
    std::vector<std::uint32_t> buffer(kDraws);
    pgg::MersenneTwister mt;
    pgg::SeedRandom(mt, kSeed);
    std::mt19937 gen(kSeed);
    const bool yardstick = bm.range(0) == 0;
    for (auto _ : bm) {
        if (yardstick) benchmark::DoNotOptimize(pgg::bench::YardstickDraws(gen, kDraws));
        else if (bm.range(0) == 1) pgg::FillDrawsPortable(mt, buffer);
        else pgg::FillDraws(mt, buffer);
        benchmark::ClobberMemory();
    }
    bm.counters["ns_per_draw"] = benchmark::Counter(static_cast<double>(kDraws) * static_cast<double>(bm.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    bm.SetLabel(yardstick ? "std::mt19937 -O3 -march=native" : bm.range(0) == 1 ? "FillDrawsPortable" : "FillDraws");
}
BENCHMARK(BM_Draws)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
