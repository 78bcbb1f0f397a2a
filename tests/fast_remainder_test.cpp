// The multiply-and-shift remainder against the hardware one. The full check
// of all 2^32 inputs for every divisor the engine uses (1..24) runs only in
// optimised builds without sanitizers; every build checks the edges and a
// random sample.
#include "dynamics/fast_remainder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "rng/mersenne_twister.hpp"

namespace pgg {
namespace {

constexpr std::uint32_t kLargestDivisor = 24;

std::vector<std::uint32_t> EdgeInputs(std::uint32_t d) {
    std::vector<std::uint32_t> inputs = {0u, 1u, 2u, 0x7fffffffu, 0x80000000u, 0x80000001u, UINT32_MAX - 1, UINT32_MAX};
    const std::uint64_t top = UINT32_MAX / d;
    for (std::uint64_t k : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{1000}, top - 1, top, top + 1}) {
        const std::uint64_t m = k * d;
        for (std::uint64_t y : {m - 1, m, m + 1})
            if (y <= UINT32_MAX) inputs.push_back(static_cast<std::uint32_t>(y));
    }
    return inputs;
}

TEST(FastRemainder, EdgesAndRandomSample) {
    MersenneTwister mt;
    SeedRandom(mt, 3);
    // The engine's divisors, and a few larger ones the method also covers.
    std::vector<std::uint32_t> divisors;
    for (std::uint32_t d = 1; d <= kLargestDivisor; ++d) divisors.push_back(d);
    for (std::uint32_t d : {25u, 600u, 360000u, 0x7fffffffu, 0x80000000u, UINT32_MAX}) divisors.push_back(d);
    for (std::uint32_t d : divisors) {
        const FastRemainder f = MakeFastRemainder(d);
        for (std::uint32_t y : EdgeInputs(d)) ASSERT_EQ(Remainder(y, f), y % d) << y << " mod " << d;
        for (int i = 0; i < 200000; ++i) {
            const std::uint32_t y = NextU32(mt);
            ASSERT_EQ(Remainder(y, f), y % d) << y << " mod " << d;
        }
    }
}

#ifdef PGG_EXHAUSTIVE_REMAINDER
TEST(FastRemainder, EveryInputForEveryEngineDivisor) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::uint64_t> wrong{0};
    std::atomic<std::uint64_t> firstWrong{UINT64_MAX};
    std::vector<std::thread> pool;
    constexpr std::uint64_t kInputs = 1ull << 32;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const std::uint64_t begin = kInputs * t / threads;
            const std::uint64_t end = kInputs * (t + 1) / threads;
            std::uint64_t local = 0;
            for (std::uint32_t d = 1; d <= kLargestDivisor; ++d) {
                const FastRemainder f = MakeFastRemainder(d);
                // The expected remainder runs as a counter, which is much
                // cheaper than the division it replaces.
                std::uint32_t expected = static_cast<std::uint32_t>(begin % d);
                for (std::uint64_t y = begin; y < end; ++y) {
                    if (Remainder(static_cast<std::uint32_t>(y), f) != expected && local++ == 0)
                        firstWrong.store(y | (static_cast<std::uint64_t>(d) << 32));
                    expected = expected + 1 == d ? 0 : expected + 1;
                }
            }
            wrong += local;
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0u) << "first wrong: " << (firstWrong.load() & UINT32_MAX) << " mod "
                                << (firstWrong.load() >> 32);
}
#endif

}  // namespace
}  // namespace pgg
