/*
 * Runs the synchronous imitation step on agent records that hold a strategy in force and a next
 * one. A step commits the next strategies, computes payoffs, then writes its decisions to
 * nextStrategy, so they reach the cooperator count only after the following step's commit. Build
 * comes first, as it fills the table and counts the learners.
 */
#include "dynamics/plain_engine.hpp"

#include <cmath>

#include "dynamics/payoff.hpp"
#include "population/neighbourhoods.hpp"

namespace pgg {

void MonteCarloStep(SimState& state, AgentTable& agents) {
    const auto live = static_cast<std::size_t>(state.agentCount);
    for (std::size_t i = 0; i < live; ++i) agents[i].strategy = agents[i].nextStrategy;
    // Every payoff must be ready before the first decision, which reads both the agent's and its
    // model's.
    for (std::size_t i = 0; i < live; ++i) AgentPayoff(state, agents, agents[i]);
    for (std::size_t i = 0; i < live; ++i) {
        Agent& a = agents[i];
        if (a.learningCount == 0) continue;
        const std::uint32_t j = DrawBelow(NextU32(state.rng), static_cast<std::uint32_t>(a.learningCount));
        const Agent& b = agents[static_cast<std::size_t>(a.neighbours[j])];
        const double d = a.payoff - b.payoff;
        const double w = 1.0 / (1.0 + std::exp(d / state.noise));
        // Drawn even when both strategies agree, so each learner takes exactly two outputs, model
        // first.
        const double u = ToUnitReal(NextU32(state.rng));
        a.nextStrategy = u < w ? b.strategy : a.strategy;
    }
}

std::int32_t CountCooperators(const SimState& state, const AgentTable& agents) {
    std::int32_t total = 0;
    for (std::int32_t i = 0; i < state.agentCount; ++i) total += agents[static_cast<std::size_t>(i)].strategy;
    return total;
}

void PlainEngine::Build(SimState& state) {
    BuildNeighbourhoods(state, agents_);
    learners_ = 0;
    for (std::int32_t i = 0; i < state.agentCount; ++i) learners_ += agents_[static_cast<std::size_t>(i)].learningCount > 0;
}

void PlainEngine::Strategies(const SimState&, std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(agents_[i].strategy);
}

void PlainEngine::NextStrategies(const SimState&, std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(agents_[i].nextStrategy);
}

// Payoffs stay as they are, since the next step recomputes them before reading any.
void PlainEngine::SetStrategies(SimState&, std::span<const std::uint8_t> now, std::span<const std::uint8_t> next) {
    for (std::size_t i = 0; i < now.size() && i < agents_.size(); ++i) {
        agents_[i].strategy = now[i];
        agents_[i].nextStrategy = next[i];
    }
}

}  // namespace pgg
