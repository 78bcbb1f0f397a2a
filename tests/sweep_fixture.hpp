// The shared fixture of the `pgg sweep` runner's tests: runs through the
// library with clocks that stand still (or a real monotonic one), the
// study plans of the classic and independent-stream suites with their
// uninterrupted reference runs, runs stopped at a chosen checkpoint as a
// kill would stop them, and comparisons of whole result directories.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/file_digest.hpp"
#include "plan/checkpoint.hpp"
#include "plan/checkpoint_journal.hpp"
#include "sweep/sweep_runner.hpp"
#include "test_support.hpp"

namespace pgg::sweep_testing {

using testing::ReadFile;
using testing::ScratchDir;
using testing::Snapshot;
using testing::WithoutSeconds;
using testing::WriteFile;

inline constexpr std::int64_t kClock = 1700000000;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The runner with clocks that stand still, so seconds columns and times are
// 0, and one run identity for every run, so two runs of a plan write alike.
inline SweepHooks StillClocks() {
    SweepHooks hooks;
    hooks.seconds = [] { return 0.0; };
    hooks.now = [] { return kClock; };
    hooks.runId = [] { return std::string("7e57ab1e0000000000000000000000ff"); };
    hooks.durability = Durability::Unsynced;
    return hooks;
}

inline Outcome Sweep(const SweepArgs& args, std::function<void(int, bool)> onCheckpoint = {}, bool errIsTerminal = false,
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

inline SweepArgs Args(const std::string& ln, const std::string& ni, const std::string& density, const std::string& seed,
               const std::filesystem::path& out) {
    SweepArgs args;
    args.ln = ln;
    args.ni = ni;
    args.density = density;
    args.seed = seed;
    args.out = out.string();
    return args;
}

inline SweepArgs ResumeArgs(const std::filesystem::path& out) {
    SweepArgs args;
    args.resume = true;
    args.out = out.string();
    return args;
}

// Compares two sets of files by name: the same names, the same bytes.
inline void ExpectSameFiles(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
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
// output directory, quiet and progress) and the run's identity.
inline void ExpectSameResults(const std::filesystem::path& got, const std::filesystem::path& want) {
    auto a = Snapshot(got);
    auto b = Snapshot(want);
    for (auto* files : {&a, &b}) {
        auto record = nlohmann::json::parse(files->at("run.json"));
        record.erase("times");
        record.erase("threads");
        record.erase("run_id");  // every run has its own
        for (const char* key : {"out", "threads", "quiet", "progress"}) record["options"].erase(key);
        (*files)["run.json"] = record.dump(1);
    }
    ExpectSameFiles(a, b);
}

// The checkpoint in dir as one document: its head with the journal
// replayed, written back as the head with no journal beside it, for a test
// that reads or edits the checkpoint as text.
inline std::string WholeCheckpoint(const std::filesystem::path& dir) {
    const std::string text = FormatCheckpoint(LoadCheckpoint(dir).value());
    WriteFile(dir / kCheckpointFile, text);
    std::filesystem::remove(JournalPath(dir));
    return text;
}

// Edits the checkpoint in dir and seals it anew, as a foreign writer would.
inline void Reseal(const std::filesystem::path& dir, const std::function<void(nlohmann::ordered_json&)>& edit) {
    auto document = nlohmann::ordered_json::parse(WholeCheckpoint(dir));
    document.erase("checksum");
    edit(document);
    document["checksum"] = CheckpointChecksum(document.dump());
    WriteFile(dir / kCheckpointFile, document.dump() + "\n");
}

// The checkpoint's record of the file named name.
inline nlohmann::ordered_json& RecordOf(nlohmann::ordered_json& document, const std::string& name) {
    for (auto& f : document["files"])
        if (f["name"] == name) return f;
    throw std::invalid_argument("the checkpoint records no " + name);
}

// Records the whole of file name as it is now, length and digest, in the
// checkpoint of dir.
inline void RecordWhole(const std::filesystem::path& dir, const std::string& name) {
    Reseal(dir, [&](nlohmann::ordered_json& d) {
        const auto size = std::filesystem::file_size(dir / name);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(ReadPrefix(dir / name, size).crc64));
        RecordOf(d, name)["length"] = size;
        RecordOf(d, name)["crc64"] = hex;
    });
}

// --- resume -------------------------------------------------------------

struct Stop {};

// A plan of 8 cells with learning (LN 8) and without, prates out of order, with series.
inline SweepArgs ResumePlan(const std::filesystem::path& out) {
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

inline Boundaries BoundariesOf(const std::filesystem::path& dir) {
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

    inline static std::unique_ptr<ScratchDir> reference_;
    inline static std::string referenceOut_;
    inline static Boundaries boundaries_;
};

// Runs args until the hook stops it at checkpoint stopAt, just before it is
// saved or just after, as a kill would; its transcript goes to out.
inline void StopAt(const SweepArgs& args, int stopAt, bool saved, std::ostream& out) {
    std::ostringstream err;
    SweepHooks hooks = StillClocks();
    hooks.onCheckpoint = [&](int done, bool isSaved) {
        if (done == stopAt && isSaved == saved) throw Stop{};
    };
    try {
        RunSweep(args, "test", ConsoleTexts{}, SweepConsole{out, err, false}, hooks);
        ADD_FAILURE() << "the run did not stop at " << stopAt;
    } catch (const Stop&) {
    }
}

// Captures the transcript of a run stopped by the hook: Sweep's own capture is
// lost with the exception, so stopped runs write to this stream instead.
inline std::string StoppedTranscript(const SweepArgs& args, int stopAt, bool saved) {
    std::ostringstream out;
    StopAt(args, stopAt, saved, out);
    return out.str();
}

// --- independent streams ------------------------------------------------

// The runner with a real monotonic clock, so that the hand-out order follows
// the timings seen; calendar times still stand still.
inline Outcome TimedSweep(const SweepArgs& args) {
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
// counts, machine details, run identity and output directory.
inline std::map<std::string, std::string> Comparable(const std::filesystem::path& dir) {
    auto files = Snapshot(dir);
    if (files.count(kRealisationsFile)) files[kRealisationsFile] = WithoutSeconds(files[kRealisationsFile]);
    if (files.count(kRunRecordFile)) {
        auto record = nlohmann::json::parse(files[kRunRecordFile]);
        for (const char* key : {"times", "threads", "ranks", "machine", "run_id"}) record.erase(key);
        for (const char* key : {"threads", "out"}) record["options"].erase(key);
        files[kRunRecordFile] = record.dump(1);
    }
    return files;
}

// The study of the independent-stream tests: LN 8, NI 4, prates 2 and 5
// (so longest-first hands them out against plan order) on a grid of two r/G
// values, with series. Seed 6 gives one cell three realisations under the
// agreement rule and the other three cells five. A realisation here takes
// 0.01-0.4 s; at prates 30-100 or with NI 20 one takes seconds to a
// minute, too slow for a suite that also runs under the sanitizers.
inline SweepArgs StreamsStudy(const std::filesystem::path& out, unsigned threads, std::optional<int> realisations = {}) {
    SweepArgs args = Args("8", "4", "2,5", "6", out);
    args.rg = "0.6,0.7";
    args.streams = "independent";
    args.series = true;
    args.threads = std::to_string(threads);
    if (realisations) args.realisations = std::to_string(*realisations);
    return args;
}

// The fields of each CSV row (header dropped), split at commas.
inline std::vector<std::vector<std::string>> Rows(const std::string& csv) {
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
inline std::vector<std::string> PlanOrder(const std::string& fc) {
    std::vector<std::string> keys;
    for (const auto& r : Rows(fc))
        for (int n = 0; n < std::stoi(r[3]); ++n)
            keys.push_back(r[0] + "," + r[1] + "," + r[2] + "," + r[7] + "," + r[8] + "," + std::to_string(n));
    return keys;
}

// Checks that realisations.csv and series.csv hold the realisations of fc.csv
// in plan order, and series.csv every step of each: relax_steps + 100 rows.
inline void ExpectPlanOrder(const std::filesystem::path& dir) {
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
inline std::string Counts(const std::filesystem::path& dir) {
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

    inline static std::unique_ptr<ScratchDir> reference_;
    inline static Outcome referenceRun_;
};

// The resume study: the grid at prates 1 and 2, about 10 ms a
// realisation, with series; the agreement rule gives its cells 5, 3, 3 and
// 5 realisations, and longest-first leaves density 2's finished ahead of
// their turn.
inline SweepArgs SmallStreamsStudy(const std::filesystem::path& out, unsigned threads) {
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
    inline static std::unique_ptr<ScratchDir> reference_;
    inline static std::string referenceOut_;
};

inline SweepArgs ResumeWithThreads(const std::filesystem::path& dir, unsigned threads) {
    SweepArgs args = ResumeArgs(dir);
    args.threads = std::to_string(threads);
    return args;
}

}  // namespace pgg::sweep_testing
