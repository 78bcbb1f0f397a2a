#include "sweep/classic_stream.hpp"

#include <memory>
#include <ostream>
#include <stdexcept>

#include "sweep/realisation_runner.hpp"
#include "sweep/sweep_session.hpp"

namespace pgg {

namespace {

bool RunAhead(const SweepPlan& plan, const PlanPosition& pos, MersenneTwister& rng, TidyColumns columns,
              const ClassicStreamSettings& settings, const std::function<void(const RealisationOutcome&)>& write) {
    if (pos.Done(plan)) return true;
    ChainStart start;
    for (const ParamPoint& point : plan.Points()) start.cellAgents.push_back(point.Agents());
    start.first = {pos.Cell(plan), pos.agreement.n};
    start.firstCellCnums = pos.cnums;
    start.state = rng;
    ChainOptions options;
    options.threads = static_cast<int>(settings.threads);
    const SweepAgreementRule agreement;
    const DefaultPrediction fallback;
    AheadChain chain(std::move(start), options, agreement,
                     settings.prediction != nullptr ? *settings.prediction : fallback);
    // Each slot steps on one thread, and at the plan's tail on the CPUs that
    // workers with nothing to run lend; steps are counted as realisations
    // are confirmed.
    RealisationRunner runner(plan, columns, settings.threads, 1, settings.seconds);
    const AheadTaskRunner runTask = [&runner](const RealisationTask& task, unsigned slot, std::stop_token stop,
                                              ChainEvents& events) {
        ChainEventObserver observer(events);
        return runner.Run(task, slot, std::move(stop), &observer);
    };
    AheadRun ahead(chain, runTask, settings.threads, runner.Spares());
    while (!pos.Done(plan)) {
        const std::optional<ConfirmedOutcome> next = ahead.Next(settings.stop);
        if (!next) break;
        const RealisationOutcome& outcome = next->outcome;
        if (!SameRealisation(outcome.task, RealisationId{pos.Cell(plan), pos.agreement.n}))
            throw std::logic_error("classic stream run ahead: confirmed a realisation out of plan order");
        const long long steps = outcome.result.relaxSteps + kSampleSteps;
        if (settings.agentSteps != nullptr)
            settings.agentSteps->fetch_add(steps * plan.PointAt(outcome.task.cell).Agents(), std::memory_order_relaxed);
        rng = *outcome.end;
        write(outcome);
        const AheadStatus status = ahead.Status();
        if (settings.onAhead) settings.onAhead(status);
        if (settings.progress != nullptr) {
            settings.progress->AddSteps(steps);
            settings.progress->Ahead(status.inFlight, status.WastedShare());
            settings.progress->EndRealisation(pos);
        }
    }
    return pos.Done(plan);
}

}  // namespace

bool DriveClassicStream(const SweepPlan& plan, const PlanPosition& pos, MersenneTwister& rng, TidyColumns columns,
                        const ClassicStreamSettings& settings,
                        const std::function<void(const RealisationOutcome&)>& write) {
    if (settings.threads > 1 && settings.runAhead) return RunAhead(plan, pos, rng, columns, settings, write);
    RealisationRunner runner(plan, columns, 1, settings.threads, settings.seconds, settings.agentSteps,
                             settings.progress);
    while (!pos.Done(plan)) {
        if (settings.progress != nullptr) settings.progress->BeginRealisation(pos);
        const RealisationTask task{{pos.Cell(plan), pos.agreement.n}, rng};
        const std::optional<RealisationOutcome> outcome = runner.Run(task, 0, settings.stop);
        if (!outcome) return false;
        rng = *outcome->end;
        write(*outcome);
        if (settings.progress != nullptr) settings.progress->EndRealisation(pos);
    }
    return true;
}

bool RunClassicStream(Session& session, SweepWriter& writer, const Checkpoint* resumeFrom) {
    SweepRun& run = session.run;
    const SweepPlan& plan = run.plan;
    MersenneTwister rng;
    if (resumeFrom != nullptr)
        rng = resumeFrom->rng;
    else
        SeedRandom(rng, plan.seed);
    if (resumeFrom == nullptr) session.Save(writer, &rng, {});

    std::unique_ptr<ProgressLine> progress;
    if (run.request.progress.value_or(session.console.errIsTerminal))
        progress = std::make_unique<ProgressLine>(session.console.err, plan, run.position, session.seconds,
                                                  session.console.errIsTerminal);
    ClassicStreamSettings settings;
    settings.threads = run.threads;
    settings.runAhead = session.hooks.runAhead;
    settings.prediction = session.hooks.prediction;
    settings.seconds = session.seconds;
    settings.stop = session.hooks.stop;
    settings.agentSteps = &session.agentSteps;
    settings.progress = progress.get();
    settings.onAhead = session.hooks.onAhead;
    const bool done = DriveClassicStream(plan, run.position, rng, run.columns, settings,
                                         [&](const RealisationOutcome& outcome) {
                                             writer.Write(outcome);
                                             ++session.finishedHere;
                                             session.Save(writer, &rng, {});
                                         });
    if (progress) progress->Close();
    return done;
}

}  // namespace pgg
