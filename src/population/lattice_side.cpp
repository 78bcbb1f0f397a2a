#include "population/lattice_side.hpp"

#include <stdexcept>
#include <string>

namespace pgg {

void CheckLatticeSide(int side) {
    if (side < kMinSide || side > kMaxSide)
        throw std::invalid_argument("lattice side must be an integer in " + std::to_string(kMinSide) + ".." +
                                    std::to_string(kMaxSide) + ", got " + std::to_string(side));
}

void SetLatticeSide(SimState& state, int side) {
    CheckLatticeSide(side);
    const auto sites = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    if (side == state.side && state.lattice.size() == sites) return;
    state.lattice.assign(sites, 0);
    state.side = side;
}

void CheckLattice(const SimState& state) {
    CheckLatticeSide(state.side);
    const auto sites = static_cast<std::size_t>(state.side) * static_cast<std::size_t>(state.side);
    if (state.lattice.size() != sites)
        throw std::invalid_argument("lattice holds " + std::to_string(state.lattice.size()) + " sites, side " +
                                    std::to_string(state.side) + " needs " + std::to_string(sites));
}

}  // namespace pgg
