/*
 * Carries out the chain's decisions on worker threads, with one mutex guarding the chain, the
 * queues and the flags. A start order waits in queue_ with a stop source in live_; a worker takes
 * it, runs it with the mutex released, and reports placement, probes and end to the chain, whose
 * answer Apply carries out under the same lock. A finished outcome stays in finished_ until the
 * chain confirms or discards it, and Next hands out the confirmed ones. An id in live_ is a run
 * still wanted, so events and results of a cancelled one are dropped.
 */
#include "ahead/ahead_run.hpp"

#include <algorithm>
#include <utility>

#include "protocol/agreement.hpp"

namespace pgg {

CellEnd SweepAgreementRule::EndsAfter(int count) const {
    // The cap is tested first and ends a cell whatever its values. With a cap of 5, counts 1, 2
    // and 4 go on, and 3 leaves it to EndsWith.
    if (count >= kMaxRealisations) return CellEnd::kAlways;
    return count == 3 ? CellEnd::kByValues : CellEnd::kNever;
}

bool SweepAgreementRule::EndsWith(std::span<const std::int32_t> cnums) const {
    Agreement agreement;
    bool ends = false;
    // Values are added in order and the last answer alone counts; an empty span gives false.
    for (std::int32_t cnum : cnums) ends = agreement.Add(cnum);
    return ends;
}

double AheadStatus::WastedShare() const {
    const double all = stats.confirmedAgentSteps + stats.wastedAgentSteps;
    return all > 0 ? stats.wastedAgentSteps / all : 0.0;
}

// The events of one run, passed on to the chain under the run's lock.
class AheadRun::Events final : public ChainEvents {
public:
    Events(AheadRun& owner, RunId id) : owner_(owner), id_(id) {}
    void Placed(std::int64_t draws, std::int32_t learners) override {
        const std::lock_guard lock(owner_.mutex_);
        // A cancel erases the id under this lock, so an event already on its way stops here.
        if (!owner_.live_.contains(id_)) return;
        owner_.Apply(owner_.chain_.Placed(id_, static_cast<std::uint64_t>(draws), learners));
    }
    void Probed(const ProbeOutcome& probe) override {
        const std::lock_guard lock(owner_.mutex_);
        if (!owner_.live_.contains(id_)) return;
        owner_.Apply(owner_.chain_.Probed(id_, probe.t, probe.stationary));
    }

private:
    AheadRun& owner_;
    RunId id_;
};

AheadRun::AheadRun(AheadChain& chain, AheadTaskRunner run, unsigned threads, SpareThreads* spares)
    : chain_(chain), run_(std::move(run)), spares_(spares) {
    {
        const std::lock_guard lock(mutex_);
        Apply(chain_.Begin());
    }
    const unsigned count = std::max(1u, threads);
    workers_.reserve(count);
    for (unsigned slot = 0; slot < count; ++slot) workers_.emplace_back([this, slot] { Worker(slot); });
}

AheadRun::~AheadRun() {
    {
        const std::lock_guard lock(mutex_);
        StopAll();
    }
    // The mutex must be free here: workers need it to see quitting_, so joining while holding it
    // would deadlock.
    workers_.clear();  // joins
}

void AheadRun::StopAll() {
    quitting_ = true;
    for (auto& [id, source] : live_) source.request_stop();
    changed_.notify_all();
}

void AheadRun::Fail(std::exception_ptr error) {
    // The first exception is kept, so one that follows from stopping the other runs cannot hide
    // the cause.
    if (!failure_) failure_ = std::move(error);
    StopAll();
}

void AheadRun::Apply(ChainDecisions decisions) {
    // A cancelled run may be with a worker or still queued: the stop request reaches the first,
    // the erase from queue_ the second.
    for (RunId id : decisions.cancels) {
        if (const auto it = live_.find(id); it != live_.end()) {
            it->second.request_stop();
            live_.erase(it);
        }
        std::erase_if(queue_, [id](const StartOrder& order) { return order.id == id; });
    }
    for (RunId id : decisions.discards) finished_.erase(id);
    for (StartOrder& order : decisions.starts) {
        live_.emplace(order.id, std::stop_source{});
        queue_.push_back(std::move(order));
    }
    for (ConfirmedRealisation& facts : decisions.confirmed) {
        auto node = finished_.extract(facts.id);
        confirmed_.push_back({std::move(node.mapped()), std::move(facts)});
    }
    if (decisions.done) done_ = true;
    changed_.notify_all();
}

void AheadRun::Worker(unsigned slot) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!quitting_ && queue_.empty()) {
            const SpareThreads::Lending lending(spares_);
            changed_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
        }
        if (quitting_) return;
        const StartOrder order = std::move(queue_.front());
        queue_.pop_front();
        // The token stays valid after a cancel erases its source from live_, because the two share
        // the stop state.
        const std::stop_token stop = live_.at(order.id).get_token();
        lock.unlock();
        std::optional<RealisationOutcome> outcome;
        std::exception_ptr error;
        try {
            // StartState jumps the generator here, outside the lock, so a long jump holds up no
            // other worker.
            const RealisationTask task{order.task.cell, order.task.n, order.StartState()};
            Events events(*this, order.id);
            outcome = run_(task, slot, stop, events);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        const bool wanted = live_.erase(order.id) > 0;  // not cancelled meanwhile
        if (error) {
            Fail(error);
            continue;
        }
        if (!outcome || !wanted) continue;
        try {
            const std::int32_t cnum = outcome->result.cnum;
            const int relaxSteps = outcome->result.relaxSteps;
            const MersenneTwister end = outcome->end.value();
            // Stored before the chain hears of it, since its answer may confirm or discard this
            // very run, and Apply then looks in finished_.
            finished_.emplace(order.id, std::move(*outcome));
            Apply(chain_.Finished(order.id, cnum, relaxSteps, end));
        } catch (...) {
            Fail(std::current_exception());
        }
    }
}

std::optional<ConfirmedOutcome> AheadRun::Next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // A failure is handled before a stop, and a stop before outcomes still waiting in confirmed_.
    changed_.wait(lock, stop, [this] { return failure_ || !confirmed_.empty() || done_; });
    if (failure_) {
        StopAll();
        std::rethrow_exception(failure_);
    }
    if (stop.stop_requested()) {
        StopAll();
        return std::nullopt;
    }
    if (confirmed_.empty()) return std::nullopt;  // done
    ConfirmedOutcome next = std::move(confirmed_.front());
    confirmed_.pop_front();
    return next;
}

AheadStatus AheadRun::Status() const {
    const std::lock_guard lock(mutex_);
    return {chain_.Running(), chain_.Stats()};
}

}  // namespace pgg
