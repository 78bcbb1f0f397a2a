/*
 * Blocks SIGINT and SIGTERM and has one watcher thread collect them with sigwait, so the response
 * runs as ordinary code, not inside a signal handler. The old mask returns only after the watcher
 * has been joined.
 */
#include "sweep/stop_signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace pgg {

namespace {

// Tells standard error, with one write that no other output splits.
void Say(const char* text) {
    const std::size_t size = std::strlen(text);
    if (::write(STDERR_FILENO, text, size) < 0) return;
}

// A raised signal stays pending while the thread blocks it, so it is unblocked here, after its
// default action is restored.
void EndBy(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
}

}  // namespace

StopOnSignals::StopOnSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &before_);
    watcher_ = std::thread([this] { Watch(); });
}

StopOnSignals::~StopOnSignals() {
    // Set before the wake-up signal, so the watcher leaves sigwait, sees done_ and does not count
    // that SIGTERM as a request.
    done_ = true;
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void StopOnSignals::Watch() {
    for (;;) {
        int taken = 0;
        if (sigwait(&signals_, &taken) != 0) continue;
        if (done_) return;
        if (signal_.load() != 0) {
            Say("\nsecond signal: ending at once (the last checkpoint is kept)\n");
            EndBy(taken);
            return;
        }
        // Stored before the stop is requested, so code that sees the stop can already read the
        // number.
        signal_ = taken;
        Say(taken == SIGINT ? "\nSIGINT: stopping at the next step (a second one ends the run at once)\n"
                            : "\nSIGTERM: stopping at the next step (a second one ends the run at once)\n");
        stop_.request_stop();
    }
}

void StopOnSignals::Reraise(int signal) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    EndBy(signal);
    std::_Exit(128 + signal);
}

}  // namespace pgg
