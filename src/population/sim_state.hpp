// The simulation state shared by every engine: run parameters, the
// wrap-around lattice of sites and the random generator. One SimState lives
// for a whole run and is passed by reference; nothing here is global. The
// agent record of the plain model is here too, but its table belongs to the
// plain engine, since a faster engine keeps a layout of its own. The
// lattice is side x side sites; the classic side is kSide (600), and
// population/lattice_side.hpp sets another.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "rng/mersenne_twister.hpp"

namespace pgg {

constexpr int kSide = 600;
constexpr int kSites = kSide * kSide;
// The longest neighbourhood: the library runs any NI and LN from 0 to this.
// The command line and Python offer fewer NI on purpose (options/options.hpp,
// kNiChoices), and the classic prompt's LN range is this one.
constexpr int kMaxNeighbours = 24;
constexpr int kEmpty = -1;
constexpr double kClassicRG = 0.7;
constexpr double kClassicNoise = 0.5;

struct Offset {
    int row;
    int col;
};

// Neighbour offsets: the first 4 are von Neumann, 8 Moore, 12 add the sites two
// steps along the axes, 20 add the knight moves, 24 the sites three steps away.
// Every prefix of length 4, 8, 12, 20 or 24 is closed under negation.
constexpr std::array<Offset, kMaxNeighbours> kNeighbourOffsets = {{
    {-1, 0}, {1, 0},  {0, -1}, {0, 1},  {1, 1},   {1, -1}, {-1, 1}, {-1, -1},
    {-2, 0}, {2, 0},  {0, 2},  {0, -2}, {-2, 1},  {-2, -1}, {2, 1}, {2, -1},
    {-1, 2}, {1, 2},  {-1, -2}, {1, -2}, {3, 0},  {-3, 0}, {0, 3},  {0, -3},
}};

// Site index of neighbour entry j of the site (row, col) on a torus of the
// given side, wrapped once per axis (so side must be at least the reach, 3).
constexpr int NeighbourSite(int row, int col, int j, int side) {
    int r = row + kNeighbourOffsets[static_cast<std::size_t>(j)].row;
    int c = col + kNeighbourOffsets[static_cast<std::size_t>(j)].col;
    if (r < 0) r += side; else if (r >= side) r -= side;
    if (c < 0) c += side; else if (c >= side) c -= side;
    return r * side + c;
}

struct Agent {
    std::int32_t interactionCount = 0;
    std::int32_t learningCount = 0;
    double payoff = 0.0;
    std::int32_t strategy = 0;      // 1 = cooperate, 0 = defect
    std::int32_t nextStrategy = 0;  // chosen in the last step, in force in the next
    // Agent indices; the interaction and learning lists are both prefixes of this one.
    std::array<std::int32_t, kMaxNeighbours> neighbours{};
};

// The plain model's agent records, indexed by agent.
using AgentTable = std::vector<Agent>;

struct SimState {
    std::int32_t LN = 0;          // learning neighbourhood size, 0..24
    std::int32_t NI = 0;          // interaction neighbourhood size, 0..24
    std::int32_t G = 0;           // nominal group size NI + 1
    double RG = kClassicRG;       // r / G
    double noise = kClassicNoise; // Fermi noise K
    std::int32_t PRate = 0;       // density in percent
    std::int32_t agentCount = 0;  // agents placed: PRate * side^2 / 100 (AgentCount)
    // Sites per lattice row and column; lattice holds side * side entries.
    std::int32_t side = kSide;
    // Row-major agent index per site, kEmpty for an empty site.
    std::vector<std::int32_t> lattice = std::vector<std::int32_t>(kSites, 0);
    MersenneTwister rng;
};

}  // namespace pgg
