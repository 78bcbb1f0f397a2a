// Random placement of the agents on distinct lattice sites, numbered in site order.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "population/sim_state.hpp"

namespace pgg {

// Puts state.agentCount agents on distinct random sites of the side x side
// lattice, drawn as y mod (side * side) (y mod 360000 at the classic side),
// redrawing repeats, then numbers them in ascending site order; prints
// "->DrawGraph" and a line end to out. Returns the number of draws taken,
// repeats included; agentCount <= 0 draws nothing and returns 0. Throws
// std::invalid_argument, before drawing or printing anything, for an
// unsupported side, a lattice not sized side * side, or more agents than
// sites (whose draw could never end).
std::int64_t DrawGraph(SimState& state, std::ostream& out);

}  // namespace pgg
