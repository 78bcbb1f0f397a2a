#include "rng/mersenne_twister.hpp"

namespace pgg {

namespace {
constexpr std::uint32_t kUpperMask = 0x80000000u;
constexpr std::uint32_t kLowerMask = 0x7fffffffu;
constexpr std::uint32_t kTwist[2] = {0u, 0x9908b0dfu};

inline std::uint32_t Mix(std::uint32_t hi, std::uint32_t lo, std::uint32_t partner) {
    const std::uint32_t m = (hi & kUpperMask) | (lo & kLowerMask);
    return partner ^ (m >> 1) ^ kTwist[m & 1u];
}
}  // namespace

void SeedRandom(MersenneTwister& mt, std::uint32_t seed) {
    for (auto& word : mt.state) {
        word = seed & 0xffff0000u;
        seed = 69069u * seed + 1u;
        word |= seed >> 16;
        seed = 69069u * seed + 1u;
    }
    mt.position = kMtWords;
}

void Regenerate(MersenneTwister& mt) {
    auto& s = mt.state;
    int k = 0;
    for (; k < kMtWords - kMtShift; ++k) s[k] = Mix(s[k], s[k + 1], s[k + kMtShift]);
    for (; k < kMtWords - 1; ++k) s[k] = Mix(s[k], s[k + 1], s[k + kMtShift - kMtWords]);
    s[kMtWords - 1] = Mix(s[kMtWords - 1], s[0], s[kMtShift - 1]);
    mt.position = 0;
}

}  // namespace pgg
