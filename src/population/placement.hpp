// Random placement of the agents on distinct lattice sites, numbered in site order.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "population/sim_state.hpp"

namespace pgg {

// Puts state.agentCount agents (0..kSites) on distinct random sites drawn as
// y mod 360000, redrawing repeats, then numbers them in ascending site order;
// prints "->DrawGraph" and a line end to out. Returns the number of draws
// taken, repeats included; agentCount <= 0 draws nothing and returns 0.
std::int64_t DrawGraph(SimState& state, std::ostream& out);

}  // namespace pgg
