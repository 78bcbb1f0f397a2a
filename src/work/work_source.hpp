// Where tasks come from and how they run: a work source hands out tasks and
// takes their outcomes; an executor runs tasks, on the threads of this
// process (RunOnThreads) or on the ranks of a process group, until the
// source has none left or a stop is requested. Which task runs where never
// changes what a task computes.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include "parallel/spare_threads.hpp"
#include "work/task.hpp"

namespace pgg {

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
    // Takes back a task that was handed out but stopped before it finished,
    // so that a later Next hands it out again.
    virtual void TakeBack(const RealisationTask& task) = 0;
    // True once every task has been handed out and completed.
    virtual bool Finished() const = 0;
};

// Runs one task on worker slot `slot` (0 .. threads-1); each slot runs one
// task at a time, so a slot may keep its own engine and state. Returns the
// outcome, or nothing when stop was requested before the task finished
// (the runner looks at stop at least once a step, and leaves nothing of a
// stopped task behind: it can run again from its start).
using TaskRunner =
    std::function<std::optional<RealisationOutcome>(const RealisationTask& task, unsigned slot, std::stop_token stop)>;

// Runs tasks from source on `threads` threads (at least 1; the calling
// thread alone for 1) until it is finished or stop is requested. After a
// stop no task is handed out; running tasks end (an outcome that still
// arrives is completed, a stopped task is taken back) and this returns,
// leaving the source unfinished. The first exception from a task or from
// Complete also stops the handing out; running tasks end, and it is
// rethrown here. A thread waiting for a task lends its CPU to spares, when
// given, for the engines of the running tasks to borrow.
void RunOnThreads(WorkSource& source, const TaskRunner& run, unsigned threads, std::stop_token stop = {},
                  SpareThreads* spares = nullptr);

}  // namespace pgg
