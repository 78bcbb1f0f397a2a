// The generator's jump ahead beside regeneration, the exact stepping it
// replaces for long skips. BM_Jump/n times JumpAhead over n draws (Boost's
// polynomial jump beyond 10^7); BM_DiscardByRegeneration/n times DiscardDraws
// over n draws. Counter ns_per_draw: time over the distance, so the two read
// side by side; the distance where they meet is where discard should switch.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "rng/mt_block.hpp"
#include "rng/mt_jump.hpp"

namespace {

constexpr std::uint32_t kSeed = 1767225600u;

template <void (*Skip)(pgg::MersenneTwister&, std::uint64_t)>
void SkipAhead(benchmark::State& bm) {
    const auto n = static_cast<std::uint64_t>(bm.range(0));
    pgg::MersenneTwister mt;
    pgg::SeedRandom(mt, kSeed);
    for (auto _ : bm) {
        Skip(mt, n);
        benchmark::DoNotOptimize(mt.state.data());
        benchmark::ClobberMemory();
    }
    bm.counters["ns_per_draw"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(bm.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Jump(benchmark::State& bm) { SkipAhead<&pgg::JumpAhead>(bm); }
void BM_DiscardByRegeneration(benchmark::State& bm) { SkipAhead<&pgg::DiscardDraws>(bm); }

BENCHMARK(BM_Jump)
    ->Arg(10'000'001)
    ->Arg(20'000'000)
    ->Arg(50'000'000)
    ->Arg(1'000'000'000)
    ->Arg(14'500'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscardByRegeneration)
    ->Arg(10'000'001)
    ->Arg(20'000'000)
    ->Arg(50'000'000)
    ->Arg(1'000'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
