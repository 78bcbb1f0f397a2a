/*
 * Passes each write of the transcript to the console and to the kept file, either of which may be
 * absent.
 */
#include "report/transcript_out.hpp"

#include <filesystem>
#include <string_view>

namespace pgg {

TranscriptOut::TranscriptOut(std::ostream* console) : console_(console) {}

TranscriptOut::Tee::int_type TranscriptOut::Tee::overflow(int_type c) {
    // End-of-file is not a character, so nothing is written, and a value other than eof reports
    // success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

std::streamsize TranscriptOut::Tee::xsputn(const char* s, std::streamsize n) {
    if (owner_.console_ != nullptr) owner_.console_->write(s, n);
    if (owner_.file_.IsOpen()) {
        owner_.file_.Append(std::string_view(s, static_cast<std::size_t>(n)));
        owner_.length_ += static_cast<std::uint64_t>(n);
    }
    return n;
}

std::optional<FileLength> TranscriptOut::Sync() {
    if (console_ != nullptr) console_->flush();
    if (!file_.IsOpen()) return std::nullopt;
    // Synced before file_size, so the length returned includes text that was still buffered.
    file_.Sync();
    return FileLength{kTranscriptFile, std::filesystem::file_size(file_.Path()), file_.Digest().Value()};
}

}  // namespace pgg
