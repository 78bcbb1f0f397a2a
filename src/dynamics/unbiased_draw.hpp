// How the random sequential update turns a 32-bit output of the generator
// into an integer below n without modulo bias: Lemire's multiply-and-shift
// with rejection (D. Lemire, "Fast random integer generation in an
// interval", 2019). Output y is taken as the 64-bit product y * n; the value
// is its high 32 bits, floor(y * n / 2^32), unless its low 32 bits,
// (y * n) mod 2^32, are below 2^32 mod n: then y is rejected and the next
// output is tried the same way. Each value below n then comes from exactly
// floor(2^32 / n) outputs. A power of two n (1 included) never rejects;
// any other n rejects 2^32 mod n outputs, y = 0 always among them.
#pragma once

#include <cstdint>

namespace pgg {

// 2^32 mod n for n >= 1: how many outputs a draw below n rejects.
constexpr std::uint32_t RejectedOutputs(std::uint32_t n) { return (0u - n) % n; }

// Whether output y is rejected by a draw below n, with rejected = RejectedOutputs(n).
constexpr bool IsRejected(std::uint32_t y, std::uint32_t n, std::uint32_t rejected) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * n) < rejected;
}

// The value below n that output y gives when it is not rejected.
constexpr std::uint32_t ScaledBelow(std::uint32_t y, std::uint32_t n) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(y) * n) >> 32);
}

static_assert(RejectedOutputs(1) == 0 && RejectedOutputs(4) == 0 && RejectedOutputs(3) == 1 &&
              RejectedOutputs(360000) == 4294967296u % 360000u);
static_assert(IsRejected(0, 3, 1) && !IsRejected(1, 3, 1) && ScaledBelow(0xffffffffu, 3) == 2);

}  // namespace pgg
