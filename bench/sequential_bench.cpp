// Monte Carlo step cost of the random sequential engine beside the
// yardstick: std::mt19937 (built -O3 -march=native) producing the draws
// each step took, as the engine counted them. r/G = 0.9 (both strategies
// live on the full NI = 4 lattice), steps 1000-1199 of a realisation from a
// fixed seed; step 1000 is reached once per case and the state kept, so
// that every repetition times the same 200 steps. Counters:
//   step_us           mean Monte Carlo step over the 200
//   median_step_us    the median step
//   yardstick_us      std::mt19937 producing one step's draws, mean over the steps
//   ratio             step_us / yardstick_us
//   median_ratio      the median step over the median yardstick step
//   ns_per_update     step_us per elementary update (per agent)
//   draws             outputs per step, rejected ones included
//   contests          updates per step whose model played the other strategy
//   flips             updates per step that changed a strategy
//   fc                the share of cooperators after the window
// Arguments: PRate, NI, LN.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "dynamics/sequential_engine.hpp"
#include "population/param_point.hpp"
#include "population/placement.hpp"
#include "yardstick.hpp"

namespace {

constexpr std::uint32_t kSeed = 20240601u;
constexpr double kRG = 0.9;
constexpr int kFirst = 1000;
constexpr int kWindow = 200;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Prepared {
    std::unique_ptr<pgg::SimState> state;
    pgg::SequentialEngine engine;
};

// The realisation of a case run up to just before step kFirst, made on first use.
const Prepared& PreparedCase(int prate, int ni, int ln) {
    static std::map<std::tuple<int, int, int>, Prepared> cache;
    auto [it, fresh] = cache.try_emplace({prate, ni, ln});
    Prepared& p = it->second;
    if (fresh) {
        p.state = std::make_unique<pgg::SimState>();
        pgg::SeedRandom(p.state->rng, kSeed);
        pgg::ConfigurePopulation(*p.state, pgg::ParamPoint{ni, ln, prate, kRG});
        std::ostringstream sink;
        pgg::DrawGraph(*p.state, sink);
        p.engine.Build(*p.state);
        for (int step = 1; step < kFirst; ++step) p.engine.Step(*p.state);
    }
    return p;
}

void BM_SequentialStep(benchmark::State& bm) {
    const Prepared& prepared = PreparedCase(static_cast<int>(bm.range(0)), static_cast<int>(bm.range(1)),
                                            static_cast<int>(bm.range(2)));
    std::vector<double> steps;
    std::vector<std::int64_t> draws;
    pgg::SequentialEngine::StepCounts sums;
    double fc = 0.0;
    for (auto _ : bm) {
        pgg::SimState state = *prepared.state;
        pgg::SequentialEngine engine = prepared.engine;
        double window = 0.0;
        for (int step = 0; step < kWindow; ++step) {
            const auto t0 = Clock::now();
            engine.Step(state);
            const double t = Seconds(Clock::now() - t0);
            window += t;
            steps.push_back(t);
            const auto counts = engine.LastStepCounts();
            draws.push_back(counts.draws);
            sums.draws += counts.draws;
            sums.contests += counts.contests;
            sums.flips += counts.flips;
        }
        bm.SetIterationTime(window);
        fc = static_cast<double>(engine.CountCooperators(state)) / state.agentCount;
    }
    std::mt19937 gen(kSeed);
    std::uint32_t sink = 0;
    std::vector<double> yardstick;
    for (std::int64_t n : draws) {
        const auto t0 = Clock::now();
        sink ^= pgg::bench::YardstickDraws(gen, static_cast<std::size_t>(n));
        yardstick.push_back(Seconds(Clock::now() - t0));
    }
    benchmark::DoNotOptimize(sink);
    const auto count = static_cast<double>(steps.size());
    double stepSum = 0.0;
    double yardstickSum = 0.0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        stepSum += steps[i];
        yardstickSum += yardstick[i];
    }
    bm.counters["step_us"] = stepSum / count * 1e6;
    bm.counters["median_step_us"] = Median(steps) * 1e6;
    bm.counters["yardstick_us"] = yardstickSum / count * 1e6;
    bm.counters["ratio"] = stepSum / yardstickSum;
    bm.counters["median_ratio"] = Median(steps) / Median(yardstick);
    bm.counters["ns_per_update"] = stepSum / count * 1e9 / prepared.state->agentCount;
    bm.counters["draws"] = static_cast<double>(sums.draws) / count;
    bm.counters["contests"] = static_cast<double>(sums.contests) / count;
    bm.counters["flips"] = static_cast<double>(sums.flips) / count;
    bm.counters["fc"] = fc;
}
BENCHMARK(BM_SequentialStep)
    ->ArgNames({"PRate", "NI", "LN"})
    ->Args({100, 4, 4})
    ->Args({100, 8, 8})
    ->Args({100, 20, 20})
    ->Args({60, 4, 4})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
