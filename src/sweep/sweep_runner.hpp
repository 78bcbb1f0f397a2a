// `pgg sweep`: runs a plan of classic density sweeps, on the classic stream
// or on independent keyed streams, writing the classic result files, the
// tidy data and run.json into one directory, with a checkpoint after every
// realisation so that a killed or stopped run can be resumed and end
// exactly as an uninterrupted one. It can be driven from code as well as
// from the console: its hooks (sweep/sweep_hooks.hpp) stop it and hear its rows and progress.
#pragma once

#include <string>

#include "options/exit_status.hpp"
#include "plan/sweep_plan.hpp"
#include "protocol/console_texts.hpp"
#include "sweep/sweep_hooks.hpp"
#include "work/process_group.hpp"

namespace pgg {

// Runs `pgg sweep` with checked or unchecked options; returns the exit
// status: kExitSuccess, kExitFailed when an output file could not be
// written (the last checkpoint is kept, so the run can be resumed),
// kExitBadInput for bad input or an output directory another run is using
// (nothing written or changed), kExitStopped when hooks.stop ended it.
int RunSweep(const SweepArgs& args, const std::string& version, const ConsoleTexts& texts,
             const SweepConsole& console, const SweepHooks& hooks = {});

// The same on every process of group: rank 0 checks, plans, hands out the
// realisations, writes every file and the checkpoint and prints; the other
// ranks only run the realisations they are handed and print nothing. Only
// the independent streams can be shared among several processes.
int RunSweep(const SweepArgs& args, const std::string& version, const ConsoleTexts& texts,
             const SweepConsole& console, const SweepHooks& hooks, ProcessGroup& group);
// The same for options already read (from Python, say): every value checked,
// the rules between them checked here (CheckSweepRequest).
int RunSweep(const SweepRequest& request, const std::string& version, const ConsoleTexts& texts,
             const SweepConsole& console, const SweepHooks& hooks, ProcessGroup& group);

}  // namespace pgg
