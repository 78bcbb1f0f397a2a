// pgg sweep: the command line of the scripted density sweep. Parsing only;
// the checks and the run live in the library (sweep/).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "options/options.hpp"
#include "report/plot_launcher.hpp"
#include "plan/sweep_plan.hpp"
#include "protocol/console_texts.hpp"
#include "sweep/stop_signals.hpp"
#include "sweep/sweep_runner.hpp"

namespace pgg::app {

namespace {

std::string Help(std::string_view what, std::string_view form, std::string_view rest) {
    return Cat({what, form, rest});
}

// The plan's options: lists of LN, NI, densities, sides, r/G and K, the seed,
// the stream and the realisation count.
void AddPlanOptions(CLI::App& sub, SweepArgs& args) {
    sub.add_option("--ln", args.ln, Help("LN values: ", kLnForm, " (required unless --resume)"))->type_name("LIST");
    sub.add_option("--ni", args.ni, Help("NI values: ", kNiForm, " (default 4,8,12,20)"))->type_name("LIST");
    sub.add_option("--density", args.density, Help("densities in percent: ", kDensityForm, " (default 5:100:5)"))
        ->type_name("LIST");
    sub.add_option("--size", args.size,
                   Help("lattice sides: ", kSideForm, "; other than 600 only with --streams independent (default 600)"))
        ->type_name("LIST");
    sub.add_option("--seed", args.seed, Help("generator seed, ", kSeedForm, " (default: the clock, as pgg-density)"))
        ->type_name("S");
    sub.add_option("--rg", args.rg, Help("values of r/G: ", kPositiveListForm, " (default 0.7)"))->type_name("LIST");
    sub.add_option("--noise", args.noise, Help("values of the Fermi noise K: ", kPositiveListForm, " (default 0.5)"))
        ->type_name("LIST");
    sub.add_option("--streams", args.streams,
                   "where the draws come from: classic (one generator through the whole plan, as pgg-density; the "
                   "default) or independent (one keyed generator per realisation, run in parallel)")
        ->type_name("MODE");
    sub.add_option("--realisations", args.realisations,
                   "realisations per cell, 1 to 1000, with --streams independent (default: three, or five when the "
                   "third disagrees)")
        ->type_name("N");
}

// The protocol's options, all for the independent streams only.
void AddProtocolOptions(CLI::App& sub, SweepArgs& args) {
    sub.add_option("--relax", args.relax,
                   Help("how each realisation relaxes: ", kRelaxForm,
                        "; other than probe only with --streams independent (default probe)"))
        ->type_name("RULE");
    sub.add_option("--max-steps", args.maxSteps,
                   Help("the cap of drift and steps:N, ", kMaxStepsForm, " (default 200000)"))
        ->type_name("N");
    sub.add_option("--samples", args.samples, Help("sampled steps behind cnum, ", kSamplesForm, " (default 100)"))
        ->type_name("N");
    sub.add_option("--update", args.update,
                   Help("how a step updates: ", kUpdateForm,
                        "; random-sequential only with --streams independent (default synchronous)"))
        ->type_name("RULE");
}

// How the run goes: threads, the directory, resume, and what it shows and writes.
CLI::Option* AddRunOptions(CLI::App& sub, SweepArgs& args, bool& progress, bool& plot) {
    sub.add_option("--threads", args.threads, Help("worker threads: ", kThreadsForm, " (default 0)"))->type_name("N");
    sub.add_option("--out", args.out, "output directory, created if missing (default: .)")->type_name("DIR");
    sub.add_flag("--resume", args.resume, "continue the killed run whose checkpoint is in --out");
    sub.add_flag("--quiet", args.quiet, "no transcript on standard output");
    CLI::Option* progressOpt =
        sub.add_flag("--progress,!--no-progress", progress,
                     "show (or hide) the progress line on standard error (default: when it is a terminal)");
    sub.add_flag("--series", args.series, "also write series.csv, the cooperator count after every step");
    sub.add_flag("--plot", plot, "after the sweep, draw fc.png from fc.csv with plot-fc (needs python3-matplotlib)");
    return progressOpt;
}

// Draws fc.png after a finished sweep; a missing plotter never fails the
// sweep, whose results are already complete.
void DrawPlot(const std::filesystem::path& out) {
    if (const auto script = FindPlotScript()) {
        DrawFcPlot(*script, out / "fc.csv", out / "fc.png", std::cerr);
        return;
    }
    std::cerr << "warning: fc.png was not drawn: plot-fc is not installed beside pgg "
                 "(cmake --install puts it there; or run scripts/plot-fc -o fc.png fc.csv)"
              << std::endl;
}

int RunCommand(const SweepArgs& args, bool plot, ProcessGroup& group) {
    const ConsoleTexts texts = TextsForCodeset(EnvironmentCodeset());
    const SweepConsole console{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    SweepHooks hooks;
    try {
        hooks.runAhead = RunAheadFromEnvironment(std::cerr);
    } catch (const UsageError& e) {
        std::cerr << "error: " << e.what() << std::endl;
        return kExitBadInput;
    }
    // SIGINT and SIGTERM stop the run at its next step; under mpirun the
    // launcher passes them on and the job ends as it always has.
    std::optional<StopOnSignals> signals;
    if (group.Size() == 1) {
        signals.emplace();
        hooks.stop = signals->Token();
    }
    const int status = RunSweep(args, PGG_VERSION, texts, console, hooks, group);
    if (status == kExitStopped && signals && signals->Signal() != 0) {
        const int signal = signals->Signal();
        signals.reset();
        StopOnSignals::Reraise(signal);  // the lock is free, the last checkpoint kept
    }
    if (status == kExitSuccess && plot && group.Rank() == 0) DrawPlot(args.out);
    return status;
}

}  // namespace

void AddSweepCommand(CLI::App& app, std::function<int()>& run, ProcessGroup& group) {
    auto* sub = app.add_subcommand("sweep", "Run density sweeps from a recorded seed, resumable, with tidy results");
    sub->option_defaults()->disable_flag_override();  // a flag takes no value: --quiet=1 is refused
    sub->set_version_flag("--version", VersionText());
    struct Line {
        SweepArgs args;
        bool progress = false;
        bool plot = false;
    };
    auto line = std::make_shared<Line>();
    AddPlanOptions(*sub, line->args);
    AddProtocolOptions(*sub, line->args);
    CLI::Option* progressOpt = AddRunOptions(*sub, line->args, line->progress, line->plot);
    sub->callback([&run, &group, line, progressOpt] {
        if (progressOpt->count() > 1)
            throw CLI::ValidationError("--progress, --no-progress", "given more than once; expected one of them");
        if (progressOpt->count() > 0) line->args.progress = line->progress;
        run = [line, &group] { return RunCommand(line->args, line->plot, group); };
    });
}

}  // namespace pgg::app
