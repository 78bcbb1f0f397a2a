// SIGINT and SIGTERM as a request to stop a `pgg sweep` at its next safe
// point. While a StopOnSignals lives, both signals are blocked in the
// thread that made it and in every thread started after it, and a thread of
// its own takes them: the first requests the stop (the running
// realisations end at their next step, the last checkpoint is kept), a
// second ends the process at once, as the signal would. Once the run has
// stopped, Reraise ends the process as the first signal would have, so that
// a shell sees 128 + its number (130 for SIGINT, 143 for SIGTERM).
#pragma once

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

namespace pgg {

class StopOnSignals {
public:
    // Must be made before the threads of the run start, which inherit the
    // blocked signals. Standard error hears of each signal taken.
    StopOnSignals();
    // Stops the thread that takes the signals and unblocks them again.
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // Requested by the first signal.
    std::stop_token Token() const { return stop_.get_token(); }
    // The first signal taken, or 0.
    int Signal() const { return signal_.load(); }

    // Flushes the standard streams and ends the process by signal, with
    // its default action; call once no StopOnSignals lives.
    [[noreturn]] static void Reraise(int signal);

private:
    void Watch();

    sigset_t signals_{};
    sigset_t before_{};
    std::stop_source stop_;
    std::atomic<int> signal_{0};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

}  // namespace pgg
