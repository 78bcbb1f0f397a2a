#include "sweep/sweep_runner.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <ostream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "dynamics/engine_factory.hpp"
#include "sweep/checkpoint.hpp"
#include "classic/classic_program.hpp"
#include "sweep/progress_line.hpp"
#include "classic/result_file.hpp"
#include "classic/density_sweep.hpp"
#include "sweep/tidy_rows.hpp"
#include "io/durable_file.hpp"
#include "io/machine_info.hpp"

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
    nlohmann::ordered_json options;
    options["ln"] = plan.ln;
    options["ni"] = plan.ni;
    options["density"] = plan.densities;
    options["seed"] = plan.seed;
    options["seed_source"] = plan.seedFromClock ? "clock" : "option";
    options["rg"] = plan.rg;
    options["noise"] = plan.noise;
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

// Collects the per-step rows of series.csv and feeds the progress line.
class StepWatcher : public SweepObserver {
public:
    StepWatcher(AppendFile* series, ProgressLine* progress) : series_(series), progress_(progress) {}
    void Begin(const CellKey& cell, int realisation) {
        cell_ = cell;
        realisation_ = realisation;
    }
    bool WantsStepCounts() const override { return series_ != nullptr; }
    void OnStep(const SimState&, int step, std::int32_t cooperators) override {
        if (series_ != nullptr) series_->Append(SeriesRow(cell_, realisation_, step, cooperators));
        if (progress_ != nullptr) progress_->OnStep(step);
    }

private:
    AppendFile* series_;
    ProgressLine* progress_;
    CellKey cell_;
    int realisation_ = 0;
};

int Execute(Run& run, const std::string& version, const ConsoleTexts& texts, const SweepConsole& console,
            const SweepHooks& hooks, const Checkpoint* resumeFrom) {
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

    auto state = std::make_unique<SimState>();
    const auto engine = MakeDefaultEngine(run.threads);

    // The tidy files: replaced by a fresh run, cut back to the checkpoint's
    // lengths by a resumed one, so rows after the last checkpoint go.
    if (resumeFrom != nullptr) {
        state->rng = resumeFrom->rng;
        for (const FileLength& f : resumeFrom->files) {
            std::error_code ec;
            fs::resize_file(run.dir / f.name, f.length, ec);
            if (ec) throw OutputError("cannot cut back " + (run.dir / f.name).string() + ": " + ec.message());
        }
    } else {
        SeedRandom(state->rng, plan.seed);
    }
    const bool fresh = resumeFrom == nullptr;
    const Durability durability = hooks.durability;
    AppendFile realisations(run.dir / kRealisationsFile, fresh, durability);
    AppendFile fcFile(run.dir / kFcFile, fresh, durability);
    AppendFile seriesFile;
    if (plan.series) seriesFile = AppendFile(run.dir / kSeriesFile, fresh, durability);
    if (fresh) {
        realisations.Append(RealisationsHeader());
        fcFile.Append(FcHeader());
        if (plan.series) seriesFile.Append(SeriesHeader());
    }
    std::vector<AppendFile*> tidy = {&realisations, &fcFile};
    if (plan.series) tidy.push_back(&seriesFile);

    int finishedHere = 0;
    const auto checkpoint = [&] {
        for (AppendFile* f : tidy) f->Sync();
        Checkpoint c;
        c.plan = plan;
        c.position = pos;
        c.rng = state->rng;
        c.started = run.started;
        c.resumed = run.resumed;
        // Every sweep begun so far has its classic file; later ones rewrite theirs.
        const int begun = pos.Done(plan) ? plan.Sweeps() : pos.sweep + (pos.AtSweepStart() ? 0 : 1);
        for (int s = 0; s < begun; ++s) {
            const std::string name = ResultFileName(plan.SweepNi(s), plan.SweepLn(s));
            if (s == begun - 1) SyncPath(run.dir / name, durability);
            c.files.push_back({name, fs::file_size(run.dir / name)});
        }
        for (AppendFile* f : tidy) c.files.push_back({f->Path().filename().string(), fs::file_size(f->Path())});
        if (hooks.onCheckpoint) hooks.onCheckpoint(finishedHere, false);
        SaveCheckpoint(run.dir, c, durability);
        if (hooks.onCheckpoint) hooks.onCheckpoint(finishedHere, true);
    };

    WriteRunRecord(run, version, std::nullopt, durability);
    if (fresh) {
        out << "Start->R/G=" << state->RG << std::endl;
        checkpoint();
    } else if (!pos.Done(plan)) {
        console.err << "resuming at LN=" << plan.SweepLn(pos.sweep) << " NI=" << plan.SweepNi(pos.sweep)
                    << " PRate=" << plan.Density(pos.density) << ", realisation n=" << pos.agreement.n << std::endl;
    }

    std::unique_ptr<ProgressLine> progress;
    if (run.request.progress.value_or(console.errIsTerminal))
        progress = std::make_unique<ProgressLine>(console.err, plan, pos, seconds, console.errIsTerminal);
    StepWatcher watcher(plan.series ? &seriesFile : nullptr, progress.get());
    SweepOutput io{out, console.err, texts, run.dir, &watcher};

    while (!pos.Done(plan)) {
        ConfigurePopulation(*state, Cell{plan.SweepLn(pos.sweep), plan.SweepNi(pos.sweep), plan.Density(pos.density),
                                         plan.rg, plan.noise});
        ResultFile classic = pos.AtSweepStart()
                                 ? BeginSweep(*state, state->G, plan.densities, io)
                                 : ResultFile(run.dir / ResultFileName(state->NI, state->LN), console.err);
        if (classic.Failed()) throw OutputError("cannot write result file " + classic.Path().string());
        if (pos.agreement.n == 0) out << "PRate=" << state->PRate;
        const CellKey cell{state->NI, state->LN, state->PRate};

        const int n = pos.agreement.n;
        watcher.Begin(cell, n);
        if (progress) progress->BeginRealisation(pos);
        const double start = seconds();
        const RealisationResult result = RunRealisation(*state, *engine, n, io);
        const double spent = seconds() - start;
        const bool densityDone = pos.agreement.Add(result.cnum);
        pos.cnums.push_back(result.cnum);
        realisations.Append(RealisationRow(cell, state->agentCount, n, result, spent));
        for (AppendFile* f : tidy) f->Flush();
        if (densityDone) {
            const double fc = DensityFc(*state, pos.agreement);
            FinishDensity(classic, fc, io);
            if (classic.Failed()) throw OutputError("cannot write result file " + classic.Path().string());
            fcFile.Append(FcRow(cell, pos.cnums, pos.agreement, fc));
            fcFile.Flush();
            const int sweep = pos.sweep;
            pos.NextDensity(plan);
            if (pos.sweep != sweep) EndSweep(io);
        }
        ++finishedHere;
        if (progress) progress->EndRealisation(pos);
        checkpoint();
    }
    if (progress) progress->Close();
    out << std::endl << "Finished" << std::endl;
    WriteRunRecord(run, version, now(), durability);
    std::error_code ec;
    fs::remove(CheckpointPath(run.dir), ec);
    if (ec) throw OutputError("cannot remove checkpoint " + CheckpointPath(run.dir).string() + ": " + ec.message());
    SyncDirectory(run.dir, durability);
    return 0;
}

}  // namespace

int RunSweep(const SweepArgs& args, const std::string& version, const ConsoleTexts& texts,
             const SweepConsole& console, const SweepHooks& hooks) {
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
            run.resumed.push_back(now());
        } else {
            PrepareFreshDirectory(run.dir);
            // The classic program's seed: the calendar time's low 32 bits.
            run.started = now();
            run.plan = FreshPlan(run.request, static_cast<std::uint32_t>(run.started));
        }
        run.threads = ResolveThreads(run.request.threads.value_or(0));
    } catch (const UsageError& e) {
        console.err << "error: " << e.what() << std::endl;
        return kExitBadInput;
    }
    try {
        return Execute(run, version, texts, console, hooks, run.request.resume ? &recorded : nullptr);
    } catch (const OutputError& e) {
        console.err << std::endl << "error: " << e.what() << std::endl;
        console.err << "the last checkpoint is kept: fix the cause and continue with --resume --out "
                    << run.dir.string() << std::endl;
        return kExitOutputFailed;
    }
}

}  // namespace pgg
