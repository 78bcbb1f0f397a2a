#include "classic/density_sweep.hpp"

#include <gtest/gtest.h>

#include "scripted_engine.hpp"

namespace pgg {
namespace {

using testing::Harness;
using testing::ScriptedEngine;

// A whole density at full occupation with a tiny constant count: three
// agreeing realisations and an Fc below 1e-4, printed in scientific notation.
TEST(RunDensity, TranscriptShapeAndScientificFc) {
    Harness h(100);
    ScriptedEngine engine([](int) { return 35; });
    Agreement agreement;
    const double fc = RunDensity(*h.state, engine, agreement, h.io);
    EXPECT_EQ(agreement.n, 3);
    EXPECT_EQ(fc, 35.0 / 360000);
    const std::string realisation = "->DrawGraph\n.\n35,35,35,35,\n";
    EXPECT_EQ(h.out.str(), "PRate=100" + realisation + "n=0,cnum=35" + realisation + "n=1,cnum=35" +
                               realisation + "n=2,cnum=35");
}

}  // namespace
}  // namespace pgg
