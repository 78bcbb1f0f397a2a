#include "population/placement.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "reference_model.hpp"

namespace pgg {
namespace {

// Placement must agree with an ordered set of drawn sites, site for site and
// draw for draw, at the densities where repeats are rare and where they dominate.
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
