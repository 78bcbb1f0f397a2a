/*
 * Sums an agent's payoff over its own and its neighbours' groups, reading only the strategies in
 * force.
 */
#include "dynamics/payoff.hpp"

namespace pgg {

double GroupPayoff(const SimState& state, const AgentTable& agents, const Agent& centre, const Agent& focal) {
    const int n = centre.interactionCount;
    int cooperators = centre.strategy;
    for (int k = 0; k < n; ++k)
        cooperators += agents[static_cast<std::size_t>(centre.neighbours[static_cast<std::size_t>(k)])].strategy;
    // Three cooperators among a centre and its n = 4 neighbours give 3 * RG * G / 5.
    double value = GroupShare(cooperators, n + 1, state.RG, state.G);
    if (focal.strategy != 0) value -= 1.0;
    return value;
}

void AgentPayoff(const SimState& state, AgentTable& agents, Agent& a) {
    a.payoff = GroupPayoff(state, agents, a, a);
    // Keep list order: rounding makes the sum depend on it.
    for (int k = 0; k < a.interactionCount; ++k)
        a.payoff =
            GroupPayoff(state, agents, agents[static_cast<std::size_t>(a.neighbours[static_cast<std::size_t>(k)])], a) +
            a.payoff;
}

}  // namespace pgg
