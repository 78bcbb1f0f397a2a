#include "population/placement.hpp"

#include <algorithm>
#include <ostream>

namespace pgg {

namespace {
// A chosen site during the draw; the lattice doubles as the set of chosen
// sites, which iterates in ascending order exactly as an ordered set would.
constexpr std::int32_t kChosen = -2;
}  // namespace

std::int64_t DrawGraph(SimState& state, std::ostream& out) {
    auto& lattice = state.lattice;
    std::fill(lattice.begin(), lattice.end(), kEmpty);
    std::int64_t draws = 0;
    for (std::int32_t chosen = 0; chosen < state.agentCount;) {
        const std::uint32_t site = DrawBelow(NextU32(state.rng), kSites);
        ++draws;
        if (lattice[site] == kChosen) continue;
        lattice[site] = kChosen;
        ++chosen;
    }
    std::int32_t next = 0;
    for (auto& entry : lattice)
        if (entry == kChosen) entry = next++;
    out << "->DrawGraph" << std::endl;
    return draws;
}

}  // namespace pgg
