// The classic stream: one generator, seeded once, runs through the whole
// plan in plan order, each realisation starting where the last one left the
// generator. On one thread the realisations run one after another, every
// thread inside each step; on more, later ones run ahead from jumped
// generator states (ahead/ahead_run) and only those whose start held are
// handed on, so what is written never depends on the thread count. Both
// `pgg sweep --streams classic` and pgg-density run their plans here.
#pragma once

#include <atomic>
#include <functional>
#include <stop_token>

#include "ahead/ahead_run.hpp"
#include "plan/checkpoint.hpp"
#include "plan/sweep_plan.hpp"
#include "report/progress_line.hpp"

namespace pgg {

// How the classic stream runs; no setting changes a byte of what it hands on.
struct ClassicStreamSettings {
    unsigned threads = 1;
    // With several threads: whether later realisations run ahead (false:
    // one after another, every thread inside each step), and their
    // prediction rule (null: the default rule).
    bool runAhead = true;
    const PredictionRule* prediction = nullptr;
    std::function<double()> seconds;  // a monotonic clock, for the outcomes' seconds
    // Once requested, the running realisations end at their next step and
    // nothing more is handed on.
    std::stop_token stop;
    // When set: counts every agent update, shows the progress line, hears
    // what running ahead has done after each realisation.
    std::atomic<long long>* agentSteps = nullptr;
    ProgressLine* progress = nullptr;
    std::function<void(const AheadStatus&)> onAhead;
};

// Hands every realisation of plan from position on to write, in plan order:
// rng is the generator at position's realisation, and is left after each
// realisation before write hears it. write must write the realisation and
// advance position past it (SweepWriter::Close does), and may throw to end
// the run. Returns true at the plan's end, false when stopped.
bool DriveClassicStream(const SweepPlan& plan, const PlanPosition& position, MersenneTwister& rng,
                        TidyColumns columns, const ClassicStreamSettings& settings,
                        const std::function<void(const RealisationOutcome&)>& write);

struct Session;
class SweepWriter;

// `pgg sweep --streams classic`: the classic stream from the plan's seed or
// from resumeFrom's generator, each realisation written and checkpointed as
// it comes. Returns false when stopped before the plan's end.
bool RunClassicStream(Session& session, SweepWriter& writer, const Checkpoint* resumeFrom);

}  // namespace pgg
