// The cooperators among chosen sites, as the drift rule counts those of the
// largest cluster: every engine's own count agrees with the strategies it
// reports, on a subset of the agents and on all of them, after steps that
// changed them; the interface's default (reading every strategy) too.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "dynamics/fast_engine.hpp"
#include "dynamics/plain_engine.hpp"
#include "dynamics/sequential_engine.hpp"
#include "population/param_point.hpp"
#include "protocol/realisation.hpp"
#include "streams/stream_key.hpp"

namespace pgg {
namespace {

// The plain engine without its own site count: Engine's default counts.
class DefaultCounting final : public Engine {
public:
    void Build(SimState& state) override { inner_.Build(state); }
    void Step(SimState& state) override { inner_.Step(state); }
    std::int32_t CountCooperators(const SimState& state) const override { return inner_.CountCooperators(state); }
    std::int32_t Learners() const override { return inner_.Learners(); }
    void Strategies(const SimState& state, std::span<std::uint8_t> out) const override { inner_.Strategies(state, out); }

private:
    PlainEngine inner_;
};

TEST(CountCooperatorsOn, AgreesWithTheStrategiesOfEveryEngine) {
    const ParamPoint point{4, 8, 60, 0.8, 0.5, 40};
    std::vector<std::unique_ptr<Engine>> engines;
    engines.push_back(std::make_unique<PlainEngine>());
    engines.push_back(std::make_unique<FastEngine>(1));
    engines.push_back(std::make_unique<FastEngine>(3));
    engines.push_back(std::make_unique<SequentialEngine>());
    engines.push_back(std::make_unique<DefaultCounting>());
    for (const auto& engine : engines) {
        SimState state;
        std::ostringstream sink;
        StartRealisation(state, *engine, point, RealisationStream(point, 7, 0), sink);
        std::vector<std::uint8_t> before(static_cast<std::size_t>(state.agentCount));
        engine->Strategies(state, before);
        for (int s = 0; s < 5; ++s) engine->Step(state);
        std::vector<std::uint8_t> strategies(static_cast<std::size_t>(state.agentCount));
        engine->Strategies(state, strategies);
        ASSERT_NE(strategies, before) << "the steps changed nobody: the fixture shows nothing";
        std::vector<std::int32_t> all, odd;
        std::int32_t expectedOdd = 0;
        for (std::int32_t site = 0; site < point.side * point.side; ++site) {
            const std::int32_t agent = state.lattice[static_cast<std::size_t>(site)];
            if (agent == kEmpty) continue;
            all.push_back(site);
            if (agent % 2 == 1) {
                odd.push_back(site);
                expectedOdd += strategies[static_cast<std::size_t>(agent)];
            }
        }
        EXPECT_EQ(engine->CountCooperatorsOn(state, all), engine->CountCooperators(state));
        EXPECT_EQ(engine->CountCooperatorsOn(state, odd), expectedOdd);
        EXPECT_EQ(engine->CountCooperatorsOn(state, {}), 0);
    }
}

}  // namespace
}  // namespace pgg
