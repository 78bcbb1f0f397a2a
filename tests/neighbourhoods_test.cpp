/*
 * Checks how BuildNeighbourhoods fills the agent table from a lattice on a torus, where one
 * neighbour array per agent serves both interaction and learning. NI and LN say how many entries
 * of a fixed list of 24 offsets to scan for each purpose, and only occupied sites yield an entry.
 * The cases go from full lattices, where each expected site can be written down, to sparse ones,
 * where lists shrink and may be empty. The call also draws starting strategies, so several tests
 * copy the generator first and replay the copy to count the draws.
 */
#include "population/neighbourhoods.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "population/placement.hpp"
#include "reference_model.hpp"

namespace pgg {
namespace {

using testing::AllSites;
using testing::Site;
using testing::StateWithSites;

// Copies the first count entries without a bounds check, so count must not exceed the length of
// the neighbour array.
std::vector<std::int32_t> List(const Agent& a, int count) {
    return {a.neighbours.begin(), a.neighbours.begin() + count};
}

// With every site occupied, agent index and site number coincide, so Site values serve both as
// table indices and as expected list entries.
TEST(BuildNeighbourhoods, FullLatticeVonNeumannOrderAndWrapAround) {
    auto state = StateWithSites(AllSites(), 4, 8);
    AgentTable agents;
    BuildNeighbourhoods(*state, agents);
    for (int i = 0; i < kSites; i += 997) {
        EXPECT_EQ(agents[static_cast<std::size_t>(i)].interactionCount, 4);
        EXPECT_EQ(agents[static_cast<std::size_t>(i)].learningCount, 8);
    }
    // Up, down, left, right, then the diagonals, across the wrapped edges.
    const Agent& corner = agents[static_cast<std::size_t>(Site(0, 0))];
    EXPECT_EQ(List(corner, 8), (std::vector<std::int32_t>{Site(599, 0), Site(1, 0), Site(0, 599), Site(0, 1),
                                                          Site(1, 1), Site(1, 599), Site(599, 1), Site(599, 599)}));
    const Agent& rightEdge = agents[static_cast<std::size_t>(Site(5, 599))];
    EXPECT_EQ(List(rightEdge, 4), (std::vector<std::int32_t>{Site(4, 599), Site(6, 599), Site(5, 598), Site(5, 0)}));
}

// On the torus of side 8 every one of the 24 offsets around the corner
// (0, 0) wraps onto its own site: rows -1..-3 are rows 7..5, columns -1..-3
// columns 7..5, worked out by hand in offset order.
TEST(BuildNeighbourhoods, SmallTorusWrapsEveryOffsetOntoItsOwnSite) {
    // Offsets reach three sites each way, so -3..+3 gives seven distinct rows or columns on a side
    // of 8 and no two offsets share a site. On a side of 6, -3 and +3 would coincide.
    constexpr int kSmall = 8;
    auto state = StateWithSites(AllSites(kSmall), 4, 24, kSmall);
    AgentTable agents;
    BuildNeighbourhoods(*state, agents);
    const auto at = [](int row, int col) { return Site(row, col, kSmall); };
    const Agent& corner = agents[static_cast<std::size_t>(at(0, 0))];
    EXPECT_EQ(corner.interactionCount, 4);
    EXPECT_EQ(corner.learningCount, 24);
    EXPECT_EQ(List(corner, 24), (std::vector<std::int32_t>{
                                    at(7, 0), at(1, 0), at(0, 7), at(0, 1),  // von Neumann
                                    at(1, 1), at(1, 7), at(7, 1), at(7, 7),  // diagonals
                                    at(6, 0), at(2, 0), at(0, 2), at(0, 6),  // two along the axes
                                    at(6, 1), at(6, 7), at(2, 1), at(2, 7),  // knight moves
                                    at(7, 2), at(1, 2), at(7, 6), at(1, 6),
                                    at(3, 0), at(5, 0), at(0, 3), at(0, 5),  // three along the axes
                                }));
    // The far corner (7, 7) wraps the other way: +1 is row or column 0, +3 is 2.
    const Agent& far = agents[static_cast<std::size_t>(at(7, 7))];
    EXPECT_EQ(List(far, 8), (std::vector<std::int32_t>{at(6, 7), at(0, 7), at(7, 6), at(7, 0), at(0, 0), at(0, 6),
                                                       at(6, 0), at(6, 6)}));
    // Slot 20 is the offset (+3, 0) and slot 22 is (0, +3): 7 + 3 = 10, which wraps to 2.
    EXPECT_EQ(far.neighbours[20], at(2, 7));
    EXPECT_EQ(far.neighbours[22], at(7, 2));
}

// A small hand-made population around (10, 10): the lists follow the offset
// order with empty sites skipped, and the shorter list is a prefix of the longer.
TEST(BuildNeighbourhoods, SparseListsForShorterEqualAndLongerLearning) {
    const int centre = Site(10, 10);
    // up, right, diagonal (+1,+1), two up (-2,0), knight (-1,+2), three down (+3,0)
    const std::vector<int> sites = {centre, Site(9, 10), Site(10, 11), Site(11, 11), Site(8, 10), Site(9, 12), Site(13, 10)};
    // Needed only for its lattice, which maps a site to the index of the agent on it; the sizes
    // are zero because that numbering must not depend on them.
    const auto layout = StateWithSites(sites, 0, 0);
    auto index = [&](int site) { return layout->lattice[static_cast<std::size_t>(site)]; };
    const std::vector<std::int32_t> byOffsetOrder = {index(Site(9, 10)), index(Site(10, 11)), index(Site(11, 11)),
                                                     index(Site(8, 10)), index(Site(9, 12)), index(Site(13, 10))};
    struct Case { int NI, LN, interaction, learning; };
    // The occupied neighbours sit at offset slots 0, 3, 4, 8, 16 and 20. Scanning 4 slots
    // therefore finds 2 of them, 8 finds 3, 12 finds 4, 20 finds 5 and 24 finds 6, while size 0
    // finds none.
    for (const Case c : {Case{20, 4, 5, 2}, Case{8, 8, 3, 3}, Case{4, 24, 2, 6}, Case{12, 0, 4, 0}, Case{0, 12, 0, 4}}) {
        auto state = StateWithSites(sites, c.NI, c.LN);
        AgentTable agents;
        BuildNeighbourhoods(*state, agents);
        const Agent& a = agents[static_cast<std::size_t>(index(centre))];
        EXPECT_EQ(a.interactionCount, c.interaction) << "NI " << c.NI << " LN " << c.LN;
        EXPECT_EQ(a.learningCount, c.learning) << "NI " << c.NI << " LN " << c.LN;
        // Both lists start at the front of the same array, so checking the longer one covers the
        // shorter as well.
        const int longest = std::max(c.interaction, c.learning);
        EXPECT_EQ(List(a, longest), std::vector<std::int32_t>(byOffsetOrder.begin(), byOffsetOrder.begin() + longest));
    }
}

TEST(BuildNeighbourhoods, IsolatedAgentStillGetsPayoffAndStrategy) {
    auto state = StateWithSites({Site(300, 300), Site(0, 0)}, 20, 4);
    AgentTable agents;
    agents.resize(kSites);
    // A stale payoff from earlier use of the table, which the build must reset to 0 even for an
    // agent with no neighbours.
    agents[1].payoff = 99.0;
    MersenneTwister reference = state->rng;
    BuildNeighbourhoods(*state, agents);
    for (int i = 0; i < 2; ++i) {
        const Agent& a = agents[static_cast<std::size_t>(i)];
        EXPECT_EQ(a.interactionCount, 0);
        EXPECT_EQ(a.learningCount, 0);
        EXPECT_EQ(a.payoff, 0.0);
        // The starting strategy is the low bit of one draw, taken in agent order.
        const auto bit = static_cast<std::int32_t>(NextU32(reference) & 1u);
        EXPECT_EQ(a.strategy, bit);
        EXPECT_EQ(a.nextStrategy, bit);
    }
    EXPECT_EQ(state->rng, reference);
}

// On a random sparse lattice every neighbourhood size that is closed under
// negation gives symmetric lists; one strategy draw per agent, whatever LN and NI.
TEST(BuildNeighbourhoods, SymmetricListsAndOneDrawPerAgent) {
    auto state = std::make_unique<SimState>();
    SeedRandom(state->rng, 99);
    state->agentCount = 40 * 3600;
    std::ostringstream sink;
    DrawGraph(*state, sink);
    const MersenneTwister afterPlacement = state->rng;
    AgentTable agents;
    std::vector<std::int32_t> firstStrategies;
    for (int size : {4, 8, 12, 20, 24}) {
        // Rewinding to the same generator state for each size makes the strategies comparable
        // between sizes.
        state->rng = afterPlacement;
        state->LN = size;
        state->NI = size;
        BuildNeighbourhoods(*state, agents);
        MersenneTwister reference = afterPlacement;
        for (int i = 0; i < state->agentCount; ++i) NextU32(reference);
        EXPECT_EQ(state->rng, reference);
        std::vector<std::int32_t> strategies;
        for (int i = 0; i < state->agentCount; ++i) strategies.push_back(agents[static_cast<std::size_t>(i)].strategy);
        // The first size sets the baseline that the later sizes must reproduce.
        if (firstStrategies.empty()) firstStrategies = strategies;
        EXPECT_EQ(strategies, firstStrategies);
        for (int i = 0; i < state->agentCount; i += 13) {
            const Agent& a = agents[static_cast<std::size_t>(i)];
            // NI equals LN here, so walking the interaction list checks the learning list too.
            // Symmetry needs each offset's opposite within the size: 5 would include (+1, +1) but
            // not (-1, -1).
            for (int k = 0; k < a.interactionCount; ++k) {
                const Agent& b = agents[static_cast<std::size_t>(a.neighbours[static_cast<std::size_t>(k)])];
                ASSERT_NE(a.neighbours[static_cast<std::size_t>(k)], i);
                const auto* end = b.neighbours.begin() + b.interactionCount;
                ASSERT_NE(std::find(b.neighbours.begin(), end, i), end) << "size " << size << " agent " << i;
            }
        }
    }
}

TEST(BuildNeighbourhoods, RefusesSizesOutsideTheOffsetTable) {
    // Each pair has one size out of range and the other valid, so either check must throw by
    // itself. The pairs are written LN first, whereas StateWithSites takes NI first.
    for (auto [LN, NI] : {std::pair{25, 4}, std::pair{-1, 4}, std::pair{8, 25}}) {
        auto state = StateWithSites({0}, NI, LN);
        AgentTable agents;
        EXPECT_THROW(BuildNeighbourhoods(*state, agents), std::invalid_argument);
    }
}

}  // namespace
}  // namespace pgg
