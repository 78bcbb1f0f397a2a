#include "dynamics/payoff.hpp"

#include <gtest/gtest.h>

#include "population/neighbourhoods.hpp"
#include "reference_model.hpp"

namespace pgg {
namespace {

using testing::AllSites;
using testing::Site;
using testing::StateWithSites;

void SetAll(const SimState& state, AgentTable& agents, std::int32_t strategy) {
    for (int i = 0; i < state.agentCount; ++i) agents[static_cast<std::size_t>(i)].strategy = strategy;
}

// Uniform full lattices, worked out by hand in double arithmetic: the totals
// depend on the accumulation order (47.699999999999996, not 47.7).
TEST(AgentPayoff, UniformFullLattice) {
    struct Case { int NI; std::int32_t strategy; double expected; };
    for (const Case c : {Case{4, 1, 12.5}, Case{8, 1, 47.699999999999996}, Case{20, 1, 287.6999999999999},
                         Case{4, 0, 0.0}, Case{20, 0, 0.0}}) {
        auto state = StateWithSites(AllSites(), c.NI, 0);
        AgentTable agents;
        BuildNeighbourhoods(*state, agents);
        SetAll(*state, agents, c.strategy);
        for (int i : {0, 12345, kSites - 1}) {
            AgentPayoff(*state, agents, agents[static_cast<std::size_t>(i)]);
            EXPECT_EQ(agents[static_cast<std::size_t>(i)].payoff, c.expected) << "NI " << c.NI;
        }
    }
}

TEST(AgentPayoff, IsolatedAgentsShareOnlyWithThemselves) {
    auto state = StateWithSites({Site(1, 1), Site(100, 100)}, 4, 0);
    AgentTable agents;
    BuildNeighbourhoods(*state, agents);
    agents[0].strategy = 1;
    agents[1].strategy = 0;
    AgentPayoff(*state, agents, agents[0]);
    AgentPayoff(*state, agents, agents[1]);
    EXPECT_EQ(agents[0].payoff, 2.5);  // 1 * 0.7 * 5 / 1 - 1
    EXPECT_EQ(agents[1].payoff, 0.0);
}

// One defector among cooperators (NI = 4): it collects 2.8 from five groups
// without paying; its upper neighbour pays in every group, two of them poorer.
TEST(AgentPayoff, DefectorAmongCooperators) {
    auto state = StateWithSites(AllSites(), 4, 0);
    AgentTable agents;
    BuildNeighbourhoods(*state, agents);
    SetAll(*state, agents, 1);
    const int defector = Site(300, 300);
    agents[static_cast<std::size_t>(defector)].strategy = 0;
    AgentPayoff(*state, agents, agents[static_cast<std::size_t>(defector)]);
    EXPECT_EQ(agents[static_cast<std::size_t>(defector)].payoff, 14.0);
    const int above = Site(299, 300);
    AgentPayoff(*state, agents, agents[static_cast<std::size_t>(above)]);
    EXPECT_EQ(agents[static_cast<std::size_t>(above)].payoff, 11.1);  // 1.8 + 2.5 + 1.8 + 2.5 + 2.5
}

TEST(GroupShare, DividesByActualGroupSize) {
    // A sparse group of 3 with two cooperators, nominal G = 9: 2 * 0.7 * 9 / 3.
    EXPECT_EQ(GroupShare(2, 3, 0.7, 9), 4.2);
    EXPECT_EQ(GroupShare(5, 5, 0.7, 5), 3.5);  // 5 * 0.7 rounds to even, exactly 3.5
}

}  // namespace
}  // namespace pgg
