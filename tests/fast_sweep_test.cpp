// A whole density sweep run by the fast engine gives the plain engine's
// transcript and result file byte for byte, and leaves the generator where
// the plain run does.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "dynamics/fast_engine.hpp"
#include "dynamics/plain_engine.hpp"
#include "protocol/result_file.hpp"
#include "classic_oracle.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

// What one engine's run leaves behind for comparison; rng is filled through the pointer that
// RunSweep passes to OracleSweeps.
struct SweepRun {
    std::string transcript;
    std::string file;
    MersenneTwister rng;
};

// Runs one plan from a fixed seed, then reads the result file back from dir. Its name is built
// from NI and LN alone, so two engines on the same plan need separate directories.
SweepRun RunSweep(Engine& engine, const std::filesystem::path& dir, int LN, int NI, std::vector<int> prates) {
    std::filesystem::create_directories(dir);
    SweepRun run;
    run.transcript = testing::OracleSweeps(engine, 1766016000u, LN, {NI}, prates, dir, &run.rng);
    run.file = testing::ReadFile(dir / ResultFileName(NI, LN));
    return run;
}

struct Plan {
    int LN;
    int NI;
    std::vector<int> prates;
};

TEST(FastSweep, SameTranscriptFileAndStreamAsPlainEngine) {
    const testing::ScratchDir scratch;
    const std::filesystem::path& dir = scratch.path();
    for (const Plan& plan : {Plan{8, 4, {5}}, Plan{4, 4, {10, 5}}}) {
        SCOPED_TRACE(::testing::Message() << "LN=" << plan.LN << " NI=" << plan.NI);
        // Both plans share the scratch path, so the first one's output is cleared here;
        // create_directories in RunSweep makes the path again, parents included.
        std::filesystem::remove_all(dir);
        PlainEngine plain;
        FastEngine fast(3);
        const SweepRun expected = RunSweep(plain, dir / "plain", plan.LN, plan.NI, plan.prates);
        const SweepRun got = RunSweep(fast, dir / "fast", plan.LN, plan.NI, plan.prates);
        EXPECT_EQ(got.transcript, expected.transcript);
        EXPECT_EQ(got.file, expected.file);
        // Two empty files would also compare equal, so the match above counts only if there is
        // content.
        EXPECT_FALSE(expected.file.empty());
        // Position and state must both match: equal state words read from different positions
        // would give different next draws.
        EXPECT_EQ(got.rng.position, expected.rng.position);
        EXPECT_TRUE(got.rng.state == expected.rng.state);
    }
}

}  // namespace
}  // namespace pgg
