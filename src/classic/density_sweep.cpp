#include "classic/density_sweep.hpp"

#include <cstdlib>
#include <ostream>

#include "classic/result_file.hpp"
#include "population/placement.hpp"

namespace pgg {

std::vector<int> ClassicDensities() {
    std::vector<int> densities;
    for (int p = 5; p <= 100; p += 5) densities.push_back(p);
    return densities;
}

bool Agreement::Add(std::int32_t cnum) {
    sum += cnum;
    if (ref1 < 0) {
        ref1 = cnum;
    } else if (ref2 < 0) {
        ref2 = cnum;
    } else if (std::abs(ref1 - cnum) + std::abs(ref1 - ref2) < kAgreementLimit) {
        ++n;
        return true;
    } else {
        ref1 = ref2 = -1;
    }
    ++n;
    return n >= kMaxRealisations;
}

namespace {

class StepCounter {
public:
    StepCounter(SimState& state, Engine& engine, SweepObserver* observer)
        : state_(state), engine_(engine), observer_(observer),
          counts_(observer != nullptr && observer->WantsStepCounts()) {}

    void Step() {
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

}  // namespace

RealisationResult RunRealisation(SimState& state, Engine& engine, int n, SweepOutput& io) {
    DrawGraph(state, io.out);
    engine.Build(state);
    StepCounter steps(state, engine, io.observer);
    RealisationResult result;
    for (int t = 0; t < kRelaxLimit; ++t) {
        steps.Step();
        if (t % kProbeEvery != 0) continue;
        const std::int32_t d = Probe(steps);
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

double RunDensity(SimState& state, Engine& engine, Agreement& agreement, SweepOutput& io) {
    if (agreement.n == 0) io.out << "PRate=" << state.PRate;
    bool done = false;
    while (!done) {
        const int n = agreement.n;
        const RealisationResult result = RunRealisation(state, engine, n, io);
        done = agreement.Add(result.cnum);
        if (io.observer != nullptr) io.observer->OnRealisation(state, n, result, agreement);
    }
    return DensityFc(state, agreement);
}

ResultFile BeginSweep(SimState& state, int groupSize, std::span<const int> densities, SweepOutput& io) {
    state.G = groupSize;
    return StartResultFile(state.NI, state.LN, densities, io);
}

ResultFile StartResultFile(int NI, int LN, std::span<const int> densities, SweepOutput& io) {
    const std::string name = ResultFileName(NI, LN);
    io.out << "Printing:" << name << std::endl;
    ResultFile file(io.dir / name, io.warnings);
    file.WriteHeader(densities);
    return file;
}

void EnterDensity(SimState& state, int density) {
    state.PRate = density;
    state.agentCount = AgentCount(density);
}

double DensityFc(const SimState& state, const Agreement& agreement) {
    return static_cast<double>(agreement.Mean()) / static_cast<double>(state.agentCount);
}

void FinishDensity(ResultFile* file, double fc, SweepOutput& io) {
    if (file != nullptr) file->Append(fc);
    io.out << std::endl << io.texts.fcLabel << fc << std::endl;
}

void EndSweep(SweepOutput& io) { io.out << "Success:1" << std::endl; }

bool RunDensitySweep(SimState& state, Engine& engine, int groupSize, std::span<const int> densities,
                     SweepOutput& io) {
    ResultFile file = BeginSweep(state, groupSize, densities, io);
    for (int density : densities) {
        EnterDensity(state, density);
        Agreement agreement;
        const double fc = RunDensity(state, engine, agreement, io);
        FinishDensity(&file, fc, io);
        if (io.observer != nullptr) io.observer->OnDensity(state, agreement, fc);
    }
    EndSweep(io);
    return !file.Failed();
}

}  // namespace pgg
