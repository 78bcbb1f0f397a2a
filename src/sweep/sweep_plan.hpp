// What a scripted sweep runs: the LN, NI and density lists walked in order
// from one seeded stream, the model's knobs, and the checks that turn the
// sweep's command-line text into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classic/density_sweep.hpp"
#include "options/options.hpp"

namespace pgg {

// The options that decide the results. Cells run LN-major: for each LN, for
// each NI, every density in the given order.
struct SweepPlan {
    std::vector<int> ln;
    std::vector<int> ni = {4, 8, 12, 20};
    std::vector<int> densities = ClassicDensities();
    std::uint32_t seed = 0;
    double rg = kClassicRG;
    double noise = kClassicNoise;
    bool series = false;
    bool seedFromClock = false;  // recorded in run.json only

    int Sweeps() const { return static_cast<int>(ln.size() * ni.size()); }
    int SweepLn(int sweep) const { return ln[static_cast<std::size_t>(sweep) / ni.size()]; }
    int SweepNi(int sweep) const { return ni[static_cast<std::size_t>(sweep) % ni.size()]; }
    int Density(int index) const { return densities[static_cast<std::size_t>(index)]; }
    int DensityCount() const { return static_cast<int>(densities.size()); }
};

// Where a run stands: the next realisation to run is agreement.n of density
// `density` in sweep `sweep`; cnums holds the density's results so far.
// sweep == plan.Sweeps() means the plan is done.
struct PlanPosition {
    int sweep = 0;
    int density = 0;
    Agreement agreement;
    std::vector<std::int32_t> cnums;

    bool Done(const SweepPlan& plan) const { return sweep >= plan.Sweeps(); }
    // True before the first realisation of the current sweep.
    bool AtSweepStart() const { return density == 0 && agreement.n == 0; }
    // Moves to the first realisation of the next density.
    void NextDensity(const SweepPlan& plan);
};

// The sweep options as given on the command line; absent ones are empty.
struct SweepArgs {
    std::optional<std::string> ln, ni, density, seed, rg, noise, threads;
    std::string out = ".";
    bool resume = false;
    bool quiet = false;
    std::optional<bool> progress;  // --progress / --no-progress
    bool series = false;
};

// The checked options. Plan fields left out of the command line are empty;
// a fresh run fills them with the defaults, a resumed run from its checkpoint.
struct SweepRequest {
    std::optional<std::vector<int>> ln, ni, densities;
    std::optional<std::uint32_t> seed;
    std::optional<double> rg, noise;
    bool series = false;
    std::optional<unsigned> threads;
    std::string out = ".";
    bool resume = false;
    bool quiet = false;
    std::optional<bool> progress;
};

// Checks every option; throws UsageError for the first bad one, and for a
// fresh run without --ln.
SweepRequest CheckSweepArgs(const SweepArgs& args);

// The plan of a fresh run: defaults for what was not given, and clockSeed
// when no seed was given.
SweepPlan FreshPlan(const SweepRequest& request, std::uint32_t clockSeed);

// Throws UsageError naming the first option given on a resumed run's command
// line that differs from the interrupted run's plan.
void CheckResumeAgrees(const SweepRequest& request, const SweepPlan& recorded);

}  // namespace pgg
