// The decision logic of the classic chain run ahead. The classic stream is
// one generator through the whole plan, but where each realisation starts in
// it can be predicted: placement draws and learners are known once it has
// placed its agents, and the rest is 2 x learners x (relaxation + samples).
// So while the head realisation runs from the true position, later ones can
// run at once from predicted positions, reached by jumping the generator,
// and are kept only if every prediction before them held. This class decides
// which realisations to start, from which generator state, which to cancel,
// and which finished ones are confirmed, in plan order. It has no threads and
// no engine: a runner feeds it the events of its running realisations and
// carries out its decisions, and tests drive it from a table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "protocol/realisation.hpp"
#include "rng/mersenne_twister.hpp"
#include "work/task.hpp"

namespace pgg {

// The lengths of the realisation protocol that fix how many draws a
// realisation takes: probes at counters 0, probeEvery, ... below relaxLimit,
// each probeSteps long after the step it follows, then sampleSteps steps.
struct ChainProtocol {
    int relaxLimit = kRelaxLimit;
    int probeEvery = kProbeEvery;
    int probeSteps = kProbeSteps;
    int sampleSteps = kSampleSteps;
};

// The smallest relaxation length the protocol can produce that is at least
// `steps` (a probe passing at counter k * probeEvery gives k * probeEvery +
// probeSteps + 1; none passing gives relaxLimit); relaxLimit for anything above.
int PossibleRelaxAtLeast(const ChainProtocol& protocol, int steps);

// Draws a realisation takes from the stream: its placement draws, one per
// agent for the initial strategies, two per learner in every step.
std::uint64_t RealisationDraws(const ChainProtocol& protocol, std::uint64_t placementDraws, int agents, int learners,
                               int relaxSteps);

// Whether a cell ends after a given number of realisations.
enum class CellEnd { kNever, kAlways, kByValues };

// The rule that decides how many realisations a cell runs (the sweep's
// agreement test).
class AgreementRule {
public:
    virtual ~AgreementRule() = default;
    // Whether a cell ends after `count` realisations (count >= 1): never,
    // always, or depending on their cnum values.
    virtual CellEnd EndsAfter(int count) const = 0;
    // For a count where EndsAfter gives kByValues: whether a cell whose
    // realisations gave cnums (all of them, in order) ends.
    virtual bool EndsWith(std::span<const std::int32_t> cnums) const = 0;
};

// What the chain knows of one realisation.
struct RealisationFacts {
    RealisationId task;
    int agents = 0;
    int learners = 0;
    int relaxSteps = 0;       // exact when relaxKnown, else the chain's prediction
    bool relaxKnown = false;
    std::optional<std::int32_t> cnum;  // once it has finished
};

// A question to the prediction rule about one placed realisation.
struct PredictionQuery {
    RealisationId task;
    int agents = 0;
    int learners = 0;
    int atLeast = 0;  // the smallest relaxation length its probes still allow
    // Every realisation before it in plan order that the chain knows of:
    // confirmed ones, then the ones run ahead before it, oldest first.
    std::span<const RealisationFacts> before;
    ChainProtocol protocol;
};

// Predicts what a realisation will do; the predictions change only how fast
// the chain goes, never what it confirms.
class PredictionRule {
public:
    virtual ~PredictionRule() = default;
    // The relaxation length the realisation is expected to run; the chain
    // takes the smallest possible length at or above both this and atLeast.
    virtual int RelaxSteps(const PredictionQuery& query) const = 0;
    // Whether its cell is expected to end after it, asked only where the
    // agreement rule leaves that to the values and they are not all known.
    virtual bool CellEnds(const PredictionQuery& query) const = 0;
};

// Predicts the cap, and five realisations a cell.
class CapPrediction final : public PredictionRule {
public:
    int RelaxSteps(const PredictionQuery& query) const override;
    bool CellEnds(const PredictionQuery& query) const override;
};

// Predicts the length of the realisation before it in plan order (the
// cell's previous one, or the previous cell's last), or the cap when there
// is none or its probes have ruled that out; five realisations a cell.
class PreviousLengthPrediction final : public PredictionRule {
public:
    int RelaxSteps(const PredictionQuery& query) const override;
    bool CellEnds(const PredictionQuery& query) const override;
};

using RunId = std::uint64_t;

// Start realisation `task` as run `id` from the state `from` jumped ahead by
// `jump` draws.
struct StartOrder {
    RunId id = 0;
    RealisationId task;
    MersenneTwister from;    // an exact state of the stream
    std::uint64_t jump = 0;  // draws from `from` to the realisation's start
    bool certain = false;    // its start and task are known to be right (the head's are)

    // The generator state the realisation starts from.
    MersenneTwister StartState() const;
};

// A realisation whose start and task are known to be right, with its result.
struct ConfirmedRealisation {
    RunId id = 0;
    RealisationId task;
    std::int32_t cnum = 0;
    int relaxSteps = 0;
    int learners = 0;
    std::uint64_t placementDraws = 0;
    bool endsCell = false;      // the agreement rule ended its cell after it
    MersenneTwister endState;  // the stream right after it
};

// What to do after an event. Cancels come before starts: a start may take
// the thread a cancelled run frees.
struct ChainDecisions {
    std::vector<RunId> cancels;
    std::vector<RunId> discards;  // finished runs thrown away: drop their outcomes
    std::vector<StartOrder> starts;
    std::vector<ConfirmedRealisation> confirmed;  // in plan order
    bool done = false;  // the plan's last realisation is confirmed
};

// Counts of what the chain did, for the progress line and the figures.
struct ChainStats {
    int started = 0;
    int confirmed = 0;
    int cancelled = 0;          // running realisations cancelled
    int discarded = 0;          // finished realisations thrown away
    int earlyPasses = 0;        // a probe passed before the predicted length
    int latePasses = 0;         // a probe failed at the predicted length
    int endedEarly = 0;         // a cell ended after three where five were predicted
    int endedLate = 0;          // a cell went on to five where three were predicted
    double confirmedAgentSteps = 0;  // agents x (relaxation + samples) of the confirmed
    // The same for the realisations thrown away: whole for finished ones,
    // up to their last reported probe for cancelled ones.
    double wastedAgentSteps = 0;
};

// Where the chain starts: the plan's cells and the first task with the
// generator state at its start. A resumed cell passes the cnum values its
// earlier realisations gave.
struct ChainStart {
    std::vector<int> cellAgents;  // agent count of every cell, in plan order
    RealisationId first;
    std::vector<std::int32_t> firstCellCnums;  // first.n values
    MersenneTwister state;
};

// How the chain runs.
struct ChainOptions {
    int threads = 1;  // realisations at once, at least 1
    // Whether idle threads may run the other candidate after a cell's
    // undecided agreement, once the position both start from is known; such
    // a run gives way to the predicted road.
    bool alternates = true;
    ChainProtocol protocol;
};

class AheadChain {
public:
    // The rules must outlive the chain. Throws std::invalid_argument for an
    // empty plan, a first task outside it, a cnum count other than first.n,
    // a cell of fewer than one agent, or fewer than one thread.
    AheadChain(ChainStart start, const ChainOptions& options, const AgreementRule& agreement,
                     const PredictionRule& prediction);

    // The first decisions: the head's start.
    ChainDecisions Begin();

    // Run `id` has placed its agents: placementDraws draws, `learners` agents
    // with a learning neighbour. The next realisation's start is known from here.
    ChainDecisions Placed(RunId id, std::uint64_t placementDraws, int learners);
    // Run `id`'s stationarity probe at step counter `counter` (0, probeEvery,
    // ...) passed or not; probes come in order.
    ChainDecisions Probed(RunId id, int counter, bool passed);
    // Run `id` has finished with cnum after relaxSteps steps of relaxation,
    // leaving the generator at `end`.
    ChainDecisions Finished(RunId id, std::int32_t cnum, int relaxSteps, const MersenneTwister& end);
    // Events of a run after its cancel are ignored (the runner may send them
    // before it sees the cancel); an id never started throws
    // std::invalid_argument, and events out of order std::logic_error.

    bool Done() const { return done_; }
    // Runs started and neither finished nor cancelled.
    int Running() const;
    const ChainStats& Stats() const { return stats_; }
    // The next realisation to confirm and its cell's cnum values so far,
    // which with HeadState() is what a checkpoint needs.
    RealisationId HeadTask() const { return headTask_; }
    std::span<const std::int32_t> HeadCellCnums() const { return headCellCnums_; }
    // The generator state at the head's start.
    const MersenneTwister& HeadState() const;

private:
    enum class RunState { kRunning, kFinished };
    struct Run {
        RunId id = 0;
        RealisationId task;
        std::uint64_t start = 0;  // draws from the chain's origin
        RunState state = RunState::kRunning;
        bool placed = false;
        std::uint64_t placementDraws = 0;
        int learners = 0;
        int lastCounter = -1;          // the last probe's counter
        int atLeast = 0;               // smallest relaxation length still possible
        bool relaxKnown = false;
        int relaxSteps = 0;            // when relaxKnown
        int predictedRelax = 0;        // 0 until predicted; kept until a probe refutes it
        std::optional<bool> predictedEnds;
        std::optional<std::int32_t> cnum;
    };
    // A realisation the chain wants running: on the predicted road, or the
    // other candidate after a cell's undecided agreement.
    struct Want {
        RealisationId task;
        std::uint64_t start = 0;
        bool certain = false;
        bool alternate = false;
    };

    // The live run of an event, or nullptr for one cancelled or done.
    Run* Find(RunId id);
    int Agents(const RealisationId& task) const { return cellAgents_[static_cast<std::size_t>(task.cell)]; }
    std::uint64_t Draws(const Run& run, int relaxSteps) const;
    double AgentSteps(const Run& run, int steps) const;
    RealisationFacts Facts(const Run& run) const;
    PredictionQuery Query(const Run& run) const;
    // The task after `task` when its cell ends or not; cell == -1 past the plan's end.
    RealisationId After(const RealisationId& task, bool ends) const;
    Run* Match(const RealisationId& task, std::uint64_t start);
    // Settles whether a run's cell ends once all its cnum values are known,
    // counting a refuted prediction.
    bool Settle(Run& run, std::span<const std::int32_t> cnums);
    void ConfirmHeads(ChainDecisions& out);
    // The predicted road from the head, and what it wants running.
    struct Road {
        std::vector<Want> wants;      // the other candidates after undecided agreements
        std::set<RunId> wanted;       // the runs on the road
        std::optional<Want> missing;  // the first realisation on the road with no run
    };
    // Confirms what can be, then cancels what the road no longer wants and
    // starts what it wants on the idle threads.
    void Reconcile(ChainDecisions& out);
    Road WalkRoad();
    // Cancels every run the road does not want; returns the running
    // alternates it wants, in road order.
    std::vector<RunId> KeepWanted(Road& road, ChainDecisions& out);
    // Starts the road's missing realisation (an alternate giving way when no
    // thread is idle), then alternates, while threads are idle.
    void StartWanted(const Road& road, std::vector<RunId> alternates, ChainDecisions& out);
    void Cancel(Run& run, ChainDecisions& out);
    void StartRun(const Want& want, ChainDecisions& out);

    std::vector<int> cellAgents_;
    ChainOptions options_;
    const AgreementRule& agreement_;
    const PredictionRule& prediction_;

    RealisationId headTask_;
    std::uint64_t headStart_ = 0;
    std::vector<std::int32_t> headCellCnums_;
    bool begun_ = false;
    bool done_ = false;

    std::map<RunId, Run> runs_;                       // running, or finished and not yet confirmed
    std::map<std::uint64_t, MersenneTwister> anchors_;  // exact states by position
    std::vector<RealisationFacts> facts_;             // the confirmed, then the walk's window
    std::size_t confirmedFacts_ = 0;
    RunId nextId_ = 1;
    ChainStats stats_;
};

}  // namespace pgg
