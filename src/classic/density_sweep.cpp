/*
 * Runs one sweep by taking realisations for each density until the agreement test is satisfied,
 * either computed on the spot or drawn from a feed. RunDensitySweep sets up the file, then enters,
 * runs and finishes each density in turn; the shared SimState carries the current density and the
 * generator from one step to the next.
 */
#include "classic/density_sweep.hpp"

#include <ostream>

#include "population/param_point.hpp"

namespace pgg {

double RunDensity(SimState& state, Engine& engine, Agreement& agreement, SweepOutput& io, RealisationFeed* feed) {
    if (agreement.n == 0) io.out << "PRate=" << state.PRate;
    bool done = false;
    while (!done) {
        // Read before Add, so the observer hears the number of this realisation together with an
        // agreement that already includes it.
        const int n = agreement.n;
        const RealisationResult result =
            feed != nullptr ? feed->Next(state, engine, n, io) : RunRealisation(state, engine, n, io);
        done = agreement.Add(result.cnum);
        if (io.observer != nullptr) io.observer->OnRealisation(state, n, result, agreement);
    }
    return Fc(agreement, state.agentCount);
}

ResultFile BeginSweep(SimState& state, int groupSize, std::span<const int> densities, SweepOutput& io) {
    state.G = groupSize;
    return StartResultFile(state.NI, state.LN, densities, io);
}

void EnterDensity(SimState& state, int density) {
    state.PRate = density;
    // Must follow every change of PRate, since Fc is computed from agentCount.
    state.agentCount = AgentCount(density);
}

bool RunDensitySweep(SimState& state, Engine& engine, int groupSize, std::span<const int> densities,
                     SweepOutput& io, RealisationFeed* feed) {
    ResultFile file = BeginSweep(state, groupSize, densities, io);
    for (int density : densities) {
        EnterDensity(state, density);
        // Fresh for each density, so numbering restarts at 0 and RunDensity prints "PRate=".
        Agreement agreement;
        const double fc = RunDensity(state, engine, agreement, io, feed);
        FinishDensity(&file, fc, io);
        if (io.observer != nullptr) io.observer->OnDensity(state, agreement, fc);
    }
    EndSweep(io);
    return !file.Failed();
}

}  // namespace pgg
