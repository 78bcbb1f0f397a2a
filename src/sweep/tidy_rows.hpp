// The tidy data of a scripted sweep, one row per observation with a header
// row: realisations.csv (one row per realisation), fc.csv (one row per cell)
// and, on request, series.csv (the cooperator count after every step). Rows
// end with the point's r/G and K, unless legacy: the files of a run begun
// before those columns existed keep their own layout when it is resumed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "population/param_point.hpp"
#include "protocol/agreement.hpp"
#include "protocol/realisation.hpp"

namespace pgg {

// Sample standard deviation (divisor n - 1) of the values; 0 for fewer than two.
double SampleSd(std::span<const std::int32_t> values);

// One row of realisations.csv (its agents column is point.Agents()).
struct RealisationRecord {
    ParamPoint point;
    int realisation = 0;  // 0-based, as the transcript's n
    RealisationResult result;
    double seconds = 0.0;
};

// One row of fc.csv.
struct CellRecord {
    ParamPoint point;
    int realisations = 0;
    std::int32_t meanCnum = 0;  // the truncated integer mean
    double sdCnum = 0.0;        // the sample standard deviation of the cnums
    double fc = 0.0;
};

// The row of a finished cell: cnums are its realisations in order, and
// agreement took every one of them.
CellRecord CellRecordOf(const ParamPoint& point, std::span<const std::int32_t> cnums, const Agreement& agreement);

std::string RealisationsHeader(bool legacy = false);
std::string RealisationRow(const RealisationRecord& row, bool legacy = false);
std::string FcHeader(bool legacy = false);
std::string FcRow(const CellRecord& row, bool legacy = false);
std::string SeriesHeader(bool legacy = false);
std::string SeriesRow(const ParamPoint& point, int realisation, int step, std::int32_t cooperators,
                      bool legacy = false);

}  // namespace pgg
