#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "work/work_source.hpp"

namespace pgg {

void RunOnThreads(WorkSource& source, const TaskRunner& run, unsigned threads, std::stop_token stop,
                  SpareThreads* spares) {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::exception_ptr failure;
    unsigned running = 0;
    unsigned long long changes = 0;  // counts the task endings the waiters wait for

    const auto worker = [&](unsigned slot) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (failure || stop.stop_requested() || source.Finished()) break;
            std::optional<RealisationTask> task = source.Next();
            if (!task) {
                // Nothing is ready: wait for a running task to make more ready.
                // With none running and none ready the source is stuck; that
                // cannot happen for a consistent source, but never hang on it.
                if (running == 0) break;
                const unsigned long long seen = changes;
                const SpareThreads::Lending lending(spares);
                changed.wait(lock, stop, [&] { return changes != seen; });
                continue;
            }
            ++running;
            lock.unlock();
            std::optional<RealisationOutcome> outcome;
            std::exception_ptr error;
            try {
                outcome = run(*task, slot, stop);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            --running;
            try {
                if (error) {
                    if (!failure) failure = error;
                } else if (!outcome) {
                    source.TakeBack(*task);
                } else if (!failure) {
                    source.Complete(std::move(*outcome));
                }
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
            ++changes;
            changed.notify_all();
        }
        changed.notify_all();
    };

    if (threads <= 1) {
        worker(0);
    } else {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (unsigned slot = 0; slot < threads; ++slot) pool.emplace_back(worker, slot);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace pgg
