// The imitation test of the step, u < W with u = y2 * kRealScale and
// W = 1 / (1 + exp(d / noise)), decided mostly without calling exp.
//
// Why the bounds hold. Let x = d / noise, the very double the full test
// computes, w(x) = 1 / (1 + e^x) the exact value, strictly decreasing, and
// W(x) the computed one. exp is within one ulp of e^x (glibc documents less
// than one), so 1 + exp(x) and the division add two more roundings, and
// W(x) = w(x) (1 + eta) with |eta| < 1e-15.
//  - Table: wt[k] = W(x_k) on the exact grid x_k = -40 + k / 128. For x in
//    [-39.9, 39.9] the cell index k = floor((x + 40) * 128) is computed with
//    an error far below one cell, so x lies in [x_{k-1}, x_{k+2}] and
//    wt[k+2] (1 - 1e-15)^2 <= W(x) <= wt[k-1] (1 + 1e-15)^2. Widening by
//    1e-9 (relative) covers that and the rounding of the products, so
//    u < wt[k+2] (1 - 1e-9) proves u < W(x), and u >= wt[k-1] (1 + 1e-9)
//    proves u >= W(x). Only a u between the two needs exp.
//  - x < -39.9: exp(x) < 2^-54, so 1 + exp(x) rounds to 1 and W is exactly
//    1.0: imitate unless u = 1.0, that is y2 = 2^32 - 1.
//  - x > 39.9: W < 5e-18, below the smallest non-zero u (2.3e-10): only
//    y2 = 0 can imitate, and that case is computed in full (exp may overflow).
//  - Anything else (a NaN) is computed in full.
// The same cells settle a test when x is only known to lie in an interval
// [lo, hi] inside [-39.9, 39.9]: x then lies in [x_{klo-1}, x_{khi+2}], so
// u < wt[khi+2] (1 - 1e-9) proves imitation and u >= wt[klo-1] (1 + 1e-9)
// proves the opposite, for every x of the interval. An interval reaching
// past an edge is clamped to it: for 0 < y2 < 2^32 - 1 the answers at the
// edge (imitate below -39.9, where W = 1.0 > u; do not above 39.9, where
// W < u) are the true ones beyond it.
// The same bound read the other way round, for a range of draws: u < W(x)
// holds for every u <= u_hi when w(x) (1 - 1e-15) > u_hi, that is when
// x < ln(1 / v - 1) with v = u_hi / (1 - 1e-15), and fails for every
// u >= u_lo when w(x) (1 + 1e-15) <= u_lo, that is when x >= ln(1 / v' - 1)
// with v' = u_lo / (1 + 1e-15). ImitateBelow and KeepFrom widen v and v'
// a little more, move the logarithm by 1e-9 (far beyond its rounding) and
// by kAround, so they hold for any x known to within kAround.
// When x is only known to within kAround (far below a cell) of a value,
// one cell index serves both ends: with k the cell of that value clamped
// to the edges, the interval's cells lie within one of k, so wt[k+3] and
// wt[k-2] (the table decreases) are at least as strict as the two above.
#pragma once

#include <cstdint>
#include <vector>

namespace pgg {

class FermiDecision {
public:
    explicit FermiDecision(double noise);

    double Noise() const { return noise_; }

    // Whether an agent whose payoff exceeds its model's by d imitates the
    // model, given its acceptance draw y2; the same answer as the full test.
    bool Imitates(double d, std::uint32_t y2) const {
        const double x = powerOfTwo_ ? d * reciprocal_ : d / noise_;
        if (x >= -kEdge && x <= kEdge) {
            const double u = static_cast<double>(y2) * kScale;
            const auto k = static_cast<std::size_t>((x + kRange) * kCellsPerUnit);
            const bool below = u < table_[k + 2] * kBelow;
            const bool above = u >= table_[k - 1] * kAbove;
            if (below | above) return below;
        } else if (x < -kEdge) {
            return y2 != UINT32_MAX;
        } else if (x > kEdge && y2 != 0) {
            return false;
        }
        return Full(x, y2);
    }

    // Given only that the x = d / noise of the full test lies in [lo, hi]:
    // 1 when the agent imitates for every such x, 0 when it imitates for
    // none, -1 when the interval leaves it open or is not a number, and
    // for the draws 0 and 2^32 - 1.
    int ImitatesWithin(double lo, double hi, std::uint32_t y2) const {
        // The extreme draws are left open: they alone can turn on whether W
        // is exactly 1.0 or exactly 0.0 beyond the edges.
        if (!(lo <= hi) || y2 == 0 || y2 == UINT32_MAX) return -1;
        // Beyond an edge W is exactly 1.0 (below -kEdge) or below every
        // other u (above kEdge), as it is at the edge to within the table's
        // margins, so the interval may be clamped to the edges; no branch
        // depends on where x lies.
        lo = lo < -kEdge ? -kEdge : (lo > kEdge ? kEdge : lo);
        hi = hi < -kEdge ? -kEdge : (hi > kEdge ? kEdge : hi);
        const double u = static_cast<double>(y2) * kScale;
        const bool below = u < table_[static_cast<std::size_t>((hi + kRange) * kCellsPerUnit) + 2] * kBelow;
        const bool above = u >= table_[static_cast<std::size_t>((lo + kRange) * kCellsPerUnit) - 1] * kAbove;
        return static_cast<int>(below) - static_cast<int>(!(below | above));
    }

    // Given only that the x = d / noise of the full test lies within
    // kAround of x: the same answers as ImitatesWithin, from one cell (so
    // now and then -1 where the interval's own cells would settle it).
    int ImitatesAround(double x, std::uint32_t y2) const {
        if (x != x || y2 == 0 || y2 == UINT32_MAX) return -1;
        x = x < -kEdge ? -kEdge : (x > kEdge ? kEdge : x);
        const double u = static_cast<double>(y2) * kScale;
        const auto k = static_cast<std::size_t>((x + kRange) * kCellsPerUnit);
        const bool below = u < table_[k + 3] * kBelow;
        const bool above = u >= table_[k - 2] * kAbove;
        return static_cast<int>(below) - static_cast<int>(!(below | above));
    }

    // For every acceptance draw of at most hi: an x below ImitateBelow(hi)
    // imitates whatever true x of the full test lies within kAround of it
    // (-infinity when no x is sure to). For every draw of at least lo: an
    // x at or above KeepFrom(lo) imitates for no true x within kAround of
    // it (+infinity when no x is sure to). Both are finite and within
    // [-700, 700] otherwise, so that exp neither overflows nor rounds W to 0.
    static double ImitateBelow(std::uint32_t hi);
    static double KeepFrom(std::uint32_t lo);

    // The full test on x = d / noise, as the plain step computes it.
    static bool Full(double x, std::uint32_t y2);

    static constexpr double kRange = 40.0;
    static constexpr double kEdge = 39.9;
    static constexpr double kCellsPerUnit = 128.0;
    // How far from x the true x may lie for ImitatesAround.
    static constexpr double kAround = 1e-6;

private:
    static constexpr double kScale = 2.3283064370807974e-10;
    static constexpr double kBelow = 1.0 - 1e-9;
    static constexpr double kAbove = 1.0 + 1e-9;

    double noise_;
    // For a noise that is a power of two, such as the classic 0.5, d / noise
    // equals d * (1 / noise) exactly: both round the same real number.
    bool powerOfTwo_;
    double reciprocal_;
    std::vector<double> table_;
};

}  // namespace pgg
