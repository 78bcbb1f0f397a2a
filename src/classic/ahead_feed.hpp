// The classic program's realisations run ahead on several threads: the
// whole plan (every NI of the classic plan, every density) is one
// speculative chain from the seeded generator, and the density sweeps take
// its confirmed realisations in plan order, so the transcript, the result
// files and the generator come out as on one thread.
#pragma once

#include <memory>
#include <span>

#include "classic/density_sweep.hpp"
#include "work/ahead_run.hpp"

namespace pgg {

class SpeculativeFeed final : public RealisationFeed {
public:
    // The plan is kClassicPlan's NI values over densities at state's LN,
    // r/G and noise, starting from state.rng. prediction (null: the
    // default rule) must outlive the feed. threads: realisations at once.
    SpeculativeFeed(const SimState& state, std::span<const int> densities, unsigned threads,
                    const PredictionRule* prediction = nullptr);
    ~SpeculativeFeed() override;

    // Waits for realisation n of state's cell, prints its lines, leaves
    // state.rng after it. Throws std::logic_error when the sweep asks for
    // another realisation than the next confirmed one.
    RealisationResult Next(SimState& state, Engine& engine, int n, SweepOutput& io) override;
    // What the speculation has done so far.
    AheadStatus Status() const;

private:
    struct Slots;
    std::vector<int> densities_;
    SweepAgreementRule agreement_;
    DefaultPrediction fallback_;
    std::unique_ptr<Slots> slots_;
    std::unique_ptr<AheadChain> chain_;
    std::unique_ptr<AheadRun> run_;
};

}  // namespace pgg
