// Public goods payoffs in overlapping groups: every agent centres one group
// made of itself and its interaction neighbours.
#pragma once

#include "population/sim_state.hpp"

namespace pgg {

// What one group pays one member: S * RG * G / (n + 1) with S the group's
// cooperators and n + 1 its actual size, in exactly that order of double
// operations, less 1.0 when the member cooperates.
constexpr double GroupShare(int cooperators, int members, double RG, int G) {
    return static_cast<double>(cooperators) * RG * static_cast<double>(G) /
           static_cast<double>(members);
}

// The payoff focal draws from the group centred on centre; both are records of agents.
double GroupPayoff(const SimState& state, const AgentTable& agents, const Agent& centre, const Agent& focal);

// Stores in a.payoff (a record of agents) its own group's payoff plus each
// interaction neighbour's group payoff, accumulated in list order.
void AgentPayoff(const SimState& state, AgentTable& agents, Agent& a);

}  // namespace pgg
