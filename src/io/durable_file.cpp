/*
 * Moves text to and from disk through POSIX calls and turns each reported failure into an
 * exception that names the path. Appended text goes from a memory buffer through one write loop to
 * the descriptor and then into a running digest, so the digest covers what was flushed and not
 * what is still pending. Whole-file replacement shares that loop but fills a temporary file, syncs
 * it, renames it over the target and syncs the directory, in that order. Reading opens the name
 * first and inspects the open descriptor, so the checks and the bytes concern the same file.
 */
#include "io/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pgg {

namespace {

int Fsync(int fd, Durability durability) { return durability == Durability::Synced ? ::fsync(fd) : 0; }

// The error number is passed in, not read from errno here, because a close or unlink on the way
// out may overwrite errno.
[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int reason) {
    throw OutputError("cannot " + what + " " + path.string() + ": " + std::strerror(reason));
}

void WriteAll(int fd, std::string_view text, const std::filesystem::path& path) {
    // write may take fewer bytes than offered, so the loop goes on with the rest: when 4096 of
    // 10000 bytes were taken, the next call offers the other 5904. Empty text makes no call.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            // A signal came before anything was written; text is unchanged, so the same bytes are
            // offered again.
            if (errno == EINTR) continue;
            Fail("write", path, errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

// With truncate the digest restarts at that of no bytes, whatever the caller passed, since the old
// content is gone.
AppendFile::AppendFile(std::filesystem::path path, bool truncate, Durability durability, Crc64 digest)
    : path_(std::move(path)), durability_(durability), digest_(truncate ? Crc64() : digest) {
    // Never through a link: a link planted at an output's name is refused.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0), 0666);
    if (fd_ < 0) Fail("open", path_, errno);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), durability_(other.durability_), pending_(std::move(other.pending_)),
      digest_(other.digest_) {
    // Exactly one object may own the descriptor; without this the moved-from object's destructor
    // would close it under its new owner.
    other.fd_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    // On a self-move the next line would close the descriptor this object goes on using.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        durability_ = other.durability_;
        pending_ = std::move(other.pending_);
        digest_ = other.digest_;
        other.fd_ = -1;
    }
    return *this;
}

// Unflushed text is dropped: it belongs to a realisation that did not finish.
AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

void AppendFile::Flush() {
    // The digest and the buffer change only after the whole buffer is written; if this throws, the
    // digest still stands for the last complete flush.
    WriteAll(fd_, pending_, path_);
    digest_.Add(pending_);
    pending_.clear();
}

void AppendFile::Sync() {
    Flush();
    if (Fsync(fd_, durability_) != 0) Fail("sync", path_, errno);
}

void SyncPath(const std::filesystem::path& path, Durability durability) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open", path, errno);
    const int rc = Fsync(fd, durability);
    // Saved at once because close may change errno. The value means something only when rc is not
    // 0.
    const int reason = errno;
    ::close(fd);
    if (rc != 0) Fail("sync", path, reason);
}

void SyncDirectory(const std::filesystem::path& dir, Durability durability) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail("open directory", dir, errno);
    const int rc = Fsync(fd, durability);
    const int reason = errno;
    ::close(fd);
    // fsync gives EINVAL for a descriptor that does not support syncing, as directories on some
    // file systems do not; that is tolerated.
    if (rc != 0 && reason != EINVAL) Fail("sync directory", dir, reason);
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOFOLLOW makes a final
    // symbolic link fail with ELOOP, which gets its own message below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return std::nullopt;
    if (fd < 0 && errno == ELOOP) throw NotARegularFile(path.string() + " is a symbolic link, not a regular file");
    if (fd < 0) Fail("open", path, errno);
    struct stat info {};
    const auto refuse = [&](const std::string& what) {
        ::close(fd);
        throw NotARegularFile(path.string() + " is " + what);
    };
    if (::fstat(fd, &info) != 0) {
        const int reason = errno;
        ::close(fd);
        Fail("inspect", path, reason);
    }
    if (S_ISDIR(info.st_mode)) refuse("a directory, not a regular file");
    if (!S_ISREG(info.st_mode)) refuse("not a regular file (a FIFO, a socket or a device)");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Tested before the buffer is allocated, so maxBytes also bounds the memory used.
    if (size > maxBytes)
        refuse(std::to_string(size) + " bytes long, more than the " + std::to_string(maxBytes) + " such a file can hold");
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    // Reads up to the size fstat reported; bytes appended in the meantime are left out.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int reason = errno;
            ::close(fd);
            Fail("read", path, reason);
        }
        if (n == 0) break;  // shorter than it was a moment ago
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Cuts off the zero bytes left over when the file shrank during the read.
    text.resize(got);
    return text;
}

void WriteFileAtomically(const std::filesystem::path& path, const std::string& text, Durability durability) {
    std::filesystem::path temp = path;
    // The temporary lies in path's own directory because rename cannot move a file to another file
    // system.
    temp += ".tmp";
    // The temporary is made afresh: whatever a killed write left at its name
    // is removed first (a link itself, never its target), and the new file is
    // created exclusively, so nothing is ever written through a link; the
    // rename then replaces path's own entry, a link there included.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) Fail("create", temp, errno);
    // A failure leaves path as it was and no temporary file behind.
    const auto fail = [&](const std::string& what, const std::filesystem::path& subject, int reason) {
        ::unlink(temp.c_str());
        Fail(what, subject, reason);
    };
    try {
        WriteAll(fd, text, temp);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    const int rc = Fsync(fd, durability);
    const int reason = errno;
    // The file is closed whether or not the sync worked; a close error is reported only when the
    // sync succeeded, as the earlier failure is the one to name.
    if (::close(fd) != 0 && rc == 0) fail("close", temp, errno);
    if (rc != 0) fail("sync", temp, reason);
    // Comes after the sync: a rename that reached the disk before the content could leave path
    // naming an incomplete file after a power cut.
    if (std::rename(temp.c_str(), path.c_str()) != 0) fail("rename " + temp.string() + " to", path, errno);
    // A bare name such as run.json has an empty parent path, which cannot be opened, so the
    // current directory is named instead.
    SyncDirectory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), durability);
}

}  // namespace pgg
