#include "protocol/realisation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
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

// Which strategies the agents of the largest cluster hold now.
ClusterSurvival SurvivalOn(const SimState& state, const Engine& engine, const LargestCluster& largest) {
    ClusterSurvival survival{largest.size};
    std::vector<std::uint8_t> strategies(static_cast<std::size_t>(std::max(0, state.agentCount)));
    engine.Strategies(state, strategies);
    for (std::size_t a = 0; a < strategies.size(); ++a) {
        if (largest.member[a] == 0) continue;
        (strategies[a] != 0 ? survival.cooperators : survival.defectors) = true;
    }
    return survival;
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

// The cooperators of the largest cluster, counted on its sites, or on the
// sites off it when those are fewer (the cluster's are then all the
// cooperators less theirs).
class ClusterCount {
public:
    ClusterCount(const SimState& state, const LargestCluster& largest)
        : size_(largest.size), off_(2 * static_cast<std::int64_t>(largest.size) > state.agentCount) {
        const std::size_t sites = static_cast<std::size_t>(state.side) * static_cast<std::size_t>(state.side);
        for (std::size_t s = 0; s < sites; ++s) {
            const std::int32_t a = state.lattice[s];
            if (a != kEmpty && (largest.member[static_cast<std::size_t>(a)] != 0) != off_)
                sites_.push_back(static_cast<std::int32_t>(s));
        }
    }
    // all: the cooperators of every agent in the same step.
    std::int32_t Cooperators(const Engine& engine, const SimState& state, std::int32_t all) const {
        const std::int32_t counted = engine.CountCooperatorsOn(state, sites_);
        return off_ ? all - counted : counted;
    }
    std::int32_t Size() const { return size_; }

private:
    std::int32_t size_;
    bool off_;
    std::vector<std::int32_t> sites_;
};

// The means of the last half of the blocks and of the quarter before them,
// each block a sum of `per` values: after k blocks, blocks k/2 .. k-1
// against k/4 .. k/2-1 (integer halves).
struct Windows {
    double last = 0;
    double before = 0;
};

Windows WindowsOf(const std::vector<std::int64_t>& blocks, double per) {
    const std::size_t k = blocks.size();
    const auto mean = [&](std::size_t from, std::size_t to) {
        std::int64_t sum = 0;
        for (std::size_t b = from; b < to; ++b) sum += blocks[b];
        return static_cast<double>(sum) / (per * static_cast<double>(to - from));
    };
    return {mean(k / 2, k), mean(k / 4, k / 2)};
}

// Whether the cluster's count has settled: one strategy is all it holds, or
// its windows differ by at most the tolerance's share of the rarer count.
bool ClusterSettled(const std::vector<std::int64_t>& blocks, std::int32_t size, std::int32_t last) {
    if (last == 0 || last == size) return true;
    const Windows w = WindowsOf(blocks, kDriftBlock / kDriftClusterEvery);
    const double rarer = std::min(w.last, static_cast<double>(size) - w.last);
    return rarer >= kDriftClusterMinimum && std::abs(w.last - w.before) <= kDriftClusterTolerance * rarer;
}

// Block means of the cooperator fraction of all agents (and, from version
// 2, of the largest cluster's cooperators) until both settle, or one
// strategy is left.
bool RelaxByDrift(const SimState& state, const Engine& engine, StepCounter& steps, const RelaxRule& rule,
                  const LargestCluster& largest) {
    if (Absorbed(state, steps.Count())) return true;
    const bool cluster = rule.driftVersion >= 2;
    std::optional<ClusterCount> counter;
    if (cluster) counter.emplace(state, largest);
    std::vector<std::int64_t> blocks, clusterBlocks;
    blocks.reserve(static_cast<std::size_t>(rule.maxSteps / kDriftBlock + 1));
    clusterBlocks.reserve(blocks.capacity());
    const double perBlock = static_cast<double>(kDriftBlock) * std::max(1, state.agentCount);
    std::int64_t sum = 0, clusterSum = 0;
    std::int32_t lastCluster = -1;
    while (steps.Steps() < rule.maxSteps) {
        steps.Step();
        const std::int32_t c = steps.Count();
        if (Absorbed(state, c)) return true;
        sum += c;
        if (cluster && steps.Steps() % kDriftClusterEvery == 0) {
            lastCluster = counter->Cooperators(engine, state, c);
            clusterSum += lastCluster;
        }
        if (steps.Steps() % kDriftBlock != 0) continue;
        blocks.push_back(sum);
        clusterBlocks.push_back(clusterSum);
        sum = clusterSum = 0;
        if (blocks.size() < static_cast<std::size_t>(kDriftMinBlocks)) continue;
        const Windows w = WindowsOf(blocks, perBlock);
        if (std::abs(w.last - w.before) < kDriftTolerance &&
            (!cluster || ClusterSettled(clusterBlocks, counter->Size(), lastCluster)))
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
    // The learning graph never changes, so its largest cluster is found once.
    const LargestCluster largest = FindLargestCluster(state);
    switch (rule.kind) {
        case RelaxRule::Kind::Probe:
            result.stationary = RelaxByProbe(state, steps, io);
            break;
        case RelaxRule::Kind::Steps:
            while (steps.Steps() < rule.steps) steps.Step();
            break;
        case RelaxRule::Kind::Drift:
            result.stationary = RelaxByDrift(state, engine, steps, rule, largest);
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
    const ClusterSurvival survival = SurvivalOn(state, engine, largest);
    result.largestCluster = survival.largestCluster;
    result.cooperatorsSurvive = survival.cooperators;
    result.defectorsSurvive = survival.defectors;
    io.out << std::endl << "n=" << n << ",cnum=" << result.cnum;
    return result;
}

}  // namespace

ClusterSurvival SurvivalOnLargestCluster(const SimState& state, const Engine& engine) {
    return SurvivalOn(state, engine, FindLargestCluster(state));
}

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
