// CPUs that a process's idle worker threads lend to the realisations still
// running, so that at the tail of a plan, or in a plan of few realisations,
// the threads with nothing to run help the steps of those that remain.
// Nothing here runs anything: it only counts. A worker lends its CPU while
// it waits for a task and takes it back when it has one; an engine borrows
// CPUs for its steps (it runs them on threads of its own) and gives them
// back between steps when a worker wants its CPU again, so the threads
// busy at once exceed the process's threads for at most one step.
#pragma once

#include <algorithm>
#include <atomic>

namespace pgg {

class SpareThreads {
public:
    SpareThreads() = default;
    SpareThreads(const SpareThreads&) = delete;
    SpareThreads& operator=(const SpareThreads&) = delete;

    // A worker with nothing to run lends its CPU.
    void Lend() {
        lent_.fetch_add(1, std::memory_order_relaxed);
        spare_.fetch_add(1, std::memory_order_relaxed);
    }
    // A worker that lent its CPU has work again and takes it back; while
    // borrowers still hold it, it is owed (Spare() goes below zero).
    void Reclaim() {
        lent_.fetch_sub(1, std::memory_order_relaxed);
        spare_.fetch_sub(1, std::memory_order_relaxed);
    }
    // CPUs lent and not borrowed; below zero, the CPUs owed to workers
    // that took theirs back while they were borrowed.
    int Spare() const { return spare_.load(std::memory_order_relaxed); }
    // Workers that lend their CPU now.
    int Lent() const { return lent_.load(std::memory_order_relaxed); }

    // One borrower's share: the CPUs it holds, and whether it counts among
    // those that want more, among whom the lent CPUs are shared evenly.
    // A borrower is used by one thread at a time.
    class Share {
    public:
        explicit Share(SpareThreads& spares) : spares_(&spares) {}
        ~Share() { GiveBack(); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // The CPUs held.
        unsigned Held() const { return held_; }
        // Sets the CPUs held for the next step, for a step that could use
        // `want` more than its own thread: first what is owed is given back,
        // then the holding moves towards `want`, but no further than an even
        // share of the lent CPUs among the borrowers that want some, and
        // only as far as CPUs are spare. Returns the CPUs held.
        unsigned Settle(unsigned want) {
            SetWanting(want > 0);
            const int spare = spares_->Spare();
            if (spare < 0) {
                Give(std::min(held_, static_cast<unsigned>(-spare)));
                return held_;
            }
            const int wanting = std::max(1, spares_->wanting_.load(std::memory_order_relaxed));
            const auto even = static_cast<unsigned>((std::max(0, spares_->Lent()) + wanting - 1) / wanting);
            const unsigned target = std::min(want, even);
            if (held_ > target) Give(held_ - target);
            else if (held_ < target) Borrow(target - held_);
            return held_;
        }
        // Gives back every CPU held, and wants none (at the end of a realisation).
        void GiveBack() {
            Give(held_);
            SetWanting(false);
        }

    private:
        void Give(unsigned n) {
            if (n == 0) return;
            spares_->spare_.fetch_add(static_cast<int>(n), std::memory_order_relaxed);
            held_ -= n;
        }
        void Borrow(unsigned n) {
            int spare = spares_->spare_.load(std::memory_order_relaxed);
            for (;;) {
                const int take = std::min(spare, static_cast<int>(n));
                if (take <= 0) return;
                if (spares_->spare_.compare_exchange_weak(spare, spare - take, std::memory_order_relaxed)) {
                    held_ += static_cast<unsigned>(take);
                    return;
                }
            }
        }
        void SetWanting(bool wanting) {
            if (wanting == wanting_) return;
            spares_->wanting_.fetch_add(wanting ? 1 : -1, std::memory_order_relaxed);
            wanting_ = wanting;
        }

        SpareThreads* spares_;
        unsigned held_ = 0;
        bool wanting_ = false;
    };

    // Lends the caller's CPU for as long as it lives (a worker's wait for work).
    class Lending {
    public:
        explicit Lending(SpareThreads* spares) : spares_(spares) {
            if (spares_ != nullptr) spares_->Lend();
        }
        ~Lending() {
            if (spares_ != nullptr) spares_->Reclaim();
        }
        Lending(const Lending&) = delete;
        Lending& operator=(const Lending&) = delete;

    private:
        SpareThreads* spares_;
    };

private:
    std::atomic<int> spare_{0};
    std::atomic<int> lent_{0};
    std::atomic<int> wanting_{0};
};

}  // namespace pgg
