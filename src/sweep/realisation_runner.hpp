// Runs the realisation tasks of a plan on worker slots, each slot with its
// own state and engine made on first use. A task starts from the generator
// it carries (the classic stream, whose outcome then carries the generator
// after it) or from its keyed stream (the independent streams). Its
// transcript lines and series rows are collected in the outcome, so a task
// stopped part way leaves nothing behind and can run again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "plan/sweep_plan.hpp"
#include "report/progress_line.hpp"
#include "work/work_source.hpp"

namespace pgg {

class RealisationRunner {
public:
    // slots: how many tasks may run at once; engineThreads: the threads each
    // slot's engine steps on (0: every CPU this process may run on). agentSteps, when set, counts
    // every agent update; progress, when set, hears every step (one slot only).
    RealisationRunner(const SweepPlan& plan, TidyColumns columns, unsigned slots, unsigned engineThreads,
                      std::function<double()> seconds, std::atomic<long long>* agentSteps = nullptr,
                      ProgressLine* progress = nullptr);
    ~RealisationRunner();
    RealisationRunner(const RealisationRunner&) = delete;
    RealisationRunner& operator=(const RealisationRunner&) = delete;

    // Runs task on slot; nothing when stop was requested before it finished.
    // events, when set, hears the realisation's placement and probes.
    std::optional<RealisationOutcome> Run(const RealisationTask& task, unsigned slot, std::stop_token stop,
                                          SweepObserver* events = nullptr);
    // Run as a TaskRunner; this runner must outlive it.
    TaskRunner AsTaskRunner();
    // Where the workers that run this runner's tasks lend their CPUs while
    // they wait (RunOnThreads, AheadRun, a process group's Run): with
    // several slots of one-thread engines, the slots' engines borrow them,
    // up to as many threads as there are slots for one realisation, and
    // give back what a realisation borrowed when it ends. Null otherwise.
    SpareThreads* Spares();

private:
    struct Slot;
    const SweepPlan& plan_;
    TidyColumns columns_;
    unsigned engineThreads_;
    SpareThreads spares_;  // before the slots: their engines hold shares of it
    std::function<double()> seconds_;
    std::atomic<long long>* agentSteps_;
    ProgressLine* progress_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace pgg
