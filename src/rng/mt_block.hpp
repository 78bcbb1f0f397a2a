// Block generation for the study's generator: the next N outputs of a
// MersenneTwister written into a buffer, bit-identical to N NextU32 calls and
// leaving the generator exactly where those calls would. The twist and the
// tempering run eight words at a time with AVX2 where the CPU has it, and in
// plain scalar code otherwise; both give the same words.
#pragma once

#include <cstdint>
#include <span>

#include "rng/mersenne_twister.hpp"

namespace pgg {

// Fills out with the next out.size() outputs of mt, with the fastest
// implementation this CPU supports.
void FillDraws(MersenneTwister& mt, std::span<std::uint32_t> out);

// The same outputs, written for other threads to read: with AVX2 the
// stores bypass the calling core's caches.
void FillDrawsShared(MersenneTwister& mt, std::span<std::uint32_t> out);

// Advances mt past its next n outputs, exactly as n NextU32 calls would
// (same state words, same position), without tempering them: only the
// regenerations the calls would make are run. n = 0 changes nothing.
void DiscardDraws(MersenneTwister& mt, std::uint64_t n);

// Regenerate with the fastest implementation this CPU supports (the
// generator must have been seeded).
void RegenerateFast(MersenneTwister& mt);

// The next output, as NextU32, regenerating with RegenerateFast.
inline std::uint32_t NextDraw(MersenneTwister& mt) {
    if (mt.position >= kMtWords) {
        if (mt.position == kMtUnseeded) SeedRandom(mt, kMtDefaultSeed);
        RegenerateFast(mt);
    }
    return Temper(mt.state[static_cast<std::size_t>(mt.position++)]);
}

// The two implementations behind FillDraws, for tests and benchmarks.
// FillDrawsAvx2 may only be called when HaveAvx2() is true.
void FillDrawsPortable(MersenneTwister& mt, std::span<std::uint32_t> out);
void FillDrawsAvx2(MersenneTwister& mt, std::span<std::uint32_t> out);
bool HaveAvx2();

}  // namespace pgg
