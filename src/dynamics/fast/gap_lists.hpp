// The groups that tell a learner's payoff from its model's. For a contest
// between s and its learning neighbour at offset k, both away from the
// edges with full neighbourhoods: the groups that only s draws from (gain)
// and only the model draws from (loss), as site shifts from s. The groups
// the two share cancel exactly in fixed point; a group centred on an empty
// site adds 0 (its key stays 0, and no members share nothing), so the same
// lists serve every density.
#pragma once

#include <cstdint>

#include "dynamics/fast/lattice_geometry.hpp"
#include "dynamics/fast/neighbourhood.hpp"
#include "dynamics/fast/payoff_rules.hpp"

namespace pgg::fast {

struct GapLists {
    // One list per offset, gains with sign +1 and losses with -1, padded
    // with terms of sign 0 to the same even length `terms` for every
    // offset, so that the sum runs without branches.
    int shift[kMaxNeighbours][2 * kMaxMembers + 2] = {};
    std::int64_t sign[kMaxNeighbours][2 * kMaxMembers + 2] = {};
    int terms = 0;

    // Builds the lists of the learning offsets of hood, as shifts on g's lattice.
    void Set(const Neighbourhood& hood, const LatticeGeometry& g);
};

}  // namespace pgg::fast
