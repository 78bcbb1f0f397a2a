// The transcript's two ends: the console and transcript.txt, written at once.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>

#include "io/durable_file.hpp"
#include "plan/checkpoint.hpp"

namespace pgg {

// The transcript of a `pgg sweep` run: what is written to Stream() goes on
// to the console (nowhere with --quiet) and, once Keep is called, collects
// for transcript.txt. Sync writes both out, the file durably, so that a
// checkpoint saved after it covers no line still in a buffer.
class TranscriptOut {
public:
    // console: the standard output, or null for none.
    explicit TranscriptOut(std::ostream* console);
    TranscriptOut(const TranscriptOut&) = delete;
    TranscriptOut& operator=(const TranscriptOut&) = delete;

    std::ostream& Stream() { return stream_; }
    // Keeps the transcript in file from now on.
    void Keep(AppendFile file) { file_ = std::move(file); }
    bool Kept() const { return file_.IsOpen(); }
    // Flushes the console and makes the kept file durable; its length and
    // digest, or nothing when none is kept. Throws OutputError.
    std::optional<FileLength> Sync();

private:
    class Tee : public std::streambuf {
    public:
        explicit Tee(TranscriptOut& owner) : owner_(owner) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        TranscriptOut& owner_;
    };

    std::ostream* console_;
    AppendFile file_;
    std::uint64_t length_ = 0;  // of the file, flushed or not
    Tee tee_{*this};
    std::ostream stream_{&tee_};
};

}  // namespace pgg
