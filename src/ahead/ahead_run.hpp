// Carries out a run-ahead chain's decisions on threads of this process:
// each worker takes a start order, jumps the generator to its start, runs
// the realisation and reports its placement, probes and end to the chain;
// cancelled runs are stopped through their stop token. The caller takes
// the confirmed realisations one by one, in plan order, and writes them as
// the serial stream would have. What is confirmed never depends on the
// thread count, the timing or the prediction rule: only the speed does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "ahead/ahead_chain.hpp"
#include "parallel/spare_threads.hpp"
#include "protocol/realisation.hpp"
#include "work/task.hpp"

namespace pgg {

// The density sweep's agreement (protocol/agreement) as the chain asks it:
// a cell ends after three realisations when the third agrees with the
// first two, otherwise after five.
class SweepAgreementRule final : public AgreementRule {
public:
    CellEnd EndsAfter(int count) const override;
    bool EndsWith(std::span<const std::int32_t> cnums) const override;
};

// The prediction rule the front ends use unless told otherwise: the cap,
// and five realisations a cell. Over the realisations of whole classic
// runs (bench/run_ahead_model.py) it wasted the least work of the rules
// tried and ran as fast as any: most realisations of the classic plan run
// to the cap, and most cells to five.
using DefaultPrediction = CapPrediction;

// What a running realisation tells the chain as it goes.
class ChainEvents {
public:
    virtual ~ChainEvents() = default;
    // Placement and build are done: draws generator outputs placed the
    // agents, learners of them have a learning neighbour.
    virtual void Placed(std::int64_t draws, std::int32_t learners) = 0;
    // A stationarity probe has run.
    virtual void Probed(const ProbeOutcome& probe) = 0;
};

// Forwards a realisation's placement and probes to ChainEvents.
class ChainEventObserver final : public SweepObserver {
public:
    explicit ChainEventObserver(ChainEvents& events) : events_(events) {}
    void OnPlaced(const SimState&, std::int64_t draws, std::int32_t learners) override {
        events_.Placed(draws, learners);
    }
    void OnProbe(const SimState&, const ProbeOutcome& probe) override { events_.Probed(probe); }

private:
    ChainEvents& events_;
};

// Runs task from the generator it carries on worker slot `slot` (0 ..
// threads-1; a slot runs one task at a time), telling events of its
// placement and probes. Returns the outcome with `end` set, or nothing when
// stop was requested before it finished.
using AheadTaskRunner = std::function<std::optional<RealisationOutcome>(
    const RealisationTask& task, unsigned slot, std::stop_token stop, ChainEvents& events)>;

// A confirmed realisation: its outcome, and what the chain knows of it.
struct ConfirmedOutcome {
    RealisationOutcome outcome;
    ConfirmedRealisation facts;
};

// How running ahead goes, for a progress line.
struct AheadStatus {
    int inFlight = 0;
    ChainStats stats;
    // The share of the work run so far that was thrown away (0 before any).
    double WastedShare() const;
};

class AheadRun {
public:
    // Takes the chain's first decisions and starts `threads` workers (at
    // least 1). chain must be fresh (Begin not called); it and run must
    // outlive this object, and so must spares: a worker waiting for a start
    // order lends its CPU to it, when given.
    AheadRun(AheadChain& chain, AheadTaskRunner run, unsigned threads, SpareThreads* spares = nullptr);
    // Stops every run and joins the workers.
    ~AheadRun();
    AheadRun(const AheadRun&) = delete;
    AheadRun& operator=(const AheadRun&) = delete;

    // The next confirmed realisation in plan order, waiting for it; nothing
    // once the plan's last one has been given, or when stop is requested
    // (every run is then stopped, and the chain's head is the next
    // realisation not given). Rethrows the first exception of a runner or
    // of the chain.
    std::optional<ConfirmedOutcome> Next(std::stop_token stop = {});
    AheadStatus Status() const;

private:
    class Events;
    void Worker(unsigned slot);
    // With the mutex held: carries out decisions.
    void Apply(ChainDecisions decisions);
    void Fail(std::exception_ptr error);
    void StopAll();

    AheadChain& chain_;
    AheadTaskRunner run_;
    SpareThreads* spares_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<StartOrder> queue_;              // started, not yet taken by a worker
    std::map<RunId, std::stop_source> live_;    // queued or running, not cancelled
    std::map<RunId, RealisationOutcome> finished_;  // finished, not yet confirmed or discarded
    std::deque<ConfirmedOutcome> confirmed_;    // confirmed, not yet given out
    std::exception_ptr failure_;
    bool done_ = false;
    bool quitting_ = false;
    std::vector<std::jthread> workers_;
};

}  // namespace pgg
