// The classic stream of `pgg sweep`: one generator, seeded once, runs
// through the whole plan in plan order, each realisation starting where the
// last one left the generator. On one thread the realisations run one after
// another; on more, later ones run ahead from jumped generator states
// (work/ahead_run) and only those whose start held are written.
#include <memory>
#include <stdexcept>
#include <ostream>

#include "sweep/realisation_runner.hpp"
#include "sweep/sweep_session.hpp"
#include "work/ahead_run.hpp"

namespace pgg {

namespace {

// Writes one realisation that ran from rng, and checkpoints after it.
void WriteRealisation(Session& session, SweepWriter& writer, const RealisationOutcome& outcome,
                      MersenneTwister& rng) {
    writer.Open();
    writer.Out() << outcome.transcript;
    if (AppendFile* series = writer.Series()) series->Append(outcome.series);
    writer.Close(outcome.result, outcome.seconds);
    rng = *outcome.end;
    ++session.finishedHere;
}

bool RunAhead(Session& session, SweepWriter& writer, MersenneTwister& rng, ProgressLine* progress) {
    Run& run = session.run;
    const SweepPlan& plan = run.plan;
    PlanPosition& pos = run.position;
    if (pos.Done(plan)) return true;
    ChainStart start;
    for (const ParamPoint& point : plan.Points()) start.cellAgents.push_back(point.Agents());
    start.first = {pos.Cell(plan), pos.agreement.n};
    start.firstCellCnums = pos.cnums;
    start.state = rng;
    ChainOptions options;
    options.threads = static_cast<int>(run.threads);
    const SweepAgreementRule agreement;
    const DefaultPrediction fallback;
    const PredictionRule& prediction = session.hooks.prediction != nullptr ? *session.hooks.prediction : fallback;
    AheadChain chain(std::move(start), options, agreement, prediction);
    // Each slot steps on one thread; steps are counted as realisations are confirmed.
    RealisationRunner runner(plan, run.columns, run.threads, 1, session.seconds);
    const AheadTaskRunner runTask = [&runner](const RealisationTask& task, unsigned slot, std::stop_token stop,
                                              ChainEvents& events) {
        ChainEventObserver observer(events);
        return runner.Run(task, slot, std::move(stop), &observer);
    };
    AheadRun ahead(chain, runTask, run.threads);
    while (!pos.Done(plan)) {
        const std::optional<ConfirmedOutcome> next = ahead.Next(session.hooks.stop);
        if (!next) break;
        const RealisationOutcome& outcome = next->outcome;
        if (!SameRealisation(outcome.task, RealisationTask{pos.Cell(plan), pos.agreement.n}))
            throw std::logic_error("speculative classic stream: confirmed a realisation out of plan order");
        const ParamPoint point = plan.PointAt(outcome.task.cell);
        const long long steps = outcome.result.relaxSteps + kSampleSteps;
        session.agentSteps.fetch_add(steps * point.Agents(), std::memory_order_relaxed);
        WriteRealisation(session, writer, outcome, rng);
        const AheadStatus status = ahead.Status();
        if (session.hooks.onAhead) session.hooks.onAhead(status);
        if (progress) {
            progress->AddSteps(steps);
            progress->Ahead(status.inFlight, status.WastedShare());
            progress->EndRealisation(pos);
        }
        session.Save(writer, &rng, {});
    }
    return pos.Done(plan);
}

}  // namespace

bool RunClassicStream(Session& session, SweepWriter& writer, const Checkpoint* resumeFrom) {
    Run& run = session.run;
    const SweepPlan& plan = run.plan;
    PlanPosition& pos = run.position;
    MersenneTwister rng;
    if (resumeFrom != nullptr)
        rng = resumeFrom->rng;
    else
        SeedRandom(rng, plan.seed);
    if (resumeFrom == nullptr) session.Save(writer, &rng, {});

    std::unique_ptr<ProgressLine> progress;
    if (run.request.progress.value_or(session.console.errIsTerminal))
        progress = std::make_unique<ProgressLine>(session.console.err, plan, pos, session.seconds,
                                                  session.console.errIsTerminal);
    if (run.threads > 1 && session.hooks.runAhead) {
        const bool done = RunAhead(session, writer, rng, progress.get());
        if (progress) progress->Close();
        return done;
    }
    RealisationRunner runner(plan, run.columns, 1, run.threads, session.seconds, &session.agentSteps,
                             progress.get());
    while (!pos.Done(plan)) {
        if (progress) progress->BeginRealisation(pos);
        const RealisationTask task{pos.Cell(plan), pos.agreement.n, rng};
        const std::optional<RealisationOutcome> outcome = runner.Run(task, 0, session.hooks.stop);
        if (!outcome) break;
        WriteRealisation(session, writer, *outcome, rng);
        if (progress) progress->EndRealisation(pos);
        session.Save(writer, &rng, {});
    }
    if (progress) progress->Close();
    return pos.Done(plan);
}

}  // namespace pgg
