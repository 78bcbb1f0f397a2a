#include "rundir/resume_check.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/durable_file.hpp"
#include "io/file_digest.hpp"
#include "protocol/result_file.hpp"
#include "report/tidy_rows.hpp"

namespace pgg {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Mismatch(const fs::path& dir, const std::string& name, const std::string& what) {
    throw UsageError("output file " + (dir / name).string() + " " + what +
                     ", so the files no longer belong to checkpoint " + CheckpointPath(dir).string() +
                     " (copied in from another run, or changed since it was saved); remove the checkpoint to start "
                     "afresh");
}

// The files the run has written by its place in the plan, in the order its
// checkpoints list them.
std::vector<std::string> WrittenBy(const Checkpoint& c, bool transcript) {
    std::vector<std::string> names;
    if (!c.plan.Grid())
        for (int s = 0; s < c.position.SweepsBegun(c.plan); ++s)
            names.push_back(ResultFileName(c.plan.SweepNi(s), c.plan.SweepLn(s)));
    for (const char* name : {kRealisationsFile, kFcFile}) names.push_back(name);
    if (c.plan.series) names.push_back(kSeriesFile);
    if (transcript) names.push_back(kTranscriptFile);
    return names;
}

// The text every recorded part of the file begins with.
std::string HeaderOf(const Checkpoint& c, const std::string& name) {
    if (name == kRealisationsFile) return RealisationsHeader(c.columns);
    if (name == kFcFile) return FcHeader(c.columns);
    if (name == kSeriesFile) return SeriesHeader(c.columns);
    if (name == kTranscriptFile) return "Start->R/G=" + FormatDefault(c.plan.rg.front()) + "\n";
    return ResultFileHeader(c.plan.prates);
}

std::string Prefix(const fs::path& path, std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(length), '\0');
    in.read(text.data(), static_cast<std::streamsize>(length));
    return text;
}

// Field `index` of each row below a CSV text's header, as a whole number,
// or -1 where the row has none.
std::vector<long long> Column(const std::string& csv, std::size_t index) {
    std::vector<long long> values;
    std::size_t line = csv.find('\n');
    while (line != std::string::npos && line + 1 < csv.size()) {
        const std::size_t end = csv.find('\n', line + 1);
        const std::string row = csv.substr(line + 1, end == std::string::npos ? std::string::npos : end - line - 1);
        std::size_t start = 0;
        for (std::size_t i = 0; i < index && start != std::string::npos; ++i) {
            start = row.find(',', start);
            if (start != std::string::npos) ++start;
        }
        long long value = -1;
        if (start != std::string::npos)
            std::from_chars(row.data() + start, row.data() + row.size(), value);
        values.push_back(value);
        line = end;
    }
    return values;
}

std::string Count(std::uint64_t n, const char* what) { return std::to_string(n) + " " + what; }

std::string Hex(std::uint64_t digest) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

// A recorded file as read back: its length and how many line ends that holds.
struct Seen {
    std::string name;
    std::uint64_t length = 0;
    std::uint64_t lines = 0;
};

// The rows of the tidy files and the Fc values of the result files agree
// with the place in the plan, and with each other.
void CheckRows(const fs::path& dir, const Checkpoint& c, const std::vector<Seen>& files) {
    const auto seen = [&](const std::string& name) {
        return *std::find_if(files.begin(), files.end(), [&](const Seen& f) { return f.name == name; });
    };
    const auto length = [&](const std::string& name) { return seen(name).length; };
    const std::vector<long long> perCell = Column(Prefix(dir / kFcFile, length(kFcFile)), 3);
    const int cells = c.position.Done(c.plan) ? c.plan.Cells() : c.position.Cell(c.plan);
    if (perCell.size() != static_cast<std::size_t>(cells))
        Mismatch(dir, kFcFile, "holds " + Count(perCell.size(), "cells") + " where the checkpoint has written " +
                                   Count(static_cast<std::uint64_t>(cells), "cells"));
    long long realisations = c.position.agreement.n;
    for (long long r : perCell) {
        if (r < 1 || r > c.plan.realisations.value_or(kMaxRealisations))
            Mismatch(dir, kFcFile, "holds a cell that is not one of this run's");
        realisations += r;
    }
    const std::vector<long long> relax = Column(Prefix(dir / kRealisationsFile, length(kRealisationsFile)), 5);
    if (relax.size() != static_cast<std::size_t>(realisations))
        Mismatch(dir, kRealisationsFile,
                 "holds " + Count(relax.size(), "realisations") + " where the checkpoint has written " +
                     Count(static_cast<std::uint64_t>(realisations), "realisations"));
    long long steps = 0;
    for (long long r : relax) {
        if (r < 0) Mismatch(dir, kRealisationsFile, "holds a row that is not one of this run's");
        steps += r + kSampleSteps;
    }
    if (c.plan.series) {
        const std::uint64_t rows = seen(kSeriesFile).lines - 1;
        if (rows != static_cast<std::uint64_t>(steps))
            Mismatch(dir, kSeriesFile, "holds " + Count(rows, "steps") + " where the realisations written have " +
                                           Count(static_cast<std::uint64_t>(steps), "steps"));
    }
    if (c.plan.Grid()) return;
    for (int s = 0; s < c.position.SweepsBegun(c.plan); ++s) {
        const std::string name = ResultFileName(c.plan.SweepNi(s), c.plan.SweepLn(s));
        const std::string text = Prefix(dir / name, length(name));
        // The header holds a comma per density and four more.
        const auto values = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), ',')) -
                            static_cast<std::uint64_t>(c.plan.PRateCount() + 4);
        const int done = s < c.position.sweep || c.position.Done(c.plan) ? c.plan.PRateCount() : c.position.prateIndex;
        if (values != static_cast<std::uint64_t>(done))
            Mismatch(dir, name, "holds " + Count(values, "values of Fc") + " where the checkpoint has written " +
                                    Count(static_cast<std::uint64_t>(done), "densities"));
    }
}

}  // namespace

void CheckFilesAgree(const fs::path& dir, Checkpoint& checkpoint) {
    const bool transcript = std::any_of(checkpoint.files.begin(), checkpoint.files.end(),
                                        [](const FileLength& f) { return f.name == kTranscriptFile; });
    std::vector<std::string> recorded;
    for (const FileLength& f : checkpoint.files) recorded.push_back(f.name);
    std::vector<std::string> written = WrittenBy(checkpoint, transcript);
    std::sort(recorded.begin(), recorded.end());
    std::sort(written.begin(), written.end());
    if (recorded != written) {
        std::vector<std::string> missing;
        std::set_difference(written.begin(), written.end(), recorded.begin(), recorded.end(), std::back_inserter(missing));
        if (!missing.empty()) Mismatch(dir, missing.front(), "has no length in the checkpoint, which has written it");
        std::vector<std::string> extra;
        std::set_difference(recorded.begin(), recorded.end(), written.begin(), written.end(), std::back_inserter(extra));
        Mismatch(dir, extra.front(), "has a length in the checkpoint, which has not begun it");
    }
    std::vector<Seen> seen;
    for (FileLength& f : checkpoint.files) {
        const fs::path path = dir / f.name;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) Mismatch(dir, f.name, "is missing");
        if (size < f.length)
            Mismatch(dir, f.name, "is shorter than the checkpoint records (" + std::to_string(size) + " bytes, not " +
                                      std::to_string(f.length) + ")");
        const std::string header = HeaderOf(checkpoint, f.name);
        if (f.length < header.size() || Prefix(path, header.size()) != header)
            Mismatch(dir, f.name, "does not begin with its header within the " + std::to_string(f.length) +
                                      " bytes the checkpoint records");
        const FilePrefix prefix = ReadPrefix(path, f.length);
        if (f.crc64 && *f.crc64 != prefix.crc64)
            Mismatch(dir, f.name, "does not match the checkpoint: the CRC-64 of its first " + std::to_string(f.length) +
                                      " bytes is " + Hex(prefix.crc64) + ", not the recorded " + Hex(*f.crc64));
        f.crc64 = prefix.crc64;
        seen.push_back({f.name, f.length, prefix.lines});
    }
    CheckRows(dir, checkpoint, seen);
}

namespace {

// How many of mark the bytes of path past offset hold, counting to most + 1 at most.
std::uint64_t MarksBeyond(const fs::path& path, std::uint64_t offset, char mark, std::uint64_t most) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::uint64_t marks = 0;
    char buffer[65536];
    while (marks <= most && in.read(buffer, sizeof buffer).gcount() > 0)
        marks += static_cast<std::uint64_t>(std::count(buffer, buffer + in.gcount(), mark));
    return marks;
}

}  // namespace

void CheckRunRecordAgrees(const fs::path& dir, const Checkpoint& c) {
    if (!c.runId) return;
    std::optional<std::string> text;
    try {
        text = ReadRegularFile(dir / kRunRecordFile, kMaxRunRecordBytes);
    } catch (const NotARegularFile& e) {
        Mismatch(dir, kRunRecordFile, std::string("cannot be read: ") + e.what());
    } catch (const OutputError& e) {
        Mismatch(dir, kRunRecordFile, std::string("cannot be read: ") + e.what());
    }
    if (!text) Mismatch(dir, kRunRecordFile, "is missing");
    nlohmann::ordered_json record;
    try {
        record = nlohmann::ordered_json::parse(*text);
    } catch (const nlohmann::json::exception&) {
        Mismatch(dir, kRunRecordFile, "is not a run record (not a whole JSON document)");
    }
    const std::string id = record.is_object() && record.contains("run_id") && record["run_id"].is_string()
                               ? record["run_id"].get<std::string>()
                               : std::string("(none)");
    if (id != *c.runId) Mismatch(dir, kRunRecordFile, "belongs to run " + id + ", not to the checkpoint's " + *c.runId);
    SweepPlan plan;
    try {
        plan = record.at("options").get<SweepPlan>();
    } catch (const std::exception&) {
        Mismatch(dir, kRunRecordFile, "holds no plan this build reads");
    }
    if (nlohmann::ordered_json(plan) != nlohmann::ordered_json(c.plan))
        Mismatch(dir, kRunRecordFile, "holds another plan than the checkpoint's");
    const bool transcript = std::any_of(c.files.begin(), c.files.end(),
                                        [](const FileLength& f) { return f.name == kTranscriptFile; });
    if (!record.contains("files") || record["files"] != nlohmann::ordered_json(PlannedFiles(c.plan, transcript)))
        Mismatch(dir, kRunRecordFile, "lists other files than those the checkpoint's run writes");
}

void CheckNothingBeyond(const fs::path& dir, const Checkpoint& c) {
    // Between two checkpoints the writer writes the realisation that finished
    // and those it unblocks, which the checkpoint holds as pending: a row each
    // at most, and a cell's row or value for each cell they end.
    const std::uint64_t most = c.pending.size() + 1;
    for (const FileLength& f : c.files) {
        const bool tidy = f.name == kRealisationsFile || f.name == kFcFile;
        const bool classic = f.name.rfind("PRate_fc_", 0) == 0;
        if (!tidy && !classic) continue;
        if (MarksBeyond(dir / f.name, f.length, tidy ? '\n' : ',', most) > most)
            Mismatch(dir, f.name, std::string("holds more ") + (tidy ? "rows" : "values") + " past the checkpoint's " +
                                      std::to_string(f.length) + " bytes than the " + std::to_string(most) +
                                      " realisations a stopped run can have been writing");
    }
}

}  // namespace pgg
