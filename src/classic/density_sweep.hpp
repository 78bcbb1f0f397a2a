// The density sweep: realisations with their stationarity probe, the
// agreement test that decides between three and five realisations, and the
// console transcript and result file of each sweep.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <vector>

#include "dynamics/engine.hpp"
#include "population/cell.hpp"
#include "classic/console_texts.hpp"
#include "classic/result_file.hpp"

namespace pgg {

constexpr int kRelaxLimit = 20000;
constexpr int kProbeEvery = 1000;
constexpr int kProbeSteps = 25;
constexpr int kSampleSteps = 100;
constexpr int kSamplePrintEvery = 30;
constexpr int kAgreementLimit = 30;
constexpr int kMaxRealisations = 5;

// The classic densities 5, 10, ..., 100.
std::vector<int> ClassicDensities();

// What one realisation produced.
struct RealisationResult {
    std::int32_t cnum = 0;    // truncated mean of the 100 sampled counts
    int relaxSteps = 0;       // steps run before sampling, probes included
    bool stationary = false;  // a probe found both windows equal
};

// The running reduction of one density's realisations: three when the third
// agrees with the first two, otherwise five.
struct Agreement {
    std::int32_t sum = 0;
    std::int32_t ref1 = -1;
    std::int32_t ref2 = -1;
    std::int32_t n = 0;

    // Takes one realisation's cnum; true when the density needs no more.
    bool Add(std::int32_t cnum);
    // The truncated integer mean of the cnum values taken so far (n > 0).
    std::int32_t Mean() const { return sum / n; }
};

// Hooks for front ends; every default does nothing.
class SweepObserver {
public:
    virtual ~SweepObserver() = default;
    // Whether OnStep should receive the cooperator count after every step.
    virtual bool WantsStepCounts() const { return false; }
    // After step `step` (1-based) of the current realisation; cooperators is
    // the count in force in that step, or -1 unless WantsStepCounts().
    virtual void OnStep(const SimState&, int /*step*/, std::int32_t /*cooperators*/) {}
    // After realisation n of the current density, with the agreement updated.
    virtual void OnRealisation(const SimState&, int /*n*/, const RealisationResult&, const Agreement&) {}
    // After a density's Fc has been appended and printed.
    virtual void OnDensity(const SimState&, const Agreement&, double /*fc*/) {}
};

// Everything a sweep writes to besides the state.
struct SweepOutput {
    std::ostream& out;        // the transcript
    std::ostream& warnings;   // failed result writes
    ConsoleTexts texts;
    std::filesystem::path dir;  // where result files go
    SweepObserver* observer = nullptr;
};

// Places a fresh population, relaxes it (probe at counters 0, 1000, ...; at
// most 20000 steps), samples 100 steps and prints the realisation's lines.
RealisationResult RunRealisation(SimState& state, Engine& engine, int n, SweepOutput& io);

// Runs the realisations of density state.PRate (agentCount already set),
// continuing from agreement, until the agreement test ends it; prints
// "PRate=" first only when agreement is fresh. Returns Fc.
double RunDensity(SimState& state, Engine& engine, Agreement& agreement, SweepOutput& io);

// The pieces of a sweep, for front ends that drive the densities themselves.
// BeginSweep stores groupSize as G, prints "Printing:" with the result file's
// name and writes the file's header for densities.
ResultFile BeginSweep(SimState& state, int groupSize, std::span<const int> densities, SweepOutput& io);
// What BeginSweep does besides storing G: names, announces and starts the
// result file of (NI, LN).
ResultFile StartResultFile(int NI, int LN, std::span<const int> densities, SweepOutput& io);
// Sets PRate and agentCount for a density in percent.
void EnterDensity(SimState& state, int density);
// Fc of a finished density: the truncated mean over agentCount.
double DensityFc(const SimState& state, const Agreement& agreement);
// Appends fc to the result file and prints the density's closing lines.
// Without a file (a front end that writes none) it only prints.
void FinishDensity(ResultFile* file, double fc, SweepOutput& io);
// Prints the sweep's closing "Success:1".
void EndSweep(SweepOutput& io);

// One sweep for state.NI and state.LN over densities: names and starts the
// result file, runs every density, appends and prints each Fc, prints
// "Success:1". Returns false when any write of the result file failed.
bool RunDensitySweep(SimState& state, Engine& engine, int groupSize, std::span<const int> densities,
                     SweepOutput& io);

}  // namespace pgg
