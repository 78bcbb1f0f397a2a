// What a caller of `pgg sweep` gives it besides the options: where it
// talks to, and the seams through which code drives a run (its clocks, its
// stop, and what it hears of rows and progress).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <stop_token>
#include <string>

#include "ahead/ahead_run.hpp"
#include "io/durable_file.hpp"
#include "report/tidy_rows.hpp"

namespace pgg {

// Where the run talks to. The transcript goes to out (unless --quiet); the
// seed, the progress line and every message go to err.
struct SweepConsole {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
};

// How far a run has got, after each checkpoint.
struct SweepProgress {
    int cellsWritten = 0;      // cells of the plan whose rows are all written
    int cells = 0;             // cells in the plan
    double workShare = 0;      // the written cells' share of the plan's work (agents x group size per cell)
    double startShare = 0;     // the share that was written when this invocation began
    int realisations = 0;      // realisations this invocation has finished
    // With independent streams, which finish out of plan order: the
    // realisations known to be needed (three per cell, or the fixed count,
    // five for a cell whose first three disagree) and not finished yet;
    // -1 on the classic stream.
    int realisationsLeft = -1;
    long long agentSteps = 0;  // agent updates this invocation has run
    double seconds = 0;        // since this invocation began, on the hooks' clock
};

// Seams for tests and for front ends driving a run from code; each empty
// one takes the real thing or does nothing.
struct SweepHooks {
    std::function<double()> seconds;        // a monotonic clock in seconds
    std::function<std::int64_t()> now;      // calendar seconds since the epoch
    std::function<std::string()> runId;     // a fresh run's identity (NewRunId)
    // Called just before and just after each checkpoint is saved, with the
    // number of realisations this invocation has finished. Throwing from it
    // stops the run there, as a kill would.
    std::function<void(int realisations, bool saved)> onCheckpoint;
    // Unsynced skips every fsync: for tests, where durability after a power
    // cut cannot be observed and the syncs only cost time.
    Durability durability = Durability::Synced;
    // Once stop is requested, each running realisation ends at its next step
    // and is dropped, nothing more is written, the last checkpoint is kept
    // and RunSweep returns kExitStopped: --resume goes on from there.
    std::stop_token stop;
    // Each realisation's and each cell's tidy row, as it is written, in plan
    // order. Called one at a time, but from whichever thread writes (with
    // several threads, not always the caller's); throwing stops the run as a
    // failed write does.
    std::function<void(const RealisationRecord&)> onRealisation;
    std::function<void(const CellRecord&)> onCell;
    // The progress figures, after each checkpoint; called as the row hooks are.
    std::function<void(const SweepProgress&)> onProgress;
    // The error that ends the run (a UsageError refusing it, a
    // DirectoryError among them, or an OutputError failing it), before its
    // message is written, for a front end that tells the kinds apart.
    std::function<void(const std::exception&)> onError;
    // The classic stream on several threads: whether later realisations run
    // ahead from jumped generator states (false: one after another, with
    // every thread inside each step), the prediction rule of those run ahead
    // (null: the default rule), and what running ahead has done after each
    // realisation is written. None of them changes a byte of the output.
    bool runAhead = true;
    const PredictionRule* prediction = nullptr;
    std::function<void(const AheadStatus&)> onAhead;
};

}  // namespace pgg
