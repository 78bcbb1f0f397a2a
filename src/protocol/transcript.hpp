// The transcript lines and result-file writes that frame realisations in
// every front end: a sweep's "Printing:" line with its result file's header,
// a density's closing Fc, and a sweep's closing "Success:1".
#pragma once

#include <span>
#include <vector>

#include "protocol/realisation.hpp"
#include "protocol/result_file.hpp"

namespace pgg {

// The classic prates 5, 10, ..., 100.
std::vector<int> ClassicPRates();

// Names, announces ("Printing:" and the name) and starts the result file of
// (NI, LN) in io.dir, with its header for prates.
ResultFile StartResultFile(int NI, int LN, std::span<const int> prates, SweepOutput& io);
// Appends fc to the result file and prints the density's closing lines.
// Without a file (a front end that writes none) it only prints.
void FinishDensity(ResultFile* file, double fc, SweepOutput& io);
// Prints the sweep's closing "Success:1".
void EndSweep(SweepOutput& io);

}  // namespace pgg
