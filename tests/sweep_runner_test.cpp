// pgg sweep through the library: the classic stream against the classic
// sweeps (transcript, result files, tidy rows), quiet runs, the progress
// line, and the hooks that stop a run and hear its rows and progress.
#include "sweep/sweep_runner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <sstream>
#include <stop_token>

#include "classic_oracle.hpp"
#include "dynamics/engine_factory.hpp"
#include "report/tidy_rows.hpp"
#include "sweep_fixture.hpp"

namespace pgg {
namespace {

using namespace sweep_testing;

// The classic sweeps as the plain oracle runs them, framed as the program frames them.
std::string ClassicTranscript(std::uint32_t seed, int ln, std::vector<int> nis, std::vector<int> prates,
                              const std::filesystem::path& dir) {
    const auto engine = MakeDefaultEngine(1);
    return "Start->R/G=0.7\n" + testing::OracleSweeps(*engine, seed, ln, nis, prates, dir) + "\nFinished\n";
}

TEST(SweepEquivalence, TranscriptAndClassicFilesMatchTheClassicSweeps) {
    ScratchDir classic, sweep;
    const std::string expected = ClassicTranscript(20240501, 0, {4, 8}, {5, 10}, classic.path());
    const Outcome run = Sweep(Args("0", "4,8", "5,10", "20240501", sweep.path()), {}, false, Durability::Synced);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "seed: 20240501\n");
    for (const char* name : {"PRate_fc_NI_4NL_0.csv", "PRate_fc_NI_8NL_0.csv"}) {
        EXPECT_EQ(ReadFile(sweep / name), ReadFile(classic / name)) << name;
        EXPECT_EQ(ReadFile(sweep / name).substr(0, 21), "PRate,0,5,10,\nValue,0") << name;
    }
}

// The tidy rows carry exactly the numbers the transcript prints.
TEST(SweepEquivalence, TidyRowsAgreeWithTheTranscript) {
    ScratchDir dir;
    const Outcome run = Sweep(Args("8", "4", "2,1", "99", dir.path()));
    ASSERT_EQ(run.status, 0) << run.err;

    struct Density {
        int prate = 0;
        std::vector<int> cnums;
        std::string fc;
    };
    std::vector<Density> prates;
    std::string expectedRows = "ni,ln,density,agents,realisation,relax_steps,stationary,cnum,seconds,rg,noise,size\n";
    // Walk the transcript: each realisation's probe line, sample line and
    // "n=..,cnum=..", each density's Fc.
    std::istringstream transcript(run.out);
    std::string line;
    int probes = 0;
    bool passed = false;
    while (std::getline(transcript, line)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex("PRate=(\\d+)->DrawGraph"))) {
            prates.push_back({std::stoi(m[1]), {}, ""});
        } else if (std::regex_match(line, std::regex("(\\.-?\\d*)+"))) {
            probes = static_cast<int>(std::count(line.begin(), line.end(), '.'));
            passed = line.back() == '.';
        } else if (std::regex_match(line, m, std::regex("n=(\\d+),cnum=(\\d+)(->DrawGraph)?"))) {
            const int prate = prates.back().prate;
            const int relax = passed ? (probes - 1) * 1000 + 26 : 20000;
            expectedRows += "4,8," + std::to_string(prate) + "," + std::to_string(prate * 3600) + "," +
                            m[1].str() + "," + std::to_string(relax) + "," + (passed ? "true" : "false") + "," +
                            m[2].str() + ",0,0.7,0.5,600\n";
            prates.back().cnums.push_back(std::stoi(m[2]));
        } else if (std::regex_match(line, m, std::regex(".*Fc=(.*)"))) {
            prates.back().fc = m[1];
        }
    }
    ASSERT_EQ(prates.size(), 2u);
    EXPECT_EQ(prates[0].prate, 2);
    // Each row then ends with what survived on the largest cluster, which the transcript does not tell.
    const std::regex survival(",largest_cluster,coop_survives,defect_survives|,\\d+,(true|false),(true|false)$");
    std::istringstream rows(ReadFile(dir / "realisations.csv"));
    std::string withoutSurvival;
    while (std::getline(rows, line)) {
        EXPECT_TRUE(std::regex_search(line, survival)) << line;
        withoutSurvival += std::regex_replace(line, survival, "") + "\n";
    }
    EXPECT_EQ(withoutSurvival, expectedRows);

    // fc.csv: one row per density; fc is the transcript's Fc in full precision.
    std::istringstream fc(ReadFile(dir / "fc.csv"));
    std::getline(fc, line);
    EXPECT_EQ(line, "ni,ln,density,realisations,mean_cnum,sd_cnum,fc,rg,noise,size,se_fc,coop_survived,"
                    "fc_coop_survived,defect_survived,mean_cluster");
    for (const Density& d : prates) {
        ASSERT_TRUE(std::getline(fc, line));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            line, m,
            std::regex("4,8,(\\d+),(\\d+),(\\d+),([0-9.e+-]+),([0-9.e+-]+),0.7,0.5,600,([0-9.e+-]+),\\d+,[0-9.e+na-]+,\\d+,[0-9.e+-]+")))
            << line;
        EXPECT_DOUBLE_EQ(std::stod(m[6]), std::stod(m[4]) / (d.prate * 3600.0) / std::sqrt(double(d.cnums.size())));
        int sum = 0;
        for (int c : d.cnums) sum += c;
        const int n = static_cast<int>(d.cnums.size());
        double squares = 0;
        for (int c : d.cnums) squares += (c - sum / double(n)) * (c - sum / double(n));
        EXPECT_EQ(std::stoi(m[1]), d.prate);
        EXPECT_EQ(std::stoi(m[2]), n);
        EXPECT_EQ(std::stoi(m[3]), sum / n);
        EXPECT_DOUBLE_EQ(std::stod(m[4]), std::sqrt(squares / (n - 1)));
        const double value = std::stod(m[5]);
        EXPECT_EQ(value, (sum / n) / (d.prate * 3600.0));
        std::ostringstream six;
        six << value;
        EXPECT_EQ(six.str(), d.fc);
    }
    EXPECT_FALSE(std::getline(fc, line));
    EXPECT_FALSE(std::filesystem::exists(dir / kCheckpointFile));
}

TEST(SweepEquivalence, QuietRunWritesTheSameFilesAndNoTranscript) {
    ScratchDir loud, quiet;
    ASSERT_EQ(Sweep(Args("0", "4", "3", "5", loud.path())).status, 0);
    SweepArgs args = Args("0", "4", "3", "5", quiet.path());
    args.quiet = true;
    const Outcome run = Sweep(args);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ExpectSameResults(quiet.path(), loud.path());
}

// The progress line goes to the error stream only; the transcript is untouched.
TEST(SweepEquivalence, ProgressNeverTouchesTheTranscript) {
    ScratchDir plain, shown;
    const Outcome reference = Sweep(Args("0", "4", "1", "5", plain.path()));
    SweepArgs args = Args("0", "4", "1", "5", shown.path());
    args.progress = true;
    const Outcome run = Sweep(args);
    EXPECT_EQ(run.out, reference.out);
    EXPECT_NE(run.err.find("\rNI=4 LN=0 PRate=1 | cell 1/1"), std::string::npos) << run.err;
    // Without --progress/--no-progress the line shows exactly when the error stream is a terminal.
    EXPECT_EQ(reference.err.find('\r'), std::string::npos);
    const Outcome onTerminal = Sweep(Args("0", "4", "1", "5", plain.path()), {}, true);
    EXPECT_EQ(onTerminal.out, reference.out);
    EXPECT_NE(onTerminal.err.find("\x1b[K"), std::string::npos);
}

// A stream that holds what is written until it is flushed, as standard
// output to a file does: what a kill leaves of it is the flushed part.
class FlushedOnly : public std::streambuf {
public:
    std::string flushed;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        flushed += pending_;
        pending_.clear();
        return 0;
    }

private:
    std::string pending_;
};

// The output a run killed at its checkpoint `at` (just before it is saved,
// or just after) has flushed.
std::string KilledOutput(const SweepArgs& args, int at, bool saved) {
    FlushedOnly buffer;
    std::ostream out(&buffer);
    StopAt(args, at, saved, out);
    return buffer.flushed;
}

// Whether the lines of want appear, in order, among those of got.
bool InOrder(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string line, other;
    while (std::getline(a, line)) {
        bool found = false;
        while (!found && std::getline(b, other)) found = other == line;
        if (!found) return false;
    }
    return true;
}

// Killed just after a checkpoint, the output flushed so far and the
// resume's are the uninterrupted transcript; killed just before one, the
// lines since the last repeat, none is lost; either way transcript.txt is
// the uninterrupted transcript. On the classic stream at one thread and
// with realisations run ahead, and on independent streams.
void ExpectKillsKeepTheTranscript(const std::function<SweepArgs(const std::filesystem::path&)>& plan,
                                  const std::vector<int>& points, const std::string& reference) {
    for (int at : points)
        for (const bool saved : {true, false}) {
            SCOPED_TRACE("killed at checkpoint " + std::to_string(at) + (saved ? " after" : " before") + " it is saved");
            ScratchDir dir;
            const std::string killed = KilledOutput(plan(dir.path()), at, saved);
            const Outcome resumed = Sweep(ResumeArgs(dir.path()));
            ASSERT_EQ(resumed.status, 0) << resumed.err;
            EXPECT_EQ(ReadFile(dir / kTranscriptFile), reference);
            if (saved) {
                EXPECT_EQ(killed + resumed.out, reference);
            } else {
                EXPECT_TRUE(InOrder(reference, killed + resumed.out)) << killed << "\n---\n" << resumed.out;
            }
        }
}

TEST_F(SweepResume, KillsLoseNoLineOfTheTranscript) {
    struct Case {
        const char* threads;
        std::vector<int> points;
    };
    // Inside a density and at the end of a sweep; with realisations run ahead, at a density's end.
    const Case cases[] = {{"1", {boundaries_.firstDensity + 1, boundaries_.firstSweep}}, {"3", {boundaries_.firstDensity}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("threads ") + c.threads);
        ExpectKillsKeepTheTranscript(
            [&](const std::filesystem::path& out) {
                SweepArgs args = ResumePlan(out);
                args.threads = c.threads;
                return args;
            },
            c.points, referenceOut_);
    }
}

TEST_F(IndependentResume, KillsLoseNoLineOfTheTranscript) {
    ExpectKillsKeepTheTranscript([](const std::filesystem::path& out) { return SmallStreamsStudy(out, 3); },
                                 {4, kTotal - 1}, referenceOut_);
}

// What the hooks heard of one invocation.
struct Heard {
    std::string rows, cells;
    std::vector<SweepProgress> progress;
};

// Runs args with hooks that collect rows (as the files write them) and
// progress, and request a stop once `stopAfter` realisations are saved.
int HearSweep(const SweepArgs& args, Heard& heard, int stopAfter = -1) {
    std::ostringstream out, err;
    std::stop_source stop;
    SweepHooks hooks = StillClocks();
    hooks.stop = stop.get_token();
    hooks.onRealisation = [&](const RealisationRecord& row) { heard.rows += RealisationRow(row); };
    hooks.onCell = [&](const CellRecord& row) { heard.cells += FcRow(row); };
    hooks.onProgress = [&](const SweepProgress& p) { heard.progress.push_back(p); };
    hooks.onCheckpoint = [&](int realisations, bool saved) {
        if (saved && realisations == stopAfter) stop.request_stop();
    };
    return RunSweep(args, "test", ConsoleTexts{}, SweepConsole{out, err, false}, hooks);
}

std::string Body(const std::string& csv) { return csv.substr(csv.find('\n') + 1); }

// --threads 0 means the CPUs the run may use: under an affinity of one
// CPU (as taskset -c 0 gives) the run records one thread, not every core.
TEST(SweepThreads, ZeroMeansTheCpusTheRunMayUse) {
    const testing::OneCpuAffinity pinned;
    ScratchDir dir;
    SweepArgs args = Args("8", "4", "1", "3", dir.path());
    args.threads = "0";
    const Outcome run = Sweep(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(ReadFile(dir / kRunRecordFile))["threads"], 1);
}

// The row hooks hear every row once, in file order, across a stop and its
// resume; the progress of the resumed invocation starts from the share kept.
TEST(SweepHooks, RowsInFileOrderAndProgressAcrossAStopAndItsResume) {
    for (const char* streams : {"classic", "independent"}) {
        SCOPED_TRACE(streams);
        ScratchDir dir;
        SweepArgs args = Args("8,0", "4,8", "2,1", "31337", dir.path());
        args.streams = streams;
        args.threads = "2";
        Heard first, second;
        ASSERT_EQ(HearSweep(args, first, 7), kExitStopped);
        ASSERT_EQ(HearSweep(ResumeArgs(dir.path()), second), kExitSuccess);
        const std::string rows = Body(ReadFile(dir.path() / "realisations.csv"));
        EXPECT_EQ(first.rows + second.rows, rows);
        EXPECT_EQ(first.cells + second.cells, Body(ReadFile(dir.path() / "fc.csv")));

        ASSERT_FALSE(first.progress.empty());
        ASSERT_FALSE(second.progress.empty());
        const SweepProgress& stopped = first.progress.back();
        const SweepProgress& resumed = second.progress.front();
        const SweepProgress& last = second.progress.back();
        EXPECT_EQ(first.progress.front().startShare, 0.0);
        // the classic stream writes as it goes: its first cell is written by then
        if (std::string(streams) == "classic") {
            EXPECT_GT(stopped.workShare, 0.0);
        }
        EXPECT_EQ(resumed.startShare, stopped.workShare);
        EXPECT_EQ(last.startShare, stopped.workShare);
        EXPECT_EQ(last.workShare, 1.0);
        EXPECT_EQ(last.cellsWritten, last.cells);
        const int total = static_cast<int>(std::count(rows.begin(), rows.end(), '\n'));
        if (std::string(streams) == "classic") {
            EXPECT_EQ(last.realisationsLeft, -1);
        } else {
            // each finished realisation takes one off what is left; what the
            // checkpoint kept, written or waiting, is not run again
            EXPECT_EQ(last.realisationsLeft, 0);
            EXPECT_EQ(first.progress.front().realisationsLeft, 3 * last.cells);
            EXPECT_EQ(resumed.realisationsLeft, stopped.realisationsLeft);
            EXPECT_GE(last.realisations, resumed.realisationsLeft);
            EXPECT_EQ(stopped.realisations + last.realisations, total);
        }
    }
}

}  // namespace
}  // namespace pgg
