// The imitation test with its exp-free shortcuts against the full test,
// where it matters most: acceptance draws right at the threshold W, payoff
// gaps on and beside the table's grid and its edges, and gaps whose exp
// overflows or is not a number.
#include "dynamics/fermi_decision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "population/sim_state.hpp"

namespace pgg {
namespace {

// Draws at and around the threshold of W, and the extremes.
std::vector<std::uint32_t> Draws(double x) {
    std::vector<std::uint32_t> draws = {0u, 1u, 2u, 0x80000000u, UINT32_MAX - 1, UINT32_MAX};
    const double w = 1.0 / (1.0 + std::exp(x));
    if (!(w >= 0.0 && w <= 1.0)) return draws;
    const double edge = std::floor(w / kRealScale);
    for (double delta = -3; delta <= 3; ++delta) {
        const double y = edge + delta;
        if (y >= 0.0 && y <= static_cast<double>(UINT32_MAX)) draws.push_back(static_cast<std::uint32_t>(y));
    }
    return draws;
}

// Payoff gaps d = x * noise around the notable points of x.
std::vector<double> Gaps(double noise) {
    std::vector<double> xs = {0.0, -0.0, 1e-300, -1e-300, 39.9, -39.9, 40.0, -40.0, 45.0, -45.0, 709.0, 710.0,
                              -745.0, -800.0, 1e6, -1e6};
    for (int k = -5120; k <= 5120; k += 7) {
        const double grid = k / FermiDecision::kCellsPerUnit;
        xs.push_back(grid);
        xs.push_back(std::nextafter(grid, -1e9));
        xs.push_back(std::nextafter(grid, 1e9));
    }
    MersenneTwister mt;
    SeedRandom(mt, 17);
    for (int i = 0; i < 20000; ++i) xs.push_back((ToUnitReal(NextU32(mt)) - 0.5) * 90.0);
    std::vector<double> gaps;
    for (double x : xs) gaps.push_back(x * noise);
    gaps.push_back(std::numeric_limits<double>::infinity());
    gaps.push_back(-std::numeric_limits<double>::infinity());
    gaps.push_back(std::numeric_limits<double>::quiet_NaN());
    return gaps;
}

TEST(FermiDecision, SameAsFullTestAtEveryThreshold) {
    for (double noise : {0.5, 0.1, 2.0, 1.0 / 3.0, 0.0}) {
        const FermiDecision fermi(noise);
        for (double d : Gaps(noise == 0.0 ? 1.0 : noise)) {
            const double x = d / noise;
            for (std::uint32_t y2 : Draws(x))
                ASSERT_EQ(fermi.Imitates(d, y2), FermiDecision::Full(x, y2))
                    << "noise=" << noise << " d=" << d << " y2=" << y2;
        }
    }
}

// The full test is the step's formula; with the classic noise d / 0.5 is
// the doubling d + d, and equal payoffs imitate exactly below 2^31.
TEST(FermiDecision, ClassicNoiseKnownDecisions) {
    const FermiDecision fermi(kClassicNoise);
    EXPECT_TRUE(fermi.Imitates(0.0, 0x7fffffffu));
    EXPECT_FALSE(fermi.Imitates(0.0, 0x80000000u));
    EXPECT_TRUE(fermi.Imitates(-100.0, UINT32_MAX - 1));  // W is exactly 1
    EXPECT_FALSE(fermi.Imitates(-100.0, UINT32_MAX));
    EXPECT_TRUE(fermi.Imitates(200.0, 0));                 // W tiny but positive
    EXPECT_FALSE(fermi.Imitates(200.0, 1));
    EXPECT_FALSE(fermi.Imitates(400.0, 0));                // exp overflows: W = 0
}

}  // namespace
}  // namespace pgg
