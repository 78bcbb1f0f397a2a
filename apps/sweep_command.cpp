// pgg sweep: the command line of the scripted density sweep. Parsing only;
// the checks and the run live in the library (sweep/).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "commands.hpp"
#include "protocol/console_texts.hpp"
#include "pictures/plot_launcher.hpp"
#include "options/options.hpp"
#include "plan/sweep_plan.hpp"
#include "sweep/sweep_runner.hpp"

namespace pgg::app {

namespace {

struct SweepCommandLine {
    std::string ln, ni, density, size, seed, rg, noise, threads, streams, realisations;
    std::string out = ".";
    bool resume = false;
    bool quiet = false;
    bool progress = false;
    bool series = false;
    bool plot = false;
};

std::optional<std::string> IfGiven(const CLI::Option* option, const std::string& value) {
    return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

void AddSweepCommand(CLI::App& app, std::function<int()>& run, ProcessGroup& group) {
    auto* sub = app.add_subcommand("sweep", "Run density sweeps from a recorded seed, resumable, with tidy results");
    sub->set_version_flag("--version", VersionText());
    auto line = std::make_shared<SweepCommandLine>();
    const std::string ln = std::string("LN values: ") + std::string(pgg::kLnForm) + " (required unless --resume)";
    auto* lnOpt = sub->add_option("--ln", line->ln, ln)->type_name("LIST");
    auto* niOpt = sub->add_option("--ni", line->ni, std::string("NI values: ") + std::string(pgg::kNiForm) +
                                                        " (default 4,8,12,20)")
                      ->type_name("LIST");
    auto* densityOpt = sub->add_option("--density", line->density,
                                       std::string("densities in percent: ") + std::string(pgg::kDensityForm) +
                                           " (default 5:100:5)")
                           ->type_name("LIST");
    auto* sizeOpt = sub->add_option("--size", line->size,
                                    std::string("lattice sides: ") + std::string(pgg::kSideForm) +
                                        "; other than 600 only with --streams independent (default 600)")
                        ->type_name("LIST");
    auto* seedOpt = sub->add_option("--seed", line->seed,
                                    std::string("generator seed, ") + std::string(pgg::kSeedForm) +
                                        " (default: the clock, as pgg-density)")
                        ->type_name("S");
    const std::string knobs = std::string(pgg::kPositiveListForm);
    auto* rgOpt = sub->add_option("--rg", line->rg, "values of r/G: " + knobs + " (default 0.7)")->type_name("LIST");
    auto* noiseOpt =
        sub->add_option("--noise", line->noise, "values of the Fermi noise K: " + knobs + " (default 0.5)")
            ->type_name("LIST");
    auto* streamsOpt = sub->add_option("--streams", line->streams,
                                       "where the draws come from: classic (one generator through the whole plan, "
                                       "as pgg-density; the default) or independent (one keyed generator per "
                                       "realisation, run in parallel)")
                           ->type_name("MODE");
    auto* realisationsOpt =
        sub->add_option("--realisations", line->realisations,
                        "realisations per cell, 1 to 1000, with --streams independent (default: three, or five "
                        "when the third disagrees)")
            ->type_name("N");
    auto* threadsOpt = sub->add_option("--threads", line->threads, "worker threads: " + std::string(pgg::kThreadsForm) + " (default 0)")
                           ->type_name("N");
    sub->add_option("--out", line->out, "output directory, created if missing (default: .)")->type_name("DIR");
    sub->add_flag("--resume", line->resume, "continue the killed run whose checkpoint is in --out");
    sub->add_flag("--quiet", line->quiet, "no transcript on standard output");
    auto* progressOpt = sub->add_flag("--progress,!--no-progress", line->progress,
                                      "show (or hide) the progress line on standard error (default: when it is a terminal)");
    sub->add_flag("--series", line->series, "also write series.csv, the cooperator count after every step");
    sub->add_flag("--plot", line->plot, "after the sweep, draw fc.png from fc.csv with plot-fc (needs python3-matplotlib)");

    sub->callback([&run, &group, line, lnOpt, niOpt, densityOpt, sizeOpt, seedOpt, rgOpt, noiseOpt, threadsOpt, progressOpt, streamsOpt,
                   realisationsOpt] {
        pgg::SweepArgs args;
        args.ln = IfGiven(lnOpt, line->ln);
        args.ni = IfGiven(niOpt, line->ni);
        args.density = IfGiven(densityOpt, line->density);
        args.size = IfGiven(sizeOpt, line->size);
        args.seed = IfGiven(seedOpt, line->seed);
        args.rg = IfGiven(rgOpt, line->rg);
        args.noise = IfGiven(noiseOpt, line->noise);
        args.threads = IfGiven(threadsOpt, line->threads);
        args.streams = IfGiven(streamsOpt, line->streams);
        args.realisations = IfGiven(realisationsOpt, line->realisations);
        args.out = line->out;
        args.resume = line->resume;
        args.quiet = line->quiet;
        if (progressOpt->count() > 0) args.progress = line->progress;
        args.series = line->series;
        run = [args, &group, plot = line->plot] {
            const pgg::ConsoleTexts texts = pgg::TextsForCodeset(pgg::EnvironmentCodeset());
            const pgg::SweepConsole console{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
            pgg::SweepHooks hooks;
            try {
                hooks.runAhead = pgg::RunAheadAllowed(std::getenv("PGG_SPECULATION"));
            } catch (const pgg::UsageError& e) {
                std::cerr << "error: " << e.what() << std::endl;
                return pgg::kExitBadInput;
            }
            const int status = pgg::RunSweep(args, PGG_VERSION, texts, console, hooks, group);
            if (status == 0 && plot && group.Rank() == 0) {
                // A missing plotter never fails the sweep: its results are already complete.
                const std::filesystem::path out = args.out;
                if (const auto script = pgg::FindPlotScript())
                    pgg::DrawFcPlot(*script, out / "fc.csv", out / "fc.png", std::cerr);
                else
                    std::cerr << "warning: fc.png was not drawn: plot-fc is not installed beside pgg "
                                 "(cmake --install puts it there; or run scripts/plot-fc -o fc.png fc.csv)"
                              << std::endl;
            }
            return status;
        };
    });
}

}  // namespace pgg::app
