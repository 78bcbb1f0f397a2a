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

// Where a sweep's realisations come from, in plan order: run there and
// then (null feed), or run ahead elsewhere and handed over once confirmed.
class RealisationFeed {
public:
    virtual ~RealisationFeed() = default;
    // Realisation n of the density state is set for: its lines go to
    // io.out and state.rng is left after it, exactly as RunRealisation does.
    virtual RealisationResult Next(SimState& state, Engine& engine, int n, SweepOutput& io) = 0;
};

// Runs the realisations of density state.PRate (agentCount already set),
// continuing from agreement, until the agreement test ends it; prints
// "PRate=" first only when agreement is fresh. Returns Fc.
double RunDensity(SimState& state, Engine& engine, Agreement& agreement, SweepOutput& io,
                  RealisationFeed* feed = nullptr);

// Stores groupSize as G, prints "Printing:" with the result file's name and
// writes the file's header for densities.
ResultFile BeginSweep(SimState& state, int groupSize, std::span<const int> densities, SweepOutput& io);
// Sets PRate and agentCount for a density in percent.
void EnterDensity(SimState& state, int density);

// One sweep for state.NI and state.LN over densities: names and starts the
// result file, runs every density, appends and prints each Fc, prints
// "Success:1". Returns false when any write of the result file failed.
bool RunDensitySweep(SimState& state, Engine& engine, int groupSize, std::span<const int> densities,
                     SweepOutput& io, RealisationFeed* feed = nullptr);

}  // namespace pgg
