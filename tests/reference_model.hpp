// Deliberately plain re-statements of placement and initial strategies for
// the tests: an ordered set of drawn sites, then one low bit per agent.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <sstream>

#include "dynamics/monte_carlo.hpp"
#include "population/param_point.hpp"
#include "population/neighbourhoods.hpp"
#include "population/placement.hpp"
#include "population/sim_state.hpp"

namespace pgg::testing {

// The distinct sites that placement draws for agentCount agents, in ascending order.
inline std::set<int> ReferenceSites(MersenneTwister& mt, int agentCount) {
    std::vector<bool> seen(kSites, false);
    for (int distinct = 0; distinct < agentCount;) {
        const std::uint32_t site = NextU32(mt) % static_cast<std::uint32_t>(kSites);
        if (!seen[site]) {
            seen[site] = true;
            ++distinct;
        }
    }
    std::set<int> sites;
    for (int s = 0; s < kSites; ++s)
        if (seen[static_cast<std::size_t>(s)]) sites.insert(sites.end(), s);
    return sites;
}

// The number of cooperators among agentCount initial strategy draws.
inline int ReferenceInitialCooperators(MersenneTwister& mt, int agentCount) {
    int cooperators = 0;
    for (int i = 0; i < agentCount; ++i) cooperators += static_cast<int>(NextU32(mt) & 1u);
    return cooperators;
}

// A state with the given sites occupied, numbered in site order.
inline std::unique_ptr<SimState> StateWithSites(const std::vector<int>& sites, int LN, int NI) {
    auto state = std::make_unique<SimState>();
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
inline PlainModel PlainPopulation(int prate, int LN, int NI, std::uint32_t seed) {
    PlainModel model{std::make_unique<SimState>(), {}};
    SeedRandom(model.state->rng, seed);
    ConfigurePopulation(*model.state, ParamPoint{LN, NI, prate});
    std::ostringstream sink;
    DrawGraph(*model.state, sink);
    BuildNeighbourhoods(*model.state, model.agents);
    return model;
}

inline int Site(int row, int col) { return row * kSide + col; }

// Every site of the lattice, for a full population.
inline std::vector<int> AllSites() {
    std::vector<int> sites(kSites);
    for (int i = 0; i < kSites; ++i) sites[static_cast<std::size_t>(i)] = i;
    return sites;
}

}  // namespace pgg::testing
