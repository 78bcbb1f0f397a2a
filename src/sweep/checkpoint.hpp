// The checkpoint of a scripted sweep: after every finished realisation the
// run records, in one small text file replaced atomically, everything a
// later `--resume` needs to go on as if never stopped: the plan, the place
// in it with the current density's running agreement, the generator's exact
// state (which draw comes next), and the length of every output file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/durable_file.hpp"
#include "rng/mersenne_twister.hpp"
#include "sweep/realisation_work.hpp"
#include "sweep/sweep_plan.hpp"

namespace pgg {

inline constexpr const char* kCheckpointFile = "sweep.checkpoint";
// Version 1 checkpoints (classic stream, one r/G and K, tidy rows without
// the rg and noise columns) are still read; version 2 is written.
inline constexpr std::string_view kCheckpointMagicV1 = "pgg-sweep-checkpoint 1";
inline constexpr std::string_view kCheckpointMagic = "pgg-sweep-checkpoint 2";
// Where the series rows of realisations finished ahead of their turn wait.
inline constexpr const char* kPendingDir = "series.pending";

// An output file and its length when the checkpoint was taken.
struct FileLength {
    std::string name;  // inside the output directory
    std::uint64_t length = 0;
    bool operator==(const FileLength&) const = default;
};

// A realisation of the independent streams that finished before its turn to
// be written came; its series rows (with series) wait in PendingSeriesPath.
struct PendingRealisation {
    RealisationTask task;
    RealisationResult result;
    double seconds = 0.0;
    std::string transcript;
};

struct Checkpoint {
    SweepPlan plan;
    // The tidy files have the layout of a version-1 run: no rg and noise columns.
    bool legacyColumns = false;
    // What has been written: the files end with the realisation before position.
    PlanPosition position;
    MersenneTwister rng;  // classic stream: the generator before the next realisation
    std::vector<PendingRealisation> pending;  // independent streams, in plan order
    std::vector<FileLength> files;
    std::int64_t started = 0;           // calendar seconds of the first start
    std::vector<std::int64_t> resumed;  // calendar seconds of each resume
};

// A checkpoint file that cannot be used: damaged, foreign or inconsistent.
class CheckpointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The names of every file the plan writes into the output directory, classic
// result files first in plan order, then the tidy files.
std::vector<std::string> PlannedFiles(const SweepPlan& plan);

// The file holding the series rows of a pending realisation.
std::filesystem::path PendingSeriesPath(const std::filesystem::path& dir, const RealisationTask& task);

// Text form: a magic line, one keyword line per field, and a final checksum
// line over everything before it.
std::string FormatCheckpoint(const Checkpoint& checkpoint);
// Reads the text form back; throws CheckpointError saying what is wrong.
Checkpoint ParseCheckpoint(std::string_view text);

std::filesystem::path CheckpointPath(const std::filesystem::path& dir);
// The checkpoint in dir, or nothing when there is none; throws
// CheckpointError for one that cannot be used.
std::optional<Checkpoint> LoadCheckpoint(const std::filesystem::path& dir);
// Writes the checkpoint atomically (temporary file, fsync, rename, fsync of
// the directory); throws OutputError.
void SaveCheckpoint(const std::filesystem::path& dir, const Checkpoint& checkpoint, Durability durability);

}  // namespace pgg
