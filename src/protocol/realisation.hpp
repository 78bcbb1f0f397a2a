// One realisation of the study: a fresh placement and build, relaxation
// (the classic rule: a stationarity probe every 1000 steps, at most 20000
// steps; or a fixed length, or until the cooperator fraction stops
// drifting), then sampled steps (100 by default) whose truncated mean is the
// realisation's cnum, and whether each strategy survives on the largest
// cluster of the learning graph; with the lines it adds to the console
// transcript, and the events an observer hears while it runs. Every front
// end runs realisations through RunRealisation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>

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

// The versions of the drift rule. Version 1 judged the cooperator fraction
// of all agents alone; on a diluted lattice, where most agents are frozen
// or in small clusters that have fixated, that fraction stops moving long
// before the largest cluster has settled, so version 1 ended relaxations
// too early there. Version 2 also judges the cooperators of the largest
// cluster of the learning graph, against the rarer strategy's count on it.
// A run keeps the version it began with.
constexpr int kDriftVersion = 2;

// How long a realisation relaxes before its samples. Probe: the classic
// rule (a probe at counters 0, 1000, ... until its two five-sample windows
// sum alike, at most kRelaxLimit steps). Steps: exactly `steps` steps.
// Drift: judged after every block of kDriftBlock steps from the
// kDriftMinBlocks-th on, on the means of the last half of the blocks run
// and of the quarter before it; it ends when the mean cooperator fraction
// of all agents differs between them by less than kDriftTolerance and (from
// version 2) the mean cooperator count of the largest cluster differs by at
// most kDriftClusterTolerance of the rarer strategy's mean count on it (or
// one strategy is all the cluster holds); or at once when one strategy is
// left. Steps and Drift stop at maxSteps at most.
struct RelaxRule {
    enum class Kind { Probe, Steps, Drift };
    Kind kind = Kind::Probe;
    int steps = 0;
    int maxSteps = 200000;
    int driftVersion = kDriftVersion;  // read by Drift alone
    friend bool operator==(const RelaxRule&, const RelaxRule&) = default;
};

// The rule as options and files spell it: "probe", "drift", "steps:500".
std::string RelaxRuleName(const RelaxRule& rule);

constexpr int kDriftBlock = 1000;
constexpr int kDriftMinBlocks = 4;
constexpr double kDriftTolerance = 0.002;
// Version 2: the largest cluster's cooperators are counted every
// kDriftClusterEvery steps; their windows' means may differ by at most
// kDriftClusterTolerance of the rarer strategy's mean count on the cluster,
// and that count must be at least kDriftClusterMinimum agents.
constexpr int kDriftClusterEvery = 10;
constexpr double kDriftClusterTolerance = 0.1;
constexpr int kDriftClusterMinimum = 100;

// The protocol of a realisation: its relaxation and its sampled steps.
struct Protocol {
    RelaxRule relax;
    int samples = kSampleSteps;
    // Whether this is the classic program's protocol (the probe and 100 samples).
    bool Classic() const { return relax.kind == RelaxRule::Kind::Probe && samples == kSampleSteps; }
    friend bool operator==(const Protocol&, const Protocol&) = default;
};

// Whether a relaxation of `steps` steps, stationary or not, is one the rule
// can end: for the probe, 26 after the first probe passes, 1000 k + 26
// after the probe at counter 1000 k (k < 20), all of them stationary, and
// 20000 when no probe passes; for a fixed length exactly its steps, never
// stationary; for the drift rule any length up to the cap when the rule
// ended it (one strategy can be left at any step), the cap when it did not.
constexpr bool RelaxStepsPossible(const RelaxRule& rule, int steps, bool stationary) {
    switch (rule.kind) {
        case RelaxRule::Kind::Steps:
            return steps == rule.steps && !stationary;
        case RelaxRule::Kind::Drift:
            return stationary ? steps >= 0 && steps <= rule.maxSteps : steps == rule.maxSteps;
        case RelaxRule::Kind::Probe:
            break;
    }
    if (!stationary) return steps == kRelaxLimit;
    return steps >= kProbeSteps + 1 && steps < kRelaxLimit && (steps - kProbeSteps - 1) % kProbeEvery == 0;
}

// What one realisation produced.
struct RealisationResult {
    std::int32_t cnum = 0;    // truncated mean of the sampled counts
    int relaxSteps = 0;       // steps run before sampling, probes included
    // The relaxation's rule ended it: a probe found both windows equal, the
    // drift settled, or one strategy was left; false when the cap ended it
    // (and always with a fixed length, which judges nothing).
    bool stationary = false;
    // The largest cluster of the learning graph (population/clusters.hpp),
    // and whether an agent of it cooperates, or defects, after the last sample.
    std::int32_t largestCluster = 0;
    bool cooperatorsSurvive = false;
    bool defectorsSurvive = false;
};

// What survives on the largest cluster of the learning graph: its agents,
// and whether one of them cooperates, or defects, in the last step.
struct ClusterSurvival {
    std::int32_t largestCluster = 0;
    bool cooperators = false;
    bool defectors = false;
};

// ClusterSurvival of a built population as it stands now, as a
// realisation judges it after its last sample.
ClusterSurvival SurvivalOnLargestCluster(const SimState& state, const Engine& engine);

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

// The protocol of a realisation from a built population: relaxation (the
// classic probe at counters 0, 1000, ... and at most 20000 steps, unless
// protocol says otherwise), then the sampled steps, printing its lines after
// "->DrawGraph" to io.out as they come: the probes' dots and differences
// (a line left empty by the other rules), every 30th sampled count, and
// "n=..,cnum=..". Stoppable as RunRealisation is.
std::optional<RealisationResult> RelaxAndSample(SimState& state, Engine& engine, int n, SweepOutput& io,
                                                std::stop_token stop = {}, const Protocol& protocol = {});

// Places a fresh population of state.agentCount agents, builds it with
// engine, relaxes it (probe at counters 0, 1000, ...; at most 20000 steps),
// samples 100 steps and prints the realisation's lines, from "->DrawGraph"
// to "n=..,cnum=..", to io.out as they come. stop is looked at before every
// step, and once it is requested the realisation ends there and nothing is
// returned. The state, the generator and io.out are then part way through
// it, so a caller that must leave nothing half-written gives it a buffer for
// io.out and a copy of the generator, and drops both.
std::optional<RealisationResult> RunRealisation(SimState& state, Engine& engine, int n, SweepOutput& io,
                                                std::stop_token stop = {}, const Protocol& protocol = {});

}  // namespace pgg
