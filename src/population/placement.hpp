// Random placement of the agents on distinct lattice sites, numbered in site order.
#pragma once

#include <iosfwd>

#include "population/sim_state.hpp"

namespace pgg {

// Puts state.agentCount agents (0..kSites) on distinct random sites drawn as
// y mod 360000, redrawing repeats, then numbers them in ascending site order;
// prints "->DrawGraph" and a line end to out. agentCount <= 0 draws nothing.
void DrawGraph(SimState& state, std::ostream& out);

}  // namespace pgg
