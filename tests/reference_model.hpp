// Deliberately plain re-statements of placement and initial strategies for
// the tests: an ordered set of drawn sites, then one low bit per agent.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <sstream>

#include "dynamics/plain_engine.hpp"
#include "population/lattice_side.hpp"
#include "population/param_point.hpp"
#include "population/neighbourhoods.hpp"
#include "population/placement.hpp"
#include "population/sim_state.hpp"

namespace pgg::testing {

// The distinct sites that placement draws for agentCount agents on a
// lattice of the given number of sites, in ascending order.
inline std::set<int> ReferenceSites(MersenneTwister& mt, int agentCount, int latticeSites = kSites) {
    std::vector<bool> seen(static_cast<std::size_t>(latticeSites), false);
    for (int distinct = 0; distinct < agentCount;) {
        const std::uint32_t site = NextU32(mt) % static_cast<std::uint32_t>(latticeSites);
        if (!seen[site]) {
            seen[site] = true;
            ++distinct;
        }
    }
    std::set<int> sites;
    for (int s = 0; s < latticeSites; ++s)
        if (seen[static_cast<std::size_t>(s)]) sites.insert(sites.end(), s);
    return sites;
}

// The number of cooperators among agentCount initial strategy draws.
inline int ReferenceInitialCooperators(MersenneTwister& mt, int agentCount) {
    int cooperators = 0;
    for (int i = 0; i < agentCount; ++i) cooperators += static_cast<int>(NextU32(mt) & 1u);
    return cooperators;
}

// A state with the given sites of a lattice of the given side occupied,
// numbered in site order.
inline std::unique_ptr<SimState> StateWithSites(const std::vector<int>& sites, int NI, int LN, int side = kSide) {
    auto state = std::make_unique<SimState>();
    SetLatticeSide(*state, side);
    std::fill(state->lattice.begin(), state->lattice.end(), kEmpty);
    std::set<int> ordered(sites.begin(), sites.end());
    int next = 0;
    for (int site : ordered) state->lattice[static_cast<std::size_t>(site)] = next++;
    state->agentCount = next;
    state->LN = LN;
    state->NI = NI;
    state->G = GroupSize(NI);
    SeedRandom(state->rng, 1);
    return state;
}

// A population of the plain model: the state and its agent table.
struct PlainModel {
    std::unique_ptr<SimState> state;
    AgentTable agents;
};

// A sweep realisation's population: seeded, placed and built as the plain engine builds it.
inline PlainModel PlainPopulation(int prate, int NI, int LN, std::uint32_t seed) {
    PlainModel model{std::make_unique<SimState>(), {}};
    SeedRandom(model.state->rng, seed);
    ConfigurePopulation(*model.state, ParamPoint{NI, LN, prate});
    std::ostringstream sink;
    DrawGraph(*model.state, sink);
    BuildNeighbourhoods(*model.state, model.agents);
    return model;
}

inline int Site(int row, int col, int side = kSide) { return row * side + col; }

// Every site of a lattice of the given side, for a full population.
inline std::vector<int> AllSites(int side = kSide) {
    std::vector<int> sites(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (std::size_t i = 0; i < sites.size(); ++i) sites[i] = static_cast<int>(i);
    return sites;
}

}  // namespace pgg::testing
