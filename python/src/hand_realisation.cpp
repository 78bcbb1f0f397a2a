#include "hand_realisation.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

#include "dynamics/engine_factory.hpp"
#include "options/options.hpp"
#include "pictures/png_writer.hpp"
#include "population/param_point.hpp"
#include "population/placement.hpp"
#include "streams/stream_key.hpp"

namespace pgg::python {

RealisationParams CheckRealisationArgs(const RealisationArgs& args) {
    RealisationParams params;
    params.ni = ParseNi(args.ni);
    params.ln = ParseLn(args.ln);
    params.density = ParseDensity(args.density);
    params.seed = ParseSeed(args.seed);
    if (args.streams == "classic") params.streams = Streams::Classic;
    else if (args.streams == "independent") params.streams = Streams::Independent;
    else RefuseOption("--streams", args.streams, "not a stream mode", kStreamsForm);
    params.rg = ParsePositive("--rg", args.rg);
    params.noise = ParsePositive("--noise", args.noise);
    params.n = static_cast<std::uint32_t>(ParseIntInRange("n", args.n, 0, kMaxHandRealisation,
                                                        "an integer from 0 to 999"));
    if (params.streams == Streams::Classic && params.n != 0)
        RefuseOption("n", args.n,
                     "the classic stream gives only the first realisation of a freshly seeded stream",
                     "0 with streams \"classic\"");
    params.threads = ParseThreads(args.threads);
    params.side = ParseSize(args.size);
    if (params.side != kClassicSize && params.streams == Streams::Classic)
        RefuseOption("size", args.size,
                     "a side other than 600 is allowed only with the independent streams: the classic stream replays "
                     "the classic program, whose lattice is 600 x 600",
                     "600 with streams \"classic\"");
    if (AgentCount(params.density, params.side) < 1)
        RefuseOption("size", args.size, "places no agent at this density (density * side^2 / 100 rounds down to 0)",
                     "a side with at least one agent at the density given");
    return params;
}

namespace {

// Runs RunRealisation's protocol on a population that is already placed and
// built. RunRealisation starts by placing agents and building them; this
// engine's Build undoes that placement instead, putting back the lattice and
// the generator as they were, so the steps continue from the current state
// and the stream is consumed as if no placement had happened.
class ContinuingEngine final : public Engine {
public:
    ContinuingEngine(const SimState& state, Engine& inner, long long& steps, const StepPoll& poll)
        : inner_(inner), lattice_(state.lattice), rng_(state.rng), steps_(steps), poll_(poll) {}

    void Build(SimState& state) override {
        std::copy(lattice_.begin(), lattice_.end(), state.lattice.begin());
        state.rng = rng_;
    }
    void Step(SimState& state) override {
        inner_.Step(state);
        ++steps_;
        if (poll_) poll_();
    }
    std::int32_t CountCooperators(const SimState& state) const override { return inner_.CountCooperators(state); }
    std::int32_t Learners() const override { return inner_.Learners(); }
    void Strategies(const SimState& state, std::span<std::uint8_t> out) const override {
        inner_.Strategies(state, out);
    }

private:
    Engine& inner_;
    std::vector<std::int32_t> lattice_;
    MersenneTwister rng_;
    long long& steps_;
    const StepPoll& poll_;
};

}  // namespace

HandRealisation::HandRealisation(const RealisationParams& params)
    : params_(params), state_(std::make_unique<SimState>()), engine_(MakeDefaultEngine(params.threads)) {
    SimState& state = *state_;
    const ParamPoint point{params.ln, params.ni, params.density, params.rg, params.noise, params.side};
    ConfigurePopulation(state, point);
    if (params.streams == Streams::Classic)
        SeedRandom(state.rng, params.seed);
    else
        state.rng = RealisationStream(point, params.seed, params.n);
    std::ostream discard(nullptr);  // placement's "->DrawGraph" is not wanted here
    DrawGraph(state, discard);
    engine_->Build(state);
}

std::int32_t HandRealisation::Cooperators() const { return engine_->CountCooperators(*state_); }

void HandRealisation::Step(long long k, const StepPoll& poll) {
    for (long long i = 0; i < k; ++i) {
        engine_->Step(*state_);
        ++steps_;
        if (poll) poll();
    }
}

RealisationResult HandRealisation::Run(const StepPoll& poll) {
    ContinuingEngine engine(*state_, *engine_, steps_, poll);
    std::ostream discard(nullptr);
    SweepOutput io{discard, discard, ConsoleTexts{}, {}, nullptr};
    return RunRealisation(*state_, engine, static_cast<int>(params_.n), io);
}

void HandRealisation::Lattice(std::span<std::int8_t> out) const {
    std::vector<std::uint8_t> strategies(static_cast<std::size_t>(state_->agentCount));
    engine_->Strategies(*state_, strategies);
    const std::vector<std::int32_t>& lattice = state_->lattice;
    for (std::size_t site = 0; site < out.size() && site < lattice.size(); ++site)
        out[site] = lattice[site] == kEmpty ? std::int8_t{-1}
                                            : static_cast<std::int8_t>(strategies[static_cast<std::size_t>(lattice[site])]);
}

void HandRealisation::WriteSnapshot(const std::filesystem::path& path, int scale) const {
    std::vector<std::uint8_t> strategies(static_cast<std::size_t>(state_->agentCount));
    engine_->Strategies(*state_, strategies);
    WritePng(path, RenderLattice(state_->lattice, state_->side, strategies), scale);
}

}  // namespace pgg::python
