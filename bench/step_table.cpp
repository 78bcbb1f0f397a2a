// Step times over the classic plan, for estimating a whole run:
// pgg-step-table LN [plain]. For every NI of the plan and every density it
// prints NI, PRate, the fast engine's mean step (all threads, steps 301-500)
// and, with "plain", the plain step's (mean of steps 2-3), in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "dynamics/fast_engine.hpp"
#include "dynamics/plain_engine.hpp"
#include "classic/classic_program.hpp"
#include "population/param_point.hpp"
#include "population/placement.hpp"

namespace {
using Clock = std::chrono::steady_clock;
double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pgg-step-table LN [plain]\n");
        return 2;
    }
    const int ln = std::atoi(argv[1]);
    const bool plainToo = argc > 2;
    pgg::FastEngine fast(0);
    for (int ni : pgg::kClassicPlan) {
        for (int prate : pgg::ClassicPRates()) {
            auto state = std::make_unique<pgg::SimState>();
            pgg::SeedRandom(state->rng, 1234u + static_cast<unsigned>(prate));
            pgg::ConfigurePopulation(*state, pgg::ParamPoint{ni, ln, prate});
            std::ostringstream sink;
            pgg::DrawGraph(*state, sink);
            auto copy = std::make_unique<pgg::SimState>(*state);
            fast.Build(*state);
            for (int i = 0; i < 300; ++i) fast.Step(*state);
            auto t0 = Clock::now();
            for (int i = 0; i < 200; ++i) fast.Step(*state);
            const double fastMs = Milliseconds(Clock::now() - t0) / 200;
            double plainMs = 0.0;
            if (plainToo) {
                pgg::PlainEngine plain;
                plain.Build(*copy);
                plain.Step(*copy);
                t0 = Clock::now();
                for (int i = 0; i < 2; ++i) plain.Step(*copy);
                plainMs = Milliseconds(Clock::now() - t0) / 2;
            }
            std::printf("%d %d %.4f %.3f\n", ni, prate, fastMs, plainMs);
            std::fflush(stdout);
        }
    }
    return 0;
}
