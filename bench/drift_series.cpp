// pgg-drift-series: the block series the drift rule judges, for choosing
// and checking its constants (scripts/study/drift_candidates.py reads them).
// Runs realisations n0 .. n1-1 of one cell on the independent streams, each
// to a given number of steps whatever happens, and prints per block of
// kDriftBlock steps: the realisation, the block, the mean cooperator count
// of all agents, the mean cooperator count of the largest cluster (counted
// every kDriftClusterEvery steps) and that count at the block's end.
// Usage: pgg-drift-series NI LN DENSITY SIDE RG SEED N0 N1 UPDATE STEPS,
// UPDATE synchronous or random-sequential.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/engine_factory.hpp"
#include "population/clusters.hpp"
#include "protocol/realisation.hpp"
#include "streams/stream_key.hpp"

using namespace pgg;

int main(int argc, char** argv) {
    const std::optional<UpdateRule> update = argc == 11 ? UpdateRuleNamed(argv[9]) : std::nullopt;
    if (!update) {
        std::fprintf(stderr, "usage: pgg-drift-series NI LN DENSITY SIDE RG SEED N0 N1 UPDATE STEPS\n");
        return 2;
    }
    const ParamPoint point{std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[5]), 0.5,
                           std::atoi(argv[4])};
    const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10));
    const long steps = std::atol(argv[10]);
    for (int n = std::atoi(argv[7]); n < std::atoi(argv[8]); ++n) {
        const auto engine = MakeEngine(*update, 1);
        SimState state;
        std::ostringstream sink;
        StartRealisation(state, *engine, point, RealisationStream(point, seed, static_cast<std::uint32_t>(n)), sink);
        const LargestCluster largest = FindLargestCluster(state);
        std::vector<std::int32_t> sites;
        for (std::int32_t s = 0; s < state.side * state.side; ++s) {
            const std::int32_t a = state.lattice[static_cast<std::size_t>(s)];
            if (a != kEmpty && largest.member[static_cast<std::size_t>(a)] != 0) sites.push_back(s);
        }
        std::printf("# n=%d agents=%d M=%d\n", n, state.agentCount, largest.size);
        long long all = 0, cluster = 0;
        std::int32_t last = 0;
        for (long t = 1; t <= steps; ++t) {
            engine->Step(state);
            all += engine->CountCooperators(state);
            if (t % kDriftClusterEvery == 0) cluster += last = engine->CountCooperatorsOn(state, sites);
            if (t % kDriftBlock != 0) continue;
            std::printf("%d %ld %.3f %.3f %d\n", n, t / kDriftBlock, static_cast<double>(all) / kDriftBlock,
                        static_cast<double>(cluster) / (kDriftBlock / kDriftClusterEvery), last);
            all = cluster = 0;
        }
        std::fflush(stdout);
    }
    return 0;
}
