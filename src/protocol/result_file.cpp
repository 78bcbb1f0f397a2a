/*
 * Writes the result file by reopening it for each write: the header truncates, later values
 * append. Both go through one writer that warns and sets a lasting flag instead of throwing, so
 * the caller can carry on. The header must come first, since it discards the old contents.
 */
#include "protocol/result_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

namespace pgg {

std::string ResultFileName(int NI, int LN) {
    std::ostringstream name;
    name << "PRate_fc_NI_" << NI << "NL_" << LN << ".csv";
    return name.str();
}

std::string FormatDefault(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

ResultFile::ResultFile(std::filesystem::path path, std::ostream& warnings)
    : path_(std::move(path)), warnings_(warnings) {}

std::string ResultFileHeader(std::span<const int> prates) {
    std::string text = "PRate,0,";
    for (int prate : prates) text += std::to_string(prate) + ",";
    return text + "\nValue,0.5,";
}

void ResultFile::WriteHeader(std::span<const int> prates) { Write(ResultFileHeader(prates), true); }

void ResultFile::Append(double fc) { Write(FormatDefault(fc) + ",", false); }

void ResultFile::Write(const std::string& text, bool truncate) {
    // Cleared so that an error left by an earlier call is not reported as this write's reason.
    errno = 0;
    std::ofstream file(path_, truncate ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
    if (file) {
        file << text;
        file.close();
    }
    // Tested again after the close, because buffered text may fail only when flushed there.
    if (!file) {
        const int reason = errno;
        failed_ = true;
        warnings_ << "warning: cannot write result file " << path_.string() << ": "
                  << (reason != 0 ? std::strerror(reason) : "write failed") << std::endl;
    }
}

}  // namespace pgg
