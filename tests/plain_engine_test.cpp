/*
 * Checks the plain engine's Monte Carlo step by its effect on strategies and by the exact number
 * of random draws it takes. The tests copy the generator before the code under test runs, advance
 * or replay the copy independently, and require both generators to end equal. One draw too many or
 * too few therefore fails even when the strategies look right. The last test checks the count of
 * cooperators straight after Build, before a step has run.
 */
#include "dynamics/plain_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "population/placement.hpp"
#include "reference_model.hpp"

namespace pgg {
namespace {

using testing::PlainPopulation;

int Learners(const SimState& state, const AgentTable& agents) {
    int learners = 0;
    for (int i = 0; i < state.agentCount; ++i) learners += agents[static_cast<std::size_t>(i)].learningCount > 0;
    return learners;
}

// Discards draws, so that a copied generator can catch up with one a step has used.
void Advance(MersenneTwister& mt, long draws) {
    for (long i = 0; i < draws; ++i) NextU32(mt);
}

TEST(MonteCarloStep, AbsorbingPopulationsStayAndDrawTwicePerLearner) {
    for (std::int32_t strategy : {0, 1}) {
        auto [state, agents] = PlainPopulation(30, 4, 8, 5);
        // Both fields are set because a step leaves its decision in nextStrategy while strategy
        // keeps the old value; a mixed nextStrategy could otherwise break the uniform population.
        for (int i = 0; i < state->agentCount; ++i)
            agents[static_cast<std::size_t>(i)].strategy = agents[static_cast<std::size_t>(i)].nextStrategy = strategy;
        MersenneTwister reference = state->rng;
        const int learners = Learners(*state, agents);
        // With no learners the draw count would prove nothing, and with only learners it could not
        // tell draws per learner from draws per agent.
        ASSERT_GT(learners, 0);
        ASSERT_LT(learners, state->agentCount);  // some agents are isolated at this density
        for (int step = 0; step < 3; ++step) {
            MonteCarloStep(*state, agents);
            EXPECT_EQ(CountCooperators(*state, agents), strategy * state->agentCount);
        }
        // Three steps at two draws per learner: 1000 learners would use 6000 draws.
        Advance(reference, 3L * 2 * learners);
        EXPECT_EQ(state->rng, reference);
    }
}

TEST(MonteCarloStep, NoLearningNeighboursMeansNoDrawsAndNoChange) {
    auto [state, agents] = PlainPopulation(50, 8, 0, 11);
    const std::int32_t initial = CountCooperators(*state, agents);
    const MersenneTwister before = state->rng;
    for (int step = 0; step < 5; ++step) {
        MonteCarloStep(*state, agents);
        EXPECT_EQ(CountCooperators(*state, agents), initial);
    }
    EXPECT_EQ(state->rng, before);
}

// Replays one step's draws against the payoffs the step stored: every learner
// looks at neighbour y1 mod learningCount and imitates iff y2 * scale < W.
TEST(MonteCarloStep, DecisionsFollowTheDrawsInAgentOrder) {
    auto [state, agents] = PlainPopulation(60, 8, 12, 2024);
    MonteCarloStep(*state, agents);  // first step: strategies drawn, now commit them
    // The copy must be taken between the two steps, so that it yields the very numbers the second
    // step is about to draw.
    MersenneTwister replay = state->rng;
    MonteCarloStep(*state, agents);
    int imitations = 0;
    for (int i = 0; i < state->agentCount; ++i) {
        const Agent& a = agents[static_cast<std::size_t>(i)];
        if (a.learningCount == 0) continue;
        const Agent& b = agents[static_cast<std::size_t>(a.neighbours[NextU32(replay) % static_cast<std::uint32_t>(a.learningCount)])];
        // The payoff difference counts twice in the exponent: equal payoffs give W = 0.5, and a
        // lead of 1 for the agent gives 1 / (1 + e^2), about 0.12.
        const double w = 1.0 / (1.0 + std::exp((a.payoff - b.payoff) + (a.payoff - b.payoff)));
        const bool imitate = static_cast<double>(NextU32(replay)) * 2.3283064370807974e-10 < w;
        ASSERT_EQ(a.nextStrategy, imitate ? b.strategy : a.strategy) << "agent " << i;
        // Imitating a neighbour with the same strategy changes nothing, so only real switches
        // count; the check after the loop needs at least one.
        imitations += imitate && b.strategy != a.strategy;
    }
    EXPECT_GT(imitations, 0);
    EXPECT_EQ(state->rng, replay);
}

TEST(CountCooperators, RightAfterBuildCountsInitialStrategies) {
    auto state = std::make_unique<SimState>();
    SeedRandom(state->rng, 31);
    ConfigurePopulation(*state, ParamPoint{4, 4, 20});
    std::ostringstream sink;
    DrawGraph(*state, sink);
    // Copied after DrawGraph and before Build, because the initial strategies are drawn from this
    // point of the sequence.
    MersenneTwister reference = state->rng;
    PlainEngine engine;
    engine.Build(*state);
    EXPECT_EQ(engine.CountCooperators(*state), testing::ReferenceInitialCooperators(reference, state->agentCount));
}

}  // namespace
}  // namespace pgg
