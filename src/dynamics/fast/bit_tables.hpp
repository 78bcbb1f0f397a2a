// Bit tables of the fast engine: set bits of a byte, the position of the
// j-th set bit of a byte, and a word's population count in shifts and adds.
// The build targets baseline x86-64, which has no population count
// instruction: there std::popcount is a call into the compiler's runtime
// library, so the decision loop looks bits up or counts them by hand.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace pgg::fast {

// Set bits per byte value (filled at compile time, looked up at run time).
inline constexpr auto kBitsInByte = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) table[b] = static_cast<std::uint8_t>(std::popcount(b));
    return table;
}();

// kSelectInByte[b][j]: the position of the j-th set bit of byte b (0 where b
// has no such bit).
inline constexpr auto kSelectInByte = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned j = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if ((b >> bit) & 1u) table[b][j++] = static_cast<std::uint8_t>(bit);
    }
    return table;
}();

// Set bits of a value below 2^24, from three byte lookups.
inline unsigned CountBits24(std::uint32_t bits) {
    return kBitsInByte[bits & 0xffu] + kBitsInByte[(bits >> 8) & 0xffu] + kBitsInByte[bits >> 16];
}

// The position of the j-th set bit (j below the count) of a value below
// 2^24, found bytewise without branches.
inline int SelectBit24(std::uint32_t bits, unsigned j) {
    const unsigned c0 = kBitsInByte[bits & 0xffu];
    const unsigned c01 = c0 + kBitsInByte[(bits >> 8) & 0xffu];
    const unsigned byte = (j >= c0 ? 1u : 0u) + (j >= c01 ? 1u : 0u);
    const unsigned before = byte == 0 ? 0u : (byte == 1 ? c0 : c01);
    return static_cast<int>(8 * byte + kSelectInByte[(bits >> (8 * byte)) & 0xffu][j - before]);
}

// Set bits of a word, in a few shifts and adds and one multiplication.
constexpr int PopCount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}
static_assert(PopCount(0) == 0 && PopCount(~std::uint64_t{0}) == 64 && PopCount(0x8000000000000001u) == 2);

}  // namespace pgg::fast
