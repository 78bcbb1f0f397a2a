// The payoff side of a contest: what a group pays each member by (size,
// cooperators) for the current r/G and G, the same shares in fixed point,
// where payoffs add up exactly in any order, the proven bound between the
// two, and the Fermi test for the current noise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dynamics/fermi_decision.hpp"
#include "population/sim_state.hpp"

namespace pgg::fast {

constexpr int kMaxMembers = kMaxNeighbours + 1;
// A row of the share tables: one entry per cooperator count, 0..kMaxMembers.
constexpr int kShareRow = kMaxMembers + 1;
// Rows by the interaction count of the centre, 0..kMaxNeighbours, and the
// row of empty sites, whose groups pay nothing.
constexpr int kEmptyRow = kMaxMembers;
constexpr int kShareEntries = (kEmptyRow + 1) * kShareRow;
// The acceptance draws fall into 2^kDrawCellBits cells by their top bits.
constexpr int kDrawCellBits = 10;
constexpr int kDrawCells = 1 << kDrawCellBits;

struct PayoffRules {
    // Shares by (interaction count, cooperators) for the current RG and G,
    // and the same less the cooperator's cost.
    double shareTable[kShareEntries] = {};
    double costTable[kShareEntries] = {};
    double rg = 0.0;
    int g = -1;
    FermiDecision fermi{kClassicNoise};

    // The bound on a contest. The shares rounded to integers in units of
    // 2^-fixedBits (shareFixed, with costFixed = 2^fixedBits the cost) add
    // up exactly in any order; the double payoff difference the full test
    // computes lies within boundGap of the fixed-point one, and its x =
    // d / noise within boundX of fixedScale * (fixed difference). useBound is
    // false when no useful bound exists (a noise of 0, huge shares).
    std::int64_t shareFixed[kShareEntries] = {};
    std::int64_t costFixed = 0;
    double fixedScale = 0.0;
    double boundX = 0.0;
    bool useBound = false;
    // fixedScale / noise when that is exact (a noise that is a power of
    // two), else 0: the fixed-point x then costs no division.
    double fixedX = 0.0;
    // Per cell of acceptance draws y2 (the top kDrawCellBits bits): a
    // learner whose fixed-point payoff gap to its model is at most
    // imitateAtMost imitates it for every draw of the cell, one whose gap
    // is at least keepFrom keeps its strategy; between the two the exact
    // sums decide. Valid while useBound.
    struct DrawCell {
        std::int64_t imitateAtMost = 0;
        std::int64_t keepFrom = 0;
    };
    DrawCell cells[kDrawCells] = {};
    // The cell of draw y2.
    static constexpr std::size_t CellOf(std::uint32_t y2) { return y2 >> (32 - kDrawCellBits); }

    // Brings the tables, the bound and the Fermi test up to state's RG, G
    // and noise; does nothing when none of them changed since the last call.
    void Set(const SimState& state);
    // Fills cells from the fixed-point scale and the noise.
    void SetDrawCells();
    // Makes the next Set rebuild the tables whatever it finds.
    void Invalidate() { g = -1; }
};

}  // namespace pgg::fast
