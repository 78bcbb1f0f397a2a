#include "protocol/transcript.hpp"

#include <ostream>

namespace pgg {

std::vector<int> ClassicDensities() {
    std::vector<int> densities;
    for (int p = 5; p <= 100; p += 5) densities.push_back(p);
    return densities;
}

ResultFile StartResultFile(int NI, int LN, std::span<const int> densities, SweepOutput& io) {
    const std::string name = ResultFileName(NI, LN);
    io.out << "Printing:" << name << std::endl;
    ResultFile file(io.dir / name, io.warnings);
    file.WriteHeader(densities);
    return file;
}

void FinishDensity(ResultFile* file, double fc, SweepOutput& io) {
    if (file != nullptr) file->Append(fc);
    io.out << std::endl << io.texts.fcLabel << fc << std::endl;
}

void EndSweep(SweepOutput& io) { io.out << "Success:1" << std::endl; }

}  // namespace pgg
