/*
 * Hands out the realisations of a plan by predicted cost and passes their outcomes on in plan
 * order. A task that Next marks as issued comes back through Complete with a result or through
 * TakeBack without one. Complete stores the cnum, updates the timings, lets Decide settle how many
 * realisations the cell gets, and then writes the outcome or parks it in the sorted list ahead_.
 * Both sides share frontier_: Drain moves it over finished cells, writing parked outcomes as it
 * reaches them, and Next searches from its cell on.
 */
#include "work/realisation_book.hpp"

#include <algorithm>
#include <stdexcept>

namespace pgg {

namespace {

constexpr int kFirstRealisations = 3;

}  // namespace

RealisationBook::RealisationBook(std::vector<ParamPoint> cells, std::optional<int> realisations, Start start,
                                 Hooks hooks)
    : points_(std::move(cells)), hooks_(std::move(hooks)), cells_(points_.size()) {
    const int most = realisations.value_or(kMaxRealisations);
    for (CellState& cell : cells_) {
        cell.issued.assign(static_cast<std::size_t>(most), 0);
        cell.cnums.assign(static_cast<std::size_t>(most), std::nullopt);
        cell.needed = realisations.value_or(kFirstRealisations);
        // A fixed count is settled at once, which also keeps Decide from reading three cnums in a
        // cell with only, say, two slots.
        cell.decided = realisations.has_value();
    }
    const bool done = start.cell >= Cells();
    frontier_ = RealisationTask{done ? Cells() : start.cell, done ? 0 : static_cast<std::int32_t>(start.cnums.size())};
    // Cells before the written position are done and never handed out again.
    for (int c = 0; c < frontier_.cell; ++c) {
        CellState& cell = cells_[static_cast<std::size_t>(c)];
        std::fill(cell.issued.begin(), cell.issued.end(), 1);
        cell.decided = true;
    }
    if (!done) {
        CellState& cell = cells_[static_cast<std::size_t>(frontier_.cell)];
        for (int n = 0; n < frontier_.n; ++n) {
            cell.issued[static_cast<std::size_t>(n)] = 1;
            cell.cnums[static_cast<std::size_t>(n)] = start.cnums[static_cast<std::size_t>(n)];
        }
    }
    startCell_ = frontier_.cell;
    before_ = 0;
    // Under the agreement rule each earlier cell counts as three here, even if it took five: cells
    // of 3 and 5 give 6, where start.before can supply the true 8.
    for (int c = 0; c < frontier_.cell; ++c) before_ += cells_[static_cast<std::size_t>(c)].needed;
    if (start.before) before_ = *start.before;
    completed_ = before_ + frontier_.n;
    for (RealisationOutcome& p : start.pending) {
        CellState& cell = cells_[static_cast<std::size_t>(p.task.cell)];
        cell.issued[static_cast<std::size_t>(p.task.n)] = 1;
        cell.cnums[static_cast<std::size_t>(p.task.n)] = p.result.cnum;
        p.series.clear();
        KeepAhead(std::move(p));
        ++completed_;
    }
    // Runs after both start.cnums and the pending outcomes are in place, since a cell's first
    // three results may be split between them.
    for (int c = frontier_.cell; c < Cells(); ++c) Decide(c);
}

// Under the agreement rule a cell gets five realisations when its first
// three disagree; that is known once all three are done.
void RealisationBook::Decide(int c) {
    CellState& cell = cells_[static_cast<std::size_t>(c)];
    if (cell.decided) return;
    for (int n = 0; n < kFirstRealisations; ++n)
        if (!cell.cnums[static_cast<std::size_t>(n)]) return;
    Agreement agreement;
    bool done = false;
    // Adds in order of n, not of arrival, because the rule measures from the first result: 100,
    // 129, 100 agree (0 + 29 is below 30), while 129, 100, 100 do not (29 + 29). Only the answer
    // to the third Add counts.
    for (int n = 0; n < kFirstRealisations; ++n) done = agreement.Add(*cell.cnums[static_cast<std::size_t>(n)]);
    cell.needed = done ? kFirstRealisations : kMaxRealisations;
    cell.decided = true;
}

double RealisationBook::Work(int c) const {
    const ParamPoint& point = points_[static_cast<std::size_t>(c)];
    return static_cast<double>(point.Agents()) * GroupSize(point.NI);
}

double RealisationBook::Predicted(int c) const {
    const ParamPoint& point = points_[static_cast<std::size_t>(c)];
    const auto seen = timings_.find({point.NI, point.LN});
    if (seen != timings_.end()) return point.Agents() * (seen->second.first / seen->second.second);
    // Not seen yet: scale the seconds per agent-group seen for other sides,
    // or, before any timing, the agent-groups themselves.
    double perWork = 0;
    int count = 0;
    for (const auto& [key, sum] : timings_) {
        // Each (NI, LN) pair weighs the same however many timings it has. If the only pair has
        // 0.02 seconds per agent and group size 5, this adds 0.004, and 1000 agents in groups of 9
        // are predicted at 9000 * 0.004 = 36 seconds.
        perWork += sum.first / sum.second / GroupSize(key.first);
        ++count;
    }
    // Plain agent-groups are returned only while timings_ is empty, and then for every cell, so
    // Next never compares them with seconds.
    return count == 0 ? Work(c) : Work(c) * (perWork / count);
}

std::optional<RealisationTask> RealisationBook::Next() {
    std::optional<RealisationTask> best;
    double bestCost = -1;
    for (int c = frontier_.cell; c < Cells(); ++c) {
        const CellState& cell = cells_[static_cast<std::size_t>(c)];
        const int ready = cell.decided ? cell.needed : kFirstRealisations;
        // Scanning from 0 finds a number given back by TakeBack before any later one.
        int n = 0;
        while (n < ready && cell.issued[static_cast<std::size_t>(n)]) ++n;
        if (n >= ready) continue;
        // Strictly greater: among equal predictions the earliest in plan order goes first.
        const double cost = Predicted(c);
        if (cost > bestCost) {
            bestCost = cost;
            best = RealisationTask{c, n};
        }
    }
    if (best) cells_[static_cast<std::size_t>(best->cell)].issued[static_cast<std::size_t>(best->n)] = 1;
    return best;
}

void RealisationBook::Complete(RealisationOutcome outcome) {
    const RealisationTask task = outcome.task;
    if (task.cell < frontier_.cell || task.cell >= Cells())
        throw std::logic_error("an outcome for a realisation that is not outstanding");
    CellState& cell = cells_[static_cast<std::size_t>(task.cell)];
    cell.cnums[static_cast<std::size_t>(task.n)] = outcome.result.cnum;
    ++completed_;
    const ParamPoint& where = points_[static_cast<std::size_t>(task.cell)];
    auto& timing = timings_[{where.NI, where.LN}];
    timing.first += outcome.seconds / std::max(1, where.Agents());
    ++timing.second;
    // Must come before Drain, which leaves a cell only once it is decided; otherwise the third
    // outcome would leave the frontier at n = 3, which Next does not offer when the three agree.
    Decide(task.cell);
    WaitingChange change;
    if (SameRealisation(task, frontier_)) {
        hooks_.write(outcome, false);
        ++frontier_.n;
        change.written = Drain();
    } else {
        hooks_.park(outcome);
        outcome.series.clear();
        outcome.series.shrink_to_fit();
        const std::optional<std::size_t> at = KeepAhead(std::move(outcome));
        change.written = Drain();
        // Drain may have written this outcome already: if the book opened at (0, 3) of a finished
        // cell, (1, 0) is parked, then the frontier steps to it and writes it, and kept stays
        // empty. Otherwise the index drops by the number that left, 3 becoming 1 after two.
        if (at && *at >= change.written) change.kept = *at - change.written;
    }
    hooks_.saved(ahead_, change);
}

void RealisationBook::TakeBack(const RealisationTask& task) {
    if (task.cell < frontier_.cell || task.cell >= Cells())
        throw std::logic_error("a stopped realisation that is not outstanding");
    cells_[static_cast<std::size_t>(task.cell)].issued[static_cast<std::size_t>(task.n)] = 0;
}

// Moves the frontier over finished cells and writes what waits at it.
std::size_t RealisationBook::Drain() {
    // The frontier is at or before every waiting one, so the next to write is
    // the first not yet written; those written leave the list together.
    std::size_t written = 0;
    // Runs on the throwing path too: the frontier has already passed the outcomes written so far,
    // so they must not stay in the list.
    const auto leave = [&] { ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(written)); };
    try {
        for (;;) {
            if (frontier_.cell >= Cells()) break;
            const CellState& cell = cells_[static_cast<std::size_t>(frontier_.cell)];
            if (cell.decided && frontier_.n >= cell.needed) {
                frontier_ = RealisationTask{frontier_.cell + 1, 0};
                continue;
            }
            if (written == ahead_.size() || !SameRealisation(ahead_[written].task, frontier_)) break;
            hooks_.write(ahead_[written], true);
            ++written;
            ++frontier_.n;
        }
    } catch (...) {
        leave();
        throw;
    }
    leave();
    return written;
}

// Keeps an outcome finished ahead of its turn in its place in plan order
// (one already kept stays as it is).
std::optional<std::size_t> RealisationBook::KeepAhead(RealisationOutcome outcome) {
    const auto key = [](const RealisationOutcome& o) { return std::make_pair(o.task.cell, o.task.n); };
    // Finds the first entry later in plan order, so a duplicate can only sit just before it. With
    // (1, 0), (1, 2), (2, 0) waiting, (1, 1) goes in at index 1.
    const auto later = std::upper_bound(ahead_.begin(), ahead_.end(), outcome,
                                        [&](const RealisationOutcome& a, const RealisationOutcome& b) { return key(a) < key(b); });
    if (later != ahead_.begin() && SameRealisation(std::prev(later)->task, outcome.task)) return std::nullopt;
    const auto kept = ahead_.insert(later, std::move(outcome));  // before begin(): the insert may move the list
    return static_cast<std::size_t>(kept - ahead_.begin());
}

int RealisationBook::Known() const {
    int known = before_;
    // Undecided cells count as three, so the total can rise: 10 fresh cells give 30, and 32 once
    // one of them disagrees.
    for (int c = startCell_; c < Cells(); ++c) known += cells_[static_cast<std::size_t>(c)].needed;
    return known;
}


}  // namespace pgg
