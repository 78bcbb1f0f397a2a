#include "sweep/sweep_runner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "dynamics/engine_factory.hpp"
#include "sweep/checkpoint.hpp"
#include "classic/density_sweep.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::Snapshot;
using testing::WriteFile;

constexpr std::int64_t kClock = 1700000000;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The runner with clocks that stand still, so seconds columns and times are 0.
SweepHooks StillClocks() {
    SweepHooks hooks;
    hooks.seconds = [] { return 0.0; };
    hooks.now = [] { return kClock; };
    hooks.durability = Durability::Unsynced;
    return hooks;
}

Outcome Sweep(const SweepArgs& args, std::function<void(int, bool)> onCheckpoint = {}, bool errIsTerminal = false,
              Durability durability = Durability::Unsynced) {
    std::ostringstream out, err;
    SweepHooks hooks = StillClocks();
    hooks.durability = durability;
    hooks.onCheckpoint = std::move(onCheckpoint);
    Outcome outcome;
    outcome.status = RunSweep(args, "test", ConsoleTexts{}, SweepConsole{out, err, errIsTerminal}, hooks);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

SweepArgs Args(const std::string& ln, const std::string& ni, const std::string& density, const std::string& seed,
               const std::filesystem::path& out) {
    SweepArgs args;
    args.ln = ln;
    args.ni = ni;
    args.density = density;
    args.seed = seed;
    args.out = out.string();
    return args;
}

SweepArgs ResumeArgs(const std::filesystem::path& out) {
    SweepArgs args;
    args.resume = true;
    args.out = out.string();
    return args;
}

// Compares two result directories file by file: the same names, the same
// bytes, except for what a resume may change in run.json (times, threads,
// output directory, quiet and progress).
void ExpectSameResults(const std::filesystem::path& got, const std::filesystem::path& want) {
    auto a = Snapshot(got);
    auto b = Snapshot(want);
    for (auto* files : {&a, &b}) {
        auto record = nlohmann::json::parse(files->at("run.json"));
        record.erase("times");
        record.erase("threads");
        for (const char* key : {"out", "threads", "quiet", "progress"}) record["options"].erase(key);
        (*files)["run.json"] = record.dump(1);
    }
    std::vector<std::string> namesA, namesB;
    for (const auto& [name, text] : a) namesA.push_back(name);
    for (const auto& [name, text] : b) namesB.push_back(name);
    ASSERT_EQ(namesA, namesB);
    for (const auto& [name, text] : a) {
        const std::string& other = b.at(name);
        std::size_t at = 0;
        while (at < text.size() && at < other.size() && text[at] == other[at]) ++at;
        EXPECT_TRUE(text == other) << name << " differs from byte " << at << " (" << text.size() << " vs "
                                   << other.size() << " bytes)";
    }
}

// The classic sweeps run straight through the library, as pgg-density runs them.
std::string ClassicTranscript(std::uint32_t seed, int ln, std::vector<int> nis, std::vector<int> densities,
                              const std::filesystem::path& dir) {
    auto state = std::make_unique<SimState>();
    const auto engine = MakeDefaultEngine(1);
    std::ostringstream out, err;
    out << "Start->";
    SeedRandom(state->rng, seed);
    out << "R/G=" << state->RG << std::endl;
    SweepOutput io{out, err, ConsoleTexts{}, dir, nullptr};
    state->LN = ln;
    for (int ni : nis) {
        state->NI = ni;
        RunDensitySweep(*state, *engine, ni + 1, densities, io);
    }
    out << std::endl << "Finished" << std::endl;
    return out.str();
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
    std::vector<Density> densities;
    std::string expectedRows = "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds,rg,noise\n";
    // Walk the transcript: each realisation's probe line, sample line and
    // "n=..,cnum=..", each density's Fc.
    std::istringstream transcript(run.out);
    std::string line;
    int probes = 0;
    bool passed = false;
    while (std::getline(transcript, line)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex("PRate=(\\d+)->DrawGraph"))) {
            densities.push_back({std::stoi(m[1]), {}, ""});
        } else if (std::regex_match(line, std::regex("(\\.-?\\d*)+"))) {
            probes = static_cast<int>(std::count(line.begin(), line.end(), '.'));
            passed = line.back() == '.';
        } else if (std::regex_match(line, m, std::regex("n=(\\d+),cnum=(\\d+)(->DrawGraph)?"))) {
            const int prate = densities.back().prate;
            const int relax = passed ? (probes - 1) * 1000 + 26 : 20000;
            expectedRows += "4,8," + std::to_string(prate) + "," + std::to_string(prate * 3600) + "," +
                            m[1].str() + "," + std::to_string(relax) + "," + (passed ? "true" : "false") + "," +
                            m[2].str() + ",0,0.7,0.5\n";
            densities.back().cnums.push_back(std::stoi(m[2]));
        } else if (std::regex_match(line, m, std::regex(".*Fc=(.*)"))) {
            densities.back().fc = m[1];
        }
    }
    ASSERT_EQ(densities.size(), 2u);
    EXPECT_EQ(densities[0].prate, 2);
    EXPECT_EQ(ReadFile(dir / "realisations.csv"), expectedRows);

    // fc.csv: one row per density; fc is the transcript's Fc in full precision.
    std::istringstream fc(ReadFile(dir / "fc.csv"));
    std::getline(fc, line);
    EXPECT_EQ(line, "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc,rg,noise");
    for (const Density& d : densities) {
        ASSERT_TRUE(std::getline(fc, line));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("4,8,(\\d+),(\\d+),(\\d+),([0-9.e+-]+),([0-9.e+-]+),0.7,0.5")))
            << line;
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
    EXPECT_NE(run.err.find("\rLN=0 NI=4 PRate=1 | cell 1/1"), std::string::npos) << run.err;
    // Without --progress/--no-progress the line shows exactly when the error stream is a terminal.
    EXPECT_EQ(reference.err.find('\r'), std::string::npos);
    const Outcome onTerminal = Sweep(Args("0", "4", "1", "5", plain.path()), {}, true);
    EXPECT_EQ(onTerminal.out, reference.out);
    EXPECT_NE(onTerminal.err.find("\x1b[K"), std::string::npos);
}

// --- resume -------------------------------------------------------------

struct Stop {};

// A plan of 8 cells with learning (LN 8) and without, densities out of order, with series.
SweepArgs ResumePlan(const std::filesystem::path& out) {
    SweepArgs args = Args("8,0", "4,8", "2,1", "31337", out);
    args.series = true;
    return args;
}

// Realisation counts after which a density and a sweep end in the reference run.
struct Boundaries {
    int firstDensity = 0;
    int firstSweep = 0;
    int total = 0;
};

Boundaries BoundariesOf(const std::filesystem::path& dir) {
    std::istringstream fc(ReadFile(dir / "fc.csv"));
    std::string line;
    std::getline(fc, line);
    Boundaries b;
    int row = 0;
    while (std::getline(fc, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 4; ++i) std::getline(fields, field, ',');
        const int realisations = std::stoi(field);
        b.total += realisations;
        if (row == 0) b.firstDensity = b.total;
        if (row == 1) b.firstSweep = b.total;
        ++row;
    }
    return b;
}

class SweepResume : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reference_ = std::make_unique<ScratchDir>();
        const Outcome run = Sweep(ResumePlan(reference_->path()));
        ASSERT_EQ(run.status, 0) << run.err;
        referenceOut_ = run.out;
        boundaries_ = BoundariesOf(reference_->path());
    }
    static void TearDownTestSuite() { reference_.reset(); }

    static std::unique_ptr<ScratchDir> reference_;
    static std::string referenceOut_;
    static Boundaries boundaries_;
};

std::unique_ptr<ScratchDir> SweepResume::reference_;
std::string SweepResume::referenceOut_;
Boundaries SweepResume::boundaries_;

// Captures the transcript of a run stopped by the hook: Sweep's own capture is
// lost with the exception, so stopped runs write to this stream instead.
std::string StoppedTranscript(const SweepArgs& args, int stopAt, bool saved) {
    std::ostringstream out, err;
    SweepHooks hooks = StillClocks();
    hooks.onCheckpoint = [&](int done, bool isSaved) {
        if (done == stopAt && isSaved == saved) throw Stop{};
    };
    try {
        RunSweep(args, "test", ConsoleTexts{}, SweepConsole{out, err, false}, hooks);
        ADD_FAILURE() << "the run did not stop at " << stopAt;
    } catch (const Stop&) {
    }
    return out.str();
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

// Each refusal names its problem, exits with 2 and leaves every file as it was.
TEST_F(SweepResume, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        std::function<SweepArgs(const std::filesystem::path&)> args;
        const char* message;
    };
    const auto resumeWith = [](auto edit) {
        return [edit](const std::filesystem::path& dir) {
            SweepArgs args = ResumeArgs(dir);
            edit(args);
            return args;
        };
    };
    const auto nothing = [](const std::filesystem::path&) {};
    const Case cases[] = {
        {"fresh run over a checkpoint", nothing, [](const auto& dir) { return ResumePlan(dir); },
         "holds the checkpoint of an unfinished run"},
        {"another seed", nothing, resumeWith([](SweepArgs& a) { a.seed = "1"; }),
         "--seed 1 differs from the interrupted run's 31337"},
        {"another NI list", nothing, resumeWith([](SweepArgs& a) { a.ni = "4"; }),
         "--ni 4 differs from the interrupted run's 4,8"},
        {"another density order", nothing, resumeWith([](SweepArgs& a) { a.density = "1,2"; }),
         "--density 1,2 differs from the interrupted run's 2,1"},
        {"another r/G", nothing, resumeWith([](SweepArgs& a) { a.rg = "0.8"; }),
         "--rg 0.8 differs from the interrupted run's 0.7"},
        {"another noise", nothing, resumeWith([](SweepArgs& a) { a.noise = "0.25"; }),
         "--noise 0.25 differs from the interrupted run's 0.5"},
        {"a damaged checkpoint",
         [](const auto& dir) {
             std::string text = ReadFile(dir / kCheckpointFile);
             text[text.find("position ") + 9] ^= 1;
             WriteFile(dir / kCheckpointFile, text);
         },
         resumeWith([](SweepArgs&) {}), "its checksum does not match its content"},
        {"a foreign checkpoint", [](const auto& dir) { WriteFile(dir / kCheckpointFile, "hello\n"); },
         resumeWith([](SweepArgs&) {}), "it is not a pgg sweep checkpoint"},
        {"an output file cut short",
         [](const auto& dir) { std::filesystem::resize_file(dir / "fc.csv", 10); }, resumeWith([](SweepArgs&) {}),
         "fc.csv is shorter than the checkpoint records (10 bytes, not"},
        {"an output file gone", [](const auto& dir) { std::filesystem::remove(dir / "series.csv"); },
         resumeWith([](SweepArgs&) {}), "series.csv is missing"},
        {"no checkpoint at all", [](const auto& dir) { std::filesystem::remove(dir / kCheckpointFile); },
         resumeWith([](SweepArgs&) {}), "no checkpoint"},
        {"bad option on resume", nothing, resumeWith([](SweepArgs& a) { a.threads = "1025"; }),
         "--threads \"1025\": out of range; expected an integer from 0 to 1024 (0 means all cores)"},
    };
    ScratchDir stopped;
    StoppedTranscript(ResumePlan(stopped.path()), boundaries_.firstDensity + 1, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::filesystem::copy(stopped.path(), dir.path(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        c.damage(dir.path());
        const auto before = Snapshot(dir.path());
        const Outcome run = Sweep(c.args(dir.path()));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
}

TEST(SweepOutputDirectory, UnusableDirectoriesAreRefusedBeforeAnyWrite) {
    ScratchDir dir;
    WriteFile(dir / "plain-file", "x");
    const Outcome under = Sweep(Args("0", "4", "1", "1", dir / "plain-file" / "sub"));
    EXPECT_EQ(under.status, 2);
    EXPECT_NE(under.err.find("--out " + (dir / "plain-file" / "sub").string() + ": cannot create the directory"),
              std::string::npos)
        << under.err;
    const Outcome onto = Sweep(Args("0", "4", "1", "1", dir / "plain-file"));
    EXPECT_EQ(onto.status, 2);
    EXPECT_NE(onto.err.find("plain-file: exists and is not a directory"), std::string::npos) << onto.err;
    EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, std::string>{{"plain-file", "x"}}));
}

TEST(SweepOutputDirectory, MissingDirectoriesAreCreatedAndOldResultsReplaced) {
    ScratchDir dir;
    const auto out = dir / "a" / "b";
    ASSERT_EQ(Sweep(Args("0", "4", "1", "1", out)).status, 0);
    const auto first = Snapshot(out);
    WriteFile(out / "fc.csv", "stale\n");
    WriteFile(out / "PRate_fc_NI_4NL_0.csv", "stale\n");
    ASSERT_EQ(Sweep(Args("0", "4", "1", "1", out)).status, 0);
    EXPECT_EQ(Snapshot(out), first);
}

}  // namespace
}  // namespace pgg
