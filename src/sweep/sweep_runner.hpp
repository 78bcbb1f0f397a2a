// `pgg sweep`: runs a plan of classic density sweeps from one seeded stream,
// writing the classic result files, the tidy data and run.json into one
// directory, with a checkpoint after every realisation so that a killed run
// can be resumed and end exactly as an uninterrupted one.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "classic/console_texts.hpp"
#include "sweep/process_group.hpp"
#include "io/durable_file.hpp"
#include "sweep/sweep_plan.hpp"

namespace pgg {

constexpr int kExitOutputFailed = 1;

// Where the run talks to. The transcript goes to out (unless --quiet); the
// seed, the progress line and every message go to err.
struct SweepConsole {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
};

// Seams for tests; each empty one takes the real thing.
struct SweepHooks {
    std::function<double()> seconds;        // a monotonic clock in seconds
    std::function<std::int64_t()> now;      // calendar seconds since the epoch
    // Called just before and just after each checkpoint is saved, with the
    // number of realisations this invocation has finished. Throwing from it
    // stops the run there, as a kill would.
    std::function<void(int realisations, bool saved)> onCheckpoint;
    // Unsynced skips every fsync: for tests, where durability after a power
    // cut cannot be observed and the syncs only cost time.
    Durability durability = Durability::Synced;
};

// Runs `pgg sweep` with checked or unchecked options; returns the exit
// status: 0, 1 when an output file could not be written (the last
// checkpoint is kept, so the run can be resumed), 2 for bad input (nothing
// written or changed).
int RunSweep(const SweepArgs& args, const std::string& version, const ConsoleTexts& texts,
             const SweepConsole& console, const SweepHooks& hooks = {});

// The same on every process of group: rank 0 checks, plans, hands out the
// realisations, writes every file and the checkpoint and prints; the other
// ranks only run the realisations they are handed and print nothing. Only
// the independent streams can be shared among several processes.
int RunSweep(const SweepArgs& args, const std::string& version, const ConsoleTexts& texts,
             const SweepConsole& console, const SweepHooks& hooks, ProcessGroup& group);

}  // namespace pgg
