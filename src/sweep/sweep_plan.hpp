// What a scripted sweep runs: the LN, NI and density lists walked in order
// from one seeded stream, the model's knobs, and the checks that turn
// command-line text into them. Every check reports the option, the value and
// the accepted form, so a user can fix the command from the message alone.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "classic/density_sweep.hpp"

namespace pgg {

// Bad command-line input or a run that cannot start as asked; exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// The accepted forms, as the help text and the messages give them.
inline constexpr std::string_view kLnForm = "an integer from 0 to 24, or a comma list of them such as 4,8";
inline constexpr std::string_view kNiForm = "a comma list of distinct values from 4, 8, 12, 20, 24 such as 4,8,12,20";
inline constexpr std::string_view kDensityForm =
    "distinct integers from 1 to 100 as a comma list such as 5,10,50, or a range A:B:STEP such as 5:100:5";
inline constexpr std::string_view kSeedForm = "an integer from 0 to 4294967295";
inline constexpr std::string_view kPositiveForm = "a positive finite number such as 0.7";
inline constexpr std::string_view kThreadsForm = "an integer from 1 to 1024";

// Each parser takes the option's text and throws UsageError naming `option`.
std::vector<int> ParseLnList(std::string_view text);
std::vector<int> ParseNiList(std::string_view text);
std::vector<int> ParseDensityList(std::string_view text);
std::uint32_t ParseSeed(std::string_view text);
double ParsePositive(std::string_view option, std::string_view text);
unsigned ParseThreads(std::string_view text);

// A list as the options write it: "4,8,12,20".
std::string JoinList(const std::vector<int>& values);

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
