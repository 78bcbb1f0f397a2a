#include "population/cell.hpp"

#include <stdexcept>
#include <string>

#include "population/neighbourhoods.hpp"

namespace pgg {

void ConfigurePopulation(SimState& state, const Cell& cell) {
    CheckNeighbourhoodSizes(cell.LN, cell.NI);
    if (cell.density < 0 || cell.density > kMaxDensity)
        throw std::invalid_argument("density must lie in 0..100 percent, got " + std::to_string(cell.density));
    state.LN = cell.LN;
    state.NI = cell.NI;
    state.G = GroupSize(cell.NI);
    state.RG = cell.rg;
    state.noise = cell.noise;
    state.PRate = cell.density;
    state.agentCount = AgentCount(cell.density);
}

}  // namespace pgg
