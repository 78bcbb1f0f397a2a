// The comma-separated result file of one density sweep: a header naming the
// prates, then one Fc appended per density, each by its own open and close,
// so the file on disk is always complete up to the last finished density.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

namespace pgg {

// "PRate_fc_NI_" NI "NL_" LN ".csv".
std::string ResultFileName(int NI, int LN);

// A double in the default stream format: six significant digits, scientific
// below 1e-4 or from 1e6 on, trailing zeros dropped.
std::string FormatDefault(double value);

// The start of every result file for prates: "PRate,0," + each density +
// "," and a line end, then "Value,0.5,".
std::string ResultFileHeader(std::span<const int> prates);

class ResultFile {
public:
    // Failures are reported on warnings, naming the file and the system's reason.
    ResultFile(std::filesystem::path path, std::ostream& warnings);

    // Replaces the file with "PRate,0," + each density + "," and a line end,
    // then "Value,0.5,".
    void WriteHeader(std::span<const int> prates);
    // Appends Fc and ",". A failed open or write loses only this value.
    void Append(double fc);

    // True once any open or write of this file has failed.
    bool Failed() const { return failed_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    void Write(const std::string& text, bool truncate);

    std::filesystem::path path_;
    std::ostream& warnings_;
    bool failed_ = false;
};

}  // namespace pgg
