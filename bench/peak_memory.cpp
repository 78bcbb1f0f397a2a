// Peak resident memory of one realisation with the default engine, the way
// pgg-density holds it: pgg-peak-memory PRate NI LN steps.
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "dynamics/engine_factory.hpp"
#include "population/cell.hpp"
#include "population/placement.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: pgg-peak-memory PRate NI LN steps\n";
        return 2;
    }
    auto state = std::make_unique<pgg::SimState>();
    const auto engine = pgg::MakeDefaultEngine(0);
    pgg::SeedRandom(state->rng, 20240601u);
    pgg::ConfigurePopulation(*state, pgg::Cell{std::atoi(argv[3]), std::atoi(argv[2]), std::atoi(argv[1])});
    std::ostringstream sink;
    pgg::DrawGraph(*state, sink);
    engine->Build(*state);
    const int steps = std::atoi(argv[4]);
    for (int t = 0; t < steps; ++t) engine->Step(*state);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << "cooperators " << engine->CountCooperators(*state) << ", peak resident "
              << static_cast<double>(usage.ru_maxrss) / 1024.0 << " MB\n";
    return 0;
}
