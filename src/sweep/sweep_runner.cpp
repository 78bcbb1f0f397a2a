#include "sweep/sweep_runner.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <atomic>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "classic/classic_program.hpp"
#include "classic/density_sweep.hpp"
#include "classic/result_file.hpp"
#include "dynamics/engine_factory.hpp"
#include "io/durable_file.hpp"
#include "io/machine_info.hpp"
#include "streams/stream_key.hpp"
#include "sweep/checkpoint.hpp"
#include "sweep/process_group.hpp"
#include "sweep/progress_line.hpp"
#include "sweep/realisation_book.hpp"
#include "sweep/sweep_writer.hpp"
#include "sweep/tidy_rows.hpp"

namespace pgg {

namespace {

namespace fs = std::filesystem;

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Everything one invocation works with.
struct Run {
    SweepRequest request;
    SweepPlan plan;
    PlanPosition position;
    fs::path dir;
    std::int64_t started = 0;
    std::vector<std::int64_t> resumed;
    unsigned threads = 1;
    int ranks = 1;
    bool legacyColumns = false;  // resuming a version-1 run
};

// Fails early, before anything is written, when dir cannot take files.
void CheckWritable(const fs::path& dir) {
    const fs::path probe = dir / ".pgg-sweep-write-test";
    try {
        AppendFile file(probe, true, Durability::Unsynced);
    } catch (const OutputError& e) {
        throw UsageError("--out " + dir.string() + ": the directory is not writable (" + e.what() + ")");
    }
    std::error_code ec;
    fs::remove(probe, ec);
}

void PrepareFreshDirectory(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        throw UsageError("--out " + dir.string() + ": exists and is not a directory");
    fs::create_directories(dir, ec);
    if (ec) throw UsageError("--out " + dir.string() + ": cannot create the directory (" + ec.message() + ")");
    if (!fs::is_directory(dir, ec)) throw UsageError("--out " + dir.string() + ": not a directory");
    if (fs::exists(CheckpointPath(dir), ec))
        throw UsageError("--out " + dir.string() + " holds the checkpoint of an unfinished run (" +
                         CheckpointPath(dir).string() +
                         "): continue it with --resume, or remove the checkpoint to start afresh");
    CheckWritable(dir);
}

Checkpoint LoadForResume(const SweepRequest& request, const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw UsageError("--resume: --out " + dir.string() + " is not a directory, so there is no run to resume");
    std::optional<Checkpoint> checkpoint;
    try {
        checkpoint = LoadCheckpoint(dir);
    } catch (const CheckpointError& e) {
        throw UsageError(std::string("--resume: ") + e.what());
    }
    if (!checkpoint)
        throw UsageError("--resume: no checkpoint " + CheckpointPath(dir).string() +
                         ", so there is no unfinished run to resume; start a fresh run without --resume");
    CheckResumeAgrees(request, checkpoint->plan);
    for (const FileLength& f : checkpoint->files) {
        const fs::path path = dir / f.name;
        const auto size = fs::file_size(path, ec);
        if (ec || size < f.length)
            throw UsageError("--resume: output file " + path.string() + " is " +
                             (ec ? std::string("missing") : "shorter than the checkpoint records (" +
                                                                std::to_string(size) + " bytes, not " +
                                                                std::to_string(f.length) + ")") +
                             ", so the files no longer belong to checkpoint " + CheckpointPath(dir).string());
    }
    CheckWritable(dir);
    return *checkpoint;
}

nlohmann::ordered_json RunRecord(const Run& run, const std::string& version, std::optional<std::int64_t> finished) {
    const MachineInfo machine = ThisMachine();
    const SweepPlan& plan = run.plan;
    nlohmann::ordered_json record;
    record["program"] = "pgg sweep";
    record["version"] = version;
    record["seed"] = plan.seed;
    record["threads"] = run.threads;
    record["ranks"] = run.ranks;
    nlohmann::ordered_json options;
    options["streams"] = StreamModeName(plan.streams);
    options["ln"] = plan.ln;
    options["ni"] = plan.ni;
    options["density"] = plan.densities;
    options["seed"] = plan.seed;
    options["seed_source"] = plan.seedFromClock ? "clock" : "option";
    options["rg"] = plan.rg;
    options["noise"] = plan.noise;
    options["realisations"] =
        plan.realisations ? nlohmann::ordered_json(*plan.realisations) : nlohmann::ordered_json("agreement rule");
    options["series"] = plan.series;
    options["threads"] = run.threads;
    options["out"] = run.request.out;
    options["quiet"] = run.request.quiet;
    options["progress"] = run.request.progress ? (*run.request.progress ? "on" : "off") : "auto";
    record["options"] = options;
    record["files"] = PlannedFiles(plan);
    record["complete"] = finished.has_value();
    nlohmann::ordered_json times;
    times["started"] = IsoTime(run.started);
    times["resumed"] = nlohmann::ordered_json::array();
    for (std::int64_t t : run.resumed) times["resumed"].push_back(IsoTime(t));
    times["finished"] = finished ? nlohmann::ordered_json(IsoTime(*finished)) : nlohmann::ordered_json(nullptr);
    record["times"] = times;
    record["machine"] = {{"libc", machine.libc}, {"compiler", machine.compiler}, {"cpu", machine.cpu}};
    return record;
}

void WriteRunRecord(const Run& run, const std::string& version, std::optional<std::int64_t> finished,
                    Durability durability) {
    WriteFileAtomically(run.dir / kRunRecordFile, RunRecord(run, version, finished).dump(2) + "\n", durability);
}

// Collects the per-step rows of series.csv (into a file or a string) and
// feeds the progress line.
class StepWatcher : public SweepObserver {
public:
    StepWatcher(AppendFile* seriesFile, std::string* seriesText, ProgressLine* progress)
        : seriesFile_(seriesFile), seriesText_(seriesText), progress_(progress) {}
    void Begin(const CellKey& cell, int realisation) {
        cell_ = cell;
        realisation_ = realisation;
    }
    bool WantsStepCounts() const override { return seriesFile_ != nullptr || seriesText_ != nullptr; }
    void OnStep(const SimState&, int step, std::int32_t cooperators) override {
        if (seriesFile_ != nullptr) seriesFile_->Append(SeriesRow(cell_, realisation_, step, cooperators));
        if (seriesText_ != nullptr) seriesText_->append(SeriesRow(cell_, realisation_, step, cooperators));
        if (progress_ != nullptr) progress_->OnStep(step);
        if (agentSteps_ != nullptr) agentSteps_->fetch_add(agents_, std::memory_order_relaxed);
    }
    // Counts agent-steps for a progress line of realisations.
    void CountInto(std::atomic<long long>* agentSteps, int agents) {
        agentSteps_ = agentSteps;
        agents_ = agents;
    }

private:
    AppendFile* seriesFile_;
    std::string* seriesText_;
    ProgressLine* progress_;
    std::atomic<long long>* agentSteps_ = nullptr;
    long long agents_ = 0;
    CellKey cell_;
    int realisation_ = 0;
};

// The common frame of a run: clocks, console, checkpointing.
struct Session {
    Run& run;
    const std::string& version;
    const ConsoleTexts& texts;
    const SweepConsole& console;
    const SweepHooks& hooks;
    std::function<double()> seconds;
    std::function<std::int64_t()> now;
    std::ostream& out;
    // Hands the plan to the other processes of the group (once).
    std::function<void(const std::string& planText)> release;
    int finishedHere = 0;

    // Saves a checkpoint of what writer has written, with the classic
    // generator or the realisations finished ahead of their turn.
    void Save(SweepWriter& writer, const MersenneTwister* rng, std::vector<PendingRealisation> pending) {
        pgg::Checkpoint c;
        c.plan = run.plan;
        c.legacyColumns = run.legacyColumns;
        c.position = run.position;
        if (rng != nullptr) c.rng = *rng;
        c.pending = std::move(pending);
        c.files = writer.Sync();
        c.started = run.started;
        c.resumed = run.resumed;
        if (hooks.onCheckpoint) hooks.onCheckpoint(finishedHere, false);
        SaveCheckpoint(run.dir, c, hooks.durability);
        if (hooks.onCheckpoint) hooks.onCheckpoint(finishedHere, true);
    }
};

// The classic stream: one generator through the whole plan, realisations
// one after another on an engine that uses every thread.
void RunClassicStream(Session& session, SweepWriter& writer, const Checkpoint* resumeFrom) {
    Run& run = session.run;
    const SweepPlan& plan = run.plan;
    PlanPosition& pos = run.position;
    auto state = std::make_unique<SimState>();
    if (resumeFrom != nullptr)
        state->rng = resumeFrom->rng;
    else
        SeedRandom(state->rng, plan.seed);
    const auto engine = MakeDefaultEngine(run.threads);
    if (resumeFrom == nullptr) session.Save(writer, &state->rng, {});

    std::unique_ptr<ProgressLine> progress;
    if (run.request.progress.value_or(session.console.errIsTerminal))
        progress = std::make_unique<ProgressLine>(session.console.err, plan, pos, session.seconds,
                                                  session.console.errIsTerminal);
    StepWatcher watcher(writer.Series(), nullptr, progress.get());
    SweepOutput io{session.out, session.console.err, session.texts, run.dir, &watcher};
    while (!pos.Done(plan)) {
        ConfigurePopulation(*state, plan.CellAt(pos.Cell(plan)));
        writer.Open();
        const int n = pos.agreement.n;
        watcher.Begin(writer.Key(), n);
        if (progress) progress->BeginRealisation(pos);
        const double start = session.seconds();
        const RealisationResult result = RunRealisation(*state, *engine, n, io);
        writer.Close(result, session.seconds() - start);
        ++session.finishedHere;
        if (progress) progress->EndRealisation(pos);
        session.Save(writer, &state->rng, {});
    }
    if (progress) progress->Close();
}

// One slot's engine and state, made on first use.
struct IndependentSlot {
    std::unique_ptr<SimState> state;
    std::unique_ptr<Engine> engine;
};

TaskRunner IndependentRunner(const SweepPlan& plan, bool legacyColumns, std::vector<IndependentSlot>& slots,
                             std::function<double()> seconds, std::atomic<long long>* agentSteps) {
    return [&plan, legacyColumns, &slots, seconds = std::move(seconds), agentSteps](const RealisationTask& task,
                                                                                    unsigned slot) {
        IndependentSlot& mine = slots.at(slot);
        if (!mine.state) {
            mine.state = std::make_unique<SimState>();
            mine.engine = MakeDefaultEngine(1);
        }
        SimState& state = *mine.state;
        const Cell cell = plan.CellAt(task.cell);
        ConfigurePopulation(state, cell);
        state.rng = RealisationStream(StreamCell{cell.NI, cell.LN, cell.density, cell.rg, cell.noise}, plan.seed,
                                      static_cast<std::uint32_t>(task.n));
        RealisationOutcome outcome;
        outcome.task = task;
        std::ostringstream transcript;
        NullBuffer nothing;
        std::ostream warnings(&nothing);
        StepWatcher watcher(nullptr, plan.series ? &outcome.series : nullptr, nullptr);
        watcher.Begin(KeyOf(cell, legacyColumns), task.n);
        watcher.CountInto(agentSteps, state.agentCount);
        SweepOutput io{transcript, warnings, ConsoleTexts{}, {}, &watcher};
        const double start = seconds();
        outcome.result = RunRealisation(state, *mine.engine, task.n, io);
        outcome.seconds = seconds() - start;
        outcome.transcript = transcript.str();
        return outcome;
    };
}

// Independent streams: every realisation on its own generator, as many at
// once as there are worker slots, written in plan order.
void RunIndependentStreams(Session& session, SweepWriter& writer, ProcessGroup& group,
                           std::vector<PendingRealisation> pending) {
    Run& run = session.run;
    const SweepPlan& plan = run.plan;
    std::error_code ec;
    if (plan.series) fs::create_directories(run.dir / kPendingDir, ec);
    if (ec) throw OutputError("cannot create " + (run.dir / kPendingDir).string() + ": " + ec.message());

    std::vector<fs::path> written;  // parked series files to remove once a checkpoint no longer names them
    std::unique_ptr<RealisationProgress> progress;
    if (run.request.progress.value_or(session.console.errIsTerminal))
        progress = std::make_unique<RealisationProgress>(session.console.err, session.seconds,
                                                         session.console.errIsTerminal);
    std::atomic<long long> agentSteps{0};
    RealisationBook* bookRef = nullptr;
    RealisationBook::Hooks hooks;
    hooks.park = [&](const RealisationOutcome& o) {
        if (plan.series) WriteFileAtomically(PendingSeriesPath(run.dir, o.task), o.series, session.hooks.durability);
    };
    hooks.write = [&](const RealisationOutcome& o, bool parked) {
        writer.Open();
        writer.Out() << o.transcript;
        if (AppendFile* series = writer.Series()) {
            if (parked) {
                const fs::path path = PendingSeriesPath(run.dir, o.task);
                std::ifstream in(path, std::ios::binary);
                const std::string rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (!in.good() && !in.eof()) throw OutputError("cannot read " + path.string());
                series->Append(rows);
                written.push_back(path);
            } else {
                series->Append(o.series);
            }
        }
        writer.Close(o.result, o.seconds);
    };
    hooks.saved = [&](const std::vector<PendingRealisation>& waiting) {
        ++session.finishedHere;
        session.Save(writer, nullptr, waiting);
        for (const fs::path& path : written) fs::remove(path, ec);
        written.clear();
        if (progress) progress->Update(bookRef->Completed(), bookRef->Known(), agentSteps.load());
    };
    RealisationBook book(plan, run.position, std::move(pending), hooks);
    bookRef = &book;
    session.Save(writer, nullptr, {});
    pgg::Checkpoint planOnly;
    planOnly.plan = plan;
    planOnly.legacyColumns = run.legacyColumns;
    session.release(FormatCheckpoint(planOnly));
    std::vector<IndependentSlot> slots(run.threads);
    group.Run(&book, IndependentRunner(plan, run.legacyColumns, slots, session.seconds, &agentSteps), run.threads);
    if (progress) progress->Close();
    if (plan.series) fs::remove_all(run.dir / kPendingDir, ec);
}

int Execute(Run& run, const std::string& version, const ConsoleTexts& texts, const SweepConsole& console,
            const SweepHooks& hooks, const Checkpoint* resumeFrom, ProcessGroup& group,
            const std::function<void(const std::string&)>& release) {
    const auto seconds = hooks.seconds ? hooks.seconds : [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const auto now = hooks.now ? hooks.now : [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    const SweepPlan& plan = run.plan;
    PlanPosition& pos = run.position;

    NullBuffer nothing;
    std::ostream quiet(&nothing);
    std::ostream& out = run.request.quiet ? quiet : console.out;
    console.err << "seed: " << plan.seed << std::endl;
    const bool fresh = resumeFrom == nullptr;
    if (fresh && plan.Grid())
        console.err << "note: several r/G or K values, so no classic result files are written (their names tell "
                       "only NI and LN apart); fc.csv and realisations.csv hold every cell"
                    << std::endl;

    // The files: replaced by a fresh run, cut back to the checkpoint's
    // lengths by a resumed one, so rows after the last checkpoint go.
    if (resumeFrom != nullptr) {
        for (const FileLength& f : resumeFrom->files) {
            std::error_code ec;
            fs::resize_file(run.dir / f.name, f.length, ec);
            if (ec) throw OutputError("cannot cut back " + (run.dir / f.name).string() + ": " + ec.message());
        }
    }
    SweepWriter writer(plan, pos, run.legacyColumns, fresh, hooks.durability,
                       SweepOutput{out, console.err, texts, run.dir, nullptr});
    Session session{run, version, texts, console, hooks, seconds, now, out, release};

    WriteRunRecord(run, version, std::nullopt, hooks.durability);
    if (fresh) {
        out << "Start->R/G=" << plan.rg.front() << std::endl;
    } else if (!pos.Done(plan)) {
        console.err << "resuming at LN=" << plan.SweepLn(pos.sweep) << " NI=" << plan.SweepNi(pos.sweep)
                    << " PRate=" << plan.Density(pos.density) << ", realisation n=" << pos.agreement.n;
        if (!resumeFrom->pending.empty())
            console.err << " (" << resumeFrom->pending.size() << " later realisations already done)";
        console.err << std::endl;
    }
    if (plan.streams == StreamMode::Classic)
        RunClassicStream(session, writer, resumeFrom);
    else
        RunIndependentStreams(session, writer, group, resumeFrom != nullptr ? resumeFrom->pending
                                                                           : std::vector<PendingRealisation>{});
    out << std::endl << "Finished" << std::endl;
    WriteRunRecord(run, version, now(), hooks.durability);
    std::error_code ec;
    fs::remove(CheckpointPath(run.dir), ec);
    if (ec) throw OutputError("cannot remove checkpoint " + CheckpointPath(run.dir).string() + ": " + ec.message());
    SyncDirectory(run.dir, hooks.durability);
    return 0;
}

// A process of the group other than rank 0: runs the tasks rank 0 hands
// out, writes nothing, prints nothing.
int RunAsWorker(const SweepArgs& args, const SweepHooks& hooks, ProcessGroup& group) {
    std::string planText;
    group.Broadcast(planText);
    if (planText.empty()) return kExitBadInput;  // rank 0 refused the run and said why
    Checkpoint planOnly;
    try {
        planOnly = ParseCheckpoint(planText);
    } catch (const CheckpointError&) {
        return kExitBadInput;
    }
    unsigned threads = 0;
    try {
        if (args.threads) threads = ParseThreads(*args.threads);
    } catch (const UsageError&) {
    }
    if (threads == 0) threads = group.DefaultThreads();
    const auto seconds = hooks.seconds ? hooks.seconds : [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    std::vector<IndependentSlot> slots(threads);
    group.Run(nullptr, IndependentRunner(planOnly.plan, planOnly.legacyColumns, slots, seconds, nullptr), threads);
    return 0;
}

}  // namespace

int RunSweep(const SweepArgs& args, const std::string& version, const ConsoleTexts& texts,
             const SweepConsole& console, const SweepHooks& hooks) {
    SingleProcess alone;
    return RunSweep(args, version, texts, console, hooks, alone);
}

int RunSweep(const SweepArgs& args, const std::string& version, const ConsoleTexts& texts,
             const SweepConsole& console, const SweepHooks& hooks, ProcessGroup& group) {
    if (group.Rank() != 0) return RunAsWorker(args, hooks, group);
    bool released = false;
    const auto release = [&](const std::string& planText) {
        if (released) return;
        released = true;
        std::string text = planText;
        group.Broadcast(text);
    };
    const auto now = hooks.now ? hooks.now : [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    Run run;
    Checkpoint recorded;
    try {
        run.request = CheckSweepArgs(args);
        run.dir = run.request.out;
        if (run.request.resume) {
            recorded = LoadForResume(run.request, run.dir);
            run.plan = recorded.plan;
            run.position = recorded.position;
            run.started = recorded.started;
            run.resumed = recorded.resumed;
            run.legacyColumns = recorded.legacyColumns;
            run.resumed.push_back(now());
        } else {
            PrepareFreshDirectory(run.dir);
            // The classic program's seed: the calendar time's low 32 bits.
            run.started = now();
            run.plan = FreshPlan(run.request, static_cast<std::uint32_t>(run.started));
        }
        run.ranks = group.Size();
        if (run.ranks > 1 && run.plan.streams == StreamMode::Classic)
            throw UsageError("the classic stream runs one realisation after another from one generator, so it "
                             "cannot be shared among " + std::to_string(run.ranks) +
                             " processes; run it without mpirun, or use --streams independent");
        run.threads = run.request.threads.value_or(0) != 0 ? *run.request.threads : group.DefaultThreads();
    } catch (const UsageError& e) {
        release("");
        console.err << "error: " << e.what() << std::endl;
        return kExitBadInput;
    }
    try {
        const int status =
            Execute(run, version, texts, console, hooks, run.request.resume ? &recorded : nullptr, group, release);
        release("");
        return status;
    } catch (const OutputError& e) {
        release("");
        console.err << std::endl << "error: " << e.what() << std::endl;
        console.err << "the last checkpoint is kept: fix the cause and continue with --resume --out "
                    << run.dir.string() << std::endl;
        return kExitOutputFailed;
    }
}

}  // namespace pgg
