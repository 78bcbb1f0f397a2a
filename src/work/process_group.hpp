// The processes that run one study together. A study started without a
// launcher is a group of one; under mpirun every rank joins one group, in
// which rank 0 alone plans, hands out work, gathers results and writes
// files, and the other ranks only run the tasks it hands them.
#pragma once

#include <stop_token>
#include <string>

#include "work/work_source.hpp"

namespace pgg {

class ProcessGroup {
public:
    virtual ~ProcessGroup() = default;
    virtual int Rank() const = 0;
    virtual int Size() const = 0;
    // Worker threads a process runs when --threads is not given (or is 0):
    // the cores of its machine shared among the group's processes on it.
    virtual unsigned DefaultThreads() const = 0;
    // Rank 0's text becomes every rank's text.
    virtual void Broadcast(std::string& text) = 0;
    // Runs the source's tasks on `threads` threads of every rank until the
    // source is finished or stop (rank 0's) is requested. source is rank 0's
    // and null on the others; run is called on the rank that runs the task,
    // and the outcome reaches source->Complete on rank 0 in the order
    // outcomes arrive. A failure on any rank stops the whole group; the
    // first one is rethrown on rank 0. A thread of this process waiting for a
    // task lends its CPU to spares, when given (each process its own).
    virtual void Run(WorkSource* source, const TaskRunner& run, unsigned threads, std::stop_token stop,
                     SpareThreads* spares = nullptr) = 0;
};

// A group of one: this process, its threads running the tasks.
class SingleProcess final : public ProcessGroup {
public:
    int Rank() const override { return 0; }
    int Size() const override { return 1; }
    unsigned DefaultThreads() const override;
    void Broadcast(std::string&) override {}
    void Run(WorkSource* source, const TaskRunner& run, unsigned threads, std::stop_token stop,
             SpareThreads* spares = nullptr) override {
        RunOnThreads(*source, run, threads, std::move(stop), spares);
    }
};

}  // namespace pgg
