// The plan's realisations as work for the independent streams: which are
// ready to run, which to hand out first, and the order they are written in.
// Realisations 0-2 of every cell are ready from the start (or all n of a
// fixed count); 3 and 4 become ready only once 0-2 are done and disagree,
// so nothing is run speculatively. Ready tasks go out longest-predicted
// first: the most agents first, weighed by the time per agent seen so far
// for the same NI and LN. Outcomes may arrive in any order; they are passed
// on in plan order, so everything written is the same for any number of
// threads or processes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "sweep/checkpoint.hpp"
#include "sweep/realisation_work.hpp"
#include "sweep/sweep_plan.hpp"

namespace pgg {

class RealisationBook final : public WorkSource {
public:
    struct Hooks {
        // An outcome finished ahead of its turn: keep its series rows
        // somewhere durable (outcome.series is dropped from memory afterwards).
        std::function<void(const RealisationOutcome& outcome)> park;
        // The next outcome in plan order; parked is true when its series rows
        // were parked (outcome.series is then empty).
        std::function<void(const RealisationOutcome& outcome, bool parked)> write;
        // After every completion: the outcomes finished and not yet written, in plan order.
        std::function<void(const std::vector<PendingRealisation>& pending)> saved;
    };

    // A book for plan whose output is written up to `written`, with the
    // realisations of `pending` already finished (their series parked).
    RealisationBook(const SweepPlan& plan, const PlanPosition& written, std::vector<PendingRealisation> pending,
                    Hooks hooks);

    std::optional<RealisationTask> Next() override;
    void Complete(RealisationOutcome outcome) override;
    bool Finished() const override { return frontier_.cell >= plan_.Cells(); }

    // Realisations known to be needed: three (or the fixed count) per cell,
    // five for a cell whose first three disagree.
    int Known() const;
    // Realisations finished, written or not.
    int Completed() const { return completed_; }
    // The predicted cost of a cell's realisation in agent-groups (agents times group size).
    double Work(int cell) const;

private:
    struct CellState {
        std::vector<char> issued;
        std::vector<std::optional<std::int32_t>> cnums;
        int needed = 0;     // realisations the cell gets, once decided
        bool decided = false;
    };

    void Decide(int cell);
    double Predicted(int cell) const;
    void Drain();
    std::vector<PendingRealisation> PendingList() const;

    const SweepPlan& plan_;
    Hooks hooks_;
    std::vector<CellState> cells_;
    RealisationTask frontier_;  // the next realisation to write
    // Finished ahead of their turn, by (cell, n); parked: their series are parked.
    std::map<std::pair<int, int>, std::pair<RealisationOutcome, bool>> ahead_;
    // Seconds per agent seen so far, summed per (NI, LN), with counts.
    std::map<std::pair<int, int>, std::pair<double, int>> timings_;
    int completed_ = 0;
};

}  // namespace pgg
