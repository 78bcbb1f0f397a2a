#include "sweep/realisation_work.hpp"

#include "sweep/process_group.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <algorithm>
#include <thread>
#include <vector>

namespace pgg {

void RunOnThreads(WorkSource& source, const TaskRunner& run, unsigned threads) {
    std::mutex mutex;
    std::condition_variable changed;
    std::exception_ptr failure;
    unsigned running = 0;

    const auto worker = [&](unsigned slot) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (failure || source.Finished()) break;
            std::optional<RealisationTask> task = source.Next();
            if (!task) {
                // Nothing is ready: wait for a running task to make more ready.
                // With none running and none ready the source is stuck; that
                // cannot happen for a consistent source, but never hang on it.
                if (running == 0) break;
                changed.wait(lock);
                continue;
            }
            ++running;
            lock.unlock();
            std::optional<RealisationOutcome> outcome;
            std::exception_ptr error;
            try {
                outcome = run(*task, slot);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            --running;
            if (error) {
                if (!failure) failure = error;
            } else if (!failure) {
                try {
                    source.Complete(std::move(*outcome));
                } catch (...) {
                    failure = std::current_exception();
                }
            }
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

unsigned SingleProcess::DefaultThreads() const { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace pgg
