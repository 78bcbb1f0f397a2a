#include "snapshot/snapshot_job.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>

#include "snapshot/lattice_image.hpp"
#include "population/neighbourhoods.hpp"
#include "protocol/realisation.hpp"

namespace pgg {

std::string SnapshotFileName(int NI, int LN, int prate, std::uint32_t seed, int step, int side, StreamMode streams,
                             UpdateRule update) {
    char step6[16];
    std::snprintf(step6, sizeof step6, "%06d", step);
    std::string name = "snapshot_ni" + std::to_string(NI) + "_ln" + std::to_string(LN) + "_p" + std::to_string(prate);
    if (side != kSide) name += "_L" + std::to_string(side);
    if (streams == StreamMode::Independent) name += "_independent";
    if (update == UpdateRule::RandomSequential) name += "_sequential";
    return name + "_seed" + std::to_string(seed) + "_step" + step6 + ".png";
}

std::vector<SnapshotImage> RunSnapshotJob(SimState& state, Engine& engine, const SnapshotJob& job,
                                          const std::function<void(const SnapshotImage&)>& onImage) {
    const ParamPoint& point = job.point;
    CheckNeighbourhoodSizes(point.NI, point.LN);
    if (point.PRate < 1 || point.PRate > 100)
        throw std::invalid_argument("density must be an integer in 1..100, got " + std::to_string(point.PRate));
    if (job.scale < 1 || job.scale > kMaxPngScale)
        throw std::invalid_argument("scale must be an integer in 1.." + std::to_string(kMaxPngScale) + ", got " +
                                    std::to_string(job.scale));
    std::vector<int> steps = job.steps;
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    if (!steps.empty() && steps.front() < 0)
        throw std::invalid_argument("steps must be non-negative, got " + std::to_string(steps.front()));

    if (job.update != UpdateRule::Synchronous && job.streams == StreamMode::Classic)
        throw std::invalid_argument("random sequential updates need the independent stream");
    if (point.side != kSide && job.streams == StreamMode::Classic)
        throw std::invalid_argument("a side other than 600 needs the independent stream, got side " +
                                    std::to_string(point.side));
    std::ostream discard(nullptr);  // placement's progress line is not wanted here
    StartRealisation(state, engine, point, FreshStream(job.streams, point, job.seed, 0), discard);

    std::vector<std::uint8_t> strategies(static_cast<std::size_t>(state.agentCount));
    std::vector<SnapshotImage> images;
    int done = 0;
    for (int step : steps) {
        for (; done < step; ++done) engine.Step(state);
        engine.Strategies(state, strategies);
        SnapshotImage shot;
        shot.step = step;
        shot.path = job.dir / SnapshotFileName(point.NI, point.LN, point.PRate, job.seed, step, point.side, job.streams, job.update);
        shot.cooperators = engine.CountCooperators(state);
        shot.defectors = state.agentCount - shot.cooperators;
        WritePng(shot.path, RenderLattice(state.lattice, state.side, strategies), job.scale);
        images.push_back(shot);
        if (onImage) onImage(images.back());
    }
    return images;
}

}  // namespace pgg
