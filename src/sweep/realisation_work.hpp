// Realisations as units of work: a task names one realisation of one cell
// of the plan, its outcome carries everything the output files and the
// transcript need from it. A work source hands out tasks and takes their
// outcomes; an executor runs tasks, on the threads of this process
// (RunOnThreads) or on the ranks of an MPI job, until the source has none
// left. Which task runs where never changes what a task computes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "classic/density_sweep.hpp"

namespace pgg {

// Realisation n (0-based) of cell `cell`, counted in plan order.
struct RealisationTask {
    std::int32_t cell = 0;
    std::int32_t n = 0;
    friend bool operator==(const RealisationTask&, const RealisationTask&) = default;
};

struct RealisationOutcome {
    RealisationTask task;
    RealisationResult result;
    double seconds = 0.0;    // wall time of the realisation
    std::string transcript;  // its lines of the classic transcript, from "->DrawGraph" to "n=..,cnum=.."
    std::string series;      // its series.csv rows; empty unless the plan writes series
};

// Hands out tasks and takes their outcomes. Not thread-safe: executors
// serialise every call.
class WorkSource {
public:
    virtual ~WorkSource() = default;
    // The task to run next, or nothing when no task is ready now (more may
    // become ready when running ones complete).
    virtual std::optional<RealisationTask> Next() = 0;
    // Takes a finished task's outcome; may make further tasks ready. May
    // throw (a failed write); the executor then stops and rethrows.
    virtual void Complete(RealisationOutcome outcome) = 0;
    // True once every task has been handed out and completed.
    virtual bool Finished() const = 0;
};

// Runs one task on worker slot `slot` (0 .. threads-1); each slot runs one
// task at a time, so a slot may keep its own engine and state.
using TaskRunner = std::function<RealisationOutcome(const RealisationTask& task, unsigned slot)>;

// Runs tasks from source on `threads` threads (at least 1) until it is
// finished. The first exception from a task or from Complete stops the
// handing out; running tasks end, and it is rethrown here.
void RunOnThreads(WorkSource& source, const TaskRunner& run, unsigned threads);

}  // namespace pgg
