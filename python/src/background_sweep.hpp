// `pgg sweep` on a thread of its own, for the Python module: the calling
// thread takes what the run says (rows, progress, transcript text, console
// messages) from a queue, in the order it was said, and can ask the run to
// stop. Nothing here touches Python, so the run never needs the GIL.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <streambuf>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "io/durable_file.hpp"
#include "plan/sweep_plan.hpp"
#include "sweep/sweep_runner.hpp"

namespace pgg::python {

// Text written to the run's transcript stream, handed over at each flush.
struct TranscriptText {
    std::string text;
};
// One line the run wrote to its message stream (seed, notes, errors), without its line end.
struct MessageLine {
    std::string text;
};

using SweepEvent = std::variant<RealisationRecord, CellRecord, SweepProgress, TranscriptText, MessageLine>;

class BackgroundSweep {
public:
    // Starts RunSweep(request) on a new thread, with the UTF-8 console texts
    // and no progress line (the caller draws its own from the progress
    // events); durability as SweepHooks has it.
    BackgroundSweep(SweepRequest request, Durability durability, std::string version);
    // Asks the run to stop and waits for it.
    ~BackgroundSweep();
    BackgroundSweep(const BackgroundSweep&) = delete;
    BackgroundSweep& operator=(const BackgroundSweep&) = delete;

    // Everything said since the last call, oldest first; waits up to wait
    // for something when nothing is queued and the run goes on.
    std::vector<SweepEvent> Take(std::chrono::milliseconds wait);
    // Whether the run has ended and everything it said has been taken.
    bool Done();
    // Asks the run to stop at the next step of each running realisation.
    void Stop() { stop_.request_stop(); }
    // Waits for the run to end; returns RunSweep's exit status (kExitFailed,
    // with a message line, when it threw).
    int Join();
    // What ended the run, once it has ended: "" (nothing, or an error
    // without a kind), "value" (bad input), "output" (a failed write), or
    // what was wrong with its directory: "unusable", "busy", "unfinished",
    // "nothing to resume", "finished run".
    std::string ErrorKind();

private:
    // A stream buffer that queues what is written to it: at every flush as
    // transcript text, or (lines) as one message per complete line.
    class Forward final : public std::streambuf {
    public:
        Forward(BackgroundSweep& owner, bool lines) : owner_(owner), lines_(lines) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        BackgroundSweep& owner_;
        bool lines_;
        std::string pending_;
    };

    void Push(SweepEvent event);
    void Body(SweepRequest request, Durability durability, std::string version);

    std::mutex mutex_;
    std::condition_variable said_;
    std::deque<SweepEvent> queue_;
    bool ended_ = false;
    int status_ = 0;
    std::string errorKind_;
    std::stop_source stop_;
    Forward transcriptBuffer_{*this, false};
    Forward messageBuffer_{*this, true};
    std::ostream transcript_{&transcriptBuffer_};
    std::ostream messages_{&messageBuffer_};
    std::thread thread_;
};

}  // namespace pgg::python
