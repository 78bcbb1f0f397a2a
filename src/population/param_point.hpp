// A point of parameter space: the interaction and learning neighbourhood
// sizes, the density, r/G, the Fermi noise and the lattice side that one
// realisation runs at. It is the one spelling of these parameters for
// engine set-up, stream keys, tidy rows, plans and checkpoints, and the one
// place where a state's run parameters are derived from them: the group
// size from NI and the agent count from the density and the side. A field
// added here gets a default that keeps every earlier point, key, row and
// checkpoint as it was (the side's is the classic 600).
#pragma once

#include <cstdint>

#include "population/sim_state.hpp"

namespace pgg {

// The densest population, in percent. The library places any density from 0
// to this; the command line and Python ask for at least 1 % (options/), as
// a run with no agents measures nothing.
constexpr int kMaxPRate = 100;

// The nominal group size of an interaction neighbourhood: the focal agent and its NI neighbours.
constexpr std::int32_t GroupSize(int NI) { return NI + 1; }

// Agents placed at a density in percent on a side x side torus:
// density * side^2 / 100 in integer division (truncated). At the classic
// side this is exactly density * 3600; since density is at most 100 it never
// exceeds the sites.
constexpr std::int32_t AgentCount(int prate, int side = kSide) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(prate) * side * side / 100);
}
static_assert(AgentCount(1) == 3600 && AgentCount(100) == kSites && AgentCount(1, 10) == 1 && AgentCount(99, 7) == 48);

struct ParamPoint {
    std::int32_t NI = 0;          // interaction neighbourhood size, 0..24
    std::int32_t LN = 0;          // learning neighbourhood size, 0..24
    std::int32_t PRate = 0;       // density in percent, 0..100
    double RG = kClassicRG;       // r / G
    double noise = kClassicNoise; // Fermi noise K
    std::int32_t side = kSide;    // lattice side, kMinSide..kMaxSide

    // The agents a realisation at this point places.
    constexpr std::int32_t Agents() const { return AgentCount(PRate, side); }
    friend bool operator==(const ParamPoint&, const ParamPoint&) = default;
};

// Sets NI, LN, G, RG, noise, PRate, agentCount and the side of state from
// point: a new side replaces the lattice (SetLatticeSide), the same side
// leaves it as it is, and the generator is never touched. Throws
// std::invalid_argument for neighbourhood sides outside 0..24, a density
// outside 0..100 or a side outside kMinSide..kMaxSide.
void ConfigurePopulation(SimState& state, const ParamPoint& point);

}  // namespace pgg
