// One cell of a study, the point of parameter space that a realisation runs
// at, and the one place where a state's run parameters are derived from it:
// the group size from NI and the agent count from the density.
#pragma once

#include <cstdint>

#include "population/sim_state.hpp"

namespace pgg {

constexpr int kAgentsPerPercent = kSites / 100;
constexpr int kMaxDensity = 100;

struct Cell {
    int LN = 0;                   // learning neighbourhood size, 0..24
    int NI = 0;                   // interaction neighbourhood size, 0..24
    int density = 0;              // percent of sites, 0..100
    double rg = kClassicRG;       // r / G
    double noise = kClassicNoise; // Fermi noise K
};

// The nominal group size of an interaction neighbourhood: the focal agent and its NI neighbours.
constexpr std::int32_t GroupSize(int NI) { return NI + 1; }

// Agents placed at a density in percent: 3600 per percent of the 600 x 600 sites.
constexpr std::int32_t AgentCount(int density) { return density * kAgentsPerPercent; }

// Sets LN, NI, G, RG, noise, PRate and agentCount of state from cell; the
// lattice and the generator are left as they are. Throws
// std::invalid_argument for neighbourhood sizes outside 0..24 or a density
// outside 0..100.
void ConfigurePopulation(SimState& state, const Cell& cell);

}  // namespace pgg
