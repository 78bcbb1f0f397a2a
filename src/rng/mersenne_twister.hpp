// The study's one random generator: MT19937 with the original 1998 seeding
// (linear congruential fill, multiplier 69069). Every random decision of a
// run is drawn from a single instance, in a fixed order, so a seed fixes the
// whole course of a run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pgg {

constexpr int kMtWords = 624;
constexpr int kMtShift = 397;
constexpr int kMtUnseeded = 625;   // position of a generator that was never seeded
constexpr std::uint32_t kMtDefaultSeed = 4357;
// The double nearest to 1 / (2^32 - 1): y * kRealScale maps outputs onto [0, 1].
constexpr double kRealScale = 2.3283064370807974e-10;

struct MersenneTwister {
    std::array<std::uint32_t, kMtWords> state{};
    // Index of the next word to temper; kMtWords means "regenerate first",
    // kMtUnseeded means "seed with kMtDefaultSeed first".
    int position = kMtUnseeded;
};

// Fills the state from seed with the 1998 procedure and sets position 624,
// so the next draw regenerates. Seed 0 is fine: the +1 keeps the state non-zero.
void SeedRandom(MersenneTwister& mt, std::uint32_t seed);

// Twists all 624 words in place (the standard MT19937 regeneration) and sets
// position 0. The generator must have been seeded.
void Regenerate(MersenneTwister& mt);

// Tempers one state word into an output.
constexpr std::uint32_t Temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Next 32-bit output; an unseeded generator seeds itself with 4357 first.
inline std::uint32_t NextU32(MersenneTwister& mt) {
    if (mt.position >= kMtWords) {
        if (mt.position == kMtUnseeded) SeedRandom(mt, kMtDefaultSeed);
        Regenerate(mt);
    }
    return Temper(mt.state[static_cast<std::size_t>(mt.position++)]);
}

// Next output as a double, held exactly (0 <= y <= 2^32 - 1).
inline double NextRandom(MersenneTwister& mt) { return static_cast<double>(NextU32(mt)); }

// The real draw of an output: y * kRealScale, so 0 gives 0.0 and 2^32 - 1 gives 1.0.
inline double ToUnitReal(std::uint32_t y) { return static_cast<double>(y) * kRealScale; }

// An integer draw reduced below n (n > 0) by plain unsigned remainder, with
// no rejection of the incomplete top range: the stream must be consumed as is.
constexpr std::uint32_t DrawBelow(std::uint32_t y, std::uint32_t n) { return y % n; }

}  // namespace pgg
