/*
 * Runs the classic plan ahead as one chain of realisations on worker threads and hands the
 * confirmed ones to the density sweeps one at a time. The constructor copies the settings out of
 * the caller's state, lists the cells of the plan for the chain, and gives the run a callback that
 * works on the slot of the calling worker. Next takes the confirmed outcomes, prints their kept
 * transcripts and moves the caller's generator to where each realisation ended. The caller must
 * ask in plan order.
 */
#include "classic/ahead_feed.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "classic/classic_program.hpp"
#include "dynamics/engine_factory.hpp"
#include "population/param_point.hpp"

namespace pgg {

// One state and one-thread engine per worker slot, made on first use.
struct SpeculativeFeed::Slots {
    struct Slot {
        SimState state;
        std::unique_ptr<Engine> engine;
    };
    std::int32_t LN = 0;
    double RG = kClassicRG;
    double noise = kClassicNoise;
    std::vector<int> densities;
    std::vector<std::unique_ptr<Slot>> slots;

    // Density runs fastest in the cell number: with 20 densities, cell 45 is kClassicPlan[45 / 20
    // = 2] = 12 with densities[45 % 20 = 5]. The constructor lists the agent counts in the same
    // order, so the two must change together.
    ParamPoint PointAt(int cell) const {
        const auto count = static_cast<int>(densities.size());
        return ParamPoint{LN, kClassicPlan[cell / count], densities[static_cast<std::size_t>(cell % count)], RG,
                          noise};
    }

    std::optional<RealisationOutcome> Run(const RealisationTask& task, unsigned slot, std::stop_token stop,
                                          ChainEvents& events) {
        // A reference, so that the slot made below stays for later tasks. No lock guards it: two
        // tasks must not run under one slot number at once.
        std::unique_ptr<Slot>& mine = slots.at(slot);
        if (!mine) {
            mine = std::make_unique<Slot>();
            mine->engine = MakeDefaultEngine(1);
        }
        SimState& state = mine->state;
        ConfigurePopulation(state, PointAt(task.cell));
        // The start comes from the task, not from what this slot ran before; value() throws when
        // the task carries none.
        state.rng = task.start.value();
        // The lines are held back here because they may be printed only once the outcome is
        // confirmed, which Next does.
        std::ostringstream transcript;
        std::ostream warnings(nullptr);  // a realisation writes no result file
        ChainEventObserver observer(events);
        SweepOutput io{transcript, warnings, ConsoleTexts{}, {}, &observer};
        const std::optional<RealisationResult> result = RunRealisation(state, *mine->engine, task.n, io, stop);
        if (!result) return std::nullopt;
        RealisationOutcome outcome;
        outcome.task = task;
        outcome.result = *result;
        outcome.transcript = transcript.str();
        outcome.end = state.rng;
        return outcome;
    }
};

SpeculativeFeed::SpeculativeFeed(const SimState& state, std::span<const int> densities, unsigned threads,
                                 const PredictionRule* prediction)
    : densities_(densities.begin(), densities.end()), slots_(std::make_unique<Slots>()) {
    slots_->LN = state.LN;
    slots_->RG = state.RG;
    slots_->noise = state.noise;
    slots_->densities = densities_;
    // Zero threads count as one here, in the chain's options and in the run, so that the slot
    // numbers fit this vector.
    slots_->slots.resize(std::max(1u, threads));
    ChainStart start;
    for (std::size_t s = 0; s < std::size(kClassicPlan); ++s)
        for (int density : densities_) start.cellAgents.push_back(AgentCount(density));
    start.first = {0, 0};
    start.state = state.rng;
    ChainOptions options;
    options.threads = static_cast<int>(std::max(1u, threads));
    // agreement_ and fallback_ are declared before chain_, so they are destroyed after it.
    chain_ = std::make_unique<AheadChain>(std::move(start), options, agreement_,
                                                prediction != nullptr ? *prediction : fallback_);
    // The callback holds a plain pointer; it stays valid because slots_ is declared before run_
    // and so outlives it.
    Slots* slots = slots_.get();
    run_ = std::make_unique<AheadRun>(
        *chain_,
        [slots](const RealisationTask& task, unsigned slot, std::stop_token stop, ChainEvents& events) {
            return slots->Run(task, slot, std::move(stop), events);
        },
        std::max(1u, threads));
}

// Defined here because destroying slots_ needs the complete type Slots.
SpeculativeFeed::~SpeculativeFeed() = default;

RealisationResult SpeculativeFeed::Next(SimState& state, Engine&, int n, SweepOutput& io) {
    const std::optional<ConfirmedOutcome> next = run_->Next();
    const ParamPoint point = next ? slots_->PointAt(next->outcome.task.cell) : ParamPoint{};
    // Tested before anything is printed or state is changed, though the outcome has by then been
    // taken from the run.
    if (!next || next->outcome.task.n != n || point.NI != state.NI || point.PRate != state.PRate) {
        throw std::logic_error("speculative classic plan: the sweep asked for realisation " + std::to_string(n) +
                               " at NI=" + std::to_string(state.NI) + ", PRate=" + std::to_string(state.PRate) +
                               ", which is not the next one confirmed");
    }
    io.out << next->outcome.transcript << std::flush;
    state.rng = *next->outcome.end;
    return next->outcome.result;
}

AheadStatus SpeculativeFeed::Status() const { return run_->Status(); }

}  // namespace pgg
