// The fast engine against the plain step, which is the oracle: the same
// initial strategies, the same strategies after every step, the same counts
// and the same generator words and position, for every thread count.
#include "dynamics/fast_engine.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "dynamics/monte_carlo.hpp"
#include "population/cell.hpp"
#include "population/placement.hpp"

namespace pgg {
namespace {

struct Case {
    int prate;
    int LN;
    int NI;
    std::uint32_t seed;
    int steps;
    double RG = kClassicRG;
    double noise = kClassicNoise;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << "PRate=" << c.prate << " LN=" << c.LN << " NI=" << c.NI << " seed=" << c.seed << " RG=" << c.RG
              << " noise=" << c.noise;
}

// 17 threads cut the lattice into the most bands, six rows each.
constexpr unsigned kThreadCounts[] = {1, 2, 3, 8, 17};

std::vector<std::uint8_t> StrategiesOf(const Engine& engine, const SimState& state) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(state.agentCount));
    engine.Strategies(state, out);
    return out;
}

void ExpectSameGenerator(const SimState& fast, const SimState& plain) {
    EXPECT_EQ(fast.rng.position, plain.rng.position);
    EXPECT_TRUE(fast.rng.state == plain.rng.state);
}

// Places a population as the driver does and prepares it for a realisation.
void Place(SimState& state, const Case& c) {
    ConfigurePopulation(state, Cell{c.LN, c.NI, c.prate, c.RG, c.noise});
    std::ostringstream sink;
    DrawGraph(state, sink);
}

// Runs one realisation of c with the plain engine and with a fast engine per
// thread count, all from the same generator, comparing after every step.
void ExpectSameRealisation(const Case& c, SimState& plainState, PlainEngine& plain,
                           std::vector<std::unique_ptr<SimState>>& fastStates,
                           std::vector<std::unique_ptr<FastEngine>>& fast) {
    Place(plainState, c);
    for (auto& s : fastStates) {
        Place(*s, c);
        ASSERT_EQ(s->lattice, plainState.lattice);
    }
    plain.Build(plainState);
    for (std::size_t k = 0; k < fast.size(); ++k) {
        SCOPED_TRACE(testing::Message() << c << " threads=" << kThreadCounts[k]);
        fast[k]->Build(*fastStates[k]);
        ASSERT_EQ(StrategiesOf(*fast[k], *fastStates[k]), StrategiesOf(plain, plainState));
        ASSERT_EQ(fast[k]->CountCooperators(*fastStates[k]), plain.CountCooperators(plainState));
        ExpectSameGenerator(*fastStates[k], plainState);
    }
    for (int step = 1; step <= c.steps; ++step) {
        plain.Step(plainState);
        const auto expected = StrategiesOf(plain, plainState);
        for (std::size_t k = 0; k < fast.size(); ++k) {
            SCOPED_TRACE(testing::Message() << c << " threads=" << kThreadCounts[k] << " step=" << step);
            fast[k]->Step(*fastStates[k]);
            ASSERT_EQ(StrategiesOf(*fast[k], *fastStates[k]), expected);
            ASSERT_EQ(fast[k]->CountCooperators(*fastStates[k]), plain.CountCooperators(plainState));
            ExpectSameGenerator(*fastStates[k], plainState);
        }
    }
}

// One plain engine and a fast engine per thread count, reused over every
// case, the way the driver reuses one engine for a whole run.
void ExpectSameRealisations(const std::vector<Case>& cases) {
    auto plainState = std::make_unique<SimState>();
    PlainEngine plain;
    std::vector<std::unique_ptr<SimState>> fastStates;
    std::vector<std::unique_ptr<FastEngine>> fast;
    SeedRandom(plainState->rng, cases.front().seed);
    for (unsigned threads : kThreadCounts) {
        fastStates.push_back(std::make_unique<SimState>());
        fastStates.back()->rng = plainState->rng;
        fast.push_back(std::make_unique<FastEngine>(threads));
    }
    for (const Case& c : cases) {
        // Either reseed or carry on with the stream of the last case.
        if (c.seed != 0) {
            SeedRandom(plainState->rng, c.seed);
            for (auto& s : fastStates) s->rng = plainState->rng;
        }
        ExpectSameRealisation(c, *plainState, plain, fastStates, fast);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Learning and interaction neighbourhoods of every relative size, sparse to
// full lattices, and an isolated-agent density.
TEST(FastEngine, MatchesPlainStepOverNeighbourhoodsAndDensities) {
    ExpectSameRealisations({
        {1, 8, 4, 11, 300},     // mostly isolated agents
        {5, 4, 20, 12, 300},    // LN < NI
        {30, 8, 8, 13, 200},    // LN = NI
        {30, 0, 12, 14, 20},    // nobody learns, nothing may change
        {60, 12, 8, 15, 150},   // LN > NI
        {60, 24, 24, 16, 40},   // the largest neighbourhoods, payoffs up to ~420
        {100, 8, 4, 17, 60},    // full lattice: agent i on site i
        {45, 24, 4, 18, 150},
        {20, 1, 12, 19, 200},   // one learning neighbour: j is always 0
        {80, 4, 0, 20, 60},     // groups of one
    });
}

// Interaction sizes whose offsets are not closed under negation: an agent's
// groups are then not those of its own neighbours.
TEST(FastEngine, MatchesPlainStepForAsymmetricInteraction) {
    ExpectSameRealisations({
        {50, 8, 6, 21, 100},
        {70, 3, 13, 22, 60},
        {25, 24, 1, 23, 100},
    });
}

TEST(FastEngine, MatchesPlainStepForOtherSynergyAndNoise) {
    ExpectSameRealisations({
        {60, 8, 8, 31, 150, 0.9, 0.1},
        {40, 12, 4, 32, 150, 0.55, 2.0},
        {30, 8, 12, 33, 100, 1.3, 0.05},    // large payoff gaps: exp of big arguments
        {35, 4, 4, 34, 100, 0.7, 0.0},      // no noise: gaps give infinities, equal payoffs NaN
    });
}

// One engine carried through realisations of shrinking and growing
// populations and changing neighbourhoods, on one continuous stream, so
// nothing of an earlier realisation may leak into a later one.
TEST(FastEngine, MatchesPlainStepOverConsecutiveRealisations) {
    ExpectSameRealisations({
        {100, 20, 20, 41, 3},
        {35, 8, 20, 0, 80},
        {90, 4, 8, 0, 20},
        {10, 24, 12, 0, 150},
        {55, 8, 4, 0, 80},
    });
}

}  // namespace
}  // namespace pgg
