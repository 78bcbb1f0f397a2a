// pgg snapshot: one population, pictured as PNGs at chosen steps. Parsing
// only; the checks and the job live in the library (snapshot/).
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "commands.hpp"
#include "dynamics/engine_factory.hpp"
#include "options/options.hpp"
#include "snapshot/snapshot_options.hpp"

namespace pgg::app {
namespace {

int Run(const SnapshotArgs& args) {
    SnapshotRequest request;
    try {
        request = CheckSnapshotArgs(args, static_cast<std::uint32_t>(std::time(nullptr)));
    } catch (const UsageError& e) {
        std::cerr << "pgg snapshot: error: " << e.what() << std::endl;
        return kExitBadInput;
    }
    if (request.seedFromClock) std::cerr << "seed: " << request.job.seed << std::endl;

    try {
        auto state = std::make_unique<SimState>();
        const auto engine = MakeEngine(request.job.update, request.threads);
        RunSnapshotJob(*state, *engine, request.job, [](const SnapshotImage& image) {
            std::cout << image.path.string() << " cooperators=" << image.cooperators << std::endl;
        });
    } catch (const std::exception& e) {
        std::cerr << "pgg snapshot: " << e.what() << std::endl;
        return kExitFailed;
    }
    return kExitSuccess;
}

}  // namespace

void AddSnapshotCommand(CLI::App& app, std::function<int()>& run) {
    auto* sub = app.add_subcommand(
        "snapshot", "Build one population as a sweep's first realisation does and write PNGs of the lattice at chosen "
                    "steps (blue cooperators, orange defectors, white empty sites)");
    sub->option_defaults()->disable_flag_override();
    sub->set_version_flag("--version", VersionText());
    auto args = std::make_shared<SnapshotArgs>();
    auto seed = std::make_shared<std::string>();
    sub->add_option("--ln", args->ln, "Learning neighbourhood size: " + std::string(kLnValueForm))
        ->type_name("INT")
        ->required();
    sub->add_option("--ni", args->ni, "Interaction neighbourhood size: " + std::string(kNiValueForm))
        ->type_name("INT")
        ->required();
    sub->add_option("--density", args->density, "Density: " + std::string(kDensityValueForm))
        ->type_name("INT")
        ->required();
    auto* seedOpt = sub->add_option("--seed", *seed, "Generator seed, " + std::string(kSeedForm) + " (default: the clock)")
                        ->type_name("INT");
    sub->add_option("--streams", args->streams,
                    "where the draws come from: classic (seeded as pgg-density, as a classic sweep's first "
                    "realisation) or independent (the keyed stream of realisation 0 of that cell)")
        ->type_name("MODE")
        ->capture_default_str();
    sub->add_option("--size", args->size,
                    "Lattice side: " + std::string(kSideValueForm) + "; other than 600 only with --streams independent")
        ->type_name("INT")
        ->capture_default_str();
    sub->add_option("--steps", args->steps, "Steps to picture, comma-separated; 0 is the initial state")
        ->type_name("LIST")
        ->capture_default_str();
    sub->add_option("--scale", args->scale, "Pixels per site along each axis, 1 to 16")
        ->type_name("INT")
        ->capture_default_str();
    sub->add_option("--out", args->out, "Directory for the images, created if missing")
        ->type_name("DIR")
        ->capture_default_str();
    sub->add_option("--threads", args->threads, "Worker threads: " + std::string(kThreadsForm))
        ->type_name("INT")
        ->capture_default_str();
    sub->add_option("--update", args->update,
                    "How a step updates: " + std::string(kUpdateForm) + "; random-sequential only with --streams "
                    "independent")
        ->type_name("RULE")
        ->capture_default_str();
    sub->callback([&run, args, seed, seedOpt] {
        if (seedOpt->count() > 0) args->seed = *seed;
        run = [args] { return Run(*args); };
    });
}

}  // namespace pgg::app
