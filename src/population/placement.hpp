// Random placement of the agents on distinct lattice sites, numbered in site order.
#pragma once

#include <iosfwd>

#include "population/sim_state.hpp"

namespace pgg {

// Puts state.agentCount agents on distinct random sites of the side x side
// lattice, drawn as y mod (side * side) (y mod 360000 at the classic side),
// redrawing repeats, then numbers them in ascending site order; prints
// "->DrawGraph" and a line end to out. agentCount <= 0 draws nothing. Throws
// std::invalid_argument, before drawing or printing anything, for an
// unsupported side, a lattice not sized side * side, or more agents than
// sites (whose draw could never end).
void DrawGraph(SimState& state, std::ostream& out);

}  // namespace pgg
