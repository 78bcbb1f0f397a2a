#include "hand_realisation.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

#include "dynamics/engine_factory.hpp"
#include "options/options.hpp"
#include "snapshot/lattice_image.hpp"
#include "streams/stream_key.hpp"

namespace pgg::python {

void CheckRealisationParams(const RealisationParams& params) {
    if (params.streams == StreamMode::Classic && params.n != 0)
        throw UsageError("n=" + std::to_string(params.n) +
                         ": the classic stream gives only the first realisation of a freshly seeded stream; expected "
                         "0 with " + OptionWithText(Voice::Python, "streams", "classic"));
    CheckSidesForStream({params.point.side}, params.streams, Voice::Python);
    CheckProtocolForStream(std::nullopt, std::nullopt, std::nullopt, params.update, params.streams, Voice::Python);
    CheckCellsPlace({params.point.side}, {params.point.PRate}, Voice::Python);
}

HandRealisation::HandRealisation(const RealisationParams& params)
    : params_(params), state_(std::make_unique<SimState>()), engine_(MakeEngine(params.update, params.threads)) {
    const ParamPoint& point = params.point;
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
