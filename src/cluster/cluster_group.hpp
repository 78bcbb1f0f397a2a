// The process group of an MPI job: every rank started by mpirun joins it,
// rank 0 hands out tasks on request and gathers their outcomes (and runs
// tasks on its own threads as well), the other ranks run what they are
// handed. A process started without a launcher never touches MPI.
#pragma once

#include <memory>
#include <string>

#include "work/process_group.hpp"

namespace pgg {

// True when this process was started by an MPI launcher (Open MPI's mpirun,
// or a PMIx launcher such as srun), judged from the environment alone.
bool StartedByLauncher();

class MpiProcessGroup final : public ProcessGroup {
public:
    // Initialises MPI (thread level serialized: one thread at a time calls
    // Broadcast and Run, any thread may). Throws std::runtime_error when MPI
    // is already initialised or grants a lower thread level. Use
    // JoinLaunchedJob rather than this directly.
    MpiProcessGroup(int& argc, char**& argv);
    // Finalizes MPI; every rank must have left its last Run and Broadcast.
    ~MpiProcessGroup() override;
    MpiProcessGroup(const MpiProcessGroup&) = delete;
    MpiProcessGroup& operator=(const MpiProcessGroup&) = delete;

    int Rank() const override { return rank_; }
    int Size() const override { return size_; }
    // The CPUs this rank may run on (UsableCores) shared among the ranks on
    // this node, the first ranks on the node taking one more when it does
    // not divide; at least 1.
    unsigned DefaultThreads() const override;
    // Collective: every rank must call it, in the same order as Run.
    void Broadcast(std::string& text) override;
    // Collective. Tasks go to whichever slot of the group asks first; each
    // rank runs up to `threads` (at least 1) at once, `threads` being that
    // rank's own argument. A failure of run on any rank, or of Next or
    // Complete on rank 0, stops the handing out; every rank stops its
    // running tasks and waits for them, and rank 0 rethrows: its own
    // exception as it is, another rank's as std::runtime_error "rank R (cell
    // C, realisation N): what". A stop requested on rank 0 stops the group
    // the same way, without an exception; tasks that were handed out and
    // did not come back are taken back by the source. Other ranks return
    // normally when the group stops, whatever stopped it (their own stop is
    // not looked at). A source that has no task ready while none runs
    // anywhere and is not finished is a fault of the source:
    // std::logic_error on rank 0.
    void Run(WorkSource* source, const TaskRunner& run, unsigned threads, std::stop_token stop,
             SpareThreads* spares = nullptr) override;

    // Whether rank 0 runs tasks on `threads` threads of its own besides
    // handing them out (default true). A group of one always does. Must be
    // the same on every rank only in that rank 0 alone reads it.
    void SetCoordinatorRunsTasks(bool runs) { coordinatorRuns_ = runs; }

private:
    void Coordinate(WorkSource& source, const TaskRunner& run, unsigned threads, const std::stop_token& stop,
                    SpareThreads* spares);
    void Serve(const TaskRunner& run, unsigned threads, SpareThreads* spares);

    int rank_ = 0;
    int size_ = 1;
    int nodeRank_ = 0;  // among the ranks on this node
    int nodeSize_ = 1;
    bool coordinatorRuns_ = true;
    struct Comm;
    std::unique_ptr<Comm> comm_;  // the group's own communicator
};

// The group this process belongs to: nullptr, at once and without touching
// MPI, when no launcher started it (the caller then runs as a group of one);
// otherwise MPI is initialised (it may take its own arguments out of argv)
// and the returned group finalizes it when destroyed.
std::unique_ptr<ProcessGroup> JoinLaunchedJob(int& argc, char**& argv);

}  // namespace pgg
