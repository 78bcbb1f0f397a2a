// Lattice snapshots: the job that builds one population exactly as a
// sweep's first realisation does (on the classic stream, or realisation 0
// of its independent stream) and pictures it as PNGs at chosen steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dynamics/engine.hpp"
#include "snapshot/lattice_image.hpp"
#include "population/param_point.hpp"
#include "streams/stream_key.hpp"

namespace pgg {

struct SnapshotJob {
    // The population's parameters: NI, LN, PRate (1..100), r/G, K and the
    // side (other than 600 only on the independent stream).
    ParamPoint point{4, 0, 0};
    // Classic: the generator seeded with seed as the classic program seeds
    // it, as the first realisation of a classic sweep starts. Independent:
    // the keyed stream of realisation 0 at this point under seed, as the
    // independent streams of a sweep give it.
    StreamMode streams = StreamMode::Classic;
    // How its steps update; the engine given to RunSnapshotJob must be this
    // rule's (MakeEngine). Random sequential only on the independent stream.
    UpdateRule update = UpdateRule::Synchronous;
    std::uint32_t seed = 0;
    std::vector<int> steps;  // any order; repeats are drawn once
    int scale = 1;
    std::filesystem::path dir = ".";
};

struct SnapshotImage {
    int step = 0;
    std::filesystem::path path;
    std::int32_t cooperators = 0;  // agents drawn blue
    std::int32_t defectors = 0;    // agents drawn orange
};

// "snapshot_ni4_ln8_p60_seed42_step000100.png": the step zero-padded to six
// digits so that the files of one job sort by step. The independent stream
// adds "_independent" after the density, random sequential updates
// "_sequential" after that, a side other than 600 "_L100" before them:
// "snapshot_ni4_ln8_p60_L100_independent_sequential_seed42_step000100.png".
std::string SnapshotFileName(int NI, int LN, int prate, std::uint32_t seed, int step, int side = kSide,
                             StreamMode streams = StreamMode::Classic, UpdateRule update = UpdateRule::Synchronous);

// Starts state's generator as job says (job.streams), places
// agentCount = job.point.Agents() agents on a side x side lattice and
// builds them with engine, as the first realisation of a sweep does, then
// runs plain steps up to the largest requested one. At step k (0 = right
// after the build) it writes the strategies in force after k steps, the
// ones CountCooperators reports, to job.dir. Calls onImage (if set) after
// each file and returns the images in step order. Throws
// std::invalid_argument for parameters outside NI 0..24, LN 0..24, density
// 1..100, a side outside 7..2048 or other than 600 on the classic stream,
// negative steps or a bad scale; std::runtime_error when a file cannot be
// written.
std::vector<SnapshotImage> RunSnapshotJob(SimState& state, Engine& engine, const SnapshotJob& job,
                                          const std::function<void(const SnapshotImage&)>& onImage = {});

}  // namespace pgg
