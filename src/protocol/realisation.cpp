#include "protocol/realisation.hpp"

#include <ostream>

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

RealisationResult Relax(SimState& state, Engine& engine, int n, SweepOutput& io, const std::stop_token& stop) {
    StepCounter steps(state, engine, io.observer, stop);
    RealisationResult result;
    for (int t = 0; t < kRelaxLimit; ++t) {
        steps.Step();
        if (t % kProbeEvery != 0) continue;
        const std::int32_t d = Probe(steps);
        if (io.observer != nullptr) io.observer->OnProbe(state, ProbeOutcome{t, d, d == 0});
        io.out << ".";
        t += kProbeSteps;
        if (d == 0) {
            result.stationary = true;
            break;
        }
        io.out << d;
    }
    result.relaxSteps = steps.Steps();
    io.out << std::endl;
    std::int32_t total = 0;
    for (int j = 0; j < kSampleSteps; ++j) {
        steps.Step();
        const std::int32_t c = steps.Count();
        total += c;
        if (j % kSamplePrintEvery == 0) io.out << c << ",";
    }
    result.cnum = total / kSampleSteps;
    io.out << std::endl << "n=" << n << ",cnum=" << result.cnum;
    return result;
}

}  // namespace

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
                                                std::stop_token stop) {
    try {
        return Relax(state, engine, n, io, stop);
    } catch (const Stopped&) {
        return std::nullopt;
    }
}

std::optional<RealisationResult> RunRealisation(SimState& state, Engine& engine, int n, SweepOutput& io,
                                                std::stop_token stop) {
    PlaceAndBuild(state, engine, io.out, io.observer);
    return RelaxAndSample(state, engine, n, io, std::move(stop));
}

}  // namespace pgg
