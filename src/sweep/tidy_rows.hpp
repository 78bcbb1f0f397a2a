// The tidy data of a scripted sweep, one row per observation with a header
// row: realisations.csv (one row per realisation), fc.csv (one row per cell)
// and, on request, series.csv (the cooperator count after every step).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "classic/density_sweep.hpp"

namespace pgg {

inline constexpr const char* kRealisationsFile = "realisations.csv";
inline constexpr const char* kFcFile = "fc.csv";
inline constexpr const char* kSeriesFile = "series.csv";
inline constexpr const char* kRunRecordFile = "run.json";

// Sample standard deviation (divisor n - 1) of the values; 0 for fewer than two.
double SampleSd(std::span<const std::int32_t> values);

// Which cell a row belongs to. Rows end with the cell's r/G and K, unless
// legacy: the files of a run begun before those columns existed keep their
// own layout when it is resumed.
struct CellKey {
    int ni = 0;
    int ln = 0;
    int prate = 0;
    double rg = kClassicRG;
    double noise = kClassicNoise;
    bool legacy = false;
};

// The row key of a cell of the plan.
CellKey KeyOf(const Cell& cell, bool legacy);

std::string RealisationsHeader(bool legacy = false);
std::string RealisationRow(const CellKey& cell, int agents, int realisation, const RealisationResult& result,
                           double seconds);
std::string FcHeader(bool legacy = false);
// cnums: the density's realisations in order; agreement gives the mean.
std::string FcRow(const CellKey& cell, std::span<const std::int32_t> cnums, const Agreement& agreement, double fc);
std::string SeriesHeader(bool legacy = false);
std::string SeriesRow(const CellKey& cell, int realisation, int step, std::int32_t cooperators);

}  // namespace pgg
