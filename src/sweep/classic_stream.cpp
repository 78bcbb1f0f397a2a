// The classic stream of `pgg sweep`: one generator, seeded once, runs
// through the whole plan in plan order, each realisation starting where the
// last one left the generator.
#include <memory>
#include <ostream>

#include "sweep/realisation_runner.hpp"
#include "sweep/sweep_session.hpp"

namespace pgg {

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
    RealisationRunner runner(plan, run.legacyColumns, 1, run.threads, session.seconds, &session.agentSteps,
                             progress.get());
    while (!pos.Done(plan)) {
        if (progress) progress->BeginRealisation(pos);
        const RealisationTask task{pos.Cell(plan), pos.agreement.n, rng};
        const std::optional<RealisationOutcome> outcome = runner.Run(task, 0, session.hooks.stop);
        if (!outcome) break;
        writer.Open();
        writer.Out() << outcome->transcript;
        if (AppendFile* series = writer.Series()) series->Append(outcome->series);
        writer.Close(outcome->result, outcome->seconds);
        rng = *outcome->end;
        ++session.finishedHere;
        if (progress) progress->EndRealisation(pos);
        session.Save(writer, &rng, {});
    }
    if (progress) progress->Close();
    return pos.Done(plan);
}

}  // namespace pgg
