// pgg snapshot: one population, pictured as PNGs at chosen steps.
#include <charconv>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "dynamics/engine_factory.hpp"
#include "pictures/snapshot_job.hpp"

namespace pgg::app {
namespace {

constexpr int kExitFailure = 1;

struct SnapshotArgs {
    std::string ln;
    std::string ni;
    std::string density;
    std::string seed;
    std::string steps = "0,10,100,1000";
    std::string scale = "1";
    std::string out = ".";
    std::string threads = "0";
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plain decimal integer in lo..hi: no sign other than a leading '-', no
// base prefix, no spaces, nothing after the digits.
template <typename T>
std::optional<T> ParseDecimal(const std::string& text, T lo, T hi) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < lo || value > hi) return std::nullopt;
    return value;
}

template <typename T>
T Require(const std::string& option, const std::string& text, T lo, T hi, const std::string& form) {
    const auto value = ParseDecimal<T>(text, lo, hi);
    if (!value) throw UsageError(option + " must be " + form + ", got '" + text + "'");
    return *value;
}

std::vector<int> ParseSteps(const std::string& text) {
    const std::string form = "a comma-separated list of non-negative integers, e.g. 0,10,100,1000";
    std::vector<int> steps;
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = text.find(',', begin);
        const std::string item = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        const auto step = ParseDecimal<int>(item, 0, std::numeric_limits<int>::max());
        if (!step) throw UsageError("--steps must be " + form + ", got '" + text + "' (bad entry '" + item + "')");
        steps.push_back(*step);
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return steps;
}

int Run(const SnapshotArgs& args, bool seedGiven) {
    SnapshotJob job;
    unsigned threads = 0;
    try {
        job.LN = Require<int>("--ln", args.ln, 0, kMaxNeighbours, "an integer in 0..24");
        job.NI = Require<int>("--ni", args.ni, 0, kMaxNeighbours, "one of 4, 8, 12, 20, 24");
        if (job.NI != 4 && job.NI != 8 && job.NI != 12 && job.NI != 20 && job.NI != 24)
            throw UsageError("--ni must be one of 4, 8, 12, 20, 24, got '" + args.ni + "'");
        job.density = Require<int>("--density", args.density, 1, 100, "an integer percentage in 1..100");
        job.seed = seedGiven ? Require<std::uint32_t>("--seed", args.seed, 0, std::numeric_limits<std::uint32_t>::max(), "an integer in 0..4294967295")
                             : static_cast<std::uint32_t>(std::time(nullptr));
        job.steps = ParseSteps(args.steps);
        job.scale = Require<int>("--scale", args.scale, 1, kMaxSnapshotScale,
                                 "an integer in 1.." + std::to_string(kMaxSnapshotScale));
        threads = Require<unsigned>("--threads", args.threads, 0, 4096,
                                    "an integer in 0..4096 (0 means all cores)");
        if (args.out.empty()) throw UsageError("--out must name a directory, got ''");
        job.dir = args.out;
        std::error_code ec;
        std::filesystem::create_directories(job.dir, ec);
        if (ec || !std::filesystem::is_directory(job.dir))
            throw UsageError("--out must be a directory or a path where one can be created, got '" + args.out +
                             "'" + (ec ? " (" + ec.message() + ")" : std::string(" (not a directory)")));
    } catch (const UsageError& e) {
        std::cerr << "pgg snapshot: " << e.what() << std::endl;
        return kExitUsage;
    }
    if (!seedGiven) std::cerr << "seed: " << job.seed << std::endl;

    try {
        auto state = std::make_unique<SimState>();
        const auto engine = MakeDefaultEngine(threads);
        RunSnapshotJob(*state, *engine, job, [](const SnapshotImage& image) {
            std::cout << image.path.string() << " cooperators=" << image.cooperators << std::endl;
        });
    } catch (const std::exception& e) {
        std::cerr << "pgg snapshot: " << e.what() << std::endl;
        return kExitFailure;
    }
    return 0;
}

}  // namespace

void AddSnapshotCommand(CLI::App& app, std::function<int()>& run) {
    auto* sub = app.add_subcommand(
        "snapshot", "Build one population as a sweep's first realisation does and write PNGs of the lattice at chosen "
                    "steps (blue cooperators, orange defectors, white empty sites)");
    sub->set_version_flag("--version", VersionText());
    auto args = std::make_shared<SnapshotArgs>();
    sub->add_option("--ln", args->ln, "Learning neighbourhood size, 0..24")->type_name("INT")->required();
    sub->add_option("--ni", args->ni, "Interaction neighbourhood size: 4, 8, 12, 20 or 24")->type_name("INT")->required();
    sub->add_option("--density", args->density, "Density in percent of sites, 1..100")->type_name("INT")->required();
    auto* seed = sub->add_option("--seed", args->seed, "Generator seed, 0..4294967295 (default: the clock)")->type_name("INT");
    sub->add_option("--steps", args->steps, "Steps to picture, comma-separated; 0 is the initial state")
        ->type_name("LIST")
        ->capture_default_str();
    sub->add_option("--scale", args->scale, "Pixels per site along each axis, 1..16")->type_name("INT")->capture_default_str();
    sub->add_option("--out", args->out, "Directory for the images, created if missing")->type_name("DIR")->capture_default_str();
    sub->add_option("--threads", args->threads, "Worker threads, 0 means all cores")->type_name("INT")->capture_default_str();
    sub->callback([&run, args, seed] {
        const bool seedGiven = seed->count() > 0;
        run = [args, seedGiven] { return Run(*args, seedGiven); };
    });
}

}  // namespace pgg::app
