#include "plan/checkpoint_journal.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "io/json_value.hpp"
#include "plan/checkpoint_fields.hpp"

namespace pgg {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::filesystem::path JournalPath(const std::filesystem::path& dir) { return dir / kJournalFile; }

namespace {

// A list as the one before it without its first `drop` elements, with
// `insert` put in at their places in the new list (ascending).
struct Splice {
    std::size_t drop = 0;
    std::vector<std::size_t> insert;
};

// The splice that makes `now` from `was`, matching from the back, where
// `same` tells the elements that carry over: a run's lists lose elements
// at their front (written, or a cell left behind) and gain them anywhere,
// so this costs one comparison an element and keeps what carried over.
template <class A, class B, class Same>
Splice SpliceOf(const std::vector<A>& was, const std::vector<B>& now, Same same) {
    Splice splice;
    std::ptrdiff_t j = static_cast<std::ptrdiff_t>(was.size()) - 1;
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(now.size()) - 1; i >= 0; --i) {
        if (j >= 0 && same(was[static_cast<std::size_t>(j)], now[static_cast<std::size_t>(i)])) --j;
        else splice.insert.push_back(static_cast<std::size_t>(i));
    }
    std::reverse(splice.insert.begin(), splice.insert.end());
    splice.drop = static_cast<std::size_t>(j + 1);
    return splice;
}

template <class T>
Json SpliceJson(const Splice& splice, const std::vector<T>& now) {
    Json inserted = Json::array();
    for (std::size_t i : splice.insert) inserted.push_back(Json::array({i, Json(now[i])}));
    return Json{{"drop", splice.drop}, {"insert", std::move(inserted)}};
}

Json SpliceJson(const Splice& splice, const std::vector<FileLength>& now) {
    Json inserted = Json::array();
    for (std::size_t i : splice.insert) inserted.push_back(Json::array({i, FilesJson({now[i]}).at(0)}));
    return Json{{"drop", splice.drop}, {"insert", std::move(inserted)}};
}

// Applies a splice record to `list`, reading each inserted element with
// `read`; throws JsonValueError naming `field` for one that does not fit.
template <class T, class Read>
std::vector<T> Spliced(const std::vector<T>& list, const Json& record, const std::string& field, Read read) {
    const Json& inserted = record.at("insert");
    if (!inserted.is_array()) throw JsonValueError(field + ".insert: expected a list of [index, element] pairs");
    const auto drop = static_cast<std::size_t>(
        JsonInteger(record.at("drop"), field + ".drop", 0, static_cast<std::int64_t>(list.size())));
    std::vector<T> now(list.begin() + static_cast<std::ptrdiff_t>(drop), list.end());
    std::int64_t previous = -1;
    for (std::size_t k = 0; k < inserted.size(); ++k) {
        const std::string at = field + ".insert[" + std::to_string(k) + "]";
        const Json& pair = inserted[k];
        if (!pair.is_array() || pair.size() != 2) throw JsonValueError(at + ": expected [index, element]");
        const std::int64_t index = JsonInteger(pair[0], at + "[0]", previous + 1, static_cast<std::int64_t>(now.size()));
        now.insert(now.begin() + static_cast<std::ptrdiff_t>(index), read(pair[1], at + "[1]"));
        previous = index;
    }
    return now;
}

// The splice that a completion's change makes of the lists `was` and
// `now`, when it fits them: the lengths agree, and the ones carried over at
// both ends of the list and on either side of the one kept are the ones
// expected there.
std::optional<Splice> SpliceOfChange(const std::vector<RealisationId>& was, const std::vector<RealisationOutcome>& now,
                                     const WaitingChange& change) {
    if (change.written > was.size()) return std::nullopt;
    const std::size_t carried = was.size() - change.written;
    if (now.size() != carried + (change.kept ? 1 : 0)) return std::nullopt;
    if (change.kept && *change.kept >= now.size()) return std::nullopt;
    // Whether now[i], one carried over, is where `was` had it.
    const auto fits = [&](std::size_t i) {
        const std::size_t from = change.written + (change.kept && i > *change.kept ? i - 1 : i);
        return SameRealisation(was[from], now[i].task);
    };
    std::vector<std::size_t> probes;
    if (carried > 0) {
        probes = {0, now.size() - 1};
        if (change.kept) {
            if (*change.kept > 0) probes.push_back(*change.kept - 1);
            probes.push_back(*change.kept + 1);
        }
    }
    for (std::size_t i : probes)
        if (i < now.size() && !(change.kept && i == *change.kept) && !fits(i)) return std::nullopt;
    Splice splice;
    splice.drop = change.written;
    if (change.kept) splice.insert.push_back(*change.kept);
    return splice;
}

// Applies splice to `list`, taking inserted elements from `now`.
template <class T, class U, class Of>
void ApplySplice(std::vector<T>& list, const Splice& splice, const std::vector<U>& now, Of of) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(splice.drop));
    for (std::size_t i : splice.insert) list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), of(now[i]));
}

// Reads the journal's records after the head whose text is `head`, on top
// of c. A record is whole when it ends with a line end, carries its seal,
// follows the one before and counts on from it.
void Replay(Checkpoint& c, const std::string& head, const std::string& journal, const fs::path& path) {
    std::string follows = CheckpointChecksum(head);
    std::int64_t seq = 0;
    std::size_t at = 0;
    while (at < journal.size()) {
        const std::size_t end = journal.find('\n', at);
        if (end == std::string::npos) return;  // cut short by a kill: the record never counted
        const std::string_view line(journal.data() + at, end + 1 - at);
        const bool last = end + 1 == journal.size();
        const std::string where = "record " + std::to_string(seq + 1) + " of journal " + path.string();
        Json record;
        std::string problem;
        try {
            record = Json::parse(line);
            if (!record.is_object() || record.value("format", Json()) != kJournalFormat)
                problem = "it is not a record of a pgg sweep journal";
        } catch (const nlohmann::json::exception&) {
            problem = "it is not a whole JSON document";
        }
        if (problem.empty()) {
            const Json seal = record.value("checksum", Json());
            record.erase("checksum");
            if (!seal.is_string() || seal.get<std::string>() != CheckpointChecksum(record.dump()))
                problem = "its checksum does not match its content";
        }
        // A journal begun before the head was last written follows another head: none of it counts.
        if (problem.empty() && seq == 0 && record.value("follows", Json()) != follows) return;
        if (problem.empty() &&
            (record.value("follows", Json()) != follows || record.value("record", Json()) != Json(seq + 1)))
            problem = "it does not follow the record before it";
        if (!problem.empty()) {
            if (last) return;  // the append a kill cut short
            throw CheckpointError(where + " is damaged (" + problem + "), and whole records follow it; remove " +
                                  kCheckpointFile + " and " + kJournalFile + " to start the run afresh");
        }
        try {
            Json position = record.at("position");
            const Json cnums = position.at("cnums");
            position["cnums"] = Json::array();
            PlanPosition p = PositionOf(position);
            p.cnums = Spliced(c.position.cnums, cnums, "position.cnums", [](const Json& v, const std::string& f) {
                return static_cast<std::int32_t>(
                    JsonInteger(v, f, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
            });
            std::vector<RealisationOutcome> pending = c.pending;
            std::vector<FileLength> parked = c.parked;
            MersenneTwister rng = c.rng;
            if (c.plan.streams == StreamMode::Classic) {
                rng = record.at("rng").get<MersenneTwister>();
                if (rng.position > kMtWords) throw JsonValueError("rng: bad generator position");
            } else {
                pending = Spliced(c.pending, record.at("pending"), "pending",
                                  [](const Json& v, const std::string&) { return v.get<RealisationOutcome>(); });
                if (c.plan.series)
                    parked = Spliced(c.parked, record.at("parked"), "parked", [](const Json& v, const std::string& f) {
                        return FilesOf(Json::array({v}), true, f).at(0);
                    });
            }
            std::vector<FileLength> files = FilesOf(record.at("files"), true);
            c.position = std::move(p);
            c.rng = rng;
            c.pending = std::move(pending);
            c.parked = std::move(parked);
            c.files = std::move(files);
        } catch (const std::exception& e) {
            // Sealed and in its place, yet unreadable: written by another build, or forged.
            throw CheckpointError(where + " cannot be used: " + e.what() + "; remove " + kCheckpointFile + " and " +
                                  kJournalFile + " to start the run afresh");
        }
        follows = CheckpointChecksum(line);
        ++seq;
        at = end + 1;
    }
}

}  // namespace

std::optional<Checkpoint> LoadCheckpoint(const std::filesystem::path& dir) {
    const fs::path path = CheckpointPath(dir);
    const auto read = [](const fs::path& file, const char* what) {
        try {
            return ReadRegularFile(file, kMaxCheckpointBytes);
        } catch (const NotARegularFile& e) {
            throw CheckpointError(std::string(what) + e.what() + ", so it cannot be a run's checkpoint; remove it "
                                  "to start the run afresh");
        } catch (const OutputError& e) {
            throw CheckpointError(std::string(what) + file.string() + " cannot be read (" + e.what() + ")");
        }
    };
    const std::optional<std::string> head = read(path, "checkpoint ");
    if (!head) return std::nullopt;
    Checkpoint c;
    try {
        c = ParseCheckpoint(*head);
    } catch (const CheckpointError& e) {
        throw CheckpointError("checkpoint " + path.string() + " cannot be used: " + e.what() +
                              "; remove it to start the run afresh");
    }
    const std::optional<std::string> journal = read(JournalPath(dir), "journal ");
    if (!journal || journal->empty()) return c;
    Replay(c, *head, *journal, JournalPath(dir));
    try {
        CheckConsistent(c);
    } catch (const CheckpointError& e) {
        throw CheckpointError("journal " + JournalPath(dir).string() + " cannot be used: " + e.what() + "; remove " +
                              kCheckpointFile + " and " + kJournalFile + " to start the run afresh");
    }
    return c;
}

void RemoveCheckpoint(const std::filesystem::path& dir, Durability durability) {
    for (const fs::path& path : {CheckpointPath(dir), JournalPath(dir)}) {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) throw OutputError("cannot remove checkpoint " + path.string() + ": " + ec.message());
        SyncDirectory(dir, durability);
    }
}

CheckpointJournal::CheckpointJournal(std::filesystem::path dir, Durability durability, Bound bound)
    : dir_(std::move(dir)), durability_(durability), bound_(bound) {}

void CheckpointJournal::SaveHead(const Checkpoint& checkpoint) {
    const std::string head = FormatCheckpoint(checkpoint);
    held_.reset();
    journal_ = AppendFile();
    WriteFileAtomically(CheckpointPath(dir_), head, durability_);
    // Emptied only now: until then the journal follows the head before.
    journal_ = AppendFile(JournalPath(dir_), true, durability_);
    journal_.Sync();
    SyncDirectory(dir_, durability_);
    follows_ = CheckpointChecksum(head);
    seq_ = 0;
    headBytes_ = head.size();
    journalBytes_ = 0;
    written_ += head.size();
    ++heads_;
}

void CheckpointJournal::Save(const Checkpoint& c, const std::vector<RealisationOutcome>& pending,
                             const std::vector<FileLength>& parked, const WaitingChange* change) {
    const bool sameFrame = held_ && held_->columns == c.columns && held_->started == c.started &&
                           held_->resumed == c.resumed && held_->runId == c.runId;
    if (!sameFrame || journalBytes_ > bound_.factor * std::max(bound_.floor, headBytes_)) {
        Checkpoint whole = c;
        if (&pending != &c.pending) whole.pending = pending;
        if (&parked != &c.parked) whole.parked = parked;
        SaveHead(whole);
        Held held{c.columns, c.started, c.resumed, c.runId, c.position.cnums, {}, parked};
        held.pending.reserve(pending.size());
        for (const RealisationOutcome& o : pending) held.pending.push_back(o.task);
        held_ = std::move(held);
        return;
    }
    Held& held = *held_;
    // The change the caller names, when it fits; else the pass over the lists.
    std::optional<Splice> waiting = change ? SpliceOfChange(held.pending, pending, *change) : std::nullopt;
    const bool beside = parked.size() == pending.size() && held.parked.size() == held.pending.size();
    if (waiting && !parked.empty() && !beside) waiting.reset();
    const Splice pendingSplice =
        waiting ? *waiting
                : SpliceOf(held.pending, pending,
                           [](const RealisationId& a, const RealisationOutcome& b) { return SameRealisation(a, b.task); });
    const Splice parkedSplice =
        waiting && beside ? *waiting
                          : SpliceOf(held.parked, parked, [](const FileLength& a, const FileLength& b) { return a == b; });
    const Splice cnumsSplice =
        SpliceOf(held.cnums, c.position.cnums, [](std::int32_t a, std::int32_t b) { return a == b; });

    Json record = Json::object();
    record["format"] = kJournalFormat;
    record["record"] = seq_ + 1;
    record["follows"] = follows_;
    record["position"] = PositionJson(c.position, SpliceJson(cnumsSplice, c.position.cnums));
    if (c.plan.streams == StreamMode::Classic) {
        record["rng"] = c.rng;
    } else {
        record["pending"] = SpliceJson(pendingSplice, pending);
        if (c.plan.series) record["parked"] = SpliceJson(parkedSplice, parked);
    }
    record["files"] = FilesJson(c.files);
    std::string line;
    try {
        record["checksum"] = CheckpointChecksum(record.dump());
        line = record.dump() + "\n";
    } catch (const nlohmann::json::exception& e) {
        throw OutputError(std::string("cannot write the checkpoint: ") + e.what());
    }
    try {
        journal_.Append(line);
        journal_.Sync();
    } catch (...) {
        // The journal may end in part of this record: the next save starts a head.
        held_.reset();
        throw;
    }
    follows_ = CheckpointChecksum(line);
    ++seq_;
    journalBytes_ += line.size();
    written_ += line.size();
    ApplySplice(held.pending, pendingSplice, pending, [](const RealisationOutcome& o) { return RealisationId(o.task); });
    ApplySplice(held.parked, parkedSplice, parked, [](const FileLength& f) { return f; });
    held.cnums = c.position.cnums;
}

}  // namespace pgg
