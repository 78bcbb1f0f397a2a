/*
 * Prints the lines around a sweep's realisations and drives its result file, which gets its header
 * at the start and then one value per density.
 */
#include "protocol/transcript.hpp"

#include <ostream>

namespace pgg {

std::vector<int> ClassicPRates() {
    std::vector<int> prates;
    for (int p = 5; p <= 100; p += 5) prates.push_back(p);
    return prates;
}

ResultFile StartResultFile(int NI, int LN, std::span<const int> prates, SweepOutput& io) {
    const std::string name = ResultFileName(NI, LN);
    io.out << "Printing:" << name << std::endl;
    ResultFile file(io.dir / name, io.warnings);
    file.WriteHeader(prates);
    return file;
}

void FinishDensity(ResultFile* file, double fc, SweepOutput& io) {
    if (file != nullptr) file->Append(fc);
    // fc takes whatever format io.out carries, whereas the file's copy goes through FormatDefault.
    io.out << std::endl << io.texts.fcLabel << fc << std::endl;
}

void EndSweep(SweepOutput& io) { io.out << "Success:1" << std::endl; }

}  // namespace pgg
