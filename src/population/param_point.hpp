// A point of parameter space: the learning and interaction neighbourhood
// sizes, the density, r/G and the Fermi noise that one realisation runs at.
// It is the one spelling of these parameters for engine set-up, stream keys,
// tidy rows, plans and checkpoints, and the one place where a state's run
// parameters are derived from them: the group size from NI and the agent
// count from the density. A field added here (the lattice side, say) gets a
// default that keeps every earlier point, key, row and checkpoint as it was.
#pragma once

#include <cstdint>

#include "population/sim_state.hpp"

namespace pgg {

constexpr int kAgentsPerPercent = kSites / 100;
constexpr int kMaxDensity = 100;

// The nominal group size of an interaction neighbourhood: the focal agent and its NI neighbours.
constexpr std::int32_t GroupSize(int NI) { return NI + 1; }

// Agents placed at a density in percent: 3600 per percent of the 600 x 600 sites.
constexpr std::int32_t AgentCount(int density) { return density * kAgentsPerPercent; }

struct ParamPoint {
    std::int32_t LN = 0;          // learning neighbourhood size, 0..24
    std::int32_t NI = 0;          // interaction neighbourhood size, 0..24
    std::int32_t PRate = 0;       // density in percent, 0..100
    double RG = kClassicRG;       // r / G
    double noise = kClassicNoise; // Fermi noise K

    // The agents a realisation at this point places.
    constexpr std::int32_t Agents() const { return AgentCount(PRate); }
    friend bool operator==(const ParamPoint&, const ParamPoint&) = default;
};

// Sets LN, NI, G, RG, noise, PRate and agentCount of state from point; the
// lattice and the generator are left as they are. Throws
// std::invalid_argument for neighbourhood sizes outside 0..24 or a density
// outside 0..100.
void ConfigurePopulation(SimState& state, const ParamPoint& point);

}  // namespace pgg
