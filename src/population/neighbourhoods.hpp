// Resolution of every agent's interaction and learning neighbours on the
// wrapped lattice, with its initial strategy.
#pragma once

#include "population/sim_state.hpp"

namespace pgg {

// Throws std::invalid_argument unless 0 <= NI, LN <= 24.
void CheckNeighbourhoodSizes(int NI, int LN);

// Fills the agent records 0..agentCount-1 from the side x side lattice
// (growing agents to side * side when it is shorter): neighbours in offset
// order with empty sites skipped, wrapped by the side (interaction list =
// first NI entries, learning list = first LN entries, one a prefix of the
// other), payoff 0 and one strategy draw (low bit) from state.rng per agent
// in ascending index order. Throws std::invalid_argument as
// CheckNeighbourhoodSizes and CheckLattice do.
void BuildNeighbourhoods(SimState& state, AgentTable& agents);

}  // namespace pgg
