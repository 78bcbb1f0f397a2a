#include "protocol/realisation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "population/clusters.hpp"
#include "population/param_point.hpp"
#include "population/placement.hpp"

namespace pgg {

namespace {

// Thrown out of a step once a stop is requested; caught in RunRealisation.
struct Stopped {};

class StepCounter {
public:
    StepCounter(SimState& state, Engine& engine, SweepObserver* observer, const std::stop_token& stop)
        : state_(state), engine_(engine), observer_(observer), stop_(stop),
          counts_(observer != nullptr && observer->WantsStepCounts()) {}

    void Step() {
        if (stop_.stop_requested()) throw Stopped{};
        engine_.Step(state_);
        ++steps_;
        if (observer_ != nullptr)
            observer_->OnStep(state_, steps_, counts_ ? engine_.CountCooperators(state_) : -1);
    }
    std::int32_t Count() const { return engine_.CountCooperators(state_); }
    int Steps() const { return steps_; }

private:
    SimState& state_;
    Engine& engine_;
    SweepObserver* observer_;
    const std::stop_token& stop_;
    bool counts_;
    int steps_ = 0;
};

// Two five-sample windows, three and two steps apart; zero difference means stationary.
std::int32_t Probe(StepCounter& steps) {
    std::int32_t d = 0;
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 3; ++k) steps.Step();
        d += steps.Count();
    }
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 2; ++k) steps.Step();
        d -= steps.Count();
    }
    return d;
}

// The largest cluster of the learning graph, and which strategies its
// agents hold after the last sample.
void Survival(const SimState& state, const Engine& engine, RealisationResult& result) {
    const LargestCluster largest = FindLargestCluster(state);
    result.largestCluster = largest.size;
    std::vector<std::uint8_t> strategies(static_cast<std::size_t>(std::max(0, state.agentCount)));
    engine.Strategies(state, strategies);
    for (std::size_t a = 0; a < strategies.size(); ++a) {
        if (largest.member[a] == 0) continue;
        (strategies[a] != 0 ? result.cooperatorsSurvive : result.defectorsSurvive) = true;
    }
}

// The classic rule: a probe at counters 0, 1000, ... below the limit, each
// counting its 25 steps; d = 0 ends the relaxation.
bool RelaxByProbe(SimState& state, StepCounter& steps, SweepOutput& io) {
    for (int t = 0; t < kRelaxLimit; ++t) {
        steps.Step();
        if (t % kProbeEvery != 0) continue;
        const std::int32_t d = Probe(steps);
        if (io.observer != nullptr) io.observer->OnProbe(state, ProbeOutcome{t, d, d == 0});
        io.out << ".";
        t += kProbeSteps;
        if (d == 0) return true;
        io.out << d;
    }
    return false;
}

// Whether one strategy is all that is left.
bool Absorbed(const SimState& state, std::int32_t cooperators) {
    return cooperators == 0 || cooperators == state.agentCount;
}

// Block sums of the cooperator count until the last half's mean fraction is
// within the tolerance of the quarter's before it (or one strategy is left).
bool RelaxByDrift(const SimState& state, StepCounter& steps, const RelaxRule& rule) {
    if (Absorbed(state, steps.Count())) return true;
    std::vector<std::int64_t> blocks;
    blocks.reserve(static_cast<std::size_t>(rule.maxSteps / kDriftBlock + 1));
    const double perBlock = static_cast<double>(kDriftBlock) * std::max(1, state.agentCount);
    const auto mean = [&](std::size_t from, std::size_t to) {
        std::int64_t sum = 0;
        for (std::size_t b = from; b < to; ++b) sum += blocks[b];
        return static_cast<double>(sum) / (perBlock * static_cast<double>(to - from));
    };
    std::int64_t sum = 0;
    while (steps.Steps() < rule.maxSteps) {
        steps.Step();
        const std::int32_t c = steps.Count();
        if (Absorbed(state, c)) return true;
        sum += c;
        if (steps.Steps() % kDriftBlock != 0) continue;
        blocks.push_back(sum);
        sum = 0;
        const std::size_t k = blocks.size();
        if (k >= static_cast<std::size_t>(kDriftMinBlocks) &&
            std::abs(mean(k / 2, k) - mean(k / 4, k / 2)) < kDriftTolerance)
            return true;
    }
    return false;
}

// Relaxation by the rule, then the samples and the survival on the largest cluster.
RealisationResult Relax(SimState& state, Engine& engine, int n, SweepOutput& io, const std::stop_token& stop,
                        const Protocol& protocol) {
    StepCounter steps(state, engine, io.observer, stop);
    RealisationResult result;
    const RelaxRule& rule = protocol.relax;
    switch (rule.kind) {
        case RelaxRule::Kind::Probe:
            result.stationary = RelaxByProbe(state, steps, io);
            break;
        case RelaxRule::Kind::Steps:
            while (steps.Steps() < rule.steps) steps.Step();
            break;
        case RelaxRule::Kind::Drift:
            result.stationary = RelaxByDrift(state, steps, rule);
            break;
    }
    result.relaxSteps = steps.Steps();
    io.out << std::endl;
    std::int64_t total = 0;
    for (int j = 0; j < protocol.samples; ++j) {
        steps.Step();
        const std::int32_t c = steps.Count();
        total += c;
        if (j % kSamplePrintEvery == 0) io.out << c << ",";
    }
    result.cnum = static_cast<std::int32_t>(total / protocol.samples);
    Survival(state, engine, result);
    io.out << std::endl << "n=" << n << ",cnum=" << result.cnum;
    return result;
}

}  // namespace

std::string RelaxRuleName(const RelaxRule& rule) {
    switch (rule.kind) {
        case RelaxRule::Kind::Probe: return "probe";
        case RelaxRule::Kind::Drift: return "drift";
        case RelaxRule::Kind::Steps: break;
    }
    return "steps:" + std::to_string(rule.steps);
}

void PrepareRealisation(SimState& state, const ParamPoint& point, const MersenneTwister& start) {
    ConfigurePopulation(state, point);
    state.rng = start;
}

std::int64_t PlaceAndBuild(SimState& state, Engine& engine, std::ostream& out, SweepObserver* observer) {
    const std::int64_t draws = DrawGraph(state, out);
    engine.Build(state);
    if (observer != nullptr) observer->OnPlaced(state, draws, engine.Learners());
    return draws;
}

std::int64_t StartRealisation(SimState& state, Engine& engine, const ParamPoint& point, const MersenneTwister& start,
                              std::ostream& out, SweepObserver* observer) {
    PrepareRealisation(state, point, start);
    return PlaceAndBuild(state, engine, out, observer);
}

std::optional<RealisationResult> RelaxAndSample(SimState& state, Engine& engine, int n, SweepOutput& io,
                                                std::stop_token stop, const Protocol& protocol) {
    try {
        return Relax(state, engine, n, io, stop, protocol);
    } catch (const Stopped&) {
        return std::nullopt;
    }
}

std::optional<RealisationResult> RunRealisation(SimState& state, Engine& engine, int n, SweepOutput& io,
                                                std::stop_token stop, const Protocol& protocol) {
    PlaceAndBuild(state, engine, io.out, io.observer);
    return RelaxAndSample(state, engine, n, io, std::move(stop), protocol);
}

}  // namespace pgg
