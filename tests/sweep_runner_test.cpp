#include "sweep/sweep_runner.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>

#include "dynamics/engine_factory.hpp"
#include "population/cell.hpp"
#include "sweep/checkpoint.hpp"
#include "classic/density_sweep.hpp"
#include "sweep/tidy_rows.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::Snapshot;
using testing::WithoutSeconds;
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

// Compares two sets of files by name: the same names, the same bytes.
void ExpectSameFiles(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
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
    ExpectSameFiles(a, b);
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

// A grid on the classic stream: one generator through the plan in nesting
// order, each (LN, NI, r/G, K) under its "Sweep" line instead of a result
// file, as the library's densities run one after another.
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
                    ConfigurePopulation(*state, Cell{8, ni, density, rg, noise});
                    Agreement agreement;
                    FinishDensity(nullptr, RunDensity(*state, *engine, agreement, io), io);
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
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"fc.csv", "realisations.csv", "run.json"}));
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
        {"the independent streams", nothing, resumeWith([](SweepArgs& a) { a.streams = "independent"; }),
         "--streams independent differs from the interrupted run's classic"},
        {"a fixed realisation count", nothing, resumeWith([](SweepArgs& a) { a.realisations = "3"; }),
         "--realisations 3 differs from the interrupted run's agreement rule"},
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

// --- independent streams ------------------------------------------------

// The runner with a real monotonic clock, so that the hand-out order follows
// the timings seen; calendar times still stand still.
Outcome TimedSweep(const SweepArgs& args) {
    std::ostringstream out, err;
    SweepHooks hooks;
    hooks.now = [] { return kClock; };
    hooks.durability = Durability::Unsynced;
    Outcome outcome;
    outcome.status = RunSweep(args, "test", ConsoleTexts{}, SweepConsole{out, err, false}, hooks);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// A run's files as two runs of one plan must share them: realisations.csv
// without its seconds column, run.json without its times, thread and rank
// counts, machine details and output directory.
std::map<std::string, std::string> Comparable(const std::filesystem::path& dir) {
    auto files = Snapshot(dir);
    if (files.count(kRealisationsFile)) files[kRealisationsFile] = WithoutSeconds(files[kRealisationsFile]);
    if (files.count(kRunRecordFile)) {
        auto record = nlohmann::json::parse(files[kRunRecordFile]);
        for (const char* key : {"times", "threads", "ranks", "machine"}) record.erase(key);
        for (const char* key : {"threads", "out"}) record["options"].erase(key);
        files[kRunRecordFile] = record.dump(1);
    }
    return files;
}

// The study of the independent-stream tests: LN 8, NI 4, densities 2 and 5
// (so longest-first hands them out against plan order) on a grid of two r/G
// values, with series. Seed 6 gives one cell three realisations under the
// agreement rule and the other three cells five. A realisation here takes
// 0.01-0.4 s; at densities 30-100 or with NI 20 one takes seconds to a
// minute, too slow for a suite that also runs under the sanitizers.
SweepArgs StreamsStudy(const std::filesystem::path& out, unsigned threads, std::optional<int> realisations = {}) {
    SweepArgs args = Args("8", "4", "2,5", "6", out);
    args.rg = "0.6,0.7";
    args.streams = "independent";
    args.series = true;
    args.threads = std::to_string(threads);
    if (realisations) args.realisations = std::to_string(*realisations);
    return args;
}

// The fields of each CSV row (header dropped), split at commas.
std::vector<std::vector<std::string>> Rows(const std::string& csv) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string field; std::getline(cells, field, ',');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// The realisations of fc.csv's cells in plan order, as "ni,ln,prate,rg,noise,n",
// with each cell's count from its realisations column.
std::vector<std::string> PlanOrder(const std::string& fc) {
    std::vector<std::string> keys;
    for (const auto& r : Rows(fc))
        for (int n = 0; n < std::stoi(r[3]); ++n)
            keys.push_back(r[0] + "," + r[1] + "," + r[2] + "," + r[7] + "," + r[8] + "," + std::to_string(n));
    return keys;
}

// Checks that realisations.csv and series.csv hold the realisations of fc.csv
// in plan order, and series.csv every step of each: relax_steps + 100 rows.
void ExpectPlanOrder(const std::filesystem::path& dir) {
    const std::vector<std::string> expected = PlanOrder(ReadFile(dir / kFcFile));
    std::vector<std::string> written;
    std::vector<int> steps;
    for (const auto& r : Rows(ReadFile(dir / kRealisationsFile))) {
        written.push_back(r[0] + "," + r[1] + "," + r[2] + "," + r[9] + "," + r[10] + "," + r[4]);
        steps.push_back(std::stoi(r[5]) + 100);
    }
    EXPECT_EQ(written, expected);
    std::vector<std::string> series;
    std::vector<int> seriesSteps;
    for (const auto& r : Rows(ReadFile(dir / kSeriesFile))) {
        const std::string key = r[0] + "," + r[1] + "," + r[2] + "," + r[6] + "," + r[7] + "," + r[3];
        if (series.empty() || series.back() != key) {
            series.push_back(key);
            seriesSteps.push_back(0);
        }
        EXPECT_EQ(std::stoi(r[4]), ++seriesSteps.back()) << key;
    }
    EXPECT_EQ(series, expected);
    EXPECT_EQ(seriesSteps, steps);
}

// The fc.csv realisations column, cells in plan order.
std::string Counts(const std::filesystem::path& dir) {
    std::string counts;
    for (const auto& r : Rows(ReadFile(dir / kFcFile))) counts += (counts.empty() ? "" : ",") + r[3];
    return counts;
}

class IndependentStreams : public ::testing::Test {
protected:
    // The agreement-rule study on one thread.
    static void SetUpTestSuite() {
        reference_ = std::make_unique<ScratchDir>("reference");
        referenceRun_ = TimedSweep(StreamsStudy(reference_->path(), 1));
        ASSERT_EQ(referenceRun_.status, 0) << referenceRun_.err;
    }
    static void TearDownTestSuite() { reference_.reset(); }

    static std::unique_ptr<ScratchDir> reference_;
    static Outcome referenceRun_;
};

std::unique_ptr<ScratchDir> IndependentStreams::reference_;
Outcome IndependentStreams::referenceRun_;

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
    EXPECT_EQ(reference_->Files(), (std::vector<std::string>{"fc.csv", "realisations.csv", "run.json", "series.csv"}));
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
    const auto record = nlohmann::json::parse(ReadFile(*reference_ / kRunRecordFile));
    EXPECT_EQ(record["files"], nlohmann::json({"realisations.csv", "fc.csv", "series.csv"}));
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

// A version-1 checkpoint, as a run begun before grids and independent
// streams left it: the same run with the version-2 lines taken out, and
// tidy files without the rg and noise columns. It resumes, and the files
// end as the uninterrupted run's in the old layout.
std::string WithoutKnobColumns(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line, kept;
    while (std::getline(lines, line)) kept += line.substr(0, line.rfind(',', line.rfind(',') - 1)) + "\n";
    return kept;
}

void MakeVersionOne(const std::filesystem::path& dir) {
    std::istringstream lines(ReadFile(dir / kCheckpointFile));
    std::string line, body;
    while (std::getline(lines, line)) {
        if (line.rfind("checksum ", 0) == 0 || line.rfind("streams ", 0) == 0 || line.rfind("realisations ", 0) == 0 ||
            line.rfind("columns ", 0) == 0)
            continue;
        if (line == kCheckpointMagic) line = kCheckpointMagicV1;
        std::istringstream words(line);
        std::string keyword, name;
        std::uint64_t length = 0;
        if (words >> keyword >> name >> length && keyword == "file" && name.ends_with(".csv") &&
            name.rfind("PRate_", 0) != 0)
            line = "file " + name + " " +
                   std::to_string(WithoutKnobColumns(ReadFile(dir / name).substr(0, length)).size());
        body += line + "\n";
    }
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, as the checkpoint seals itself
    for (unsigned char c : body) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    WriteFile(dir / kCheckpointFile, body + "checksum " + hex + "\n");
    for (const char* name : {kRealisationsFile, kFcFile, kSeriesFile})
        WriteFile(dir / name, WithoutKnobColumns(ReadFile(dir / name)));
}

TEST_F(SweepResume, VersionOneCheckpointStillResumes) {
    ScratchDir old;
    std::filesystem::copy(reference_->path(), old.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    for (const char* name : {kRealisationsFile, kFcFile, kSeriesFile})
        WriteFile(old / name, WithoutKnobColumns(ReadFile(old / name)));
    EXPECT_EQ(ReadFile(old / kFcFile).substr(0, 39), "ni,ln,prate,realisations,mean_cnum,sd_c");
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "stopped after a checkpoint" : "rows written after the last checkpoint");
        ScratchDir dir;
        StoppedTranscript(ResumePlan(dir.path()), boundaries_.firstDensity + 1, saved);
        MakeVersionOne(dir.path());
        ASSERT_EQ(ReadFile(dir / kCheckpointFile).rfind("pgg-sweep-checkpoint 1\nln 8,0\n", 0), 0u);
        const Outcome resumed = Sweep(ResumeArgs(dir.path()));
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        ExpectSameResults(dir.path(), old.path());
    }
}

// The resume study: the grid at densities 1 and 2, about 10 ms a
// realisation, with series; the agreement rule gives its cells 5, 3, 3 and
// 5 realisations, and longest-first leaves density 2's finished ahead of
// their turn.
SweepArgs SmallStreamsStudy(const std::filesystem::path& out, unsigned threads) {
    SweepArgs args = StreamsStudy(out, threads);
    args.density = "1,2";
    return args;
}

class IndependentResume : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reference_ = std::make_unique<ScratchDir>("reference");
        const Outcome run = Sweep(SmallStreamsStudy(reference_->path(), 1));
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(Counts(reference_->path()), "5,3,3,5");
        referenceOut_ = run.out;
    }
    static void TearDownTestSuite() { reference_.reset(); }

    static constexpr int kTotal = 16;
    static std::unique_ptr<ScratchDir> reference_;
    static std::string referenceOut_;
};

std::unique_ptr<ScratchDir> IndependentResume::reference_;
std::string IndependentResume::referenceOut_;

SweepArgs ResumeWithThreads(const std::filesystem::path& dir, unsigned threads) {
    SweepArgs args = ResumeArgs(dir);
    args.threads = std::to_string(threads);
    return args;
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
    EXPECT_NE(ReadFile(dir / kCheckpointFile).find("\ndone 1 0 "), std::string::npos);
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
        const Cell cell = plan.CellAt(index);
        for (int n = 0; n < std::stoi(counts[static_cast<std::size_t>(index)][3]); ++n) {
            SCOPED_TRACE("cell " + std::to_string(index) + ", realisation " + std::to_string(n));
            auto state = std::make_unique<SimState>();
            ConfigurePopulation(*state, cell);
            const std::uint32_t key[] = {1u,
                                         static_cast<std::uint32_t>(n),
                                         static_cast<std::uint32_t>(cell.NI),
                                         static_cast<std::uint32_t>(cell.LN),
                                         static_cast<std::uint32_t>(cell.density),
                                         600u,
                                         high(cell.rg),
                                         low(cell.rg),
                                         high(cell.noise),
                                         low(cell.noise),
                                         6u};
            SeedByArray(state->rng, key);
            std::ostringstream out, err;
            SweepOutput io{out, err, ConsoleTexts{}, {}, nullptr};
            const RealisationResult result = RunRealisation(*state, *engine, n, io);
            rows += RealisationRow(KeyOf(cell, false), AgentCount(cell.density), n, result, 0.0);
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
        std::istringstream lines(ReadFile(dir / kCheckpointFile));
        std::vector<std::string> done;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("done ", 0) == 0) done.push_back(line);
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

// A resumed run keeps its stream, lists and count: a differing one is
// refused with status 2, and nothing changes, parked series included.
TEST_F(IndependentResume, RefusalsChangeNothing) {
    struct Case {
        std::function<void(SweepArgs&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {[](SweepArgs& a) { a.streams = "classic"; }, "--streams classic differs from the interrupted run's independent"},
        {[](SweepArgs& a) { a.rg = "0.6"; }, "--rg 0.6 differs from the interrupted run's 0.6,0.7"},
        {[](SweepArgs& a) { a.rg = "0.7,0.6"; }, "--rg 0.7,0.6 differs from the interrupted run's 0.6,0.7"},
        {[](SweepArgs& a) { a.noise = "0.5,0.6"; }, "--noise 0.5,0.6 differs from the interrupted run's 0.5"},
        {[](SweepArgs& a) { a.realisations = "3"; }, "--realisations 3 differs from the interrupted run's agreement rule"},
        {[](SweepArgs& a) { a.density = "2,1"; }, "--density 2,1 differs from the interrupted run's 1,2"},
        {[](SweepArgs& a) { a.realisations = "0"; }, "--realisations \"0\": out of range; expected an integer from 1 to 1000"},
    };
    ScratchDir stopped;
    StoppedTranscript(SmallStreamsStudy(stopped.path(), 1), 4, true);
    ASSERT_FALSE(Snapshot(stopped / kPendingDir).empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        std::filesystem::copy(stopped.path(), dir.path(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        const auto before = Snapshot(dir.path());
        const auto parked = Snapshot(dir / kPendingDir);
        SweepArgs args = ResumeArgs(dir.path());
        c.edit(args);
        const Outcome run = Sweep(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Snapshot(dir.path()), before);
        EXPECT_EQ(Snapshot(dir / kPendingDir), parked);
    }
}

}  // namespace
}  // namespace pgg
