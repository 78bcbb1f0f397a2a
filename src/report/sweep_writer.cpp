/*
 * Writes a sweep's transcript framing, classic result files and tidy rows around a plan position
 * that it holds by reference and moves on itself. For each realisation, Open prints the lines that
 * come first, the realisation's own lines and series rows follow, and Close adds its row, finishes
 * the cell when it is complete and advances the position. Write does all of this in order for an
 * outcome already computed. Sync builds its list of classic files from the same position.
 */
#include "report/sweep_writer.hpp"

#include <algorithm>
#include <ostream>

#include "protocol/transcript.hpp"

namespace pgg {

namespace {

// The digest recorded for name, for a file opened to go on from it.
Crc64 RecordedDigest(const std::vector<FileLength>& recorded, const std::string& name) {
    // A name that was not recorded, or was recorded without a digest, starts from an empty digest.
    for (const FileLength& f : recorded)
        if (f.name == name && f.crc64) return Crc64::Resume(*f.crc64);
    return {};
}

}  // namespace

SweepWriter::SweepWriter(const SweepPlan& plan, PlanPosition& position, TidyColumns columns, bool fresh,
                         Durability durability, SweepOutput io, RowListeners listeners, WriterFiles files,
                         TranscriptOut* transcript, const std::vector<FileLength>& recorded)
    : plan_(plan), position_(position), columns_(columns), durability_(durability), io_(io),
      listeners_(std::move(listeners)), files_(files), transcript_(transcript), resultFiles_(recorded) {
    // Returning here leaves the three tidy files unopened, and Close tests IsOpen before each
    // append to them.
    if (files == WriterFiles::ClassicProgram) return;
    const auto open = [&](const char* name) {
        return AppendFile(io.dir / name, fresh, durability, RecordedDigest(recorded, name));
    };
    realisations_ = open(kRealisationsFile);
    fc_ = open(kFcFile);
    if (plan.series) series_ = open(kSeriesFile);
    // A file that is gone on with already has its header; a second one would land among the rows.
    if (fresh) {
        realisations_.Append(RealisationsHeader(columns));
        fc_.Append(FcHeader(columns));
        if (plan.series) series_.Append(SeriesHeader(columns));
    }
}

ParamPoint SweepWriter::Point() const { return plan_.PointAt(position_.Cell(plan_)); }

// The current sweep's result file, reopened for appending after a resume.
ResultFile* SweepWriter::Classic() {
    if (plan_.Grid()) return nullptr;
    // The index starts at -1, so the first call after a resume in mid-sweep reopens the file, and
    // later calls in the same sweep reuse it.
    if (classicSweep_ != position_.sweep) {
        classic_.emplace(io_.dir / ResultFileName(plan_.SweepNi(position_.sweep), plan_.SweepLn(position_.sweep)),
                         io_.warnings);
        classicSweep_ = position_.sweep;
    }
    return &*classic_;
}

void SweepWriter::Open() {
    const int s = position_.sweep;
    if (position_.AtSweepStart()) {
        if (plan_.Grid()) {
            io_.out << "Sweep LN=" << plan_.SweepLn(s) << " NI=" << plan_.SweepNi(s);
            if (!plan_.ClassicSides()) io_.out << " L=" << plan_.SweepSide(s);
            io_.out << " R/G=" << plan_.SweepRg(s) << " K=" << plan_.SweepNoise(s) << std::endl;
        } else {
            classic_.emplace(StartResultFile(plan_.SweepNi(s), plan_.SweepLn(s), plan_.prates, io_));
            // Noting the sweep keeps Classic() from replacing the file just started with a
            // reopened one.
            classicSweep_ = s;
        }
    }
    CheckResultFile(Classic());
    // agreement.n counts the realisations the cell already has, so the label appears once, ahead
    // of the first.
    if (position_.agreement.n == 0) io_.out << "PRate=" << plan_.PRateAt(position_.prateIndex);
}

void SweepWriter::Close(const RealisationResult& result, double seconds) {
    const ParamPoint point = Point();
    // Built before Add takes the result, so the index is 0-based: a cell's first realisation gets
    // 0, its third 2.
    const RealisationRecord row{point, position_.agreement.n, result, seconds};
    const bool said = position_.agreement.Add(result.cnum);
    position_.cnums.push_back(result.cnum);
    position_.survival.Add(result);
    if (realisations_.IsOpen()) {
        realisations_.Append(RealisationRow(row, columns_));
        realisations_.Flush();
    }
    if (series_.IsOpen()) series_.Flush();
    if (listeners_.realisation) listeners_.realisation(row);
    if (!plan_.CellDone(position_.agreement, said)) return;
    // The record and the result file are both taken before NextCell, because Classic() goes by the
    // position and could otherwise pick the next sweep's file.
    const CellRecord cell = CellRecordOf(point, position_.cnums, position_.agreement, position_.survival);
    ResultFile* file = Classic();
    FinishDensity(file, cell.fc, io_);
    CheckResultFile(file);
    if (fc_.IsOpen()) {
        fc_.Append(FcRow(cell, columns_));
        fc_.Flush();
    }
    if (listeners_.cell) listeners_.cell(cell);
    const int sweep = position_.sweep;
    position_.NextCell(plan_);
    if (position_.sweep != sweep && !plan_.Grid()) EndSweep(io_);
}

void SweepWriter::Write(const RealisationOutcome& outcome) {
    Open();
    io_.out << outcome.transcript;
    if (AppendFile* series = Series()) series->Append(outcome.series);
    Close(outcome.result, outcome.seconds);
}

void SweepWriter::CheckResultFile(const ResultFile* file) {
    if (file == nullptr || !file->Failed()) return;
    if (files_ == WriterFiles::Sweep) throw OutputError("cannot write result file " + file->Path().string());
    resultFilesFailed_ = true;
}

FileLength SweepWriter::ResultFileNow(const std::string& name, bool current) {
    const std::filesystem::path path = io_.dir / name;
    // Synced before the length is read, so the length does not run ahead of what was synced.
    if (current) SyncPath(path, durability_);
    const std::uint64_t length = std::filesystem::file_size(path);
    const auto seen = std::find_if(resultFiles_.begin(), resultFiles_.end(),
                                   [&](const FileLength& f) { return f.name == name; });
    // A finished sweep's file no longer changes: its digest is read once.
    if (seen != resultFiles_.end() && seen->length == length && seen->crc64 && !current) return *seen;
    // Reads back just the length measured above, so length and digest describe the same bytes.
    const FileLength now{name, length, ReadPrefix(path, length).crc64};
    if (seen != resultFiles_.end()) *seen = now;
    else resultFiles_.push_back(now);
    return now;
}

std::vector<FileLength> SweepWriter::Sync() {
    std::vector<FileLength> files;
    // These syncs come before the file_size calls below, which could otherwise miss rows still in
    // a buffer.
    realisations_.Sync();
    fc_.Sync();
    if (plan_.series) series_.Sync();
    if (!plan_.Grid()) {
        // Every sweep begun so far has its classic file; later ones rewrite theirs.
        const int begun = position_.SweepsBegun(plan_);
        // With three sweeps begun, 0 and 1 can reuse a remembered digest, while 2, the current
        // one, is read again.
        for (int s = 0; s < begun; ++s)
            files.push_back(ResultFileNow(ResultFileName(plan_.SweepNi(s), plan_.SweepLn(s)), s == begun - 1));
    }
    for (const AppendFile* f : {&realisations_, &fc_, &series_})
        if (f->IsOpen())
            files.push_back({f->Path().filename().string(), std::filesystem::file_size(f->Path()), f->Digest().Value()});
    if (transcript_ != nullptr)
        if (const std::optional<FileLength> kept = transcript_->Sync()) files.push_back(*kept);
    return files;
}

}  // namespace pgg
