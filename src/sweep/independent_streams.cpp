#include "sweep/independent_streams.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>

#include "io/durable_file.hpp"
#include "io/file_digest.hpp"
#include "sweep/realisation_runner.hpp"
#include "sweep/sweep_session.hpp"
#include "work/realisation_book.hpp"

namespace pgg {

namespace fs = std::filesystem;

namespace {

// The rows of realisations.csv below its header: the realisations written.
int WrittenRealisations(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const auto lines = std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    if (!in.good() && !in.eof()) throw OutputError("cannot read " + path.string());
    return std::max(0, static_cast<int>(lines) - 1);
}

// The digests of the parked series, by file name, for the realisations waiting.
std::vector<FileLength> ParkedOf(const std::map<std::string, FileLength>& digests,
                                 const std::vector<RealisationOutcome>& waiting) {
    std::vector<FileLength> parked;
    if (digests.empty()) return parked;  // no series, or none parked
    for (const RealisationOutcome& o : waiting)
        if (const auto found = digests.find(PendingSeriesName(o.task)); found != digests.end())
            parked.push_back(found->second);
    return parked;
}

}  // namespace

bool RunIndependentStreams(Session& session, SweepWriter& writer, ProcessGroup& group,
                           std::vector<RealisationOutcome> pending, std::vector<FileLength> parkedBefore) {
    SweepRun& run = session.run;
    const SweepPlan& plan = run.plan;
    std::error_code ec;
    if (plan.series) fs::create_directories(run.dir / kPendingDir, ec);
    if (ec) throw OutputError("cannot create " + (run.dir / kPendingDir).string() + ": " + ec.message());

    std::vector<fs::path> written;  // parked series files to remove once a checkpoint no longer names them
    std::unique_ptr<RealisationProgress> progress;
    if (run.request.progress.value_or(session.console.errIsTerminal))
        progress = std::make_unique<RealisationProgress>(session.console.err, session.seconds,
                                                         session.console.errIsTerminal);
    RealisationBook* bookRef = nullptr;
    RealisationBook::Hooks hooks;
    std::map<std::string, FileLength> digests;  // of the parked series, taken as they are written
    for (const FileLength& f : parkedBefore) digests[f.name] = f;
    hooks.park = [&](const RealisationOutcome& o) {
        if (!plan.series) return;
        WriteFileAtomically(PendingSeriesPath(run.dir, o.task), o.series, session.hooks.durability);
        Crc64 digest;
        digest.Add(o.series);
        digests[PendingSeriesName(o.task)] = FileLength{PendingSeriesName(o.task), o.series.size(), digest.Value()};
    };
    hooks.write = [&](const RealisationOutcome& o, bool parked) {
        if (!parked || !plan.series) {
            writer.Write(o);
            return;
        }
        const fs::path path = PendingSeriesPath(run.dir, o.task);
        std::ifstream in(path, std::ios::binary);
        RealisationOutcome loaded = o;
        loaded.series.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) throw OutputError("cannot read " + path.string());
        writer.Write(loaded);
        written.push_back(path);
    };
    // The digests of the parked series of the realisations waiting, in
    // their order: changed as the list of those waiting changes.
    std::vector<FileLength> parked;
    hooks.saved = [&](const std::vector<RealisationOutcome>& waiting, const WaitingChange& change) {
        ++session.finishedHere;
        session.realisationsLeft = bookRef->Known() - bookRef->Completed();
        bool beside = plan.series && parked.size() >= change.written;
        if (beside) {
            parked.erase(parked.begin(), parked.begin() + static_cast<std::ptrdiff_t>(change.written));
            if (change.kept) {
                const auto found = digests.find(PendingSeriesName(waiting[*change.kept].task));
                beside = found != digests.end() && *change.kept <= parked.size();
                if (beside) parked.insert(parked.begin() + static_cast<std::ptrdiff_t>(*change.kept), found->second);
            }
        }
        if (!beside || parked.size() != waiting.size()) parked = ParkedOf(digests, waiting);
        session.Save(writer, nullptr, waiting, parked, &change);
        for (const fs::path& path : written) fs::remove(path, ec);
        written.clear();
        if (progress) progress->Update(bookRef->Completed(), bookRef->Known(), session.agentSteps.load());
    };
    // The first checkpoint keeps what a resumed run found finished ahead of its turn.
    std::vector<RealisationOutcome> finished = pending;
    RealisationBook::Start start{run.position.Done(plan) ? plan.Cells() : run.position.Cell(plan),
                                 run.position.cnums, std::move(pending)};
    // Cells written before may have had five realisations: count them.
    start.before = WrittenRealisations(run.dir / kRealisationsFile) - static_cast<int>(run.position.cnums.size());
    RealisationBook book(plan.Points(), plan.realisations, std::move(start), hooks);
    bookRef = &book;
    session.realisationsLeft = book.Known() - book.Completed();
    parked = ParkedOf(digests, finished);
    session.Save(writer, nullptr, finished, parked);
    session.release(WorkerBrief(run));
    // At the plan's tail, workers with nothing to run help the realisations still running.
    RealisationRunner runner(plan, run.columns, run.threads, 1, session.seconds, &session.agentSteps);
    group.Run(&book, runner.AsTaskRunner(), run.threads, session.hooks.stop, runner.Spares());
    if (progress) progress->Close();
    if (!book.Finished()) return false;
    if (plan.series) fs::remove_all(run.dir / kPendingDir, ec);
    return true;
}

}  // namespace pgg
