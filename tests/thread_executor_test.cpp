// The thread executor against a small fake work source whose tasks run
// real realisations from the generators they carry: every task completes
// once with the outcome a direct run gives, the observer hears each task's
// events as they happen, and a stop ends the run at once, takes back what
// was running, writes nothing of it, and lets it run again later.
#include "work/work_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "dynamics/fast_engine.hpp"
#include "population/param_point.hpp"

namespace pgg {
namespace {

// Counts a task's events as they come; asks for a stop at a chosen step.
class Counting final : public SweepObserver {
public:
    explicit Counting(std::function<void(int step)> onStep) : onStep_(std::move(onStep)) {}
    void OnPlaced(const SimState&, std::int64_t placementDraws, std::int32_t learnerCount) override {
        ++placed;
        placedBeforeSteps = steps == 0;
        learners = learnerCount;
        draws = placementDraws;
    }
    void OnProbe(const SimState&, const ProbeOutcome&) override { ++probes; }
    void OnStep(const SimState&, int step, std::int32_t) override {
        ++steps;
        if (onStep_) onStep_(step);
    }

    int placed = 0, probes = 0, steps = 0;
    bool placedBeforeSteps = false;
    std::int32_t learners = 0;
    std::int64_t draws = 0;

private:
    std::function<void(int)> onStep_;
};

constexpr ParamPoint kPoint{4, 8, 1};

// The generator task (cell, n) starts from.
MersenneTwister StartOf(int cell, int n) {
    MersenneTwister mt;
    SeedRandom(mt, static_cast<std::uint32_t>(1000 + 10 * cell + n));
    return mt;
}

// A source of `count` tasks over two cells, handed out in order, that
// keeps every outcome and every task taken back.
class FakeSource final : public WorkSource {
public:
    explicit FakeSource(int count) {
        for (int i = count - 1; i >= 0; --i) ready_.push_back(RealisationTask{i % 2, i / 2, StartOf(i % 2, i / 2)});
    }
    std::optional<RealisationTask> Next() override {
        if (ready_.empty()) return std::nullopt;
        RealisationTask task = ready_.back();
        ready_.pop_back();
        ++out_;
        return task;
    }
    void Complete(RealisationOutcome outcome) override {
        --out_;
        const std::pair<int, int> key{outcome.task.cell, outcome.task.n};
        if (!done.emplace(key, std::move(outcome)).second) faults.push_back("completed twice");
    }
    void TakeBack(const RealisationTask& task) override {
        --out_;
        takenBack.push_back(task);
        ready_.push_back(task);
    }
    bool Finished() const override { return ready_.empty() && out_ == 0; }
    int Outstanding() const { return out_; }

    std::map<std::pair<int, int>, RealisationOutcome> done;
    std::vector<RealisationTask> takenBack;
    std::vector<std::string> faults;

private:
    std::vector<RealisationTask> ready_;
    int out_ = 0;
};

// What a runner of realisations at kPoint gives, one engine per slot.
class Runner {
public:
    explicit Runner(unsigned slots) : engines_(slots) {}

    std::function<void(const RealisationTask&, int step)> onStep;

    std::optional<RealisationOutcome> Run(const RealisationTask& task, unsigned slot, std::stop_token stop) {
        if (!engines_.at(slot)) engines_[slot] = std::make_unique<FastEngine>(1);
        auto state = std::make_unique<SimState>();
        ConfigurePopulation(*state, kPoint);
        state->rng = *task.start;
        std::ostringstream transcript, warnings;
        Counting events([&](int step) {
            if (onStep) onStep(task, step);
        });
        SweepOutput io{transcript, warnings, ConsoleTexts{}, {}, &events};
        const std::optional<RealisationResult> result = RunRealisation(*state, *engines_[slot], task.n, io, stop);
        if (!result) return std::nullopt;
        std::lock_guard lock(mutex_);
        events_.insert_or_assign({task.cell, task.n}, events);
        return RealisationOutcome{task, *result, 0.0, transcript.str(), "", state->rng};
    }
    TaskRunner AsTaskRunner() {
        return [this](const RealisationTask& task, unsigned slot, std::stop_token stop) {
            return Run(task, slot, std::move(stop));
        };
    }
    Counting EventsOf(int cell, int n) {
        std::lock_guard lock(mutex_);
        return events_.at({cell, n});
    }

private:
    std::vector<std::unique_ptr<FastEngine>> engines_;
    std::mutex mutex_;
    std::map<std::pair<int, int>, Counting> events_;
};

// The outcome of a task run straight, on one engine, without an executor.
RealisationOutcome Direct(int cell, int n) {
    Runner runner(1);
    return *runner.Run(RealisationTask{cell, n, StartOf(cell, n)}, 0, {});
}

void ExpectOutcome(const RealisationOutcome& got, int cell, int n) {
    const RealisationOutcome want = Direct(cell, n);
    EXPECT_EQ(got.transcript, want.transcript) << cell << "." << n;
    EXPECT_EQ(got.result.cnum, want.result.cnum);
    EXPECT_EQ(got.result.relaxSteps, want.result.relaxSteps);
    ASSERT_TRUE(got.end.has_value());
    EXPECT_TRUE(*got.end == *want.end);
}

TEST(ThreadExecutor, EveryTaskCompletesOnceAsARunOfItsOwnWouldAndTheObserverHearsIt) {
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        FakeSource source(6);
        Runner runner(threads);
        RunOnThreads(source, runner.AsTaskRunner(), threads);
        EXPECT_TRUE(source.Finished());
        EXPECT_EQ(source.faults, std::vector<std::string>{});
        EXPECT_TRUE(source.takenBack.empty());
        ASSERT_EQ(source.done.size(), 6u);
        for (const auto& [key, outcome] : source.done) {
            ExpectOutcome(outcome, key.first, key.second);
            const Counting events = runner.EventsOf(key.first, key.second);
            EXPECT_EQ(events.placed, 1);
            EXPECT_TRUE(events.placedBeforeSteps);
            EXPECT_GE(events.draws, kPoint.Agents());
            EXPECT_GT(events.learners, 0);
            EXPECT_EQ(events.probes, std::count(outcome.transcript.begin(), outcome.transcript.end(), '.'));
            EXPECT_EQ(events.steps, outcome.result.relaxSteps + kSampleSteps);
        }
    }
}

// A stop requested while tasks run: nothing more is handed out, the running
// tasks end at their next step and are taken back without an outcome, and
// the source is left unfinished. Run again, the same source finishes, each
// task with the outcome it would have had.
TEST(ThreadExecutor, AStopTakesBackWhatRanAndItRunsAgainLater) {
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        FakeSource source(6);
        Runner runner(threads);
        std::stop_source stop;
        // The third task handed out (cell 0, n 1) asks for the stop at its tenth step.
        runner.onStep = [&](const RealisationTask& task, int step) {
            if (task.cell == 0 && task.n == 1 && step == 10) stop.request_stop();
        };
        RunOnThreads(source, runner.AsTaskRunner(), threads, stop.get_token());
        EXPECT_FALSE(source.Finished());
        EXPECT_EQ(source.Outstanding(), 0);
        ASSERT_FALSE(source.takenBack.empty());
        EXPECT_TRUE(std::any_of(source.takenBack.begin(), source.takenBack.end(),
                                [](const RealisationTask& t) { return t.cell == 0 && t.n == 1; }));
        for (const RealisationTask& task : source.takenBack)
            EXPECT_EQ(source.done.count({task.cell, task.n}), 0u) << "a stopped task left an outcome";
        EXPECT_LT(source.done.size(), 6u);

        runner.onStep = nullptr;
        RunOnThreads(source, runner.AsTaskRunner(), threads);
        EXPECT_TRUE(source.Finished());
        EXPECT_EQ(source.faults, std::vector<std::string>{});
        ASSERT_EQ(source.done.size(), 6u);
        for (const auto& [key, outcome] : source.done) ExpectOutcome(outcome, key.first, key.second);
    }
}

// Workers with nothing left to run lend their CPUs while the others run
// (here: two tasks on five threads, so three lend), and take them back
// when the run ends.
TEST(ThreadExecutor, IdleWorkersLendTheirCpusUntilTheRunEnds) {
    FakeSource source(2);
    SpareThreads spares;
    std::atomic<int> sawLent{0};
    const TaskRunner waiting = [&](const RealisationTask& task, unsigned,
                                   std::stop_token) -> std::optional<RealisationOutcome> {
        // At least three: once the other task has ended, its worker lends too.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (spares.Lent() < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawLent.fetch_add(spares.Lent() >= 3 ? 1 : 0);
        return RealisationOutcome{task, {}, 0.0, "", "", std::nullopt};
    };
    RunOnThreads(source, waiting, 5, {}, &spares);
    EXPECT_TRUE(source.Finished());
    EXPECT_EQ(sawLent.load(), 2) << "the running tasks did not see the three idle workers' CPUs";
    EXPECT_EQ(spares.Lent(), 0);
    EXPECT_EQ(spares.Spare(), 0);
}

// A failure in a task stops the handing out and reaches the caller.
TEST(ThreadExecutor, AFailingTaskStopsTheRunAndIsRethrown) {
    FakeSource source(6);
    const TaskRunner failing = [](const RealisationTask& task, unsigned,
                                  std::stop_token) -> std::optional<RealisationOutcome> {
        if (task.cell == 1) throw std::runtime_error("disk full");
        return RealisationOutcome{task, {}, 0.0, "", "", std::nullopt};
    };
    EXPECT_THROW(RunOnThreads(source, failing, 2), std::runtime_error);
    EXPECT_FALSE(source.Finished());
}

}  // namespace
}  // namespace pgg
