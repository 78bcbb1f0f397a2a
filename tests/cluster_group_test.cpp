// The MPI process group, run by CTest under mpirun with P ranks and
// `--threads T`, and once without a launcher (where JoinLaunchedJob must
// return nullptr; the same cases then run on a SingleProcess, which checks
// the cases themselves against the threads-only executor).
//
//   cluster_group_test [gtest flags] --threads T [--no-launcher] [--failure-drill]
//
// Every rank runs every case in the same order, because Broadcast and Run
// are collective. --failure-drill instead runs one study whose tasks fail
// on rank 1; rank 0 prints the error and the job must end non-zero.
#include "cluster/cluster_group.hpp"

#include "parallel/threads.hpp"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace pgg {
namespace {

// What the cases share: the group and the rank's thread count.
struct GroupSetup {
    ProcessGroup* group = nullptr;
    MpiProcessGroup* mpi = nullptr;  // null without a launcher
    unsigned threads = 1;
};

GroupSetup& TheSetup() {
    static GroupSetup setup;
    return setup;
}

// Sums per-task counts over the ranks onto rank 0.
std::vector<int> SumOnRankZero(const std::vector<int>& mine) {
    if (!TheSetup().mpi) return mine;
    std::vector<int> sum(mine.size(), 0);
    MPI_Reduce(mine.data(), sum.data(), static_cast<int>(mine.size()), MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
    return sum;
}

std::string Pattern(std::size_t size, unsigned salt) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + salt) & 0xFFu);
    return text;
}

// The one outcome a task may produce, whoever runs it: odd wall times
// (signed zero, a subnormal, huge values) and texts from empty to 1 MB.
RealisationOutcome Expected(const RealisationTask& task, bool bigTexts) {
    static constexpr double kSeconds[] = {-0.0, std::numeric_limits<double>::denorm_min(), 0.1, 1e300, 1e308};
    RealisationOutcome o;
    o.task = task;
    o.result = {task.cell * 100 + task.n, 1000 * task.n + task.cell, (task.cell + task.n) % 2 == 1};
    o.seconds = kSeconds[static_cast<std::size_t>(task.cell * 5 + task.n) % std::size(kSeconds)];
    const unsigned salt = static_cast<unsigned>(task.cell * 7 + task.n);
    const bool big = bigTexts && task.n == 1 && task.cell % 3 == 0;
    o.transcript = Pattern(big ? std::size_t{1} << 20 : 40 + salt, salt);
    o.series = Pattern(big ? (std::size_t{1} << 20) + 3 : (task.n == 0 ? 0 : 7 * salt), salt + 1);
    return o;
}

// Returns once stop is requested: a task that holds its slot until then.
void UntilStopped(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
}

bool Same(const RealisationOutcome& a, const RealisationOutcome& b) {
    return a.task == b.task && a.result.cnum == b.result.cnum && a.result.relaxSteps == b.result.relaxSteps &&
           a.result.stationary == b.result.stationary &&
           std::bit_cast<std::uint64_t>(a.seconds) == std::bit_cast<std::uint64_t>(b.seconds) &&
           a.transcript == b.transcript && a.series == b.series;
}

// A toy study in the shape of a sweep: `cells` cells of three realisations
// each, ready at once; in every cell that `lateCell` picks, realisations 3
// and 4 become ready only after 0-2 have all completed, so Next() has
// nothing to give while those three run. Checks every outcome on arrival.
class ToySource final : public WorkSource {
public:
    ToySource(int cells, int everyLate, bool bigTexts) : cells_(cells), everyLate_(everyLate), bigTexts_(bigTexts) {
        for (int c = 0; c < cells; ++c) {
            for (int n = 0; n < 3; ++n) ready_.push_back({c, n});
            total_ += Late(c) ? 5 : 3;
        }
        done_.assign(static_cast<std::size_t>(cells) * 5, 0);
        handedOut_.assign(done_.size(), 0);
    }

    bool Late(int cell) const { return everyLate_ > 0 && cell % everyLate_ == 0; }
    int Total() const { return total_; }
    static std::size_t Index(const RealisationTask& t) { return static_cast<std::size_t>(t.cell) * 5 + t.n; }

    std::optional<RealisationTask> Next() override {
        if (ready_.empty()) return std::nullopt;
        const RealisationTask t = ready_.front();
        ready_.erase(ready_.begin());
        ++handedOut_[Index(t)];
        return t;
    }
    void Complete(RealisationOutcome outcome) override {
        const RealisationTask t = outcome.task;
        if (t.cell < 0 || t.cell >= cells_ || t.n < 0 || t.n >= 5) {
            faults.push_back("unknown task");
            return;
        }
        if (handedOut_[Index(t)] != 1 + takenBackOf(t)) faults.push_back("completed a task handed out " + std::to_string(handedOut_[Index(t)]) + " times");
        if (++done_[Index(t)] != 1) faults.push_back("task completed twice");
        if (!Same(outcome, Expected(t, bigTexts_)))
            faults.push_back("outcome of cell " + std::to_string(t.cell) + " n " + std::to_string(t.n) + " differs");
        ++completed_;
        if (onComplete) onComplete();
        if (Late(t.cell) && t.n < 3 && done_[Index({t.cell, 0})] && done_[Index({t.cell, 1})] &&
            done_[Index({t.cell, 2})]) {
            ready_.push_back({t.cell, 3});
            ready_.push_back({t.cell, 4});
        }
    }
    void TakeBack(const RealisationTask& task) override {
        ++takenBack;
        backLog_.push_back(Index(task));
        ready_.push_back(RealisationTask{task.cell, task.n});
    }
    bool Finished() const override { return completed_ == total_; }
    int Completed() const { return completed_; }

    // Handed out and neither completed nor taken back.
    int Outstanding() const {
        int handed = 0;
        for (int h : handedOut_) handed += h;
        return handed - completed_ - takenBack;
    }

    std::vector<std::string> faults;
    int takenBack = 0;
    std::function<void()> onComplete;

private:
    int cells_, everyLate_;
    bool bigTexts_;
    int total_ = 0;
    int completed_ = 0;
    int takenBackOf(const RealisationTask& t) const {
        return static_cast<int>(std::count(backLog_.begin(), backLog_.end(), Index(t)));
    }

    std::vector<RealisationTask> ready_;
    std::vector<int> done_, handedOut_;
    std::vector<std::size_t> backLog_;
};

// Runs tasks as the toy study wants them, counting per task what this rank
// ran and checking that a slot never runs two tasks at once.
class ToyRunner {
public:
    ToyRunner(int cells, unsigned threads, bool bigTexts, std::chrono::microseconds work)
        : runs_(static_cast<std::size_t>(cells) * 5, 0), busy_(threads), threads_(threads), bigTexts_(bigTexts),
          work_(work) {}

    TaskRunner Runner() {
        return [this](const RealisationTask& task, unsigned slot, std::stop_token) -> std::optional<RealisationOutcome> {
            if (slot >= threads_) {
                badSlot_ = true;
                throw std::out_of_range("slot " + std::to_string(slot));
            }
            if (busy_[slot].exchange(true)) overlap_ = true;
            std::this_thread::sleep_for(work_ * (1 + (task.cell + task.n) % 3));
            {
                std::lock_guard lock(mutex_);
                ++runs_[ToySource::Index(task)];
            }
            busy_[slot] = false;
            return Expected(task, bigTexts_);
        };
    }
    const std::vector<int>& Runs() const { return runs_; }
    bool SlotsWereExclusive() const { return !overlap_ && !badSlot_; }

private:
    std::mutex mutex_;
    std::vector<int> runs_;
    std::vector<std::atomic<bool>> busy_;
    unsigned threads_;
    bool bigTexts_;
    std::chrono::microseconds work_;
    std::atomic<bool> overlap_{false}, badSlot_{false};
};

TEST(ClusterGroup, RanksAndDefaultThreadsShareTheMachine) {
    const GroupSetup& s = TheSetup();
    const unsigned cores = UsableCores();
    EXPECT_GE(s.group->DefaultThreads(), 1u);
    if (!s.mpi) {
        EXPECT_EQ(s.group->Size(), 1);
        return;
    }
    const char* size = std::getenv("OMPI_COMM_WORLD_SIZE");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(s.group->Size(), std::atoi(size));
    int worldRank = -1;
    MPI_Comm_rank(MPI_COMM_WORLD, &worldRank);
    EXPECT_EQ(s.group->Rank(), worldRank);
    // Every rank of these jobs runs on this machine: the shares add up to its
    // cores, and differ by at most one.
    const int mine = static_cast<int>(s.group->DefaultThreads());
    int sum = 0, most = 0, least = 0;
    MPI_Allreduce(&mine, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(&mine, &most, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(&mine, &least, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    EXPECT_EQ(sum, static_cast<int>(std::max<unsigned>(cores, static_cast<unsigned>(s.group->Size()))));
    EXPECT_LE(most - least, 1);
}

TEST(ClusterGroup, BroadcastGivesEveryRankRankZerosText) {
    ProcessGroup& g = *TheSetup().group;
    const std::string texts[] = {"", "--streams independent --ln 8", std::string("a\0b", 3), Pattern(3 << 20, 9)};
    for (const std::string& text : texts) {
        std::string mine = g.Rank() == 0 ? text : "stale text of rank " + std::to_string(g.Rank());
        g.Broadcast(mine);
        EXPECT_TRUE(mine == text) << "text of " << text.size() << " bytes";
    }
}

// Every task runs exactly once, on one slot at a time, and its outcome
// reaches rank 0 intact, also when tasks become ready late.
TEST(ClusterGroup, EveryTaskRunsOnceAndArrivesIntact) {
    struct Case {
        const char* name;
        int cells, everyLate;
        bool bigTexts;
        int workMicros;
    };
    const Case cases[] = {
        {"nothing to do", 0, 0, false, 0},
        {"one cell whose last two wait for the first three", 1, 1, false, 2000},
        {"many cells, every third late", 12, 3, false, 500},
        {"late cells, 1 MB texts", 6, 2, true, 1000},
        {"instant tasks", 40, 4, false, 0},
    };
    GroupSetup& s = TheSetup();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToySource source(c.cells, c.everyLate, c.bigTexts);
        ToyRunner runner(c.cells, s.threads, c.bigTexts, std::chrono::microseconds{c.workMicros});
        s.group->Run(s.group->Rank() == 0 ? &source : nullptr, runner.Runner(), s.threads, {});
        EXPECT_TRUE(runner.SlotsWereExclusive());
        const std::vector<int> runs = SumOnRankZero(runner.Runs());
        if (s.group->Rank() != 0) continue;
        EXPECT_TRUE(source.Finished());
        EXPECT_EQ(source.faults, std::vector<std::string>{});
        for (int cell = 0; cell < c.cells; ++cell)
            for (int n = 0; n < 5; ++n)
                EXPECT_EQ(runs[ToySource::Index({cell, n})], n < 3 || source.Late(cell) ? 1 : 0)
                    << "cell " << cell << " n " << n;
    }
}

// With rank 0 only handing out, every task runs on the other ranks.
TEST(ClusterGroup, RankZeroCanLeaveTheTasksToTheOthers) {
    GroupSetup& s = TheSetup();
    if (!s.mpi || s.group->Size() == 1) GTEST_SKIP() << "needs two ranks or more";
    s.mpi->SetCoordinatorRunsTasks(false);
    ToySource source(8, 2, false);
    ToyRunner runner(8, s.threads, false, std::chrono::microseconds{500});
    s.group->Run(s.group->Rank() == 0 ? &source : nullptr, runner.Runner(), s.threads, {});
    s.mpi->SetCoordinatorRunsTasks(true);
    int mine = 0;
    for (int r : runner.Runs()) mine += r;
    if (s.group->Rank() == 0) {
        EXPECT_EQ(mine, 0);
        EXPECT_TRUE(source.Finished());
        EXPECT_EQ(source.faults, std::vector<std::string>{});
    }
    int all = 0;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(all, 8 * 3 + 4 * 2);
}

struct DrillError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A source whose Complete fails at the fourth outcome, like a failed write.
class FailingSource final : public WorkSource {
public:
    std::optional<RealisationTask> Next() override {
        if (next_ >= 50) return std::nullopt;
        return RealisationTask{next_++, 0};
    }
    void Complete(RealisationOutcome) override {
        if (++completed_ == 4) throw DrillError("disk full (drill)");
    }
    void TakeBack(const RealisationTask&) override {}
    bool Finished() const override { return completed_ == 50; }

private:
    int next_ = 0, completed_ = 0;
};

// A task failing anywhere, or Complete failing on rank 0, stops the whole
// group: rank 0 rethrows, the others return, and the group runs cleanly
// afterwards (no message of the failed run is left over).
TEST(ClusterGroup, AFailureAnywhereStopsTheGroupAndReachesRankZero) {
    GroupSetup& s = TheSetup();
    ProcessGroup& g = *s.group;
    const bool others = s.mpi && g.Size() > 1;
    {
        SCOPED_TRACE("a task throws");
        // With other ranks, rank 0 leaves them the tasks, so one of them fails.
        if (others) s.mpi->SetCoordinatorRunsTasks(false);
        ToySource source(10, 0, false);
        const TaskRunner run = [&](const RealisationTask& task, unsigned, std::stop_token) -> RealisationOutcome {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
            if (task.cell == 2) throw DrillError("task failed (drill)");
            return Expected(task, false);
        };
        std::string error;
        try {
            g.Run(g.Rank() == 0 ? &source : nullptr, run, s.threads, {});
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (s.mpi) s.mpi->SetCoordinatorRunsTasks(true);
        if (g.Rank() != 0) {
            EXPECT_EQ(error, "");
        } else if (others) {
            EXPECT_TRUE(error.starts_with("rank ")) << error;
            EXPECT_NE(error.find(" (cell 2, realisation "), std::string::npos) << error;
            EXPECT_TRUE(error.ends_with("): task failed (drill)")) << error;
        } else {
            EXPECT_EQ(error, "task failed (drill)");
        }
    }
    {
        SCOPED_TRACE("Complete throws on rank 0");
        FailingSource source;
        const TaskRunner run = [](const RealisationTask& task, unsigned, std::stop_token) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
            return Expected(task, false);
        };
        if (g.Rank() == 0) {
            EXPECT_THROW(g.Run(&source, run, s.threads, {}), DrillError);
        } else {
            EXPECT_NO_THROW(g.Run(nullptr, run, s.threads, {}));
        }
    }
    {
        SCOPED_TRACE("the next run");
        ToySource source(5, 2, false);
        ToyRunner runner(5, s.threads, false, std::chrono::microseconds{200});
        g.Run(g.Rank() == 0 ? &source : nullptr, runner.Runner(), s.threads, {});
        if (g.Rank() == 0) {
            EXPECT_TRUE(source.Finished());
            EXPECT_EQ(source.faults, std::vector<std::string>{});
        }
    }
}

// A stop requested on rank 0 stops every rank: running tasks end early,
// every task handed out is completed or taken back, and the same source
// then finishes in a second run.
TEST(ClusterGroup, AStopOnRankZeroStopsTheGroupAndTheTasksRunAgain) {
    GroupSetup& s = TheSetup();
    ProcessGroup& g = *s.group;
    ToySource source(12, 0, false);
    std::stop_source stop;
    source.onComplete = [&] { stop.request_stop(); };
    // The first task handed out completes at once and so asks for the stop;
    // every other one runs until the stop reaches it, so none can finish first.
    std::atomic<bool> holding{true};
    const TaskRunner run = [&](const RealisationTask& task, unsigned,
                               std::stop_token token) -> std::optional<RealisationOutcome> {
        if (holding && !(task.cell == 0 && task.n == 0)) {
            UntilStopped(token);
            return std::nullopt;
        }
        return Expected(task, false);
    };
    g.Run(g.Rank() == 0 ? &source : nullptr, run, s.threads, stop.get_token());
    if (g.Rank() == 0) {
        EXPECT_FALSE(source.Finished());
        EXPECT_EQ(source.Completed(), 1);
        EXPECT_EQ(source.Outstanding(), 0);
        EXPECT_EQ(source.faults, std::vector<std::string>{});
    }
    holding = false;
    source.onComplete = nullptr;
    g.Run(g.Rank() == 0 ? &source : nullptr, run, s.threads, {});
    if (g.Rank() == 0) {
        EXPECT_TRUE(source.Finished());
        EXPECT_EQ(source.Outstanding(), 0);
        EXPECT_EQ(source.faults, std::vector<std::string>{});
    }
}

// A source with nothing ready, nothing running and not finished would wait
// forever; rank 0 reports it instead.
TEST(ClusterGroup, AStalledSourceIsReportedNotWaitedFor) {
    GroupSetup& s = TheSetup();
    if (!s.mpi) GTEST_SKIP() << "the threads-only executor returns quietly";
    struct Stalled final : WorkSource {
        std::optional<RealisationTask> Next() override { return std::nullopt; }
        void Complete(RealisationOutcome) override {}
        void TakeBack(const RealisationTask&) override {}
        bool Finished() const override { return false; }
    } source;
    const TaskRunner run = [](const RealisationTask& task, unsigned, std::stop_token) { return Expected(task, false); };
    if (s.group->Rank() == 0) {
        EXPECT_THROW(s.group->Run(&source, run, s.threads, {}), std::logic_error);
    } else {
        EXPECT_NO_THROW(s.group->Run(nullptr, run, s.threads, {}));
    }
}

// Prints another rank's failed assertions, prefixed with its rank, instead
// of its whole report.
class FailurePrinter final : public testing::EmptyTestEventListener {
public:
    explicit FailurePrinter(int rank) : rank_(rank) {}
    void OnTestPartResult(const testing::TestPartResult& r) override {
        if (r.failed())
            std::fprintf(stderr, "rank %d: %s:%d: %s\n", rank_, r.file_name() ? r.file_name() : "?", r.line_number(),
                         r.summary());
    }

private:
    int rank_;
};

// --failure-drill: tasks fail on rank 1, as a program would report it: the
// error on rank 0's standard error, status 1. The other ranks hold each task
// they get until the group stops, so tasks are left for rank 1 however late
// it asks for them.
int FailureDrill(ProcessGroup& group, unsigned threads) {
    ToySource source(40, 0, false);
    const TaskRunner run = [&](const RealisationTask&, unsigned,
                               std::stop_token stop) -> std::optional<RealisationOutcome> {
        if (group.Rank() == 1) throw DrillError("task failed on purpose");
        UntilStopped(stop);
        return std::nullopt;
    };
    try {
        group.Run(group.Rank() == 0 ? &source : nullptr, run, threads, {});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "drill: the group stopped: %s\n", e.what());
        return 1;
    }
    if (group.Rank() == 0) std::fprintf(stderr, "drill: the group did not stop\n");
    return 0;
}

}  // namespace
}  // namespace pgg

int main(int argc, char** argv) {
    using namespace pgg;
    std::unique_ptr<ProcessGroup> joined = JoinLaunchedJob(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    GroupSetup& s = TheSetup();
    bool noLauncher = false, drill = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            s.threads = static_cast<unsigned>(std::stoul(argv[++i]));
        } else if (arg == "--no-launcher") {
            noLauncher = true;
        } else if (arg == "--failure-drill") {
            drill = true;
        } else {
            std::fprintf(stderr, "usage: %s [gtest flags] --threads T [--no-launcher] [--failure-drill]\n", argv[0]);
            return 2;
        }
    }
    if (noLauncher != (joined == nullptr)) {
        std::fprintf(stderr, "%s\n",
                     noLauncher ? "JoinLaunchedJob joined a job in a process started without a launcher"
                                : "JoinLaunchedJob found no launcher; run under mpirun, or pass --no-launcher");
        return 1;
    }
    if (noLauncher && StartedByLauncher()) return 1;
    int initialised = 0;
    MPI_Initialized(&initialised);
    if (noLauncher && initialised) {
        std::fprintf(stderr, "MPI was initialised without a launcher\n");
        return 1;
    }
    SingleProcess single;
    s.group = joined ? joined.get() : &single;
    s.mpi = dynamic_cast<MpiProcessGroup*>(joined.get());
    if (drill) return FailureDrill(*s.group, s.threads);
    if (s.group->Rank() != 0) {
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailurePrinter(s.group->Rank()));
    }
    return RUN_ALL_TESTS();
}
