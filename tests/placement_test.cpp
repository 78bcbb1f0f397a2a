#include "population/placement.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "reference_model.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

// Placement must agree with an ordered set of drawn sites, site for site and
// draw for draw, at the prates where repeats are rare and where they dominate.
TEST(DrawGraph, MatchesOrderedSetOfDrawnSites) {
    for (int agentCount : {1, 5 * 3600, 60 * 3600, kSites}) {
        auto state = std::make_unique<SimState>();
        SeedRandom(state->rng, 20261222u + static_cast<std::uint32_t>(agentCount));
        MersenneTwister reference = state->rng;
        state->agentCount = agentCount;
        std::ostringstream out;
        DrawGraph(*state, out);
        EXPECT_EQ(out.str(), "->DrawGraph\n");

        const std::set<int> sites = testing::ReferenceSites(reference, agentCount);
        EXPECT_EQ(state->rng, reference);
        std::vector<std::int32_t> expected(kSites, kEmpty);
        int k = 0;
        for (int s : sites) expected[static_cast<std::size_t>(s)] = k++;
        ASSERT_EQ(state->lattice, expected) << "agentCount " << agentCount;
    }
}

// On other sides the candidate is y mod (side * side), on sides that are
// not powers of two or multiples of 64 too.
TEST(DrawGraph, MatchesOrderedSetOfDrawnSitesAtOtherSides) {
    struct Case {
        int side;
        int agentCount;
    };
    for (const Case c : {Case{kMinSide, 49}, Case{10, 37}, Case{65, 4000}, Case{601, 150000}}) {
        auto state = std::make_unique<SimState>();
        SetLatticeSide(*state, c.side);
        SeedRandom(state->rng, 77u + static_cast<std::uint32_t>(c.side));
        MersenneTwister reference = state->rng;
        state->agentCount = c.agentCount;
        std::ostringstream out;
        DrawGraph(*state, out);
        const std::set<int> sites = testing::ReferenceSites(reference, c.agentCount, c.side * c.side);
        EXPECT_EQ(state->rng, reference);
        std::vector<std::int32_t> expected(static_cast<std::size_t>(c.side) * c.side, kEmpty);
        int k = 0;
        for (int s : sites) expected[static_cast<std::size_t>(s)] = k++;
        ASSERT_EQ(state->lattice, expected) << "side " << c.side;
    }
}

// More agents than sites could never be placed, and a lattice that does
// not match its side cannot be drawn on: refused before any draw or output.
TEST(DrawGraph, RefusesWhatCannotBePlaced) {
    auto state = std::make_unique<SimState>();
    SetLatticeSide(*state, 10);
    SeedRandom(state->rng, 7);
    const MersenneTwister before = state->rng;
    std::ostringstream out;
    state->agentCount = 101;
    EXPECT_THAT([&] { DrawGraph(*state, out); },
                testing::ThrowsWithMessage<std::invalid_argument>(
                    "101 agents do not fit on the 100 sites of a lattice of side 10"));
    state->agentCount = 100;
    state->lattice.resize(99);
    EXPECT_THROW(DrawGraph(*state, out), std::invalid_argument);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(state->rng, before);
}

TEST(DrawGraph, FullLatticePutsAgentIOnSiteI) {
    auto state = std::make_unique<SimState>();
    SeedRandom(state->rng, 7);
    state->agentCount = kSites;
    std::ostringstream out;
    DrawGraph(*state, out);
    for (int i = 0; i < kSites; ++i) ASSERT_EQ(state->lattice[static_cast<std::size_t>(i)], i);
}

TEST(DrawGraph, NoAgentsDrawsNothingAndClearsTheLattice) {
    for (int agentCount : {0, -3}) {
        auto state = std::make_unique<SimState>();  // lattice starts zero-filled
        SeedRandom(state->rng, 7);
        const MersenneTwister before = state->rng;
        state->agentCount = agentCount;
        std::ostringstream out;
        DrawGraph(*state, out);
        EXPECT_EQ(out.str(), "->DrawGraph\n");
        EXPECT_EQ(state->rng, before);
        EXPECT_EQ(std::count(state->lattice.begin(), state->lattice.end(), kEmpty), kSites);
    }
}

}  // namespace
}  // namespace pgg
