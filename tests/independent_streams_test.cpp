// The independent streams of pgg sweep: the same files for any thread
// count, cells that do not depend on the rest of the plan, the progress
// line, keyed streams, and runs stopped at every checkpoint that resume to
// the uninterrupted files.
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <sstream>

#include "dynamics/engine_factory.hpp"
#include "report/tidy_rows.hpp"
#include "sweep_fixture.hpp"

namespace pgg {
namespace {

using namespace sweep_testing;

// Any number of threads gives the same transcript and the same files, apart
// from the seconds column and run.json's times and thread count, both under
// the agreement rule and with a fixed count; everything is in plan order.
TEST_F(IndependentStreams, SameFilesAndTranscriptForAnyThreadCount) {
    struct Case {
        std::optional<int> realisations;
        unsigned threads;
        const char* counts;  // fc.csv's realisations column
    };
    const Case cases[] = {
        {std::nullopt, 1, "3,5,5,5"}, {std::nullopt, 2, "3,5,5,5"}, {std::nullopt, 4, "3,5,5,5"},
        {4, 1, "4,4,4,4"},            {4, 2, "4,4,4,4"},            {4, 4, "4,4,4,4"},
    };
    struct First {
        Outcome run;
        std::map<std::string, std::string> files;
    };
    std::map<int, First> firsts;  // by count, 0 for the rule: the first row of each
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.realisations.value_or(0)) + " realisations, " + std::to_string(c.threads) +
                     " threads");
        ScratchDir dir;
        const bool isReference = !c.realisations && c.threads == 1;
        const std::filesystem::path where = isReference ? reference_->path() : dir.path();
        const Outcome run = isReference ? referenceRun_ : TimedSweep(StreamsStudy(where, c.threads, c.realisations));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Counts(where), c.counts);
        ExpectPlanOrder(where);
        const auto record = nlohmann::json::parse(ReadFile(where / kRunRecordFile));
        EXPECT_EQ(record["threads"], c.threads);
        EXPECT_EQ(record["options"]["streams"], "independent");
        EXPECT_EQ(record["options"]["realisations"],
                  c.realisations ? nlohmann::json(*c.realisations) : nlohmann::json("agreement rule"));
        const auto first = firsts.try_emplace(c.realisations.value_or(0), First{run, Comparable(where)});
        if (first.second) continue;
        EXPECT_EQ(run.out, first.first->second.run.out);
        EXPECT_EQ(run.err, first.first->second.run.err);
        ExpectSameFiles(Comparable(where), first.first->second.files);
    }
    // The first realisations of a cell do not depend on how many it gets.
    const auto rule = Rows(ReadFile(reference_->path() / kRealisationsFile));
    const auto fixed = Rows(firsts.at(4).files.at(kRealisationsFile));
    for (std::size_t at : {0u, 1u, 2u}) {
        auto a = rule[at];
        a.erase(a.begin() + 8);  // seconds
        EXPECT_EQ(a, fixed[at]);
    }
}

// With two r/G values no classic file is written, the run says so once, and
// each (LN, NI, r/G, K) opens with its "Sweep" line and ends without "Success:1".
TEST_F(IndependentStreams, GridTranscriptAndFiles) {
    EXPECT_EQ(reference_->Files(), (std::vector<std::string>{"fc.csv", "realisations.csv", "run.json", "series.csv",
                                                             "transcript.txt"}));
    EXPECT_EQ(referenceRun_.err,
              "seed: 6\nnote: several r/G or K values, so no classic result files are written (their names tell only "
              "NI and LN apart); fc.csv and realisations.csv hold every cell\n");
    const std::string& out = referenceRun_.out;
    EXPECT_EQ(out.rfind("Start->R/G=0.6\nSweep LN=8 NI=4 R/G=0.6 K=0.5\nPRate=2->DrawGraph\n", 0), 0u) << out;
    const std::size_t second = out.find("\nSweep LN=8 NI=4 R/G=0.7 K=0.5\nPRate=2->DrawGraph\n");
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.find("Sweep", second + 2), std::string::npos) << out;
    for (const char* absent : {"Printing:", "Success:1"}) EXPECT_EQ(out.find(absent), std::string::npos) << absent;
    EXPECT_EQ(out.substr(out.size() - 11), "\n\nFinished\n");
    EXPECT_EQ(ReadFile(*reference_ / kTranscriptFile), out);
    const auto record = nlohmann::json::parse(ReadFile(*reference_ / kRunRecordFile));
    EXPECT_EQ(record["files"], nlohmann::json({"realisations.csv", "fc.csv", "series.csv", "transcript.txt"}));
    EXPECT_EQ(record["options"]["rg"], nlohmann::json({0.6, 0.7}));
}

// Each cell run on its own, as a plan of one cell, gives the same rows, the
// same series and the same transcript block as inside the grid: the grid's
// transcript is the greeting, the cells' blocks under their sweep lines, and
// the end. With one r/G the transcript is the classic one, with its file.
TEST_F(IndependentStreams, ACellsResultsDoNotDependOnTheRestOfThePlan) {
    const std::string& grid = referenceRun_.out;
    const auto gridRows = Rows(WithoutSeconds(ReadFile(*reference_ / kRealisationsFile)));
    const auto gridFc = Rows(ReadFile(*reference_ / kFcFile));
    const auto gridSeries = Rows(ReadFile(*reference_ / kSeriesFile));
    std::string assembled = "Start->R/G=0.6\n";
    for (const char* rg : {"0.6", "0.7"}) {
        assembled += std::string("Sweep LN=8 NI=4 R/G=") + rg + " K=0.5\n";
        for (const char* density : {"2", "5"}) {
            SCOPED_TRACE(std::string("r/G ") + rg + ", density " + density);
            ScratchDir dir;
            SweepArgs args = StreamsStudy(dir.path(), 2);
            args.rg = rg;
            args.density = density;
            const Outcome alone = TimedSweep(args);
            ASSERT_EQ(alone.status, 0) << alone.err;
            EXPECT_EQ(alone.err, "seed: 6\n");
            const std::string head = std::string("Start->R/G=") + rg + "\nPrinting:PRate_fc_NI_4NL_8.csv\n";
            const std::string end = "Success:1\n\nFinished\n";
            ASSERT_EQ(alone.out.rfind(head, 0), 0u) << alone.out;
            ASSERT_GE(alone.out.size(), head.size() + end.size());
            ASSERT_EQ(alone.out.substr(alone.out.size() - end.size()), end) << alone.out;
            assembled += alone.out.substr(head.size(), alone.out.size() - head.size() - end.size());
            EXPECT_TRUE(std::filesystem::exists(dir / "PRate_fc_NI_4NL_8.csv"));

            const auto inGrid = [&](const std::vector<std::vector<std::string>>& rows, std::size_t rgColumn) {
                std::vector<std::vector<std::string>> mine;
                for (const auto& r : rows)
                    if (r[2] == density && r[rgColumn] == rg) mine.push_back(r);
                return mine;
            };
            EXPECT_EQ(Rows(WithoutSeconds(ReadFile(dir / kRealisationsFile))), inGrid(gridRows, 8));
            EXPECT_EQ(Rows(ReadFile(dir / kFcFile)), inGrid(gridFc, 7));
            const auto series = Rows(ReadFile(dir / kSeriesFile));
            EXPECT_TRUE(series == inGrid(gridSeries, 6)) << series.size() << " series rows";
        }
    }
    assembled += "\nFinished\n";
    EXPECT_EQ(grid, assembled);
}

// The progress line counts realisations done against those known to be
// needed: three per cell, and two more once a cell's first three disagree.
TEST(IndependentStreamsProgress, CountsDoneAndKnownRealisations) {
    ScratchDir dir;
    SweepArgs args = StreamsStudy(dir.path(), 1);
    args.density = "1,2";
    args.series = false;
    args.progress = true;
    const Outcome run = Sweep(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Counts(dir.path()), "5,3,3,5");
    // The clock stands still, so only the first line and the last are drawn.
    const std::string tail = "\rrealisations 1/12\rrealisations 16/16\n";
    ASSERT_GE(run.err.size(), tail.size());
    EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << run.err;
}

// Under the other protocols too (random sequential updates, the drift rule,
// fewer samples) every byte is the same on one thread and on three, and the
// run records its rules.
TEST(IndependentStreamsProtocols, SameBytesOnAnyThreadCount) {
    const auto study = [](const std::filesystem::path& out, unsigned threads) {
        SweepArgs args = SmallStreamsStudy(out, threads);
        args.update = "random-sequential";
        args.relax = "drift";
        args.maxSteps = "3000";
        args.size = "100";
        args.samples = "10";
        return args;
    };
    ScratchDir one, three;
    const Outcome a = Sweep(study(one.path(), 1));
    const Outcome b = Sweep(study(three.path(), 3));
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ExpectSameResults(three.path(), one.path());
    EXPECT_EQ(a.out, b.out);
    const auto record = nlohmann::json::parse(ReadFile(one / kRunRecordFile));
    EXPECT_EQ(record["options"]["update"], "random-sequential");
    EXPECT_EQ(record["options"]["relax"], "drift");
    EXPECT_EQ(record["options"]["max_steps"], 3000);
    EXPECT_EQ(record["options"]["samples"], 10);
}

// `--relax drift:1` runs the first drift rule, records it, and a run of it
// stopped part way resumes under it to the files of an uninterrupted run;
// at a diluted cell near the cooperators' threshold the present rule
// relaxes its realisations for longer.
TEST(IndependentStreamsProtocols, TheFirstDriftRuleRunsRecordsAndResumesAsItself) {
    const auto study = [](const std::filesystem::path& out, const char* relax) {
        SweepArgs args = Args("4", "4", "61", "2026", out);
        args.streams = "independent";
        args.size = "200";
        args.rg = "0.53";
        args.realisations = "3";
        args.relax = relax;
        args.maxSteps = "30000";
        args.threads = "2";
        return args;
    };
    ScratchDir first, stopped, present;
    const Outcome whole = Sweep(study(first.path(), "drift:1"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(nlohmann::json::parse(ReadFile(first / kRunRecordFile))["options"]["drift_version"], 1);
    StoppedTranscript(study(stopped.path(), "drift:1"), 1, true);
    EXPECT_EQ(LoadCheckpoint(stopped.path()).value().plan.protocol.relax.driftVersion, 1);
    SweepArgs resume = ResumeArgs(stopped.path());
    resume.relax = "drift";  // the rule's name as given again: the run keeps its version
    const Outcome resumed = Sweep(resume);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    ExpectSameResults(stopped.path(), first.path());
    const Outcome now = Sweep(study(present.path(), "drift"));
    ASSERT_EQ(now.status, 0) << now.err;
    EXPECT_EQ(nlohmann::json::parse(ReadFile(present / kRunRecordFile))["options"]["drift_version"], kDriftVersion);
    // realisations.csv's relax_steps, its sixth column.
    const auto relaxSteps = [](const std::filesystem::path& dir) {
        std::istringstream rows(ReadFile(dir / kRealisationsFile));
        std::string row;
        std::getline(rows, row);
        std::vector<long long> steps;
        while (std::getline(rows, row)) {
            std::size_t at = 0;
            for (int field = 0; field < 5; ++field) at = row.find(',', at) + 1;
            steps.push_back(std::stoll(row.substr(at, row.find(',', at) - at)));
        }
        return steps;
    };
    const std::vector<long long> before = relaxSteps(first.path()), after = relaxSteps(present.path());
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_GE(after[i], before[i]) << i;
    EXPECT_NE(after, before);
}

// A plan of fewer realisations than threads, in cells heavy enough that the
// idle workers' CPUs join the running realisations' steps: every byte is
// still that of one thread.
TEST(IndependentStreamsProtocols, SameBytesWhenIdleThreadsJoinTheSteps) {
    const auto study = [](const std::filesystem::path& out, unsigned threads) {
        SweepArgs args = Args("8", "8", "100", "7", out);
        args.streams = "independent";
        args.size = "400";
        args.realisations = "2";
        args.relax = "steps:40";
        args.samples = "5";
        args.threads = std::to_string(threads);
        return args;
    };
    ScratchDir one, seven;
    const Outcome a = Sweep(study(one.path(), 1));
    const Outcome b = Sweep(study(seven.path(), 7));
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ExpectSameResults(seven.path(), one.path());
    EXPECT_EQ(a.out, b.out);
}

// Resumed after its first cell of five is written, the run still counts
// that cell as five: the last progress line ends at 16 of 16.
TEST(IndependentStreamsProgress, ResumedRunCountsTheWrittenCellsAsWritten) {
    ScratchDir dir;
    SweepArgs args = StreamsStudy(dir.path(), 1);
    args.density = "1,2";
    args.series = false;
    StoppedTranscript(args, 15, true);
    ASSERT_TRUE(std::filesystem::exists(dir / kCheckpointFile));
    const auto position = nlohmann::json::parse(FormatCheckpoint(LoadCheckpoint(dir.path()).value()))["position"];
    ASSERT_TRUE(position["sweep"].get<int>() > 0 || position["density"].get<int>() > 0) << position.dump();
    SweepArgs resume = ResumeWithThreads(dir.path(), 1);
    resume.progress = true;
    const Outcome run = Sweep(resume);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Counts(dir.path()), "5,3,3,5");
    const std::string tail = "\rrealisations 16/16\n";
    ASSERT_GE(run.err.size(), tail.size());
    EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << run.err;
}

// Stopped at every checkpoint on one thread or two, and resumed on another
// count, the run ends with exactly the uninterrupted files; what was in
// flight is run again, what finished ahead of its turn is not. A clean stop
// leaves the transcript to be continued where it ended.
TEST_F(IndependentResume, EveryCheckpointResumesToTheUninterruptedFiles) {
    for (int stopAt = 0; stopAt <= kTotal; ++stopAt) {
        for (const bool saved : {true, false}) {
            // Before the first checkpoint there is nothing to resume; rows
            // after the last one are tried at every fourth.
            if (!saved && (stopAt == 0 || stopAt % 4 != 1)) continue;
            const unsigned stopThreads = stopAt % 2 == 0 ? 1 : 2;
            const unsigned resumeThreads = stopThreads == 1 ? 3 : 1;
            SCOPED_TRACE("stop at " + std::to_string(stopAt) + (saved ? " after" : " before") + " the checkpoint on " +
                         std::to_string(stopThreads) + " threads, resume on " + std::to_string(resumeThreads));
            ScratchDir dir;
            const std::string before = StoppedTranscript(SmallStreamsStudy(dir.path(), stopThreads), stopAt, saved);
            ASSERT_TRUE(std::filesystem::exists(dir / kCheckpointFile));
            const Outcome resumed = Sweep(ResumeWithThreads(dir.path(), resumeThreads));
            ASSERT_EQ(resumed.status, 0) << resumed.err;
            ExpectSameResults(dir.path(), reference_->path());
            EXPECT_FALSE(std::filesystem::exists(dir / kPendingDir));
            if (saved) {
                EXPECT_EQ(before + resumed.out, referenceOut_);
            }
        }
    }
}

TEST_F(IndependentResume, TwoStopsWithChangedThreadCounts) {
    ScratchDir dir;
    StoppedTranscript(SmallStreamsStudy(dir.path(), 2), 5, true);
    // Density 2 went out first, so some of it waits behind density 1.
    const auto pending = nlohmann::json::parse(FormatCheckpoint(LoadCheckpoint(dir.path()).value()))["pending"];
    EXPECT_NE(std::find_if(pending.begin(), pending.end(),
                           [](const auto& o) { return o["task"] == nlohmann::json{{"cell", 1}, {"n", 0}}; }),
              pending.end())
        << pending.dump();
    StoppedTranscript(ResumeWithThreads(dir.path(), 1), 6, false);
    const Outcome last = Sweep(ResumeWithThreads(dir.path(), 4));
    ASSERT_EQ(last.status, 0) << last.err;
    ExpectSameResults(dir.path(), reference_->path());
    const auto record = nlohmann::json::parse(ReadFile(dir / kRunRecordFile));
    EXPECT_EQ(record["times"]["resumed"].size(), 2u);
    EXPECT_EQ(record["threads"], 4);
}

// Each realisation runs the classic protocol on a fresh population with its
// own generator, seeded with the 11-word key written out here word by word:
// the run's rows and transcript blocks are exactly those of the library's
// realisation on that stream.
TEST_F(IndependentResume, EachRealisationDrawsFromItsOwnKeyedStream) {
    const SweepPlan plan = FreshPlan(CheckSweepArgs(SmallStreamsStudy("unused", 1)), 0);
    const auto engine = MakeDefaultEngine(1);
    const auto counts = Rows(ReadFile(*reference_ / kFcFile));
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(plan.Cells()));
    const auto high = [](double x) { return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32); };
    const auto low = [](double x) { return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x)); };
    std::string rows = RealisationsHeader();
    std::size_t at = 0;
    for (int index = 0; index < plan.Cells(); ++index) {
        const ParamPoint cell = plan.PointAt(index);
        for (int n = 0; n < std::stoi(counts[static_cast<std::size_t>(index)][3]); ++n) {
            SCOPED_TRACE("cell " + std::to_string(index) + ", realisation " + std::to_string(n));
            auto state = std::make_unique<SimState>();
            ConfigurePopulation(*state, cell);
            const std::uint32_t key[] = {1u,
                                         static_cast<std::uint32_t>(n),
                                         static_cast<std::uint32_t>(cell.NI),
                                         static_cast<std::uint32_t>(cell.LN),
                                         static_cast<std::uint32_t>(cell.PRate),
                                         600u,
                                         high(cell.RG),
                                         low(cell.RG),
                                         high(cell.noise),
                                         low(cell.noise),
                                         6u};
            SeedByArray(state->rng, key);
            std::ostringstream out, err;
            SweepOutput io{out, err, ConsoleTexts{}, {}, nullptr};
            const RealisationResult result = *RunRealisation(*state, *engine, n, io);
            rows += RealisationRow({cell, n, result, 0.0});
            at = referenceOut_.find(out.str(), at);
            ASSERT_NE(at, std::string::npos) << out.str();
            at += out.str().size();
        }
    }
    EXPECT_EQ(ReadFile(*reference_ / kRealisationsFile), rows);
}

// The first checkpoint of a resumed run still holds the realisations that
// finished ahead of their turn, so a kill right after it loses none of them.
TEST_F(IndependentResume, FirstCheckpointOfAResumedRunKeepsWhatFinishedAhead) {
    ScratchDir dir;
    StoppedTranscript(SmallStreamsStudy(dir.path(), 2), 3, true);
    const auto doneLines = [&] {
        std::vector<std::string> done;
        const nlohmann::json checkpoint = nlohmann::json::parse(FormatCheckpoint(LoadCheckpoint(dir.path()).value()));
        for (const auto& outcome : checkpoint.at("pending")) done.push_back(outcome.dump());
        return done;
    };
    const auto before = doneLines();
    ASSERT_FALSE(before.empty());
    StoppedTranscript(ResumeWithThreads(dir.path(), 1), 0, true);
    EXPECT_EQ(doneLines(), before);
    const Outcome last = Sweep(ResumeArgs(dir.path()));
    ASSERT_EQ(last.status, 0) << last.err;
    ExpectSameResults(dir.path(), reference_->path());
}

// A plan over two LN, two NI (in falling order) and a grid of two K values,
// with seven realisations per cell, more than the agreement rule ever runs:
// the sweeps come in nesting order, each cell gets all seven, and stops in
// the middle of a cell's sixth realisation and later resume exactly.
TEST(IndependentStreamsPlan, NestingOrderAndMoreThanFiveRealisations) {
    const auto plan = [](const std::filesystem::path& out, unsigned threads) {
        SweepArgs args = Args("0,8", "8,4", "1", "6", out);
        args.noise = "0.4,0.5";
        args.streams = "independent";
        args.realisations = "7";
        args.series = true;
        args.threads = std::to_string(threads);
        return args;
    };
    ScratchDir whole;
    const Outcome run = Sweep(plan(whole.path(), 2));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> sweeps;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Sweep ", 0) == 0) sweeps.push_back(line);
    const std::vector<std::string> expected = {
        "Sweep LN=0 NI=8 R/G=0.7 K=0.4", "Sweep LN=0 NI=8 R/G=0.7 K=0.5", "Sweep LN=0 NI=4 R/G=0.7 K=0.4",
        "Sweep LN=0 NI=4 R/G=0.7 K=0.5", "Sweep LN=8 NI=8 R/G=0.7 K=0.4", "Sweep LN=8 NI=8 R/G=0.7 K=0.5",
        "Sweep LN=8 NI=4 R/G=0.7 K=0.4", "Sweep LN=8 NI=4 R/G=0.7 K=0.5",
    };
    EXPECT_EQ(sweeps, expected);
    EXPECT_EQ(Counts(whole.path()), "7,7,7,7,7,7,7,7");
    EXPECT_EQ(run.out.find("Success:1"), std::string::npos);
    ExpectPlanOrder(whole.path());
    // Cell 0 goes first: stops after its fifth and sixth realisations leave
    // more in its checkpointed agreement than the rule ever holds.
    for (const int stopAt : {5, 6, 40}) {
        SCOPED_TRACE("stop at " + std::to_string(stopAt));
        ScratchDir dir;
        StoppedTranscript(plan(dir.path(), 1), stopAt, true);
        const Outcome resumed = Sweep(ResumeWithThreads(dir.path(), 3));
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        ExpectSameResults(dir.path(), whole.path());
    }
}

}  // namespace
}  // namespace pgg
