// The interface through which the experiment drives a population: build it
// from the placed lattice, advance it one synchronous step, count its
// cooperators. Every engine must give the same strategies, counts and
// generator stream as the plain reference step.
#pragma once

#include <cstdint>
#include <span>

#include "population/sim_state.hpp"

namespace pgg {

class Engine {
public:
    virtual ~Engine() = default;
    // Builds neighbourhoods and initial strategies of the agents placed in
    // state.lattice, with one strategy draw per agent in index order.
    virtual void Build(SimState& state) = 0;
    // One synchronous imitation step: commit, payoffs, decisions.
    virtual void Step(SimState& state) = 0;
    // Cooperators in force during the last step (or initially, before any step).
    virtual std::int32_t CountCooperators(const SimState& state) const = 0;
    // Agents of the last Build with at least one learning neighbour (the
    // ones that draw twice a step); 0 before any Build.
    virtual std::int32_t Learners() const = 0;
    // Writes the strategy in force (0 or 1) of agents 0..agentCount-1 into out,
    // which must hold agentCount entries.
    virtual void Strategies(const SimState& state, std::span<std::uint8_t> out) const = 0;
};

}  // namespace pgg
