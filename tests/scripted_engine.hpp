// An engine for the protocol's tests whose cooperator count is a given
// function of the steps taken, and a state and output to run it on.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "dynamics/engine.hpp"
#include "population/param_point.hpp"
#include "protocol/realisation.hpp"

namespace pgg::testing {

// An engine whose cooperator count is a given function of the number of
// steps taken, so the driver's step accounting can be checked at any length.
class ScriptedEngine final : public Engine {
public:
    explicit ScriptedEngine(std::function<std::int32_t(int)> count) : count_(std::move(count)) {}
    void Build(SimState&) override { steps_ = 0; }
    void Step(SimState&) override { ++steps_; }
    std::int32_t CountCooperators(const SimState&) const override { return count_(steps_); }
    std::int32_t Learners() const override { return 0; }
    void Strategies(const SimState&, std::span<std::uint8_t> out) const override { std::fill(out.begin(), out.end(), 0); }
    int steps() const { return steps_; }

private:
    std::function<std::int32_t(int)> count_;
    int steps_ = 0;
};

// A state at density prate, seeded with 1, with a transcript in memory.
struct Harness {
    std::unique_ptr<SimState> state = std::make_unique<SimState>();
    std::ostringstream out, warnings;
    SweepOutput io{out, warnings, ConsoleTexts{}, std::filesystem::temp_directory_path(), nullptr};
    explicit Harness(int prate) {
        SeedRandom(state->rng, 1);
        state->PRate = prate;
        state->agentCount = AgentCount(prate);
    }
};

}  // namespace pgg::testing
