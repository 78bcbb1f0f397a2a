#include "cluster/cluster_group.hpp"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "cluster/cluster_codec.hpp"
#include "parallel/threads.hpp"

namespace pgg {

struct MpiProcessGroup::Comm {
    MPI_Comm comm = MPI_COMM_NULL;
};

namespace {

constexpr int kCoordinator = 0;

// Message tags. Workers send kReady (their slot count) once, then one
// kOutcome or kFailed per task they were handed, and kDone last; rank 0 sends
// kTask to a rank only for a slot it knows to be free, and kStop once. A rank
// sends nothing after kDone and receives nothing after kStop, so a Run leaves
// no message behind for the next one.
enum Tag : int { kReady = 1, kTask, kOutcome, kFailed, kStop, kDone };

// Idle waits between looks at the network: short right after something
// happened (a reply is likely soon), growing to a bound that keeps an idle
// coordinator's polling to a negligible share of a core.
constexpr std::chrono::microseconds kShortestWait{50};
constexpr std::chrono::microseconds kLongestWait{1000};
// MPI counts are int; texts longer than this go in pieces.
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;

class Backoff {
public:
    std::chrono::microseconds Interval() const { return wait_; }
    void Reset() { wait_ = kShortestWait; }
    void Grow() { wait_ = std::min(wait_ * 2, kLongestWait); }

private:
    std::chrono::microseconds wait_ = kShortestWait;
};

struct Message {
    int source = 0;
    int tag = 0;
    std::string bytes;
};

// The next message for this rank, if one has arrived.
std::optional<Message> Poll(MPI_Comm comm) {
    int flag = 0;
    MPI_Message handle;
    MPI_Status status;
    MPI_Improbe(MPI_ANY_SOURCE, MPI_ANY_TAG, comm, &flag, &handle, &status);
    if (!flag) return std::nullopt;
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    Message message{status.MPI_SOURCE, status.MPI_TAG, std::string(static_cast<std::size_t>(count), '\0')};
    MPI_Mrecv(message.bytes.data(), count, MPI_BYTE, &handle, MPI_STATUS_IGNORE);
    return message;
}

// Sends bytes as one message; std::length_error beyond an MPI count.
void Send(MPI_Comm comm, int dest, Tag tag, std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("message of " + std::to_string(bytes.size()) + " bytes exceeds MPI's 2^31-1 limit");
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, dest, tag, comm);
}

std::string EncodeCount(unsigned n) {
    return EncodeTask(RealisationTask{static_cast<std::int32_t>(n), 0});
}

unsigned DecodeCount(std::string_view bytes) {
    return static_cast<unsigned>(std::max(DecodeTask(bytes).cell, 0));
}

std::string What(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The slots of this process: `threads` threads, each running one task at a
// time from a queue, and a list of finished tasks for the thread that talks
// to the network.
class LocalSlots {
public:
    struct Finished {
        RealisationTask task;
        std::optional<RealisationOutcome> outcome;  // none: stopped, or run threw
        std::exception_ptr error;                   // set when run threw
    };

    // A slot waiting for a task lends its CPU to spares, when given.
    LocalSlots(const TaskRunner& run, unsigned threads, SpareThreads* spares) : run_(run), spares_(spares) {
        threads_.reserve(threads);
        for (unsigned slot = 0; slot < threads; ++slot) threads_.emplace_back([this, slot] { Slot(slot); });
    }
    ~LocalSlots() {
        Stop();
        threads_.clear();  // joins: each thread ends its running task first
    }
    LocalSlots(const LocalSlots&) = delete;
    LocalSlots& operator=(const LocalSlots&) = delete;

    // Queues a task for the next free slot; ignored once stopped.
    void Give(const RealisationTask& task) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            queued_.push_back(task);
        }
        work_.notify_one();
    }
    // Stops the running tasks, and passes the queued ones to Take as
    // stopped without running them; then the threads leave.
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            for (const RealisationTask& task : queued_) finished_.push_back(Finished{task, std::nullopt, nullptr});
            queued_.clear();
        }
        stopRunning_.request_stop();
        work_.notify_all();
        done_.notify_all();
    }
    // Tasks queued or running and not yet taken back with Take.
    unsigned Busy() {
        std::lock_guard lock(mutex_);
        return static_cast<unsigned>(queued_.size()) + running_ + static_cast<unsigned>(finished_.size());
    }
    // Returns once a finished task awaits Take, or after `timeout`.
    void Wait(std::chrono::microseconds timeout) {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, timeout, [&] { return !finished_.empty(); });
    }
    // Takes every finished task, without waiting.
    std::vector<Finished> Take() {
        std::lock_guard lock(mutex_);
        std::vector<Finished> out;
        out.swap(finished_);
        return out;
    }

private:
    void Slot(unsigned slot) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!stopped_ && queued_.empty()) {
                const SpareThreads::Lending lending(spares_);
                work_.wait(lock, [&] { return stopped_ || !queued_.empty(); });
            }
            if (queued_.empty()) return;  // stopped
            Finished f{queued_.front(), std::nullopt, nullptr};
            queued_.pop_front();
            ++running_;
            lock.unlock();
            try {
                f.outcome = run_(f.task, slot, stopRunning_.get_token());
            } catch (...) {
                f.error = std::current_exception();
            }
            lock.lock();
            --running_;
            finished_.push_back(std::move(f));
            done_.notify_one();
        }
    }

    const TaskRunner& run_;
    SpareThreads* spares_;
    std::mutex mutex_;
    std::condition_variable work_;  // a task queued, or stopped
    std::condition_variable done_;  // a task finished
    std::deque<RealisationTask> queued_;
    std::vector<Finished> finished_;
    unsigned running_ = 0;
    bool stopped_ = false;
    std::stop_source stopRunning_;
    std::vector<std::jthread> threads_;  // last: they stop before the rest goes
};

}  // namespace

bool StartedByLauncher() {
    return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr;
}

MpiProcessGroup::MpiProcessGroup(int& argc, char**& argv) : comm_(std::make_unique<Comm>()) {
    int initialised = 0;
    MPI_Initialized(&initialised);
    if (initialised) throw std::runtime_error("MPI is already initialised: one process group per process");
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    if (provided < MPI_THREAD_SERIALIZED) {
        MPI_Finalize();
        throw std::runtime_error("the MPI library grants thread level " + std::to_string(provided) +
                                 ", below MPI_THREAD_SERIALIZED, which the worker threads need");
    }
    MPI_Comm_dup(MPI_COMM_WORLD, &comm_->comm);
    MPI_Comm_rank(comm_->comm, &rank_);
    MPI_Comm_size(comm_->comm, &size_);
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(comm_->comm, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node);
    MPI_Comm_rank(node, &nodeRank_);
    MPI_Comm_size(node, &nodeSize_);
    MPI_Comm_free(&node);
}

MpiProcessGroup::~MpiProcessGroup() {
    MPI_Comm_free(&comm_->comm);
    MPI_Finalize();
}

unsigned MpiProcessGroup::DefaultThreads() const {
    const unsigned cores = UsableCores();
    const auto ranks = static_cast<unsigned>(nodeSize_);
    const auto index = static_cast<unsigned>(nodeRank_);
    return std::max(1u, cores / ranks + (index < cores % ranks ? 1u : 0u));
}

void MpiProcessGroup::Broadcast(std::string& text) {
    std::uint64_t size = text.size();
    MPI_Bcast(&size, 1, MPI_UINT64_T, kCoordinator, comm_->comm);
    if (rank_ != kCoordinator) text.assign(static_cast<std::size_t>(size), '\0');
    for (std::size_t at = 0; at < text.size(); at += kLargestPiece) {
        const std::size_t piece = std::min(kLargestPiece, text.size() - at);
        MPI_Bcast(text.data() + at, static_cast<int>(piece), MPI_BYTE, kCoordinator, comm_->comm);
    }
}

void MpiProcessGroup::Run(WorkSource* source, const TaskRunner& run, unsigned threads, std::stop_token stop,
                          SpareThreads* spares) {
    threads = std::max(threads, 1u);
    if (rank_ == kCoordinator) {
        if (source == nullptr) throw std::invalid_argument("MpiProcessGroup::Run: rank 0 needs the work source");
        Coordinate(*source, run, threads, stop, spares);
    } else {
        Serve(run, threads, spares);
    }
}

namespace {

// Rank 0's side of a run: the source, the free slots asking for work (one
// entry per slot: the rank it belongs to), what is out, and the first
// failure. Each step of the loop is one method.
class Coordinator {
public:
    Coordinator(MPI_Comm comm, int size, WorkSource& source, const TaskRunner& run, unsigned threads, bool runsTasks,
                SpareThreads* spares)
        : comm_(comm), size_(size), source_(source) {
        if (runsTasks || size == 1) {
            slots_.emplace(run, threads, spares);
            asking_.insert(asking_.end(), threads, kCoordinator);
        }
    }

    // Takes every message waiting; true when there was one.
    bool Receive() {
        bool activity = false;
        while (std::optional<Message> m = Poll(comm_)) {
            activity = true;
            Take(*m);
        }
        return activity;
    }

    // Takes the local slots' finished tasks; true when there was one.
    bool TakeLocal() {
        if (!slots_) return false;
        bool activity = false;
        for (LocalSlots::Finished& f : slots_->Take()) {
            activity = true;
            --outstanding_;
            if (f.error) {
                Fail(f.error);
            } else if (f.outcome) {
                Complete(std::move(*f.outcome));
            } else {
                Guarded([&] { source_.TakeBack(f.task); });
            }
            asking_.push_back(kCoordinator);
        }
        return activity;
    }

    // Hands the source's next tasks to the free slots in the order they asked.
    bool HandOut() {
        if (stopping_ || failure_) return false;
        bool activity = false;
        Guarded([&] {
            while (!asking_.empty() && !source_.Finished()) {
                const std::optional<RealisationTask> task = source_.Next();
                if (!task) break;
                const int to = asking_.front();
                asking_.pop_front();
                ++outstanding_;
                activity = true;
                if (to == kCoordinator) {
                    slots_->Give(*task);
                } else {
                    away_.emplace(std::make_pair(task->cell, task->n), *task);
                    Send(comm_, to, kTask, EncodeTask(*task));
                }
            }
            if (outstanding_ == 0 && !asking_.empty() && !source_.Finished())
                throw std::logic_error("work source has no task ready, none running, and is not finished");
        });
        return activity;
    }

    // Once failed, finished or asked to stop: tells every rank to stop.
    bool StopIfDone(const std::stop_token& stop) {
        if (stopping_ || !(failure_ || source_.Finished() || stop.stop_requested())) return false;
        stopping_ = true;
        for (int r = 0; r < size_; ++r)
            if (r != kCoordinator) Send(comm_, r, kStop, {});
        if (slots_) slots_->Stop();
        return true;
    }

    // True once every rank has said it is done and no local task runs; the
    // tasks other ranks were running when the group stopped did not come
    // back, so the source takes them back.
    bool Ended() {
        if (!stopping_ || left_ != size_ - 1 || (slots_ && slots_->Busy() != 0)) return false;
        Guarded([&] {
            for (const auto& [key, task] : away_) source_.TakeBack(task);
        });
        return true;
    }

    // Waits a while for something to happen: a finished local task ends the
    // wait at once; messages are seen at the next look.
    void Wait(std::chrono::microseconds interval) {
        if (slots_)
            slots_->Wait(interval);
        else
            std::this_thread::sleep_for(interval);
    }

    void RethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void Take(const Message& m) {
        switch (m.tag) {
            case kReady:
                if (!stopping_) asking_.insert(asking_.end(), DecodeCount(m.bytes), m.source);
                break;
            case kOutcome:
                --outstanding_;
                Guarded([&] {
                    RealisationOutcome outcome = DecodeOutcome(m.bytes);
                    away_.erase({outcome.task.cell, outcome.task.n});
                    source_.Complete(std::move(outcome));
                });
                asking_.push_back(m.source);
                break;
            case kFailed:
                --outstanding_;
                Fail(std::make_exception_ptr(std::runtime_error(m.bytes)));
                break;
            case kDone:
                ++left_;
                break;
            default:
                Fail(std::make_exception_ptr(std::logic_error("unexpected message tag " + std::to_string(m.tag) +
                                                              " from rank " + std::to_string(m.source))));
        }
    }

    void Complete(RealisationOutcome outcome) {
        Guarded([&] { source_.Complete(std::move(outcome)); });
    }

    // Runs work unless a failure came first; keeps what it throws as the failure.
    template <class Work>
    void Guarded(Work&& work) {
        if (failure_) return;
        try {
            work();
        } catch (...) {
            Fail(std::current_exception());
        }
    }

    void Fail(std::exception_ptr e) {
        if (!failure_) failure_ = std::move(e);
    }

    MPI_Comm comm_;
    int size_;
    WorkSource& source_;
    std::optional<LocalSlots> slots_;
    std::deque<int> asking_;
    int outstanding_ = 0;  // handed out, outcome not yet back
    // Handed to other ranks, outcome not yet back, by (cell, n).
    std::map<std::pair<int, int>, RealisationTask> away_;
    int left_ = 0;  // ranks that sent kDone
    bool stopping_ = false;
    std::exception_ptr failure_;
};

}  // namespace

// Rank 0: one loop on the calling thread takes messages and finished local
// tasks, feeds every outcome to the source, and hands the source's next
// tasks to free slots in the order they asked.
void MpiProcessGroup::Coordinate(WorkSource& source, const TaskRunner& run, unsigned threads,
                                 const std::stop_token& stop, SpareThreads* spares) {
    Coordinator coordinator(comm_->comm, size_, source, run, threads, coordinatorRuns_, spares);
    Backoff backoff;
    for (;;) {
        bool activity = coordinator.Receive();
        activity = coordinator.TakeLocal() || activity;
        activity = coordinator.HandOut() || activity;
        activity = coordinator.StopIfDone(stop) || activity;
        if (coordinator.Ended()) break;
        if (activity) {
            backoff.Reset();
        } else {
            coordinator.Wait(backoff.Interval());
            backoff.Grow();
        }
    }
    coordinator.RethrowFailure();
}

// Ranks other than 0: ask for `threads` tasks, run what comes, send back
// every outcome (which asks for the next task), until told to stop.
void MpiProcessGroup::Serve(const TaskRunner& run, unsigned threads, SpareThreads* spares) {
    const MPI_Comm comm = comm_->comm;
    LocalSlots slots(run, threads, spares);
    Send(comm, kCoordinator, kReady, EncodeCount(threads));
    bool failed = false;  // reported a failure; runs nothing more
    bool stopping = false;
    const auto report = [&](const std::string& what) {
        failed = true;
        slots.Stop();
        Send(comm, kCoordinator, kFailed, what);
    };
    Backoff backoff;
    for (;;) {
        bool activity = false;
        while (std::optional<Message> m = Poll(comm)) {
            activity = true;
            if (m->tag == kStop) {
                stopping = true;
                slots.Stop();
            } else if (m->tag == kTask && !failed && !stopping) {
                try {
                    slots.Give(DecodeTask(m->bytes));
                } catch (const std::exception& e) {
                    report("rank " + std::to_string(rank_) + ": " + e.what());
                }
            }
        }
        for (LocalSlots::Finished& f : slots.Take()) {
            activity = true;
            if (failed || stopping || (!f.error && !f.outcome)) continue;
            const std::string where = "rank " + std::to_string(rank_) + " (cell " + std::to_string(f.task.cell) +
                                      ", realisation " + std::to_string(f.task.n) + "): ";
            if (f.error) {
                report(where + What(f.error));
                continue;
            }
            try {
                Send(comm, kCoordinator, kOutcome, EncodeOutcome(*f.outcome));
            } catch (const std::exception& e) {
                report(where + e.what());
            }
        }
        if (stopping && slots.Busy() == 0) break;
        if (activity) {
            backoff.Reset();
        } else {
            slots.Wait(backoff.Interval());
            backoff.Grow();
        }
    }
    Send(comm, kCoordinator, kDone, {});
}

std::unique_ptr<ProcessGroup> JoinLaunchedJob(int& argc, char**& argv) {
    if (!StartedByLauncher()) return nullptr;
    return std::make_unique<MpiProcessGroup>(argc, argv);
}

}  // namespace pgg
