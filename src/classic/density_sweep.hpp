// The classic density sweep: for each density, realisations until the
// agreement test ends it, each density's Fc appended to the sweep's result
// file and printed.
#pragma once

#include <span>

#include "dynamics/engine.hpp"
#include "protocol/agreement.hpp"
#include "protocol/realisation.hpp"
#include "protocol/result_file.hpp"
#include "protocol/transcript.hpp"

namespace pgg {

// Runs the realisations of density state.PRate (agentCount already set),
// continuing from agreement, until the agreement test ends it; prints
// "PRate=" first only when agreement is fresh. Returns Fc.
double RunDensity(SimState& state, Engine& engine, Agreement& agreement, SweepOutput& io);

// Stores groupSize as G, prints "Printing:" with the result file's name and
// writes the file's header for densities.
ResultFile BeginSweep(SimState& state, int groupSize, std::span<const int> densities, SweepOutput& io);
// Sets PRate and agentCount for a density in percent.
void EnterDensity(SimState& state, int density);

// One sweep for state.NI and state.LN over densities: names and starts the
// result file, runs every density, appends and prints each Fc, prints
// "Success:1". Returns false when any write of the result file failed.
bool RunDensitySweep(SimState& state, Engine& engine, int groupSize, std::span<const int> densities,
                     SweepOutput& io);

}  // namespace pgg
