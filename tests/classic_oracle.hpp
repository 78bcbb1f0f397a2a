// The classic density sweeps written out plainly from the protocol's pieces,
// one generator through the prates in order, as the classic program reads:
// the oracle that the classic stream's driver (run by pgg-density and by
// `pgg sweep`) is held against.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/engine.hpp"
#include "population/param_point.hpp"
#include "protocol/agreement.hpp"
#include "protocol/realisation.hpp"
#include "protocol/transcript.hpp"

namespace pgg::testing {

// One density of state's point: "PRate=", realisations until the agreement
// ends it, then Fc appended to file (if any) and printed.
inline void OracleDensity(SimState& state, Engine& engine, SweepOutput& io, ResultFile* file) {
    io.out << "PRate=" << state.PRate;
    Agreement agreement;
    bool done = false;
    while (!done) done = agreement.Add(RunRealisation(state, engine, agreement.n, io)->cnum);
    FinishDensity(file, Fc(agreement, state.agentCount), io);
}

// The classic sweeps of LN over nis and prates from a generator seeded
// with seed: each with its "Printing:" line and result file in dir, its
// prates, and "Success:1". Returns the transcript; rng is left after the
// last realisation.
inline std::string OracleSweeps(Engine& engine, std::uint32_t seed, int ln, const std::vector<int>& nis,
                                const std::vector<int>& prates, const std::filesystem::path& dir,
                                MersenneTwister* rng = nullptr) {
    auto state = std::make_unique<SimState>();
    SeedRandom(state->rng, seed);
    std::ostringstream out, warnings;
    SweepOutput io{out, warnings, ConsoleTexts{}, dir, nullptr};
    for (int ni : nis) {
        ResultFile file = StartResultFile(ni, ln, prates, io);
        for (int density : prates) {
            const MersenneTwister at = state->rng;
            PrepareRealisation(*state, ParamPoint{ni, ln, density}, at);
            OracleDensity(*state, engine, io, &file);
        }
        EndSweep(io);
    }
    if (rng != nullptr) *rng = state->rng;
    return out.str();
}

}  // namespace pgg::testing
