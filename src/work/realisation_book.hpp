// The plan's realisations as work for the independent streams: which are
// ready to run, which to hand out first, and the order they are written in.
// Realisations 0-2 of every cell are ready from the start (or all n of a
// fixed count); 3 and 4 become ready only once 0-2 are done and disagree,
// so nothing is run ahead of being known. Ready tasks go out longest-predicted
// first: the most agents first, weighed by the time per agent seen so far
// for the same NI and LN. Outcomes may arrive in any order; they are passed
// on in plan order, so everything written is the same for any number of
// threads or processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "population/param_point.hpp"
#include "work/work_source.hpp"

namespace pgg {

// What one completion changed in the list of outcomes waiting for their
// turn: its first `written` were written and left it, and then the one
// completed, unless written at once, waits at index `kept` of the new list.
struct WaitingChange {
    std::size_t written = 0;
    std::optional<std::size_t> kept = std::nullopt;
};

class RealisationBook final : public WorkSource {
public:
    struct Hooks {
        // An outcome finished ahead of its turn: keep its series rows
        // somewhere durable (outcome.series is dropped from memory afterwards).
        std::function<void(const RealisationOutcome& outcome)> park;
        // The next outcome in plan order; parked is true when its series rows
        // were parked (outcome.series is then empty).
        std::function<void(const RealisationOutcome& outcome, bool parked)> write;
        // After every completion: the outcomes finished and not yet written,
        // in plan order, their series parked (so empty), and how that list
        // came from the one handed over before; the book's own list, valid
        // until the next call into the book.
        std::function<void(const std::vector<RealisationOutcome>& pending, const WaitingChange& change)> saved;
    };

    // Where the written output stands when the book opens: the next
    // realisation to write is cnums.size() of cell `cell` (cell = the number
    // of cells: everything is written), cnums holding that cell's results so
    // far; pending holds realisations finished ahead of their turn, their
    // series parked.
    struct Start {
        int cell = 0;
        std::vector<std::int32_t> cnums;
        std::vector<RealisationOutcome> pending;
        // The realisations written in the cells before `cell`, which a
        // resumed run counts in its files; nothing: three (or the fixed
        // count) each.
        std::optional<int> before = std::nullopt;
    };

    // A book for the cells of a plan, in plan order, each getting `realisations`
    // realisations, or by the agreement rule when that is empty.
    RealisationBook(std::vector<ParamPoint> cells, std::optional<int> realisations, Start start, Hooks hooks);

    std::optional<RealisationTask> Next() override;
    void Complete(RealisationOutcome outcome) override;
    // A stopped realisation is handed out again.
    void TakeBack(const RealisationTask& task) override;
    bool Finished() const override { return frontier_.cell >= Cells(); }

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

    int Cells() const { return static_cast<int>(points_.size()); }
    void Decide(int cell);
    double Predicted(int cell) const;
    // Writes what waits at the frontier; returns how many left the list.
    std::size_t Drain();
    // Puts an outcome in the list in plan order and returns its index;
    // one already there stays as it is (nothing is returned).
    std::optional<std::size_t> KeepAhead(RealisationOutcome outcome);

    int startCell_ = 0;  // the first cell not written when the book opened
    int before_ = 0;     // the realisations written before it

    std::vector<ParamPoint> points_;
    Hooks hooks_;
    std::vector<CellState> cells_;
    RealisationTask frontier_;  // the next realisation to write
    // Finished ahead of their turn, in plan order, their series parked: the
    // list each save is handed, kept in place rather than made anew.
    std::vector<RealisationOutcome> ahead_;
    // Seconds per agent seen so far, summed per (NI, LN), with counts.
    std::map<std::pair<int, int>, std::pair<double, int>> timings_;
    int completed_ = 0;
};

}  // namespace pgg
