// Peak resident memory of realisations with the default engine, the way
// pgg-density holds one: pgg-peak-memory PRate NI LN steps [engines threads [side]].
// With engines > 1, that many states and engines of `threads` threads each
// (default 0, all cores) are held at once and stepped in turn, so that
// (peak with 15 - peak with 1) / 14 is what one more realisation costs.
// side is the lattice side (default 600, up to 2048).
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "dynamics/engine_factory.hpp"
#include "population/param_point.hpp"
#include "population/placement.hpp"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7 && argc != 8) {
        std::cerr << "usage: pgg-peak-memory PRate NI LN steps [engines threads [side]]\n";
        return 2;
    }
    const int engines = argc >= 7 ? std::atoi(argv[5]) : 1;
    const auto threads = static_cast<unsigned>(argc >= 7 ? std::atoi(argv[6]) : 0);
    const int side = argc == 8 ? std::atoi(argv[7]) : pgg::kSide;
    if (engines < 1) {
        std::cerr << "pgg-peak-memory: engines must be at least 1\n";
        return 2;
    }
    std::vector<std::unique_ptr<pgg::SimState>> states;
    std::vector<std::unique_ptr<pgg::Engine>> running;
    for (int e = 0; e < engines; ++e) {
        auto state = std::make_unique<pgg::SimState>();
        auto engine = pgg::MakeDefaultEngine(threads);
        pgg::SeedRandom(state->rng, 20240601u + static_cast<std::uint32_t>(e));
        pgg::ConfigurePopulation(*state, pgg::ParamPoint{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[1]),
                                                              pgg::kClassicRG, pgg::kClassicNoise, side});
        std::ostringstream sink;
        pgg::DrawGraph(*state, sink);
        engine->Build(*state);
        states.push_back(std::move(state));
        running.push_back(std::move(engine));
    }
    const int steps = std::atoi(argv[4]);
    for (int t = 0; t < steps; ++t)
        for (int e = 0; e < engines; ++e) running[static_cast<std::size_t>(e)]->Step(*states[static_cast<std::size_t>(e)]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << "engines " << engines << ", cooperators of the first " << running[0]->CountCooperators(*states[0])
              << ", peak resident " << static_cast<double>(usage.ru_maxrss) / 1024.0 << " MB\n";
    return 0;
}
