/*
 * Turns sweep results into CSV rows and puts text on disk through POSIX descriptors. The row
 * builders only return strings, each ending in a newline, with fields in the order of the matching
 * header. Appended text waits in memory until a flush hands it to the kernel, and a sync then asks
 * for it to reach the disk. Whole-file replacement shares the same write loop and error path, so
 * system call failures surface as OutputError. One process-wide switch governs every fsync made
 * here.
 */
#include "experiment/tidy_output.hpp"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>

namespace pgg {

std::string FormatShortest(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null, so the length comes from result.ptr. The shortest form
    // of a double takes at most 24 characters, so 32 suffice.
    return std::string(buffer, result.ptr);
}

double SampleSd(std::span<const std::int32_t> values) {
    if (values.size() < 2) return 0.0;
    double sum = 0;
    for (std::int32_t v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (std::int32_t v : values) squares += (v - mean) * (v - mean);
    // For 2, 4, 6 the mean is 4 and the squares sum to 8, so the result is sqrt(8 / 2) = 2.
    return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

namespace {
// The trailing comma lets callers append their next field directly: ni 4, ln 8, prate 60 gives
// "4,8,60,".
std::string CellFields(const CellKey& cell) {
    return std::to_string(cell.ni) + "," + std::to_string(cell.ln) + "," + std::to_string(cell.prate) + ",";
}
}  // namespace

std::string RealisationsHeader() { return "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds\n"; }

std::string RealisationRow(const CellKey& cell, int agents, int realisation, const RealisationResult& result,
                           double seconds) {
    return CellFields(cell) + std::to_string(agents) + "," + std::to_string(realisation) + "," +
           std::to_string(result.relaxSteps) + "," + (result.stationary ? "true" : "false") + "," +
           std::to_string(result.cnum) + "," + FormatShortest(seconds) + "\n";
}

std::string FcHeader() { return "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc\n"; }

// The realisation count and mean come from agreement but the deviation from cnums, so both must
// describe the same realisations.
std::string FcRow(const CellKey& cell, std::span<const std::int32_t> cnums, const Agreement& agreement, double fc) {
    return CellFields(cell) + std::to_string(agreement.n) + "," + std::to_string(agreement.Mean()) + "," +
           FormatShortest(SampleSd(cnums)) + "," + FormatShortest(fc) + "\n";
}

std::string SeriesHeader() { return "ni,ln,prate,realisation,step,cooperators\n"; }

std::string SeriesRow(const CellKey& cell, int realisation, int step, std::int32_t cooperators) {
    return CellFields(cell) + std::to_string(realisation) + "," + std::to_string(step) + "," +
           std::to_string(cooperators) + "\n";
}

namespace {

bool durableWrites = true;

int Fsync(int fd) { return durableWrites ? ::fsync(fd) : 0; }

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int reason) {
    throw OutputError("cannot " + what + " " + path.string() + ": " + std::strerror(reason));
}

void WriteAll(int fd, std::string_view text, const std::filesystem::path& path) {
    // write may accept only part of the text: if 4 of 10 bytes go out, the loop continues with the
    // other 6. An interrupted call is simply retried.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            Fail("write", path, errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void SetDurableWrites(bool durable) { durableWrites = durable; }

AppendFile::AppendFile(std::filesystem::path path, bool truncate) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
    if (fd_ < 0) Fail("open", path_, errno);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), pending_(std::move(other.pending_)) {
    // Gives up the descriptor, so that other's destructor does not close the one now held here.
    other.fd_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep. Text still
    // pending in the target is replaced, not written.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        pending_ = std::move(other.pending_);
        other.fd_ = -1;
    }
    return *this;
}

// Unflushed text is dropped: it belongs to a realisation that did not finish.
AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

void AppendFile::Flush() {
    WriteAll(fd_, pending_, path_);
    pending_.clear();
}

void AppendFile::Sync() {
    Flush();
    if (Fsync(fd_) != 0) Fail("sync", path_, errno);
}

void SyncPath(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", path, errno);
    const int rc = Fsync(fd);
    // Saved before close, which may overwrite errno.
    const int reason = errno;
    ::close(fd);
    if (rc != 0) Fail("sync", path, reason);
}

void SyncDirectory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail("open directory", dir, errno);
    const int rc = Fsync(fd);
    const int reason = errno;
    ::close(fd);
    // EINVAL means the descriptor does not support syncing, as with directories on some file
    // systems, and is tolerated.
    if (rc != 0 && reason != EINVAL) Fail("sync directory", dir, reason);
}

// The order matters: the data is synced before the rename, so that after a crash the name does not
// point to incomplete content, and the directory afterwards, so that the rename itself lasts. A
// failure before the rename leaves path as it was; a failed directory sync throws with the new
// content already in place.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) Fail("create", temp, errno);
        try {
            WriteAll(fd, text, temp);
        } catch (...) {
            ::close(fd);
            throw;
        }
        const int rc = Fsync(fd);
        const int reason = errno;
        ::close(fd);
        if (rc != 0) Fail("sync", temp, reason);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) Fail("rename " + temp.string() + " to", path, errno);
    // A bare file name such as "run.json" has no parent path, so the current directory is synced.
    SyncDirectory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

MachineInfo ThisMachine() {
    MachineInfo info;
    info.libc = std::string("glibc ") + gnu_get_libc_version();
#ifdef __VERSION__
    info.compiler = __VERSION__;
#endif
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // rfind from position 0 is a prefix test. The first matching line with a colon settles the
        // value.
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::size_t start = line.find_first_not_of(" \t", colon + 1);
        info.cpu = start == std::string::npos ? "" : line.substr(start);
        break;
    }
    // Also covers an unreadable /proc/cpuinfo, where the loop body never runs.
    if (info.cpu.empty()) info.cpu = "unknown";
    return info;
}

std::string IsoTime(std::int64_t secondsSinceEpoch) {
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    // Fills the local utc instead of the static buffer that gmtime shares between callers. An
    // input of 0 gives "1970-01-01T00:00:00Z".
    gmtime_r(&t, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

}  // namespace pgg
