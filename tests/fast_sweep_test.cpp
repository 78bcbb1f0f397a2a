// A whole density sweep run by the fast engine gives the plain engine's
// transcript and result file byte for byte, and leaves the generator where
// the plain run does.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "dynamics/fast_engine.hpp"
#include "dynamics/monte_carlo.hpp"
#include "protocol/result_file.hpp"
#include "classic/density_sweep.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

struct SweepRun {
    std::string transcript;
    std::string file;
    MersenneTwister rng;
};

SweepRun RunSweep(Engine& engine, const std::filesystem::path& dir, int LN, int NI, std::vector<int> densities) {
    std::filesystem::create_directories(dir);
    auto state = std::make_unique<SimState>();
    SeedRandom(state->rng, 1766016000u);
    state->LN = LN;
    state->NI = NI;
    std::ostringstream out;
    std::ostringstream warnings;
    SweepOutput io{out, warnings, ConsoleTexts{}, dir, nullptr};
    EXPECT_TRUE(RunDensitySweep(*state, engine, NI + 1, densities, io));
    EXPECT_EQ(warnings.str(), "");
    return {out.str(), testing::ReadFile(dir / ResultFileName(NI, LN)), state->rng};
}

struct Plan {
    int LN;
    int NI;
    std::vector<int> densities;
};

TEST(FastSweep, SameTranscriptFileAndStreamAsPlainEngine) {
    const testing::ScratchDir scratch;
    const std::filesystem::path& dir = scratch.path();
    for (const Plan& plan : {Plan{8, 4, {5}}, Plan{4, 4, {10, 5}}}) {
        SCOPED_TRACE(::testing::Message() << "LN=" << plan.LN << " NI=" << plan.NI);
        std::filesystem::remove_all(dir);
        PlainEngine plain;
        FastEngine fast(3);
        const SweepRun expected = RunSweep(plain, dir / "plain", plan.LN, plan.NI, plan.densities);
        const SweepRun got = RunSweep(fast, dir / "fast", plan.LN, plan.NI, plan.densities);
        EXPECT_EQ(got.transcript, expected.transcript);
        EXPECT_EQ(got.file, expected.file);
        EXPECT_FALSE(expected.file.empty());
        EXPECT_EQ(got.rng.position, expected.rng.position);
        EXPECT_TRUE(got.rng.state == expected.rng.state);
    }
}

}  // namespace
}  // namespace pgg
