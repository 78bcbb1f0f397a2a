// The lattice side as a knob of pgg sweep: the agent count of a density at
// every side, a realisation on a small torus against the plain step, the
// side reaching the key, the placement, the engine and every file of a
// sweep, the refusals, and a run at the classic side that stays as it was.
//
// g++ 12 reports false -Wrestrict overlaps for short string concatenations
// inlined here (GCC bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "dynamics/fast_engine.hpp"
#include "dynamics/plain_engine.hpp"
#include "population/lattice_side.hpp"
#include "protocol/realisation.hpp"
#include "streams/stream_key.hpp"
#include "report/tidy_rows.hpp"
#include "sweep_fixture.hpp"

namespace pgg {
namespace {

using namespace sweep_testing;

// density * side^2 / 100, truncated: at 600 the classic PRate * 3600 for
// every density, and at no side more agents than sites.
TEST(AgentCount, ClassicCountsAtSixHundredAndNeverMoreThanTheSites) {
    for (int density = 0; density <= 100; ++density) {
        EXPECT_EQ(AgentCount(density), density * 3600) << density;
        EXPECT_EQ((ParamPoint{4, 8, density}).Agents(), density * 3600) << density;
    }
    for (int side : {kMinSide, 8, 10, 63, 65, 99, 127, 599, 601, 1000, kMaxSide}) {
        const std::int32_t sites = side * side;
        for (int density = 0; density <= 100; ++density) {
            const std::int32_t agents = AgentCount(density, side);
            ASSERT_GE(agents, 0);
            ASSERT_LE(agents, sites) << side << " " << density;
            // Truncated: the largest count whose percentage does not exceed the density.
            ASSERT_LE(static_cast<std::int64_t>(agents) * 100, static_cast<std::int64_t>(density) * sites);
            ASSERT_GT(static_cast<std::int64_t>(agents + 1) * 100, static_cast<std::int64_t>(density) * sites);
        }
        EXPECT_EQ(AgentCount(100, side), sites);
    }
    struct Known { int density, side, agents; };
    for (const Known k : {Known{1, 7, 0}, Known{50, 7, 24}, Known{99, 7, 48}, Known{1, 10, 1}, Known{35, 100, 3500},
                          Known{59, 127, 9516}, Known{35, kMaxSide, 1468006}})
        EXPECT_EQ(AgentCount(k.density, k.side), k.agents) << k.density << " " << k.side;
}

// One realisation on a 10 x 10 torus, where every neighbourhood crosses the
// seam, from its keyed stream: the fast engine (on one thread and on three)
// gives the plain step's transcript, result and generator to the last draw.
TEST(SmallSide, RealisationMatchesThePlainStep) {
    const ParamPoint point{4, 8, 60, kClassicRG, kClassicNoise, 10};
    struct Run {
        std::string transcript;
        RealisationResult result;
        MersenneTwister rng;
    };
    const auto run = [&](Engine& engine) {
        auto state = std::make_unique<SimState>();
        ConfigurePopulation(*state, point);
        EXPECT_EQ(state->side, 10);
        EXPECT_EQ(state->lattice.size(), 100u);
        EXPECT_EQ(state->agentCount, 60);
        state->rng = RealisationStream(point, 5, 1);
        std::ostringstream out, warnings;
        SweepOutput io{out, warnings, ConsoleTexts{}, {}, nullptr};
        Run r{"", *RunRealisation(*state, engine, 1, io), state->rng};
        r.transcript = out.str();
        return r;
    };
    PlainEngine plain;
    const Run expected = run(plain);
    EXPECT_EQ(expected.transcript.rfind("->DrawGraph\n", 0), 0u);
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        FastEngine fast(threads);
        const Run got = run(fast);
        EXPECT_EQ(got.transcript, expected.transcript);
        EXPECT_EQ(got.result.cnum, expected.result.cnum);
        EXPECT_EQ(got.result.relaxSteps, expected.result.relaxSteps);
        EXPECT_EQ(got.result.stationary, expected.result.stationary);
        EXPECT_EQ(got.rng, expected.rng);
    }
}

SweepArgs SizedStudy(const std::filesystem::path& out) {
    SweepArgs args = Args("8", "4", "50,100", "6", out);
    args.streams = "independent";
    args.size = "10,20";
    args.realisations = "2";
    args.threads = "2";
    return args;
}

// Two sides nested between NI and the density: each realisation is the one
// its keyed stream (word 5 the side) gives at that side, its rows end with
// the side and count density * side^2 / 100 agents, the sweeps say their
// side, no classic result file is written, and run.json records the sides.
TEST(SweepSizes, EachSideReachesTheKeyTheEngineAndTheFiles) {
    ScratchDir dir;
    const Outcome run = Sweep(SizedStudy(dir.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("note: a lattice side other than 600, so no classic result files are written"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"fc.csv", "realisations.csv", "run.json", "transcript.txt"}));
    EXPECT_NE(run.out.find("Sweep LN=8 NI=4 L=10 R/G=0.7 K=0.5\nPRate=50->DrawGraph"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Sweep LN=8 NI=4 L=20 R/G=0.7 K=0.5\nPRate=50->DrawGraph"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(dir / kRunRecordFile))["options"]["size"],
              nlohmann::json::array({10, 20}));

    PlainEngine plain;
    std::string realisations = RealisationsHeader();
    std::string fc = FcHeader();
    std::size_t at = 0;
    for (const int side : {10, 20})
        for (const int density : {50, 100}) {
            const ParamPoint point{4, 8, density, kClassicRG, kClassicNoise, side};
            Agreement agreement;
            PlanPosition::Survival survival;
            std::vector<std::int32_t> cnums;
            for (int n = 0; n < 2; ++n) {
                auto state = std::make_unique<SimState>();
                ConfigurePopulation(*state, point);
                state->rng = RealisationStream(point, 6, static_cast<std::uint32_t>(n));
                std::ostringstream out, warnings;
                SweepOutput io{out, warnings, ConsoleTexts{}, {}, nullptr};
                const RealisationResult result = *RunRealisation(*state, plain, n, io);
                realisations += RealisationRow({point, n, result, 0.0});
                agreement.Add(result.cnum);
                survival.Add(result);
                cnums.push_back(result.cnum);
                at = run.out.find(out.str(), at);
                ASSERT_NE(at, std::string::npos) << "side " << side << " density " << density << " n=" << n;
            }
            fc += FcRow(CellRecordOf(point, cnums, agreement, survival));
        }
    EXPECT_EQ(ReadFile(dir / kRealisationsFile), realisations);
    EXPECT_EQ(ReadFile(dir / kFcFile), fc);
    // The agents column: 50 % and 100 % of 10^2 and of 20^2 sites.
    std::vector<std::string> agents;
    for (const auto& row : Rows(realisations)) agents.push_back(row[3]);
    EXPECT_EQ(agents, (std::vector<std::string>{"50", "50", "100", "100", "200", "200", "400", "400"}));
}

// A sized run stopped after any of its checkpoints resumes, from the sides
// its checkpoint recorded, to the files and transcript of the uninterrupted run.
TEST(SweepSizes, StoppedSizedRunResumesToTheUninterruptedFiles) {
    ScratchDir whole;
    SweepArgs plan = SizedStudy(whole.path());
    plan.threads = "1";
    const Outcome uninterrupted = Sweep(plan);
    ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.err;
    for (const int stopAt : {1, 4, 7}) {
        SCOPED_TRACE(stopAt);
        ScratchDir dir;
        SweepArgs args = plan;
        args.out = dir.path().string();
        const std::string stopped = StoppedTranscript(args, stopAt, true);
        const Checkpoint c = LoadCheckpoint(dir.path()).value();
        EXPECT_EQ(c.plan.sides, (std::vector<int>{10, 20}));
        EXPECT_EQ(c.columns, TidyColumns::Density);
        const Outcome resumed = Sweep(ResumeArgs(dir.path()));
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(stopped + resumed.out, uninterrupted.out);
        ExpectSameResults(dir.path(), whole.path());
    }
}

// A side the engines do not take, any side but 600 on the classic stream,
// or a side whose density places no agent: status 2, a message with the
// accepted range or the reason, and nothing written.
TEST(SweepSizes, BadSidesAreRefusedAndNothingIsWritten) {
    const std::string form =
        "; expected distinct integers from 7 to 2048 as a comma list such as 100,200,400, or a range A:B:STEP "
        "such as 100:1000:100";
    const std::string classic =
        ": a side other than 600 is allowed only with --streams independent: the classic stream replays the "
        "classic program, whose lattice is 600 x 600";
    struct Case {
        const char* streams;  // null: the default, classic
        const char* size;
        const char* density;
        std::string message;
    };
    const Case cases[] = {
        {"independent", "6", "50", "error: --size \"6\": 6 is not allowed" + form},
        {"independent", "100,2049", "50", "error: --size \"100,2049\": 2049 is not allowed" + form},
        {"independent", "0:100:10", "50", "error: --size \"0:100:10\": A and B must be from 7 to 2048" + form},
        {"independent", "100,100", "50", "error: --size \"100,100\": 100 is given twice" + form},
        {"independent", "", "50", "error: --size \"\": no value given" + form},
        {nullptr, "100", "50", "error: --size 100" + classic},
        {"classic", "600,300", "50", "error: --size 600,300" + classic},
        {"independent", "7,600", "1", "error: --size 7 with --density 1: 1 % of the 49 sites is no agent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ScratchDir dir;
        SweepArgs args = Args("8", "4", c.density, "6", dir / "run");
        if (c.streams != nullptr) args.streams = c.streams;
        args.size = c.size;
        const Outcome run = Sweep(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir / "run"));
    }
}

// --size 600, given or not, is the run of today in both modes: the same
// transcript and every file byte for byte.
TEST(SweepSizes, TheClassicSideGivenExplicitlyChangesNothing) {
    for (const char* streams : {"classic", "independent"}) {
        SCOPED_TRACE(streams);
        ScratchDir plainDir, sizedDir;
        SweepArgs plainArgs = Args("8,0", "4", "2,1", "31337", plainDir.path());
        plainArgs.streams = streams;
        SweepArgs sizedArgs = plainArgs;
        sizedArgs.out = sizedDir.path().string();
        sizedArgs.size = "600";
        const Outcome without = Sweep(plainArgs);
        const Outcome with = Sweep(sizedArgs);
        ASSERT_EQ(without.status, 0) << without.err;
        ASSERT_EQ(with.status, 0) << with.err;
        EXPECT_EQ(with.out, without.out);
        EXPECT_EQ(with.err, without.err);
        EXPECT_EQ(Comparable(sizedDir.path()), Comparable(plainDir.path()));
        EXPECT_TRUE(std::filesystem::exists(sizedDir / "PRate_fc_NI_4NL_8.csv"));
    }
}

}  // namespace
}  // namespace pgg
