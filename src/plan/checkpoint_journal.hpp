// A run's checkpoint on disk, kept at the cost of what each save adds: a
// head (kCheckpointFile), the whole document replaced atomically, and
// beside it an append-only journal (kJournalFile) of one-line records, each
// what changed since the save before it. Every record is sealed and names
// the seal of the one it follows (the head's for the first), so a record
// cut short by a kill, or one left from before the head was last written,
// is told from the rest and ignored: the checkpoint is then the head with
// the records before it, which is where a run killed during that append
// stood. The head is written afresh at a journal's first save and whenever
// the journal has grown past a bound in proportion to the head, so the
// bytes a run writes grow with the saves and not with their square.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/durable_file.hpp"
#include "plan/checkpoint.hpp"
#include "work/realisation_book.hpp"

namespace pgg {

inline constexpr const char* kJournalFile = "sweep.journal";
inline constexpr const char* kJournalFormat = "pgg-sweep-journal";

std::filesystem::path JournalPath(const std::filesystem::path& dir);

// The checkpoint in dir, or nothing when there is no head: the head with
// every whole record of the journal replayed. Throws CheckpointError for a
// head that cannot be used or is not a regular file, for a journal that is
// not a regular file, and for a damaged record with whole records after it
// (a kill leaves only the last one cut short). Each file is read without
// following a link or blocking, and at most kMaxCheckpointBytes of it.
std::optional<Checkpoint> LoadCheckpoint(const std::filesystem::path& dir);

// Removes a finished run's checkpoint: the head first, so that a kill
// between the two leaves no checkpoint rather than an old one, then the
// journal. Throws OutputError.
void RemoveCheckpoint(const std::filesystem::path& dir, Durability durability);

// The saves of one invocation of a run. Every checkpoint it is given
// shares the plan, layout, start, resumes and identity of the first (or
// the head is written again), and a realisation finished ahead of its turn
// is the same outcome in every save that holds it.
class CheckpointJournal {
public:
    // When the head is written again: once the journal holds more than
    // `factor` times the larger of the head's bytes and `floor`.
    struct Bound {
        std::uint64_t floor = std::uint64_t{1} << 16;
        std::uint64_t factor = 4;
    };

    CheckpointJournal(std::filesystem::path dir, Durability durability, Bound bound);
    CheckpointJournal(std::filesystem::path dir, Durability durability)
        : CheckpointJournal(std::move(dir), durability, Bound{}) {}

    // Saves checkpoint: as the head (replaced atomically, the journal
    // emptied) at the first save and past the bound, else as one record
    // appended to the journal and synced. Throws OutputError, after which
    // the checkpoint on disk is that of the last save that returned.
    void Save(const Checkpoint& checkpoint) { Save(checkpoint, checkpoint.pending, checkpoint.parked); }
    // Save for the checkpoint `frame` with `pending` and `parked` for its
    // own lists, which a record reads where they lie (a head copies them).
    // `change`, when given, says how both lists came from the last save's
    // (parked, when not empty, running beside pending), so that a record
    // costs what changed and not a pass over the lists; it is checked at
    // its ends and, when it does not fit, found by that pass instead.
    void Save(const Checkpoint& frame, const std::vector<RealisationOutcome>& pending,
              const std::vector<FileLength>& parked, const WaitingChange* change = nullptr);

    // Bytes written by the saves so far, heads and records.
    std::uint64_t BytesWritten() const { return written_; }
    // Heads written by the saves so far.
    int HeadsWritten() const { return heads_; }

private:
    void SaveHead(const Checkpoint& checkpoint);

    std::filesystem::path dir_;
    Durability durability_;
    Bound bound_;
    // What the disk holds, as far as a record is made against it.
    struct Held {
        TidyColumns columns = TidyColumns::Density;
        std::int64_t started = 0;
        std::vector<std::int64_t> resumed;
        std::optional<std::string> runId;
        std::vector<std::int32_t> cnums;
        std::vector<RealisationId> pending;
        std::vector<FileLength> parked;
    };
    std::optional<Held> held_;
    AppendFile journal_;
    std::string follows_;  // the seal of the head or of the last record
    std::int64_t seq_ = 0;
    std::uint64_t headBytes_ = 0, journalBytes_ = 0, written_ = 0;
    int heads_ = 0;
};

}  // namespace pgg
