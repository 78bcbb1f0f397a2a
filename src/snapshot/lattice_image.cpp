#include "snapshot/lattice_image.hpp"

#include <stdexcept>
#include <string>

namespace pgg {

SiteImage RenderLattice(std::span<const std::int32_t> lattice, int side, std::span<const std::uint8_t> strategies) {
    const std::size_t sites = side > 0 ? static_cast<std::size_t>(side) * static_cast<std::size_t>(side) : 0;
    if (side <= 0 || lattice.size() != sites)
        throw std::invalid_argument("a lattice of side " + std::to_string(side) + " must hold " + std::to_string(sites) +
                                    " sites, got " + std::to_string(lattice.size()));
    SiteImage image;
    image.rows = side;
    image.cols = side;
    image.sites.resize(lattice.size());
    for (std::size_t s = 0; s < lattice.size(); ++s) {
        const std::int32_t a = lattice[s];
        if (a == kEmpty) {
            image.sites[s] = kEmptyColour;
            continue;
        }
        if (a < 0 || static_cast<std::size_t>(a) >= strategies.size())
            throw std::invalid_argument("site " + std::to_string(s) + " holds agent " + std::to_string(a) +
                                        ", but there are only " + std::to_string(strategies.size()) + " strategies");
        image.sites[s] = strategies[static_cast<std::size_t>(a)] != 0 ? kCooperatorColour : kDefectorColour;
    }
    return image;
}

}  // namespace pgg
