#include "population/param_point.hpp"

#include <stdexcept>
#include <string>

#include "population/lattice_side.hpp"
#include "population/neighbourhoods.hpp"

namespace pgg {

void ConfigurePopulation(SimState& state, const ParamPoint& point) {
    CheckNeighbourhoodSizes(point.NI, point.LN);
    if (point.PRate < 0 || point.PRate > kMaxPRate)
        throw std::invalid_argument("density must lie in 0..100 percent, got " + std::to_string(point.PRate));
    CheckLatticeSide(point.side);
    SetLatticeSide(state, point.side);
    state.LN = point.LN;
    state.NI = point.NI;
    state.G = GroupSize(point.NI);
    state.RG = point.RG;
    state.noise = point.noise;
    state.PRate = point.PRate;
    state.agentCount = point.Agents();
}

}  // namespace pgg
