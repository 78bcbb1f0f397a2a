// The tidy data of a scripted sweep, one row per observation with a header
// row: realisations.csv (one row per realisation), fc.csv (one row per cell)
// and, on request, series.csv (the cooperator count after every step). Also
// the append-only file they are written through and the run record run.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "experiment/sweep.hpp"

namespace pgg {

inline constexpr const char* kRealisationsFile = "realisations.csv";
inline constexpr const char* kFcFile = "fc.csv";
inline constexpr const char* kSeriesFile = "series.csv";
inline constexpr const char* kRunRecordFile = "run.json";

// A failed write of an output file; the run stops with exit status 1 and
// keeps its last checkpoint.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shortest text that reads back to the same double (std::to_chars).
std::string FormatShortest(double value);

// Sample standard deviation (divisor n - 1) of the values; 0 for fewer than two.
double SampleSd(std::span<const std::int32_t> values);

// Which cell a row belongs to.
struct CellKey {
    int ni = 0;
    int ln = 0;
    int prate = 0;
};

std::string RealisationsHeader();
std::string RealisationRow(const CellKey& cell, int agents, int realisation, const RealisationResult& result,
                           double seconds);
std::string FcHeader();
// cnums: the density's realisations in order; agreement gives the mean.
std::string FcRow(const CellKey& cell, std::span<const std::int32_t> cnums, const Agreement& agreement, double fc);
std::string SeriesHeader();
std::string SeriesRow(const CellKey& cell, int realisation, int step, std::int32_t cooperators);

// An output file written only by appending. Text collects in memory until
// Flush; Sync also makes it durable. Every failure throws OutputError naming
// the file and the system's reason.
class AppendFile {
public:
    AppendFile() = default;
    // Opens path for appending; with truncate, empties it first.
    AppendFile(std::filesystem::path path, bool truncate);
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    bool IsOpen() const { return fd_ >= 0; }
    void Append(std::string_view text) { pending_ += text; }
    void Flush();
    void Sync();
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string pending_;
};

// Whether SyncPath, SyncDirectory, AppendFile::Sync and WriteFileAtomically
// call fsync (default true; tests may turn it off to save time).
void SetDurableWrites(bool durable);

// Makes a file's content durable (fsync by path); throws OutputError.
void SyncPath(const std::filesystem::path& path);
// Makes the entries of a directory durable, so a rename in it survives.
void SyncDirectory(const std::filesystem::path& dir);
// Replaces path by text through a temporary file, fsync and rename.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& text);

// Where a run happens: exp comes from the C library, so last-bit agreement
// across machines depends on these.
struct MachineInfo {
    std::string libc;      // "glibc 2.36"
    std::string compiler;  // __VERSION__ of the build
    std::string cpu;       // "model name" of /proc/cpuinfo
};
MachineInfo ThisMachine();

// Calendar time as ISO 8601 UTC, "2024-05-01T12:00:00Z".
std::string IsoTime(std::int64_t secondsSinceEpoch);

}  // namespace pgg
