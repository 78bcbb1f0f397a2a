// Exact remainder of a 32-bit value by a small divisor with two
// multiplications instead of a hardware division (Lemire, Kaser and Kurz,
// "Faster remainder by direct computation", 2019): with M = ceil(2^64 / d),
// the low 64 bits of M * y hold the fraction y / d, and multiplying that
// fraction by d and keeping the high 64 bits gives y mod d, for every 32-bit
// y and every divisor d >= 1 (d = 1 gives M = 0 and remainder 0).
#pragma once

#include <cstdint>

namespace pgg {

__extension__ typedef unsigned __int128 RemainderWide;

struct FastRemainder {
    std::uint64_t magic = 0;
    std::uint32_t divisor = 1;
};

constexpr FastRemainder MakeFastRemainder(std::uint32_t divisor) {
    return {UINT64_MAX / divisor + 1, divisor};
}

constexpr std::uint32_t Remainder(std::uint32_t y, FastRemainder f) {
    const std::uint64_t fraction = f.magic * y;
    return static_cast<std::uint32_t>((static_cast<RemainderWide>(fraction) * f.divisor) >> 64);
}

}  // namespace pgg
