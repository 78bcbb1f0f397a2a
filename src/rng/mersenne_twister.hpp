// The study's random generator: MT19937 with the original 1998 seeding
// (linear congruential fill, multiplier 69069). Every random decision of a
// classic run is drawn from a single instance, in a fixed order, so a seed
// fixes the whole course of a run. The same generator can also be seeded from
// a key of words with the 2002 reference procedure (init_by_array), which the
// independent streams use.
//
// MersenneTwister is a standard random number engine (result_type,
// operator(), min(), max(), discard(n), ==), so it satisfies
// std::uniform_random_bit_generator, and it stays a plain aggregate of its
// state words and position, so it can be copied, stored and restored as is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pgg {

constexpr int kMtWords = 624;
constexpr int kMtShift = 397;
constexpr int kMtUnseeded = 625;   // position of a generator that was never seeded
constexpr std::uint32_t kMtDefaultSeed = 4357;
// The double nearest to 1 / (2^32 - 1): y * kRealScale maps outputs onto [0, 1].
constexpr double kRealScale = 2.3283064370807974e-10;

struct MersenneTwister {
    using result_type = std::uint32_t;

    std::array<std::uint32_t, kMtWords> state{};
    // Index of the next word to temper; kMtWords means "regenerate first",
    // kMtUnseeded means "seed with kMtDefaultSeed first". Always 0..625.
    int position = kMtUnseeded;

    static constexpr result_type min() { return 0u; }
    static constexpr result_type max() { return 0xffffffffu; }

    // The next output, exactly as NextU32.
    result_type operator()();

    // Skips n outputs and leaves state and position exactly as n calls of
    // NextU32 would (an unseeded generator stays unseeded for n = 0). Up to
    // kMtJumpThreshold (rng/mt_jump.hpp) whole 624-word blocks are
    // regenerated without being tempered, about n / 624 regenerations;
    // beyond it the generator jumps, in milliseconds whatever n.
    void discard(unsigned long long n);

    // True when both will produce the same outputs from now on, whatever
    // their representation: an unseeded generator equals one just seeded
    // with 4357, a used-up block (position 624) equals its regenerated form
    // at position 0, and the low 31 bits of a consumed word 0, which no later
    // output depends on, are ignored. Costs up to two regenerations on
    // copies unless state and position are identical. != is the negation.
    friend bool operator==(const MersenneTwister& a, const MersenneTwister& b);
};

// Fills the state from seed with the 1998 procedure and sets position 624,
// so the next draw regenerates. Seed 0 is fine: the +1 keeps the state non-zero.
void SeedRandom(MersenneTwister& mt, std::uint32_t seed);

// Whether the generator is stuck: its next regeneration starts from the
// zero state (the top bit of word 0 and words 1 to 623 all zero), from
// which it draws only zeros. No seeding reaches such a state; a seeded
// generator never enters it.
bool Degenerate(const MersenneTwister& mt);

// Fills the state from key with the 2002 reference procedure init_by_array
// (init_genrand(19650218), then the key mixed in over max(624, key.size())
// words, then 623 more, word 0 set to 0x80000000) and sets position 624, so
// NextU32 continues exactly as the reference's genrand_int32. Any key length
// of at least one word is accepted; an empty key throws std::invalid_argument.
void SeedByArray(MersenneTwister& mt, std::span<const std::uint32_t> key);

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

inline MersenneTwister::result_type MersenneTwister::operator()() { return NextU32(*this); }

// Next output as a double, held exactly (0 <= y <= 2^32 - 1).
inline double NextRandom(MersenneTwister& mt) { return static_cast<double>(NextU32(mt)); }

// The real draw of an output: y * kRealScale, so 0 gives 0.0 and 2^32 - 1 gives 1.0.
inline double ToUnitReal(std::uint32_t y) { return static_cast<double>(y) * kRealScale; }

// An integer draw reduced below n (n > 0) by plain unsigned remainder, with
// no rejection of the incomplete top range: the stream must be consumed as is.
constexpr std::uint32_t DrawBelow(std::uint32_t y, std::uint32_t n) { return y % n; }

}  // namespace pgg
