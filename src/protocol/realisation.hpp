// One realisation of the study: a fresh placement and build, relaxation
// with a stationarity probe every 1000 steps (at most 20000 steps), then 100
// sampled steps whose truncated mean is the realisation's cnum; with the
// lines it adds to the console transcript, and the events an observer hears
// while it runs. Every front end runs realisations through RunRealisation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stop_token>

#include "dynamics/engine.hpp"
#include "protocol/agreement.hpp"
#include "protocol/console_texts.hpp"
#include "population/param_point.hpp"

namespace pgg {

constexpr int kRelaxLimit = 20000;
constexpr int kProbeEvery = 1000;
constexpr int kProbeSteps = 25;
constexpr int kSampleSteps = 100;
constexpr int kSamplePrintEvery = 30;

// Whether the protocol can end a relaxation after `steps` steps: 26 after
// the first probe passes, 1000 k + 26 after the probe at counter 1000 k
// (k < 20), all of them stationary; 20000 when no probe passes.
constexpr bool RelaxStepsPossible(int steps, bool stationary) {
    if (!stationary) return steps == kRelaxLimit;
    return steps >= kProbeSteps + 1 && steps < kRelaxLimit && (steps - kProbeSteps - 1) % kProbeEvery == 0;
}

// What one realisation produced.
struct RealisationResult {
    std::int32_t cnum = 0;    // truncated mean of the 100 sampled counts
    int relaxSteps = 0;       // steps run before sampling, probes included
    bool stationary = false;  // a probe found both windows equal
};

// One stationarity probe: the relaxation counter t it ran at (0, 1000, ...),
// the difference d of its two five-sample windows, and whether d = 0 ended
// the relaxation.
struct ProbeOutcome {
    int t = 0;
    std::int32_t d = 0;
    bool stationary = false;
};

// Hooks for front ends, called as things happen; every default does nothing.
class SweepObserver {
public:
    virtual ~SweepObserver() = default;
    // Whether OnStep should receive the cooperator count after every step.
    virtual bool WantsStepCounts() const { return false; }
    // After placement and build, before the first step: draws is the number
    // of generator outputs the placement took, learners the agents with at
    // least one learning neighbour (each of them draws twice a step).
    virtual void OnPlaced(const SimState&, std::int64_t /*draws*/, std::int32_t /*learners*/) {}
    // After each stationarity probe, before its transcript text is printed.
    virtual void OnProbe(const SimState&, const ProbeOutcome&) {}
    // After step `step` (1-based) of the current realisation; cooperators is
    // the count in force in that step, or -1 unless WantsStepCounts().
    virtual void OnStep(const SimState&, int /*step*/, std::int32_t /*cooperators*/) {}
};

// Everything a sweep writes to besides the state.
struct SweepOutput {
    std::ostream& out;        // the transcript
    std::ostream& warnings;   // failed result writes
    ConsoleTexts texts;
    std::filesystem::path dir;  // where result files go
    SweepObserver* observer = nullptr;
};

// Sets state's parameters from point (ConfigurePopulation) and start as its
// generator: what every realisation, snapshot and hand-run population
// begins with. Throws std::invalid_argument as ConfigurePopulation does.
void PrepareRealisation(SimState& state, const ParamPoint& point, const MersenneTwister& start);

// Places a fresh population of state.agentCount agents (printing
// "->DrawGraph" to out) and builds it with engine; observer, when set,
// hears OnPlaced. Returns the draws the placement took.
std::int64_t PlaceAndBuild(SimState& state, Engine& engine, std::ostream& out, SweepObserver* observer = nullptr);

// PrepareRealisation, then PlaceAndBuild: a population at point, from start,
// ready for its first step.
std::int64_t StartRealisation(SimState& state, Engine& engine, const ParamPoint& point, const MersenneTwister& start,
                              std::ostream& out, SweepObserver* observer = nullptr);

// The protocol of a realisation from a built population: relaxation (probe
// at counters 0, 1000, ...; at most 20000 steps), then 100 sampled steps,
// printing its lines after "->DrawGraph" to io.out as they come. Stoppable
// as RunRealisation is.
std::optional<RealisationResult> RelaxAndSample(SimState& state, Engine& engine, int n, SweepOutput& io,
                                                std::stop_token stop = {});

// Places a fresh population of state.agentCount agents, builds it with
// engine, relaxes it (probe at counters 0, 1000, ...; at most 20000 steps),
// samples 100 steps and prints the realisation's lines, from "->DrawGraph"
// to "n=..,cnum=..", to io.out as they come. stop is looked at before every
// step, and once it is requested the realisation ends there and nothing is
// returned. The state, the generator and io.out are then part way through
// it, so a caller that must leave nothing half-written gives it a buffer for
// io.out and a copy of the generator, and drops both.
std::optional<RealisationResult> RunRealisation(SimState& state, Engine& engine, int n, SweepOutput& io,
                                                std::stop_token stop = {});

}  // namespace pgg
