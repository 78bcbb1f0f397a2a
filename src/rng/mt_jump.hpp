// Jumping the study's generator far ahead in its stream: the state that n
// draws would leave, in a few milliseconds whatever n, so that a later
// realisation can start from where its predecessors will leave the stream
// without drawing through them. Boost.Random's MT19937 does the arithmetic
// (a polynomial jump over GF(2)); our exact words and position go into its
// engine and come back out, so the result is the same state, word for word,
// as stepping. MersenneTwister::discard uses it for long skips.
#pragma once

#include <cstdint>

#include "rng/mersenne_twister.hpp"

namespace pgg {

// Boost's engine jumps by polynomial only beyond this many draws, and steps
// one output at a time below it.
constexpr std::uint64_t kBoostJumpMinimum = 10'000'000;

// From this many draws on, discard(n) jumps instead of regenerating block
// after block. Regeneration (AVX2) takes about 0.078 ns a draw and the jump
// about 4.4 ms whatever the distance, so the two meet near 5.6 * 10^7 draws
// (pgg-bench's BM_Jump and BM_DiscardByRegeneration, bench/README.md).
constexpr std::uint64_t kMtJumpThreshold = 60'000'000;
static_assert(kMtJumpThreshold > kBoostJumpMinimum + kMtWords, "below it Boost's engine would step, not jump");

// Advances mt past its next n outputs through Boost's engine, leaving the
// same state words and position as n NextU32 calls (an unseeded generator
// seeds itself with 4357 first, unless n = 0). Any n works; below
// kBoostJumpMinimum Boost steps, which is slower than discard.
void JumpAhead(MersenneTwister& mt, std::uint64_t n);

}  // namespace pgg
