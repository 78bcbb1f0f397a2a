// Durable output files: a file written only by appending, a whole-file
// replace through a temporary file and rename, and fsync of files and
// directories. Whether anything is fsynced is the caller's choice, passed
// in as a Durability, so a test can skip the syncs without a process-wide switch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "io/file_digest.hpp"

namespace pgg {

// A failed write of an output file; the run stops with exit status 1 and
// keeps its last checkpoint.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether writes are made durable with fsync. Unsynced is for tests, where
// durability after a power cut cannot be observed and the syncs only cost time.
enum class Durability { Synced, Unsynced };

// An output file written only by appending. Text collects in memory until
// Flush; Sync also makes it durable (when durability is Synced). It keeps
// the digest of its content as it writes, so a checkpoint never reads it
// back. Every failure throws OutputError naming the file and the system's
// reason.
class AppendFile {
public:
    AppendFile() = default;
    // Opens path for appending; with truncate, empties it first. digest is
    // that of the content already there (none after truncate).
    AppendFile(std::filesystem::path path, bool truncate, Durability durability, Crc64 digest = {});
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
    // The digest of everything flushed, on top of the content it was opened with.
    const Crc64& Digest() const { return digest_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    Durability durability_ = Durability::Synced;
    std::string pending_;
    Crc64 digest_;
};

// Makes a file's content durable (fsync by path); throws OutputError.
void SyncPath(const std::filesystem::path& path, Durability durability);
// Makes the entries of a directory durable, so a rename in it survives.
void SyncDirectory(const std::filesystem::path& dir, Durability durability);
// Replaces path by text through a temporary file (path + ".tmp", made
// afresh and exclusively, never written through a link), fsync and rename;
// on a failure path is left as it was and the temporary file is removed.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& text, Durability durability);

// A file that must be read whole as a regular file and is not one: a
// symbolic link (never followed), a directory, a FIFO, a device, or one
// larger than the reader allows.
class NotARegularFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole content of path, or nothing when there is no such name. The
// name is opened without following a final link and without blocking, and
// must be a regular file of at most maxBytes; throws NotARegularFile saying
// what it is otherwise, or OutputError when it cannot be read.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes);

}  // namespace pgg
