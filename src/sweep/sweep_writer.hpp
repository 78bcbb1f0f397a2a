// Everything a sweep writes, in plan order: the transcript's framing of each
// sweep and cell, the classic result files (one per sweep, unless the plan
// has several r/G or K values), and the tidy files realisations.csv, fc.csv
// and series.csv. A realisation's own transcript lines and series rows come
// from whoever ran it; the writer puts them in their place.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "io/durable_file.hpp"
#include "plan/checkpoint.hpp"
#include "plan/sweep_plan.hpp"
#include "protocol/realisation.hpp"
#include "protocol/result_file.hpp"
#include "sweep/tidy_rows.hpp"

namespace pgg {

// Who hears each tidy row as it is written, in plan order; empty ones nobody.
struct RowListeners {
    std::function<void(const RealisationRecord&)> realisation;
    std::function<void(const CellRecord&)> cell;
};

class SweepWriter {
public:
    // Opens the tidy files in io.dir: emptied and headed when fresh, else
    // appended to (cut back to the checkpoint's lengths beforehand). The
    // position advances as realisations are written. Throws OutputError.
    SweepWriter(const SweepPlan& plan, PlanPosition& position, bool legacyColumns, bool fresh,
                Durability durability, SweepOutput io, RowListeners listeners = {});

    // Before the next realisation's own lines: the sweep's opening at its
    // start ("Printing:" and the result file's header, or a "Sweep" line
    // when no classic files are written), "PRate=" at a cell's first.
    void Open();
    // After the realisation's own lines and series rows: its row of
    // realisations.csv, and when the cell is complete its Fc (result file,
    // transcript, fc.csv) and at a sweep's end "Success:1". Throws OutputError.
    void Close(const RealisationResult& result, double seconds);

    // The current cell's point.
    ParamPoint Point() const;
    // Whether the tidy files keep a version-1 run's layout.
    bool LegacyColumns() const { return legacy_; }
    // series.csv, or null when the plan writes no series.
    AppendFile* Series() { return plan_.series ? &series_ : nullptr; }
    std::ostream& Out() { return io_.out; }

    // Makes everything written so far durable and returns the lengths of the
    // files written so far, for a checkpoint. Throws OutputError.
    std::vector<FileLength> Sync();

private:
    ResultFile* Classic();

    const SweepPlan& plan_;
    PlanPosition& position_;
    bool legacy_;
    Durability durability_;
    SweepOutput io_;
    RowListeners listeners_;
    AppendFile realisations_;
    AppendFile fc_;
    AppendFile series_;
    std::optional<ResultFile> classic_;
    int classicSweep_ = -1;
};

}  // namespace pgg
