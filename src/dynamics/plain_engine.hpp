// The plain engine: the synchronous Fermi-imitation step on the agent table,
// written as directly as the model reads; the reference that every faster
// engine is compared against.
#pragma once

#include "dynamics/engine.hpp"

namespace pgg {

// Commits every agent's next strategy, computes all payoffs from the
// committed strategies, then lets every agent with learning neighbours draw a
// model j = y1 mod learningCount and imitate it when y2 * kRealScale <
// 1 / (1 + exp((Pa - Pb) / noise)). Agents without learning neighbours draw nothing.
void MonteCarloStep(SimState& state, AgentTable& agents);

// Sum of the strategies in force over agents 0..agentCount-1.
std::int32_t CountCooperators(const SimState& state, const AgentTable& agents);

// The plain engine: BuildNeighbourhoods plus MonteCarloStep on its own agent table.
class PlainEngine final : public Engine {
public:
    void Build(SimState& state) override;
    void Step(SimState& state) override { MonteCarloStep(state, agents_); }
    std::int32_t CountCooperators(const SimState& state) const override {
        return pgg::CountCooperators(state, agents_);
    }
    void Strategies(const SimState& state, std::span<std::uint8_t> out) const override;
    void NextStrategies(const SimState& state, std::span<std::uint8_t> out) const override;
    void SetStrategies(SimState& state, std::span<const std::uint8_t> now, std::span<const std::uint8_t> next) override;
    std::int32_t Learners() const override { return learners_; }
    // The agent records of the last Build, as the last Step left them.
    const AgentTable& Agents() const { return agents_; }

private:
    AgentTable agents_;
    std::int32_t learners_ = 0;
};

}  // namespace pgg
