#include "dynamics/fermi_decision.hpp"

#include <cmath>

#include "rng/mersenne_twister.hpp"

namespace pgg {

static_assert(2.3283064370807974e-10 == kRealScale);

namespace {
bool PowerOfTwo(double v) {
    int exponent = 0;
    return std::isfinite(v) && v > 0.0 && std::frexp(v, &exponent) == 0.5 && std::isnormal(1.0 / v);
}
}  // namespace

FermiDecision::FermiDecision(double noise)
    : noise_(noise), powerOfTwo_(PowerOfTwo(noise)), reciprocal_(powerOfTwo_ ? 1.0 / noise : 0.0) {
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
