/*
 * Checks that a state's lattice keeps side * side sites whenever its side is set. SetLatticeSide
 * either throws with side and lattice unchanged or, for a new side, leaves a lattice of zeros,
 * while CheckLattice catches a state whose fields were edited directly. The last test ties the
 * smallest accepted side to the neighbour offsets staying distinct.
 */
#include "population/lattice_side.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "test_support.hpp"

namespace pgg {
namespace {

using testing::ThrowsWithMessage;

TEST(SetLatticeSide, RefusesSidesOutsideTheRangeAndLeavesTheStateAsItWas) {
    for (int side : {6, 0, -7, 2049, INT_MAX, INT_MIN}) {
        auto state = std::make_unique<SimState>();
        // A nonzero marker, so a refused call that cleared the lattice at its old size would still
        // be noticed.
        state->lattice[5] = 3;
        EXPECT_THAT([&] { SetLatticeSide(*state, side); },
                    ThrowsWithMessage<std::invalid_argument>("lattice side must be an integer in 7..2048, got " +
                                                             std::to_string(side)));
        EXPECT_EQ(state->side, kSide);
        EXPECT_EQ(state->lattice.size(), static_cast<std::size_t>(kSites));
        EXPECT_EQ(state->lattice[5], 3);
    }
}

TEST(SetLatticeSide, ResizesOnlyWhenTheSideChanges) {
    auto state = std::make_unique<SimState>();
    state->agentCount = 123;
    state->lattice[7] = 1;
    SetLatticeSide(*state, kSide);  // the classic side it already has: nothing changes
    EXPECT_EQ(state->lattice[7], 1);
    // Each side differs from the one before it, so every pass must give zeros, and the first must
    // drop the 1 at site 7.
    for (int side : {kMinSide, 10, 601, kMaxSide, kSide}) {
        SetLatticeSide(*state, side);
        EXPECT_EQ(state->side, side);
        EXPECT_EQ(state->lattice, std::vector<std::int32_t>(static_cast<std::size_t>(side) * side, 0)) << side;
        EXPECT_NO_THROW(CheckLattice(*state));
    }
    EXPECT_EQ(state->agentCount, 123);  // run parameters are not the setter's
}

TEST(CheckLattice, RefusesALatticeThatDoesNotMatchItsSide) {
    auto state = std::make_unique<SimState>();
    SetLatticeSide(*state, 10);
    state->lattice.resize(99);
    EXPECT_THAT([&] { CheckLattice(*state); },
                ThrowsWithMessage<std::invalid_argument>("lattice holds 99 sites, side 10 needs 100"));
    // Side 5 is below the minimum and also disagrees with the 99 sites, so only the exception type
    // is checked.
    state->side = 5;
    EXPECT_THROW(CheckLattice(*state), std::invalid_argument);
}

// Below 7 sites a row, the offsets three steps away fold onto each other
// (+3 and -3 on a side of 6) or onto nearer ones.
TEST(OffsetsDistinctOn, HoldsFromTheSmallestSideOn) {
    for (int side = 1; side < kMinSide; ++side) EXPECT_FALSE(OffsetsDistinctOn(side)) << side;
    for (int side : {kMinSide, 8, 10, 63, 64, 65, kSide, kMaxSide}) EXPECT_TRUE(OffsetsDistinctOn(side)) << side;
}

}  // namespace
}  // namespace pgg
