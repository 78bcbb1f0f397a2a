// A flip seen as whole row pieces, for a flipper away from the edges with
// every neighbour present: lane i of row piece r stands for the site at
// row offset r - kReach and column offset i - kReach. keyLanes marks the
// flipper's interaction neighbours, whose groups it belongs to (its own
// group is moved apart), countLanes its learning neighbours (0xff); rows
// with no lane set are left out.
#pragma once

#include <cstdint>

#include "dynamics/fast/lattice_geometry.hpp"
#include "dynamics/fast/neighbourhood.hpp"

namespace pgg::fast {

struct FlipLanes {
    static constexpr int kPieceRows = 2 * kReach + 1;
    static constexpr int kPieceLanes = 8;
    static_assert(kPieceLanes >= 2 * kReach + 1);

    std::uint16_t keyLanes[kPieceRows][kPieceLanes] = {};
    std::uint8_t countLanes[kPieceRows][kPieceLanes] = {};
    bool keyRow[kPieceRows] = {};
    bool countRow[kPieceRows] = {};

    // Marks the lanes of hood's interaction and learning offsets.
    void Set(const Neighbourhood& hood) {
        for (int r = 0; r < kPieceRows; ++r) {
            for (int i = 0; i < kPieceLanes; ++i) keyLanes[r][i] = countLanes[r][i] = 0;
            keyRow[r] = countRow[r] = false;
        }
        for (int k = 0; k < (hood.ln > hood.ni ? hood.ln : hood.ni); ++k) {
            const Offset o = kNeighbourOffsets[static_cast<std::size_t>(k)];
            const auto r = static_cast<std::size_t>(o.row + kReach);
            const auto i = static_cast<std::size_t>(o.col + kReach);
            if (k < hood.ni) {
                keyLanes[r][i] = 1;
                keyRow[r] = true;
            }
            if (k < hood.ln) {
                countLanes[r][i] = 0xff;
                countRow[r] = true;
            }
        }
    }
};

}  // namespace pgg::fast
