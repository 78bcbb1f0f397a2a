// Everything a sweep writes, in plan order: the transcript's framing of each
// sweep and cell, the classic result files (one per sweep, unless the plan
// has several r/G or K values or a side other than 600), and the tidy files realisations.csv, fc.csv
// and series.csv. A realisation's own transcript lines and series rows come
// from whoever ran it; the writer puts them in their place.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "io/durable_file.hpp"
#include "plan/checkpoint.hpp"
#include "plan/sweep_plan.hpp"
#include "protocol/realisation.hpp"
#include "protocol/result_file.hpp"
#include "report/tidy_rows.hpp"
#include "report/transcript_out.hpp"
#include "work/task.hpp"

namespace pgg {

// Who hears each tidy row as it is written, in plan order; empty ones nobody.
struct RowListeners {
    std::function<void(const RealisationRecord&)> realisation;
    std::function<void(const CellRecord&)> cell;
};

// What a writer writes besides the transcript: every file of `pgg sweep`,
// a failed write ending the run (OutputError); or the classic result files
// alone, as pgg-density writes them, a failed write only warned of on
// io.warnings while the run goes on.
enum class WriterFiles { Sweep, ClassicProgram };

class SweepWriter {
public:
    // Opens the tidy files in io.dir (WriterFiles::Sweep): emptied and
    // headed when fresh, else appended to (cut back to the checkpoint's
    // lengths beforehand), their digests going on from those recorded (a
    // resumed run's checked files, each with its digest). The position
    // advances as realisations are written. transcript, when set, is what
    // io.out writes to, written out with the files by Sync. Throws OutputError.
    SweepWriter(const SweepPlan& plan, PlanPosition& position, TidyColumns columns, bool fresh,
                Durability durability, SweepOutput io, RowListeners listeners = {},
                WriterFiles files = WriterFiles::Sweep, TranscriptOut* transcript = nullptr,
                const std::vector<FileLength>& recorded = {});

    // Before the next realisation's own lines: the sweep's opening at its
    // start ("Printing:" and the result file's header, or a "Sweep" line
    // when no classic files are written), "PRate=" at a cell's first.
    void Open();
    // After the realisation's own lines and series rows: its row of
    // realisations.csv, and when the cell is complete its Fc (result file,
    // transcript, fc.csv) and at a sweep's end "Success:1". Throws OutputError.
    void Close(const RealisationResult& result, double seconds);
    // Open, the realisation's own lines and series rows, Close.
    void Write(const RealisationOutcome& outcome);
    // With WriterFiles::ClassicProgram: whether any write of a result file failed.
    bool ResultFilesFailed() const { return resultFilesFailed_; }

    // The current cell's point.
    ParamPoint Point() const;
    // series.csv, or null when the plan writes no series.
    AppendFile* Series() { return series_.IsOpen() ? &series_ : nullptr; }

    // Makes everything written so far durable, the transcript included, and
    // returns the lengths and digests of the files written so far, for a
    // checkpoint. The tidy files and the transcript keep their digests as
    // they write; a classic result file (at most a few kilobytes) is read
    // back while its sweep runs. Throws OutputError.
    std::vector<FileLength> Sync();

private:
    ResultFile* Classic();
    // The length and digest of a classic result file as it is now.
    FileLength ResultFileNow(const std::string& name, bool current);
    // Throws OutputError for a failed result file, or notes it for the classic program.
    void CheckResultFile(const ResultFile* file);

    const SweepPlan& plan_;
    PlanPosition& position_;
    TidyColumns columns_;
    Durability durability_;
    SweepOutput io_;
    RowListeners listeners_;
    AppendFile realisations_;
    AppendFile fc_;
    AppendFile series_;
    std::optional<ResultFile> classic_;
    int classicSweep_ = -1;
    WriterFiles files_;
    bool resultFilesFailed_ = false;
    TranscriptOut* transcript_;
    std::vector<FileLength> resultFiles_;  // the digests of the classic files seen so far
};

}  // namespace pgg
