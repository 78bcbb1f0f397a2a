#include "ahead/ahead_chain.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace pgg {

int PossibleRelaxAtLeast(const ChainProtocol& protocol, int steps) {
    const int firstPass = protocol.probeSteps + 1;  // the probe at counter 0
    if (steps <= firstPass) return firstPass;
    // Passing at counter k * probeEvery gives k * probeEvery + firstPass.
    const int k = (steps - firstPass + protocol.probeEvery - 1) / protocol.probeEvery;
    const long long counter = static_cast<long long>(k) * protocol.probeEvery;
    if (counter >= protocol.relaxLimit) return protocol.relaxLimit;
    return std::min(static_cast<int>(counter) + firstPass, protocol.relaxLimit);
}

std::uint64_t RealisationDraws(const ChainProtocol& protocol, std::uint64_t placementDraws, int agents, int learners,
                               int relaxSteps) {
    const auto steps = static_cast<std::uint64_t>(relaxSteps) + static_cast<std::uint64_t>(protocol.sampleSteps);
    return placementDraws + static_cast<std::uint64_t>(agents) + 2u * static_cast<std::uint64_t>(learners) * steps;
}

int CapPrediction::RelaxSteps(const PredictionQuery& query) const { return query.protocol.relaxLimit; }

bool CapPrediction::CellEnds(const PredictionQuery&) const { return false; }

int PreviousLengthPrediction::RelaxSteps(const PredictionQuery& query) const {
    if (query.before.empty()) return query.protocol.relaxLimit;
    const int previous = query.before.back().relaxSteps;
    return previous >= query.atLeast ? previous : query.protocol.relaxLimit;
}

bool PreviousLengthPrediction::CellEnds(const PredictionQuery&) const { return false; }

MersenneTwister StartOrder::StartState() const {
    MersenneTwister mt = from;
    mt.discard(jump);
    return mt;
}

AheadChain::AheadChain(ChainStart start, const ChainOptions& options, const AgreementRule& agreement,
                                   const PredictionRule& prediction)
    : cellAgents_(std::move(start.cellAgents)),
      options_(options),
      agreement_(agreement),
      prediction_(prediction),
      headTask_(start.first),
      headCellCnums_(std::move(start.firstCellCnums)) {
    if (cellAgents_.empty()) throw std::invalid_argument("run-ahead chain: the plan has no cells");
    if (headTask_.cell < 0 || headTask_.cell >= static_cast<int>(cellAgents_.size()) || headTask_.n < 0) {
        throw std::invalid_argument("run-ahead chain: the first task (cell " + std::to_string(headTask_.cell) +
                                    ", n " + std::to_string(headTask_.n) + ") is not in the plan of " +
                                    std::to_string(cellAgents_.size()) + " cells");
    }
    if (headCellCnums_.size() != static_cast<std::size_t>(headTask_.n)) {
        throw std::invalid_argument("run-ahead chain: the first task is realisation " +
                                    std::to_string(headTask_.n) + " of its cell, so it needs that many earlier cnum "
                                    "values, not " + std::to_string(headCellCnums_.size()));
    }
    if (std::any_of(cellAgents_.begin(), cellAgents_.end(), [](int a) { return a < 1; })) {
        throw std::invalid_argument("run-ahead chain: every cell needs at least one agent");
    }
    if (options_.threads < 1) throw std::invalid_argument("run-ahead chain: it needs at least one thread");
    anchors_.emplace(0, start.state);
}

const MersenneTwister& AheadChain::HeadState() const { return anchors_.at(headStart_); }

int AheadChain::Running() const {
    return static_cast<int>(
        std::count_if(runs_.begin(), runs_.end(), [](const auto& r) { return r.second.state == RunState::kRunning; }));
}

AheadChain::Run* AheadChain::Find(RunId id) {
    if (id == 0 || id >= nextId_) {
        throw std::invalid_argument("run-ahead chain: no run " + std::to_string(id) + " was started");
    }
    const auto it = runs_.find(id);
    if (it == runs_.end()) return nullptr;  // cancelled, discarded or confirmed
    return &it->second;
}

std::uint64_t AheadChain::Draws(const Run& run, int relaxSteps) const {
    return RealisationDraws(options_.protocol, run.placementDraws, Agents(run.task), run.learners, relaxSteps);
}

double AheadChain::AgentSteps(const Run& run, int steps) const {
    return static_cast<double>(Agents(run.task)) * static_cast<double>(steps);
}

RealisationFacts AheadChain::Facts(const Run& run) const {
    return {run.task, Agents(run.task), run.learners, run.relaxKnown ? run.relaxSteps : run.predictedRelax,
            run.relaxKnown, run.cnum};
}

PredictionQuery AheadChain::Query(const Run& run) const {
    return {run.task, Agents(run.task), run.learners, run.atLeast, facts_, options_.protocol};
}

RealisationId AheadChain::After(const RealisationId& task, bool ends) const {
    if (!ends) return {task.cell, task.n + 1};
    if (task.cell + 1 < static_cast<int>(cellAgents_.size())) return {task.cell + 1, 0};
    return {-1, 0};
}

AheadChain::Run* AheadChain::Match(const RealisationId& task, std::uint64_t start) {
    for (auto& [id, run] : runs_) {
        if (run.task == task && run.start == start) return &run;
    }
    return nullptr;
}

bool AheadChain::Settle(Run& run, std::span<const std::int32_t> cnums) {
    const bool ends = agreement_.EndsWith(cnums);
    if (run.predictedEnds.has_value() && *run.predictedEnds != ends) {
        ++(ends ? stats_.endedEarly : stats_.endedLate);
    }
    run.predictedEnds = ends;
    return ends;
}

ChainDecisions AheadChain::Begin() {
    if (begun_) throw std::logic_error("run-ahead chain: Begin was called twice");
    begun_ = true;
    ChainDecisions out;
    Reconcile(out);
    return out;
}

ChainDecisions AheadChain::Placed(RunId id, std::uint64_t placementDraws, int learners) {
    ChainDecisions out;
    Run* run = Find(id);
    if (run == nullptr) return out;
    if (run->placed) throw std::logic_error("run-ahead chain: run " + std::to_string(id) + " placed twice");
    if (learners < 0 || learners > Agents(run->task)) {
        throw std::invalid_argument("run-ahead chain: run " + std::to_string(id) + " reports " +
                                    std::to_string(learners) + " learners among " +
                                    std::to_string(Agents(run->task)) + " agents");
    }
    run->placed = true;
    run->placementDraws = placementDraws;
    run->learners = learners;
    Reconcile(out);
    return out;
}

ChainDecisions AheadChain::Probed(RunId id, int counter, bool passed) {
    ChainDecisions out;
    Run* run = Find(id);
    if (run == nullptr) return out;
    const ChainProtocol& p = options_.protocol;
    const int expected = run->lastCounter < 0 ? 0 : run->lastCounter + p.probeEvery;
    if (!run->placed || run->state != RunState::kRunning || run->relaxKnown || counter != expected) {
        throw std::logic_error("run-ahead chain: run " + std::to_string(id) + " reported a probe at counter " +
                               std::to_string(counter) + " out of order");
    }
    run->lastCounter = counter;
    if (passed) {
        run->relaxKnown = true;
        run->relaxSteps = counter + p.probeSteps + 1;
        if (run->predictedRelax != 0 && run->predictedRelax != run->relaxSteps) ++stats_.earlyPasses;
    } else {
        const bool last = counter + p.probeEvery >= p.relaxLimit;
        run->atLeast = last ? p.relaxLimit : PossibleRelaxAtLeast(p, counter + p.probeSteps + 2);
        if (last) {
            run->relaxKnown = true;
            run->relaxSteps = p.relaxLimit;
        }
        if (run->predictedRelax != 0 && run->predictedRelax < run->atLeast) {
            ++stats_.latePasses;
            run->predictedRelax = 0;
        }
    }
    Reconcile(out);
    return out;
}

ChainDecisions AheadChain::Finished(RunId id, std::int32_t cnum, int relaxSteps, const MersenneTwister& end) {
    ChainDecisions out;
    Run* run = Find(id);
    if (run == nullptr) return out;
    if (!run->placed || run->state != RunState::kRunning) {
        throw std::logic_error("run-ahead chain: run " + std::to_string(id) + " finished out of order");
    }
    const bool possible = relaxSteps == PossibleRelaxAtLeast(options_.protocol, relaxSteps);
    if (run->relaxKnown ? relaxSteps != run->relaxSteps : (!possible || relaxSteps < run->atLeast)) {
        throw std::logic_error("run-ahead chain: run " + std::to_string(id) + " finished after " +
                               std::to_string(relaxSteps) + " relaxation steps, which its probes rule out");
    }
    if (!run->relaxKnown) {
        if (run->predictedRelax != 0 && run->predictedRelax != relaxSteps) {
            ++(run->predictedRelax > relaxSteps ? stats_.earlyPasses : stats_.latePasses);
        }
        run->relaxKnown = true;
        run->relaxSteps = relaxSteps;
    }
    run->state = RunState::kFinished;
    run->cnum = cnum;
    // Whatever its start, a run's end is an exact state of the stream.
    anchors_.insert_or_assign(run->start + Draws(*run, relaxSteps), end);
    Reconcile(out);
    return out;
}

void AheadChain::ConfirmHeads(ChainDecisions& out) {
    while (!done_) {
        Run* run = Match(headTask_, headStart_);
        if (run == nullptr || run->state != RunState::kFinished) return;
        headCellCnums_.push_back(*run->cnum);
        bool ends = false;
        switch (agreement_.EndsAfter(headTask_.n + 1)) {
            case CellEnd::kNever: ends = false; break;
            case CellEnd::kAlways: ends = true; break;
            case CellEnd::kByValues: ends = Settle(*run, headCellCnums_); break;
        }
        const std::uint64_t end = run->start + Draws(*run, run->relaxSteps);
        out.confirmed.push_back({run->id, run->task, *run->cnum, run->relaxSteps, run->learners, run->placementDraws,
                                 ends, anchors_.at(end)});
        ++stats_.confirmed;
        stats_.confirmedAgentSteps += AgentSteps(*run, run->relaxSteps + options_.protocol.sampleSteps);
        facts_.resize(confirmedFacts_);
        facts_.push_back(Facts(*run));
        ++confirmedFacts_;
        const RealisationId next = After(headTask_, ends);
        runs_.erase(run->id);
        headStart_ = end;
        anchors_.erase(anchors_.begin(), anchors_.lower_bound(headStart_));
        if (next.cell < 0) {
            done_ = true;
            out.done = true;
        } else {
            if (next.cell != headTask_.cell) headCellCnums_.clear();
            headTask_ = next;
        }
    }
}

void AheadChain::Cancel(Run& run, ChainDecisions& out) {
    if (run.state == RunState::kRunning) {
        ++stats_.cancelled;
        const int steps = run.lastCounter < 0 ? 0 : run.lastCounter + options_.protocol.probeSteps + 1;
        stats_.wastedAgentSteps += AgentSteps(run, steps);
        out.cancels.push_back(run.id);
    } else {
        ++stats_.discarded;
        out.discards.push_back(run.id);
        stats_.wastedAgentSteps += AgentSteps(run, run.relaxSteps + options_.protocol.sampleSteps);
    }
    runs_.erase(run.id);
}

void AheadChain::StartRun(const Want& want, ChainDecisions& out) {
    // The nearest exact state at or before the start; the head's start is one.
    const auto anchor = std::prev(anchors_.upper_bound(want.start));
    const RunId id = nextId_++;
    out.starts.push_back({id, want.task, anchor->second, want.start - anchor->first, want.certain});
    Run run;
    run.id = id;
    run.task = want.task;
    run.start = want.start;
    run.atLeast = PossibleRelaxAtLeast(options_.protocol, 0);
    runs_.emplace(id, run);
    ++stats_.started;
}

void AheadChain::Reconcile(ChainDecisions& out) {
    ConfirmHeads(out);
    if (done_) {
        while (!runs_.empty()) Cancel(runs_.begin()->second, out);
        return;
    }
    Road road = WalkRoad();
    std::vector<RunId> alternates = KeepWanted(road, out);
    StartWanted(road, std::move(alternates), out);
}

// Walks the predicted road from the head: each realisation starts where the
// one before it ends if it runs to its known or predicted length, as the
// task the known or predicted agreement makes it.
AheadChain::Road AheadChain::WalkRoad() {
    Road road;
    facts_.resize(confirmedFacts_);
    RealisationId task = headTask_;
    std::uint64_t start = headStart_;
    bool certain = true;
    std::vector<std::int32_t> cnums = headCellCnums_;  // the cell's values so far on this road
    bool allCnums = true;
    for (;;) {
        Run* run = Match(task, start);
        if (run == nullptr) {
            road.missing = Want{task, start, certain, false};
            break;
        }
        road.wanted.insert(run->id);
        if (!run->placed) break;  // where it ends cannot be told yet
        if (!run->relaxKnown && run->predictedRelax == 0) {
            const int predicted = prediction_.RelaxSteps(Query(*run));
            run->predictedRelax = PossibleRelaxAtLeast(options_.protocol, std::max(predicted, run->atLeast));
        }
        const std::uint64_t next = start + Draws(*run, run->relaxKnown ? run->relaxSteps : run->predictedRelax);
        const bool nextKnown = certain && run->relaxKnown;  // where the next one starts, if not as what
        bool nextCertain = nextKnown;
        if (allCnums && run->cnum.has_value()) {
            cnums.push_back(*run->cnum);
        } else {
            allCnums = false;
        }
        RealisationId after;
        switch (agreement_.EndsAfter(task.n + 1)) {
            case CellEnd::kNever: after = After(task, false); break;
            case CellEnd::kAlways: after = After(task, true); break;
            case CellEnd::kByValues:
                if (allCnums) {
                    after = After(task, Settle(*run, cnums));
                } else {
                    if (!run->predictedEnds.has_value()) run->predictedEnds = prediction_.CellEnds(Query(*run));
                    after = After(task, *run->predictedEnds);
                    const RealisationId other = After(task, !*run->predictedEnds);
                    if (other.cell >= 0 && options_.alternates && nextKnown)
                        road.wants.push_back({other, next, false, true});
                    nextCertain = false;
                }
                break;
        }
        facts_.push_back(Facts(*run));
        if (after.cell < 0) break;  // the plan ends here
        if (after.cell != task.cell) {
            cnums.clear();
            allCnums = true;
        }
        task = after;
        start = next;
        certain = nextCertain;
    }
    facts_.resize(confirmedFacts_);
    return road;
}

std::vector<RunId> AheadChain::KeepWanted(Road& road, ChainDecisions& out) {
    std::vector<RunId> alternates;  // running alternates, in road order
    for (const Want& want : road.wants) {
        if (Run* run = Match(want.task, want.start); run != nullptr && !road.wanted.contains(run->id)) {
            road.wanted.insert(run->id);
            if (run->state == RunState::kRunning) alternates.push_back(run->id);
        }
    }
    for (auto it = runs_.begin(); it != runs_.end();) {
        Run& run = it->second;
        ++it;
        if (!road.wanted.contains(run.id)) Cancel(run, out);
    }
    return alternates;
}

void AheadChain::StartWanted(const Road& road, std::vector<RunId> alternates, ChainDecisions& out) {
    int idle = options_.threads - Running();
    if (road.missing.has_value()) {
        if (idle == 0 && !alternates.empty()) {
            // An alternate gives way to the predicted road.
            Cancel(runs_.at(alternates.back()), out);
            alternates.pop_back();
            ++idle;
        }
        if (idle > 0) {
            StartRun(*road.missing, out);
            --idle;
        }
    }
    for (const Want& want : road.wants) {
        if (idle == 0) break;
        if (Match(want.task, want.start) != nullptr) continue;
        StartRun(want, out);
        --idle;
    }
}

}  // namespace pgg
