// The tidy data of a scripted sweep, one row per observation with a header
// row: realisations.csv (one row per realisation), fc.csv (one row per cell)
// and, on request, series.csv (the cooperator count after every step). Rows
// begin with the point's NI, LN and density, end with its r/G, K and lattice
// side, then (TidyColumns::Survival on) what survived on the largest cluster
// of the learning graph; the files of a run begun before some of those
// columns existed keep their own layout when it is resumed (Survival: the
// density column named "prate"; Sized: no survival either; Knobs: r/G and K
// only; Bare: none).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "plan/sweep_plan.hpp"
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
    // The standard error of the realisations' Fc (cnum / agents): their
    // sample standard deviation over the root of their number, 0 for one.
    double seFc = 0.0;
    // The realisations in which cooperators survived on the largest cluster
    // and the mean Fc of those (NaN for none), those in which defectors
    // did, and the mean size of the largest cluster.
    int cooperatorsSurvived = 0;
    double fcCooperatorsSurvived = 0.0;
    int defectorsSurvived = 0;
    double meanCluster = 0.0;
};

// The row of a finished cell: cnums are its realisations in order, and
// agreement and survival took every one of them.
CellRecord CellRecordOf(const ParamPoint& point, std::span<const std::int32_t> cnums, const Agreement& agreement,
                        const PlanPosition::Survival& survival = {});

// The header and rows of each file, in the given layout.
std::string RealisationsHeader(TidyColumns columns = TidyColumns::Density);
std::string RealisationRow(const RealisationRecord& row, TidyColumns columns = TidyColumns::Density);
std::string FcHeader(TidyColumns columns = TidyColumns::Density);
std::string FcRow(const CellRecord& row, TidyColumns columns = TidyColumns::Density);
std::string SeriesHeader(TidyColumns columns = TidyColumns::Density);
std::string SeriesRow(const ParamPoint& point, int realisation, int step, std::int32_t cooperators,
                      TidyColumns columns = TidyColumns::Density);

}  // namespace pgg
