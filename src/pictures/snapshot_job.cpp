/*
 * Runs one simulation and writes a picture of its lattice at each requested step. The job is
 * checked before state is touched; then the generator is seeded, the population configured and
 * placed, and the engine built, in that order. A single run serves all the pictures: the engine is
 * stepped forward from one requested step to the next, so the steps have to be ascending.
 */
#include "pictures/snapshot_job.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>

#include "pictures/png_writer.hpp"
#include "population/param_point.hpp"
#include "population/neighbourhoods.hpp"
#include "population/placement.hpp"

namespace pgg {

// The width of 6 is a minimum: step 50 gives step000050, so names sort by step up to 999999, and
// larger steps get longer names.
std::string SnapshotFileName(int NI, int LN, int density, std::uint32_t seed, int step) {
    char step6[16];
    std::snprintf(step6, sizeof step6, "%06d", step);
    return "snapshot_ni" + std::to_string(NI) + "_ln" + std::to_string(LN) + "_p" + std::to_string(density) + "_seed" +
           std::to_string(seed) + "_step" + step6 + ".png";
}

std::vector<SnapshotImage> RunSnapshotJob(SimState& state, Engine& engine, const SnapshotJob& job,
                                          const std::function<void(const SnapshotImage&)>& onImage) {
    CheckNeighbourhoodSizes(job.LN, job.NI);
    if (job.density < 1 || job.density > 100)
        throw std::invalid_argument("density must be an integer in 1..100, got " + std::to_string(job.density));
    if (job.scale < 1 || job.scale > kMaxSnapshotScale)
        throw std::invalid_argument("scale must be an integer in 1.." + std::to_string(kMaxSnapshotScale) + ", got " +
                                    std::to_string(job.scale));
    std::vector<int> steps = job.steps;
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    // After sorting, the smallest step is in front, so one test covers the whole list: {100, 0,
    // 100} has become {0, 100}.
    if (!steps.empty() && steps.front() < 0)
        throw std::invalid_argument("steps must be non-negative, got " + std::to_string(steps.front()));

    SeedRandom(state.rng, job.seed);
    ConfigurePopulation(state, ParamPoint{job.LN, job.NI, job.density, state.RG, state.noise});
    std::ostream discard(nullptr);  // placement's progress line is not wanted here
    DrawGraph(state, discard);
    engine.Build(state);

    std::vector<std::uint8_t> strategies(static_cast<std::size_t>(state.agentCount));
    std::vector<SnapshotImage> images;
    int done = 0;
    for (int step : steps) {
        // done carries over between pictures: for steps 0, 100 and 250 this loop runs 0, 100 and
        // 150 times.
        for (; done < step; ++done) engine.Step(state);
        engine.Strategies(state, strategies);
        SnapshotImage shot;
        shot.step = step;
        shot.path = job.dir / SnapshotFileName(job.NI, job.LN, job.density, job.seed, step);
        shot.cooperators = engine.CountCooperators(state);
        shot.defectors = state.agentCount - shot.cooperators;
        WritePng(shot.path, RenderLattice(state.lattice, strategies), job.scale);
        images.push_back(shot);
        if (onImage) onImage(images.back());
    }
    return images;
}

}  // namespace pgg
