/*
 * Tabulates the Fermi function for one noise, turns acceptance draws into limits on x, and runs
 * the full test where the table settles nothing.
 */
#include "dynamics/fermi_decision.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rng/mersenne_twister.hpp"

namespace pgg {

static_assert(2.3283064370807974e-10 == kRealScale);

namespace {
bool PowerOfTwo(double v) {
    int exponent = 0;
    // frexp gives exactly 0.5 only for powers of two; a reciprocal that is not normal could make
    // the product differ from the division.
    return std::isfinite(v) && v > 0.0 && std::frexp(v, &exponent) == 0.5 && std::isnormal(1.0 / v);
}
}  // namespace

FermiDecision::FermiDecision(double noise)
    : noise_(noise), powerOfTwo_(PowerOfTwo(noise)), reciprocal_(powerOfTwo_ ? 1.0 / noise : 0.0) {
    // 2 * 40 * 128 = 10240 cells, so k = 0 is x = -40 and the extra last entry is x = 40.
    const auto cells = static_cast<int>(2.0 * kRange * kCellsPerUnit);
    table_.resize(static_cast<std::size_t>(cells) + 1);
    for (int k = 0; k <= cells; ++k) {
        const double x = static_cast<double>(k - cells / 2) / kCellsPerUnit;  // exact
        table_[static_cast<std::size_t>(k)] = 1.0 / (1.0 + std::exp(x));
    }
}

double FermiDecision::ImitateBelow(std::uint32_t hi) {
    // Raising v lowers the limit, which errs towards leaving a draw undecided.
    const double v = ToUnitReal(hi) * (1.0 + 4e-15);
    if (!(v < 1.0)) return -std::numeric_limits<double>::infinity();
    return std::min(700.0, std::log(1.0 / v - 1.0) - 1e-9 - kAround);
}

double FermiDecision::KeepFrom(std::uint32_t lo) {
    const double v = ToUnitReal(lo) * (1.0 - 4e-15);
    if (!(v > 0.0)) return std::numeric_limits<double>::infinity();
    return std::max(-700.0, std::log(1.0 / v - 1.0) + 1e-9 + kAround);
}

bool FermiDecision::Full(double x, std::uint32_t y2) {
    const double w = 1.0 / (1.0 + std::exp(x));
    return ToUnitReal(y2) < w;
}

}  // namespace pgg
