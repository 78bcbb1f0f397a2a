#include "dynamics/fast/payoff_rules.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dynamics/payoff.hpp"

namespace pgg::fast {

void PayoffRules::Set(const SimState& state) {
    const bool newNoise = std::bit_cast<std::uint64_t>(state.noise) != std::bit_cast<std::uint64_t>(fermi.Noise());
    if (newNoise) fermi = FermiDecision(state.noise);
    if (std::bit_cast<std::uint64_t>(state.RG) == std::bit_cast<std::uint64_t>(rg) && state.G == g && !newNoise) return;
    rg = state.RG;
    g = state.G;
    double largest = 1.0;
    for (int n = 0; n < kMaxMembers; ++n) {
        for (int s = 0; s <= n + 1; ++s) {
            double value = GroupShare(s, n + 1, rg, g);
            shareTable[n * kShareRow + s] = value;
            largest = std::max(largest, std::fabs(value) + 1.0);
            value -= 1.0;  // what a cooperating member draws
            costTable[n * kShareRow + s] = value;
        }
    }
    // The groups of empty sites pay nothing (their entries stay 0).
    // Fixed point with room for kMaxMembers terms of the largest share
    // well inside 2^52, so that sums and their difference are exact
    // integers and convert to double exactly.
    int exponent = 0;
    std::frexp(largest * 2.0 * kMaxMembers, &exponent);
    const int bits = std::min(40, 52 - exponent);
    const double noise = fermi.Noise();
    useBound = std::isfinite(largest) && std::isfinite(noise) && noise > 0.0 && bits > 0;
    if (!useBound) return;
    const double unit = std::ldexp(1.0, bits);
    for (int k = 0; k < kShareEntries; ++k) shareFixed[k] = std::llround(shareTable[k] * unit);
    costFixed = static_cast<std::int64_t>(unit);
    fixedScale = 1.0 / unit;
    // Each payoff of at most n = kMaxMembers terms: rounding each share
    // to the grid (half a unit), the rounding of share - 1.0 in the cost
    // table (u * largest), and the sequential double sum (n * u * largest
    // per term); then the rounding of the difference (u * 2n * largest).
    constexpr double u = 0x1p-53;
    constexpr double n = kMaxMembers;
    const double perPayoff = n * (0.5 / unit + u * largest) + n * n * u * largest;
    const double gap = 2.0 * perPayoff + 2.0 * n * u * largest;
    // x = d / noise rounds once more, as does the fixed-point x, both
    // below 40 in size where the bound is used; a tenth is added for
    // safety.
    boundX = (gap / noise) * 1.1 + 4.0 * u * 40.0;
    useBound = boundX < FermiDecision::kAround;
    int noiseExponent = 0;
    fixedX = std::frexp(noise, &noiseExponent) == 0.5 ? fixedScale / noise : 0.0;
    if (!std::isnormal(fixedX)) fixedX = 0.0;
    if (useBound) SetDrawCells();
}

namespace {
// The largest integer below t, or the smallest at or above it, in the
// range of the gaps (far inside 2^62), with the infinities at the ends.
constexpr double kGapLimit = 0x1p62;
std::int64_t IntegerBelow(double t) {
    if (!(t > -kGapLimit)) return INT64_MIN;
    if (t > kGapLimit) return static_cast<std::int64_t>(kGapLimit);
    return static_cast<std::int64_t>(std::ceil(t)) - 1;
}
std::int64_t IntegerFrom(double t) {
    if (!(t < kGapLimit)) return INT64_MAX;
    if (t < -kGapLimit) return -static_cast<std::int64_t>(kGapLimit);
    return static_cast<std::int64_t>(std::ceil(t));
}
}  // namespace

void PayoffRules::SetDrawCells() {
    // A fixed-point gap g stands for x = g * fixedScale / noise (real),
    // within boundX < kAround of the full test's x; g * fixedScale / noise
    // < X exactly when g < X * noise / fixedScale. The product's rounding
    // (a few 1e-16 relative of at most 700) is far inside the 1e-9 that
    // the limits keep in hand.
    const double perX = fermi.Noise() / fixedScale;
    constexpr std::uint32_t kCellDraws = std::uint32_t{1} << (32 - kDrawCellBits);
    for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(kDrawCells); ++c) {
        const std::uint32_t lo = c * kCellDraws;
        const std::uint32_t hi = lo + (kCellDraws - 1);
        cells[c].imitateAtMost = IntegerBelow(FermiDecision::ImitateBelow(hi) * perX);
        cells[c].keepFrom = IntegerFrom(FermiDecision::KeepFrom(lo) * perX);
    }
}

}  // namespace pgg::fast
