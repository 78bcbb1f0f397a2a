/*
 * Seeds, advances and compares the 624-word state that outputs are tempered from. Both seedings
 * fill the whole block and mark it used up, so a regeneration comes before the first draw.
 * Equality relies on regeneration as well, to line up the pending words of generators at different
 * positions. Long skips go to the jump, shorter ones to the block-wise discard.
 */
#include "rng/mersenne_twister.hpp"

#include "rng/mt_block.hpp"
#include "rng/mt_jump.hpp"

#include <algorithm>
#include <stdexcept>

namespace pgg {

namespace {
constexpr std::uint32_t kUpperMask = 0x80000000u;
constexpr std::uint32_t kLowerMask = 0x7fffffffu;
constexpr std::uint32_t kTwist[2] = {0u, 0x9908b0dfu};

// The 2002 reference seeding's constants.
constexpr std::uint32_t kArraySeedBase = 19650218u;       // init_genrand's seed inside init_by_array
constexpr std::uint32_t kGenrandMultiplier = 1812433253u; // init_genrand's fill
constexpr std::uint32_t kKeyMixMultiplier = 1664525u;     // first pass: mixes the key in
constexpr std::uint32_t kFinalMixMultiplier = 1566083941u; // second pass
constexpr std::uint32_t kArraySeedWord0 = 0x80000000u;    // keeps the state non-zero

inline std::uint32_t Mix(std::uint32_t hi, std::uint32_t lo, std::uint32_t partner) {
    const std::uint32_t m = (hi & kUpperMask) | (lo & kLowerMask);
    // Bit 0 of m comes from lo, so an odd lo folds the constant in: hi 0x80000000 and lo 3 give m
    // 0x80000003 and partner ^ 0x40000001 ^ 0x9908b0df.
    return partner ^ (m >> 1) ^ kTwist[m & 1u];
}

// The next kMtWords words mt will temper, in order, without advancing it.
// They fix every later output, since the recurrence needs no more.
std::array<std::uint32_t, kMtWords> PendingWords(const MersenneTwister& mt) {
    if (mt.position == 0) return mt.state;
    MersenneTwister next = mt;
    // Only the copy is seeded, so a comparison leaves an unseeded operand unseeded.
    if (next.position == kMtUnseeded) SeedRandom(next, kMtDefaultSeed);
    Regenerate(next);
    if (mt.position >= kMtWords) return next.state;
    const auto used = static_cast<std::size_t>(mt.position);
    std::array<std::uint32_t, kMtWords> words;
    // At position 100 the pending words are 100 to 623 of this block, then the first 100 of the
    // regenerated one.
    const auto rest = std::copy(mt.state.begin() + static_cast<std::ptrdiff_t>(used), mt.state.end(), words.begin());
    std::copy(next.state.begin(), next.state.begin() + static_cast<std::ptrdiff_t>(used), rest);
    return words;
}
}  // namespace

void SeedRandom(MersenneTwister& mt, std::uint32_t seed) {
    for (auto& word : mt.state) {
        // Each word joins the upper 16 bits of two successive values of seed, so the fill takes
        // two congruential steps per word.
        word = seed & 0xffff0000u;
        seed = 69069u * seed + 1u;
        word |= seed >> 16;
        seed = 69069u * seed + 1u;
    }
    mt.position = kMtWords;
}

void SeedByArray(MersenneTwister& mt, std::span<const std::uint32_t> key) {
    if (key.empty()) throw std::invalid_argument("SeedByArray: the key must hold at least one word");
    auto& s = mt.state;
    // init_genrand(19650218).
    s[0] = kArraySeedBase;
    for (std::uint32_t i = 1; i < kMtWords; ++i) s[i] = kGenrandMultiplier * (s[i - 1] ^ (s[i - 1] >> 30)) + i;
    // The key, cycled over max(624, key length) steps; word 0 follows word 623.
    // The index terms are added modulo 2^32, as the reference's masking does.
    std::size_t i = 1;
    std::size_t j = 0;
    for (std::size_t k = std::max<std::size_t>(kMtWords, key.size()); k > 0; --k) {
        s[i] = (s[i] ^ ((s[i - 1] ^ (s[i - 1] >> 30)) * kKeyMixMultiplier)) + key[j] + static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= kMtWords) {
            s[0] = s[kMtWords - 1];
            i = 1;
        }
        if (j >= key.size()) j = 0;
    }
    // i carries on from the first pass. With a key of up to 624 words that pass wraps after 623
    // steps and takes one more, so this one starts at word 2.
    for (std::size_t k = kMtWords - 1; k > 0; --k) {
        s[i] = (s[i] ^ ((s[i - 1] ^ (s[i - 1] >> 30)) * kFinalMixMultiplier)) - static_cast<std::uint32_t>(i);
        ++i;
        if (i >= kMtWords) {
            s[0] = s[kMtWords - 1];
            i = 1;
        }
    }
    s[0] = kArraySeedWord0;
    mt.position = kMtWords;
}

void Regenerate(MersenneTwister& mt) {
    auto& s = mt.state;
    int k = 0;
    for (; k < kMtWords - kMtShift; ++k) s[k] = Mix(s[k], s[k + 1], s[k + kMtShift]);
    for (; k < kMtWords - 1; ++k) s[k] = Mix(s[k], s[k + 1], s[k + kMtShift - kMtWords]);
    // The last word needs the low bits of its successor, which is s[0] as already regenerated
    // above, not its old value.
    s[kMtWords - 1] = Mix(s[kMtWords - 1], s[0], s[kMtShift - 1]);
    mt.position = 0;
}

void MersenneTwister::discard(unsigned long long n) {
    if (n >= kMtJumpThreshold) {
        JumpAhead(*this, n);
    } else {
        DiscardDraws(*this, n);
    }
}

bool operator==(const MersenneTwister& a, const MersenneTwister& b) {
    if (a.position == b.position && a.state == b.state) return true;
    return PendingWords(a) == PendingWords(b);
}

bool Degenerate(const MersenneTwister& mt) {
    // A default-constructed state is all zero, yet its first draw seeds it, so it is not stuck.
    if (mt.position == kMtUnseeded) return false;
    if ((mt.state[0] & 0x80000000u) != 0) return false;
    return std::all_of(mt.state.begin() + 1, mt.state.end(), [](std::uint32_t w) { return w == 0; });
}

}  // namespace pgg
