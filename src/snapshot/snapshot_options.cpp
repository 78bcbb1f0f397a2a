#include "snapshot/snapshot_options.hpp"

#include <filesystem>
#include <system_error>

#include "options/options.hpp"
#include "population/lattice_side.hpp"
#include "population/param_point.hpp"

namespace pgg {


SnapshotRequest CheckSnapshotArgs(const SnapshotArgs& args, std::uint32_t clockSeed) {
    SnapshotRequest request;
    SnapshotJob& job = request.job;
    job.point.LN = ParseLn(args.ln);
    job.point.NI = ParseNi(args.ni);
    job.point.PRate = ParseDensity(args.density);
    const std::optional<StreamMode> streams = StreamModeNamed(args.streams);
    if (!streams) RefuseOption("--streams", args.streams, "not a stream mode", kStreamsForm);
    job.streams = *streams;
    job.point.side = ParseSide(args.size);
    CheckSidesForStream({job.point.side}, job.streams, Voice::CommandLine);
    CheckCellsPlace({job.point.side}, {job.point.PRate}, Voice::CommandLine);
    CheckRgForNi({job.point.RG}, {job.point.NI}, Voice::CommandLine);
    job.update = ParseUpdateRule(Given{Voice::CommandLine, "--update", args.update});
    CheckProtocolForStream(std::nullopt, std::nullopt, std::nullopt, job.update, job.streams, Voice::CommandLine);
    request.seedFromClock = !args.seed.has_value();
    job.seed = args.seed ? ParseSeed(*args.seed) : clockSeed;
    job.steps = ParseSteps(args.steps);
    job.scale = ParseIntInRange("--scale", args.scale, 1, kMaxPngScale,
                                "an integer from 1 to " + std::to_string(kMaxPngScale));
    request.threads = ParseThreads(args.threads);
    if (args.out.empty()) throw UsageError("--out \"\": no directory given; expected a directory path");
    job.dir = args.out;
    std::error_code ec;
    std::filesystem::create_directories(job.dir, ec);
    if (ec || !std::filesystem::is_directory(job.dir))
        RefuseOption("--out", args.out, ec ? "cannot create the directory (" + ec.message() + ")" : "not a directory",
                     "a directory, or a path where one can be created");
    return request;
}

}  // namespace pgg
