#include "population/neighbourhoods.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "population/lattice_side.hpp"

namespace pgg {

void CheckNeighbourhoodSizes(int NI, int LN) {
    if (NI < 0 || NI > kMaxNeighbours || LN < 0 || LN > kMaxNeighbours)
        throw std::invalid_argument("neighbourhood sizes must lie in 0..24, got NI=" +
                                    std::to_string(NI) + " LN=" + std::to_string(LN));
}

void BuildNeighbourhoods(SimState& state, AgentTable& agents) {
    CheckNeighbourhoodSizes(state.NI, state.LN);
    CheckLattice(state);
    const int side = state.side;
    if (agents.size() < state.lattice.size()) agents.resize(state.lattice.size());
    const int shared = std::min(state.LN, state.NI);
    const int longest = std::max(state.LN, state.NI);
    const bool interactionLonger = state.NI > state.LN;
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const std::int32_t index = state.lattice[static_cast<std::size_t>(r * side + c)];
            if (index < 0) continue;
            Agent& a = agents[static_cast<std::size_t>(index)];
            int count = 0;
            for (int j = 0; j < longest; ++j) {
                if (j == shared) a.interactionCount = a.learningCount = count;
                const std::int32_t other = state.lattice[static_cast<std::size_t>(NeighbourSite(r, c, j, side))];
                if (other >= 0) a.neighbours[static_cast<std::size_t>(count++)] = other;
            }
            if (longest == shared) a.interactionCount = a.learningCount = count;
            else if (interactionLonger) a.interactionCount = count;
            else a.learningCount = count;
            std::fill(a.neighbours.begin() + count, a.neighbours.begin() + longest, 0);
            a.payoff = 0.0;
            a.strategy = a.nextStrategy = static_cast<std::int32_t>(NextU32(state.rng) & 1u);
        }
    }
}

}  // namespace pgg
