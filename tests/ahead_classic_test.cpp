// The classic stream with realisations run ahead on several threads, end to
// end: whatever the thread count and the prediction rule, every checkpoint,
// the transcript, the result and tidy files and the generator's final state
// are those of the serial stream. The plans are small (prates 1-3 %,
// a realisation takes milliseconds) but their realisations end at probes
// 0, 1000, ... 10000, cells run three or five realisations, and they cross
// NI and LN boundaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "classic/classic_program.hpp"
#include "options/options.hpp"
#include "sweep_fixture.hpp"

namespace pgg {
namespace {

using namespace sweep_testing;
using testing::ThrowsWithMessage;

struct Plan {
    const char* name;
    const char* ln;
    const char* ni;
    const char* density;
    const char* seed;
};

// Seed 3 in the first: realisations ending at probes 0, 1000 and 2000, every
// cell but one needing five. In the last: a cell of three, relaxations up to
// 10026 steps, and an LN = 0 sweep whose agents never learn.
constexpr Plan kPlans[] = {
    {"LN 8, NI 4 and 8", "8", "4,8", "1,2,3", "3"},
    {"LN 8, another seed", "8", "4,8", "3,1", "11"},
    {"LN 24 and 0, NI 20", "24,0", "20", "1,2", "3"},
};

struct Watched {
    Outcome outcome;
    std::vector<std::string> checkpoints;  // every checkpoint, as saved
    std::optional<AheadStatus> last;  // after the last realisation written
};

// Runs args on `threads` threads, keeping every checkpoint it saves.
Watched WatchedSweep(SweepArgs args, unsigned threads, const PredictionRule* prediction = nullptr,
                     std::function<void(const AheadStatus&)> onAhead = {},
                     std::stop_token stop = {}) {
    args.threads = std::to_string(threads);
    Watched w;
    std::ostringstream out, err;
    SweepHooks hooks = StillClocks();
    hooks.prediction = prediction;
    hooks.stop = stop;
    const std::filesystem::path dir = args.out;
    hooks.onCheckpoint = [&](int, bool saved) {
        if (saved) w.checkpoints.push_back(FormatCheckpoint(LoadCheckpoint(dir).value()));
    };
    hooks.onAhead = [&](const AheadStatus& status) {
        w.last = status;
        if (onAhead) onAhead(status);
    };
    w.outcome.status = RunSweep(args, "test", ConsoleTexts{}, SweepConsole{out, err, false}, hooks);
    w.outcome.out = out.str();
    w.outcome.err = err.str();
    return w;
}

// The serial run of each plan, made once.
struct SerialRun {
    ScratchDir dir;
    Watched run;
};

const SerialRun& Serial(const Plan& plan) {
    static std::map<const Plan*, std::unique_ptr<SerialRun>> runs;
    std::unique_ptr<SerialRun>& serial = runs[&plan];
    if (!serial) {
        serial = std::make_unique<SerialRun>();
        serial->run = WatchedSweep(Args(plan.ln, plan.ni, plan.density, plan.seed, serial->dir.path()), 1);
    }
    return *serial;
}

void ExpectSameRun(const Watched& got, const std::filesystem::path& gotDir, const Watched& want,
                   const std::filesystem::path& wantDir) {
    ASSERT_EQ(got.outcome.status, 0) << got.outcome.err;
    EXPECT_EQ(got.outcome.out, want.outcome.out);
    EXPECT_EQ(got.outcome.err, want.outcome.err);
    ExpectSameResults(gotDir, wantDir);
    ASSERT_EQ(got.checkpoints.size(), want.checkpoints.size());
    for (std::size_t i = 0; i < want.checkpoints.size(); ++i)
        EXPECT_EQ(got.checkpoints[i], want.checkpoints[i]) << "checkpoint " << i;
}

TEST(AheadClassicStream, EveryThreadCountGivesTheSerialRun) {
    struct Case {
        const Plan& plan;
        unsigned threads;
    };
    const Case cases[] = {{kPlans[0], 2}, {kPlans[1], 8}, {kPlans[2], 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plan.name) + ", " + std::to_string(c.threads) + " threads");
        const Watched& serial = Serial(c.plan).run;
        ScratchDir fastDir;
        const Watched fast =
            WatchedSweep(Args(c.plan.ln, c.plan.ni, c.plan.density, c.plan.seed, fastDir.path()), c.threads);
        ExpectSameRun(fast, fastDir.path(), serial, Serial(c.plan).dir.path());
        EXPECT_FALSE(serial.last.has_value());  // one thread: the serial path
        ASSERT_TRUE(fast.last.has_value());
        EXPECT_GE(fast.last->stats.confirmed, static_cast<int>(serial.checkpoints.size()) - 1);
        EXPECT_GT(fast.last->stats.started, fast.last->stats.confirmed);  // it did run ahead
    }
}

// Rules that are wrong on purpose, so that each kind of miss happens.
class ShortestRelaxation final : public PredictionRule {
public:
    int RelaxSteps(const PredictionQuery&) const override { return 0; }
    bool CellEnds(const PredictionQuery&) const override { return true; }
};

TEST(AheadClassicStream, EveryKindOfMissGivesTheSerialRun) {
    const Plan& plan = kPlans[2];  // cells of three and of five, short and long relaxations
    const Watched& serial = Serial(plan).run;
    const std::filesystem::path& serialDir = Serial(plan).dir.path();
    const CapPrediction cap;
    const ShortestRelaxation shortest;
    struct Case {
        const char* name;
        const PredictionRule& rule;
        int ChainStats::*miss1;
        int ChainStats::*miss2;
    };
    const Case cases[] = {
        {"the cap and five a cell: early passes, cells that end after three", cap, &ChainStats::earlyPasses,
         &ChainStats::endedEarly},
        {"the first probe and three a cell: late passes, cells that go on to five", shortest,
         &ChainStats::latePasses, &ChainStats::endedLate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Watched fast = WatchedSweep(Args(plan.ln, plan.ni, plan.density, plan.seed, dir.path()), 4, &c.rule);
        ExpectSameRun(fast, dir.path(), serial, serialDir);
        ASSERT_TRUE(fast.last.has_value());
        EXPECT_GT(fast.last->stats.*c.miss1, 0);
        EXPECT_GT(fast.last->stats.*c.miss2, 0);
        EXPECT_GT(fast.last->stats.cancelled + fast.last->stats.discarded, 0);
    }
}

// Stopped while later realisations are in flight, then stopped again at a
// checkpoint as a kill would, and resumed on other thread counts: the same
// files, and the transcripts together are the uninterrupted one.
TEST(AheadClassicStream, StopsAndResumesOnOtherThreadCounts) {
    const Plan& plan = kPlans[0];
    const Watched& serial = Serial(plan).run;
    const std::filesystem::path& serialDir = Serial(plan).dir.path();
    ScratchDir dir;

    std::stop_source stop;
    int written = 0;  // the chain may have confirmed more than have been written
    const Watched first = WatchedSweep(Args(plan.ln, plan.ni, plan.density, plan.seed, dir.path()), 3, nullptr,
                                       [&](const AheadStatus&) {
                                           if (++written == 4) stop.request_stop();
                                       },
                                       stop.get_token());
    ASSERT_EQ(first.outcome.status, kExitStopped) << first.outcome.err;
    ASSERT_EQ(first.checkpoints.size(), 5u);  // the fresh one, then one a realisation
    EXPECT_EQ(first.checkpoints.back(), serial.checkpoints[4]);

    std::ostringstream out, err;
    SweepHooks hooks = StillClocks();
    hooks.onCheckpoint = [](int done, bool saved) {
        if (done == 6 && saved) throw Stop{};
    };
    SweepArgs again = ResumeArgs(dir.path());
    again.threads = "8";
    EXPECT_THROW(RunSweep(again, "test", ConsoleTexts{}, SweepConsole{out, err, false}, hooks), Stop);

    again.threads = "2";
    again.progress = true;
    const Watched last = WatchedSweep(again, 2);
    ASSERT_EQ(last.outcome.status, 0) << last.outcome.err;
    // The progress line shows the run ahead instead of the step.
    const std::string& progress = last.outcome.err;
    EXPECT_NE(progress.find("\rdone | 0 in flight, "), std::string::npos) << progress;
    EXPECT_NE(progress.find("% wasted"), std::string::npos) << progress;
    EXPECT_EQ(progress.find("| step "), std::string::npos) << progress;
    ExpectSameResults(dir.path(), serialDir);
    EXPECT_EQ(first.outcome.out + out.str() + last.outcome.out, serial.outcome.out);
}

// pgg-density's sweeps run ahead: over the classic plan's four NI values
// (at two small prates here, on three threads), the transcript, the
// result files and the generator after the last realisation are those of
// the serial sweeps.
TEST(AheadClassicProgram, RunAheadGivesTheSerialSweeps) {
    const SweepPlan plan = ClassicPlan(8, 2024, {2, 1});
    const auto sweeps = [&](unsigned threads, const std::filesystem::path& dir, MersenneTwister& end) {
        SeedRandom(end, 2024);
        ClassicStreamSettings settings;
        settings.threads = threads;
        std::optional<AheadStatus> last;
        settings.onAhead = [&](const AheadStatus& status) { last = status; };
        std::ostringstream out, warnings;
        EXPECT_TRUE(RunClassicSweeps(plan, end, settings, out, warnings, ConsoleTexts{}, dir));
        if (threads > 1) {
            EXPECT_TRUE(last.has_value());
            if (last) {
                EXPECT_GT(last->stats.started, last->stats.confirmed);
            }
        }
        return out.str();
    };
    ScratchDir serialDir;
    MersenneTwister serialEnd;
    const std::string serial = sweeps(1, serialDir.path(), serialEnd);
    ScratchDir dir;
    MersenneTwister end;
    EXPECT_EQ(sweeps(3, dir.path(), end), serial);
    EXPECT_EQ(Snapshot(dir.path()), Snapshot(serialDir.path()));
    EXPECT_EQ(end.position, serialEnd.position);
    EXPECT_EQ(end.state, serialEnd.state);
}

TEST(AheadClassicProgram, EnvironmentSettings) {
    EXPECT_EQ(ClassicThreads("1"), 1u);
    EXPECT_EQ(ClassicThreads("6"), 6u);
    EXPECT_EQ(ClassicThreads("0"), ClassicThreads(nullptr));
    EXPECT_GE(ClassicThreads(nullptr), 1u);
    // PGG_RUN_AHEAD, and its old name alone, with a notice.
    struct Case {
        const char* value;
        const char* oldValue;
        bool allowed;
        const char* notice;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, ""},
        {"on", nullptr, true, ""},
        {"off", nullptr, false, ""},
        {nullptr, "off", false, "note: PGG_SPECULATION is now called PGG_RUN_AHEAD; its value is read as that\n"},
        {"on", "off", true, "note: PGG_SPECULATION is ignored: it is now called PGG_RUN_AHEAD, which is set\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream notices;
        EXPECT_EQ(RunAheadAllowed(c.value, c.oldValue, notices), c.allowed);
        EXPECT_EQ(notices.str(), c.notice);
    }
    for (const char* bad : {"", "-1", "1025", "two"}) {
        SCOPED_TRACE(bad);
        try {
            ClassicThreads(bad);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("PGG_THREADS"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(kThreadsForm), std::string::npos) << e.what();
        }
    }
    std::ostringstream notices;
    EXPECT_THAT([&] { RunAheadAllowed("Off", nullptr, notices); },
                ThrowsWithMessage<UsageError>("PGG_RUN_AHEAD \"Off\": expected on or off"));
    EXPECT_THAT([&] { RunAheadAllowed(nullptr, "no", notices); },
                ThrowsWithMessage<UsageError>("PGG_SPECULATION \"no\": expected on or off"));
}

}  // namespace
}  // namespace pgg
