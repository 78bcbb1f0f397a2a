// What one invocation of `pgg sweep` works with once its options are
// checked and its directory is held: the run (rundir/run_record.hpp), the
// clocks and console, and the checkpointing that both stream modes share.
// Used by the runner and the stream modes only.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "plan/checkpoint.hpp"
#include "plan/checkpoint_journal.hpp"
#include "protocol/console_texts.hpp"
#include "report/sweep_writer.hpp"
#include "rundir/run_record.hpp"
#include "sweep/sweep_hooks.hpp"
#include "work/process_group.hpp"

namespace pgg {

// The common frame of a run: clocks, console, checkpointing, progress.
struct Session {
    SweepRun& run;
    const ConsoleTexts& texts;
    const SweepConsole& console;
    const SweepHooks& hooks;
    std::function<double()> seconds;
    std::ostream& out;  // the transcript, or nowhere with --quiet
    // Hands the plan to the other processes of the group (once).
    std::function<void(const std::string& planText)> release;
    double began = 0;  // seconds() when the invocation began
    int startCells = 0;  // cells written when the invocation began
    int realisationsLeft = -1;  // kept up to date by the independent streams
    int finishedHere = 0;
    std::atomic<long long> agentSteps{0};
    std::optional<CheckpointJournal> journal = std::nullopt;  // from the first save on

    // Saves a checkpoint of what writer has written, with the classic
    // generator or the realisations finished ahead of their turn (and the
    // digests of their parked series), and reports the progress. Throws
    // OutputError.
    // `change`, when given, is how pending and parked came from the last
    // save's (parked running beside pending when not empty).
    void Save(SweepWriter& writer, const MersenneTwister* rng, const std::vector<RealisationOutcome>& pending,
              const std::vector<FileLength>& parked = {}, const WaitingChange* change = nullptr);
};

// The text rank 0 hands the other ranks of a group: the plan and the
// tidy files' layout, all a worker needs to run any task of it.
std::string WorkerBrief(const SweepRun& run);
// Reads WorkerBrief's text back; throws CheckpointError on anything else.
void ReadWorkerBrief(const std::string& text, SweepPlan& plan, TidyColumns& columns);

}  // namespace pgg
