// The classic stream of pgg sweep: one generator through the plan in
// nesting order, the default mode, and runs stopped anywhere that resume to
// the uninterrupted files and transcript.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "classic_oracle.hpp"
#include "dynamics/engine_factory.hpp"
#include "sweep_fixture.hpp"

namespace pgg {
namespace {

using namespace sweep_testing;

// A grid on the classic stream: one generator through the plan in nesting
// order, each (LN, NI, r/G, K) under its "Sweep" line instead of a result
// file, as the library's prates run one after another.
TEST(SweepEquivalence, ClassicGridRunsOneStreamInNestingOrder) {
    auto state = std::make_unique<SimState>();
    const auto engine = MakeDefaultEngine(1);
    std::ostringstream expected, warnings;
    SeedRandom(state->rng, 31337);
    expected << "Start->R/G=0.6" << std::endl;
    SweepOutput io{expected, warnings, ConsoleTexts{}, {}, nullptr};
    for (int ni : {4})
        for (double rg : {0.6, 0.7})
            for (double noise : {0.5, 2.0}) {
                expected << "Sweep LN=8 NI=" << ni << " R/G=" << rg << " K=" << noise << std::endl;
                for (int density : {2, 1}) {
                    ConfigurePopulation(*state, ParamPoint{ni, 8, density, rg, noise});
                    testing::OracleDensity(*state, *engine, io, nullptr);
                }
            }
    expected << std::endl << "Finished" << std::endl;

    ScratchDir dir;
    SweepArgs args = Args("8", "4", "2,1", "31337", dir.path());
    args.rg = "0.6,0.7";
    args.noise = "0.5,2";
    const Outcome run = Sweep(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected.str());
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"fc.csv", "realisations.csv", "run.json", "transcript.txt"}));
    const std::string fc = ReadFile(dir / kFcFile);
    EXPECT_EQ(std::count(fc.begin(), fc.end(), '\n'), 1 + 8);
}

// --streams classic is the default, word for word and file for file.
TEST(SweepEquivalence, ClassicStreamIsTheDefault) {
    ScratchDir plain, named;
    const Outcome byDefault = Sweep(Args("0", "4,8", "3,1", "5", plain.path()));
    SweepArgs args = Args("0", "4,8", "3,1", "5", named.path());
    args.streams = "classic";
    const Outcome classic = Sweep(args);
    ASSERT_EQ(byDefault.status, 0) << byDefault.err;
    ASSERT_EQ(classic.status, 0) << classic.err;
    EXPECT_EQ(classic.out, byDefault.out);
    EXPECT_EQ(classic.err, byDefault.err);
    ExpectSameResults(named.path(), plain.path());
    const auto record = nlohmann::json::parse(ReadFile(plain / kRunRecordFile));
    EXPECT_EQ(record["options"]["streams"], "classic");
    EXPECT_EQ(record["options"]["realisations"], "agreement rule");
}

TEST_F(SweepResume, EveryStopPointResumesToTheUninterruptedFiles) {
    struct Case {
        const char* name;
        int stopAt;  // realisations done; -1 = first density end, -2 = first sweep end, -3 = all
        bool saved;  // false: stopped with rows written after the last checkpoint
    };
    const Case cases[] = {
        {"before the first realisation", 0, true},
        {"in the middle of a density", 2, true},
        {"at a density boundary", -1, true},
        {"at a sweep boundary", -2, true},
        {"after the last realisation", -3, true},
        {"with rows written after the last checkpoint", -1, false},
        {"in the middle, rows after the checkpoint", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int stopAt = c.stopAt == -1   ? boundaries_.firstDensity
                           : c.stopAt == -2 ? boundaries_.firstSweep
                           : c.stopAt == -3 ? boundaries_.total
                                            : c.stopAt;
        ScratchDir dir;
        const std::string before = StoppedTranscript(ResumePlan(dir.path()), stopAt, c.saved);
        ASSERT_TRUE(std::filesystem::exists(dir / kCheckpointFile));
        const Outcome resumed = Sweep(ResumeArgs(dir.path()));
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        ExpectSameResults(dir.path(), reference_->path());
        // A resumed run goes on where the checkpoint stands, so after a clean
        // stop the two transcripts together are the uninterrupted one.
        if (c.saved) {
            EXPECT_EQ(before + resumed.out, referenceOut_);
        }
        EXPECT_EQ(resumed.err.rfind("seed: 31337\n", 0), 0u) << resumed.err;
    }
}

TEST_F(SweepResume, TwoStopsAndResumesWithChangedThreadsAndQuiet) {
    ScratchDir dir;
    StoppedTranscript(ResumePlan(dir.path()), 1, true);
    SweepArgs again = ResumeArgs(dir.path());
    again.threads = "2";
    again.quiet = true;
    again.ln = "8,0";  // the run's own values may be repeated
    again.seed = "31337";
    StoppedTranscript(again, boundaries_.firstDensity, false);
    const Outcome last = Sweep(ResumeArgs(dir.path()));
    ASSERT_EQ(last.status, 0) << last.err;
    ExpectSameResults(dir.path(), reference_->path());
    const auto record = nlohmann::json::parse(ReadFile(dir / "run.json"));
    EXPECT_EQ(record["times"]["resumed"].size(), 2u);
    EXPECT_EQ(record["complete"], true);
}

}  // namespace
}  // namespace pgg
