// Independent streams: every realisation of a study draws from its own
// MT19937 generator, seeded with the 2002 reference procedure (init_by_array)
// from a key that names the realisation and nothing else. A realisation's
// draws therefore depend only on what it is, never on which realisations ran
// before it, on which thread or process runs it, or in what order.
//
// The key is a stored contract, like a file format: results published from
// these streams are reproducible only while it stays word for word as below.
// Any change to it, however small, must raise kStreamFormatVersion. It is 11
// unsigned 32-bit words, in this order:
//
//   word  value
//   0     kStreamFormatVersion (1)
//   1     n, the realisation within its cell, 0-based
//   2     NI, the interaction neighbourhood size
//   3     LN, the learning neighbourhood size
//   4     PRate, the density in percent
//   5     the lattice side (600, the classic side, unless another is chosen)
//   6, 7  r/G: the high and the low 32 bits of its IEEE-754 double
//   8, 9  K (the noise): the high and the low 32 bits of its IEEE-754 double
//   10    the 32-bit master seed of the study
//
// Before r/G and K are split, -0.0 is made +0.0, so the two zeros give one
// stream. Non-finite values have no key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "population/param_point.hpp"
#include "rng/mersenne_twister.hpp"

namespace pgg {

// Where the draws come from. Classic: one generator seeded once with the
// 1998 procedure runs through the whole plan in plan order, as the classic
// program does. Independent: every realisation has its own generator, keyed
// by what it is, so it can run anywhere and in any order.
enum class StreamMode { Classic, Independent };

// "classic" or "independent", as options, files and messages spell them.
std::string_view StreamModeName(StreamMode mode);
// The mode spelled name, or nothing for any other text.
std::optional<StreamMode> StreamModeNamed(std::string_view name);

constexpr std::uint32_t kStreamFormatVersion = 1;
constexpr std::size_t kStreamKeyWords = 11;

using StreamKey = std::array<std::uint32_t, kStreamKeyWords>;

// The key of realisation n (0-based) at point under master seed. Throws
// std::invalid_argument naming the field when NI, LN, PRate or the side is
// negative or r/G or K is not finite.
StreamKey RealisationKey(const ParamPoint& point, std::uint32_t seed, std::uint32_t realisation);

// The generator of realisation n at point under master seed: seeded from
// RealisationKey with SeedByArray, at position 624, so its first NextU32 is
// the stream's first draw. Throws as RealisationKey does.
MersenneTwister RealisationStream(const ParamPoint& point, std::uint32_t seed, std::uint32_t realisation);

// The generator a realisation of a fresh stream starts from: on the classic
// stream the one seeded with seed as the classic program seeds it (the
// stream's first realisation; realisation is not used), on the independent
// streams RealisationStream(point, seed, realisation).
MersenneTwister FreshStream(StreamMode mode, const ParamPoint& point, std::uint32_t seed, std::uint32_t realisation);

}  // namespace pgg
