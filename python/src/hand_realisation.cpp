#include "hand_realisation.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

#include "dynamics/engine_factory.hpp"
#include "options/options.hpp"
#include "pictures/png_writer.hpp"
#include "population/param_point.hpp"
#include "streams/stream_key.hpp"

namespace pgg::python {

RealisationParams CheckRealisationArgs(const RealisationArgs& args) {
    RealisationParams params;
    params.ni = ParseNi(args.ni);
    params.ln = ParseLn(args.ln);
    params.density = ParseDensity(args.density);
    params.seed = ParseSeed(args.seed);
    const std::optional<StreamMode> streams = StreamModeNamed(args.streams);
    if (!streams) RefuseOption("--streams", args.streams, "not a stream mode", kStreamsForm);
    params.streams = *streams;
    params.rg = ParsePositive("--rg", args.rg);
    params.noise = ParsePositive("--noise", args.noise);
    params.n = static_cast<std::uint32_t>(ParseIntInRange("n", args.n, 0, kMaxHandRealisation,
                                                        "an integer from 0 to 999"));
    if (params.streams == StreamMode::Classic && params.n != 0)
        RefuseOption("n", args.n,
                     "the classic stream gives only the first realisation of a freshly seeded stream",
                     "0 with streams \"classic\"");
    params.threads = ParseThreads(args.threads);
    params.side = ParseSide(args.size);
    if (params.side != kSide && params.streams == StreamMode::Classic)
        RefuseOption("size", args.size,
                     "a side other than 600 is allowed only with the independent streams: the classic stream replays "
                     "the classic program, whose lattice is 600 x 600",
                     "600 with streams \"classic\"");
    if (AgentCount(params.density, params.side) < 1)
        RefuseOption("size", args.size, "places no agent at this density (density * side^2 / 100 rounds down to 0)",
                     "a side with at least one agent at the density given");
    return params;
}

HandRealisation::HandRealisation(const RealisationParams& params)
    : params_(params), state_(std::make_unique<SimState>()), engine_(MakeDefaultEngine(params.threads)) {
    const ParamPoint point{params.ln, params.ni, params.density, params.rg, params.noise, params.side};
    std::ostream discard(nullptr);  // placement's "->DrawGraph" is not wanted here
    StartRealisation(*state_, *engine_, point, FreshStream(params.streams, point, params.seed, params.n), discard);
}

std::int32_t HandRealisation::Cooperators() const { return engine_->CountCooperators(*state_); }

void HandRealisation::Step(long long k, const StepPoll& poll) {
    for (long long i = 0; i < k; ++i) {
        engine_->Step(*state_);
        ++steps_;
        if (poll) poll();
    }
}

namespace {

// Counts the protocol's steps on the object and polls after each.
class PollingObserver final : public SweepObserver {
public:
    PollingObserver(long long& steps, const StepPoll& poll) : steps_(steps), poll_(poll) {}
    void OnStep(const SimState&, int, std::int32_t) override {
        ++steps_;
        if (poll_) poll_();
    }

private:
    long long& steps_;
    const StepPoll& poll_;
};

}  // namespace

RealisationResult HandRealisation::Run(const StepPoll& poll) {
    PollingObserver observer(steps_, poll);
    std::ostream discard(nullptr);
    SweepOutput io{discard, discard, ConsoleTexts{}, {}, &observer};
    return *RelaxAndSample(*state_, *engine_, static_cast<int>(params_.n), io);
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
