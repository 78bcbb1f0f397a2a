#include "dynamics/fermi_decision.hpp"

#include <cmath>

#include "rng/mersenne_twister.hpp"

namespace pgg {

static_assert(2.3283064370807974e-10 == kRealScale);

FermiDecision::FermiDecision(double noise) : noise_(noise) {
    const auto cells = static_cast<int>(2.0 * kRange * kCellsPerUnit);
    table_.resize(static_cast<std::size_t>(cells) + 1);
    for (int k = 0; k <= cells; ++k) {
        const double x = static_cast<double>(k - cells / 2) / kCellsPerUnit;  // exact
        table_[static_cast<std::size_t>(k)] = 1.0 / (1.0 + std::exp(x));
    }
}

bool FermiDecision::Full(double x, std::uint32_t y2) {
    const double w = 1.0 / (1.0 + std::exp(x));
    return ToUnitReal(y2) < w;
}

}  // namespace pgg
