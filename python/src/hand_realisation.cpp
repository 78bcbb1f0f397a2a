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

RealisationSpec CheckRealisationArgs(const RealisationArgs& args) {
    RealisationSpec spec;
    spec.ni = ParseNi(args.ni);
    spec.ln = ParseLn(args.ln);
    spec.density = ParseDensity(args.density);
    spec.seed = ParseSeed(args.seed);
    if (args.streams == "classic") spec.streams = Streams::Classic;
    else if (args.streams == "independent") spec.streams = Streams::Independent;
    else RefuseOption("--streams", args.streams, "not a stream mode", kStreamsForm);
    spec.rg = ParsePositive("--rg", args.rg);
    spec.noise = ParsePositive("--noise", args.noise);
    spec.n = static_cast<std::uint32_t>(ParseIntInRange("n", args.n, 0, kMaxHandRealisation,
                                                        "an integer from 0 to 999"));
    if (spec.streams == Streams::Classic && spec.n != 0)
        RefuseOption("n", args.n,
                     "the classic stream gives only the first realisation of a freshly seeded stream",
                     "0 with streams \"classic\"");
    spec.threads = ParseThreads(args.threads);
    spec.side = ParseSize(args.size);
    if (spec.side != kClassicSize && spec.streams == Streams::Classic)
        RefuseOption("size", args.size,
                     "a side other than 600 is allowed only with the independent streams: the classic stream replays "
                     "the classic program, whose lattice is 600 x 600",
                     "600 with streams \"classic\"");
    if (AgentCount(spec.density, spec.side) < 1)
        RefuseOption("size", args.size, "places no agent at this density (density * side^2 / 100 rounds down to 0)",
                     "a side with at least one agent at the density given");
    return spec;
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

HandRealisation::HandRealisation(const RealisationSpec& spec)
    : spec_(spec), state_(std::make_unique<SimState>()), engine_(MakeDefaultEngine(spec.threads)) {
    SimState& state = *state_;
    const ParamPoint point{spec.ln, spec.ni, spec.density, spec.rg, spec.noise, spec.side};
    ConfigurePopulation(state, point);
    if (spec.streams == Streams::Classic)
        SeedRandom(state.rng, spec.seed);
    else
        state.rng = RealisationStream(point, spec.seed, spec.n);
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
    return RunRealisation(*state_, engine, static_cast<int>(spec_.n), io);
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
