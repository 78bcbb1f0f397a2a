#include "sweep/tidy_rows.hpp"

#include <cmath>

#include "options/options.hpp"

namespace pgg {

double SampleSd(std::span<const std::int32_t> values) {
    if (values.size() < 2) return 0.0;
    double sum = 0;
    for (std::int32_t v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (std::int32_t v : values) squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

CellRecord CellRecordOf(const ParamPoint& point, std::span<const std::int32_t> cnums, const Agreement& agreement) {
    return CellRecord{point, agreement.n, agreement.Mean(), SampleSd(cnums), Fc(agreement, point.Agents())};
}

namespace {

std::string PointFields(const ParamPoint& point) {
    return std::to_string(point.NI) + "," + std::to_string(point.LN) + "," + std::to_string(point.PRate) + ",";
}

// The row's end: ",rg,noise" and the line end.
std::string KnobFields(const ParamPoint& point, bool legacy) {
    std::string text;
    if (!legacy) {
        text.push_back(',');
        text.append(FormatShortest(point.RG));
        text.push_back(',');
        text.append(FormatShortest(point.noise));
    }
    text.push_back('\n');
    return text;
}

std::string Header(const char* columns, bool legacy) {
    std::string text(columns);
    text.append(legacy ? "\n" : ",rg,noise\n");
    return text;
}

}  // namespace

std::string RealisationsHeader(bool legacy) {
    return Header("ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds", legacy);
}

std::string RealisationRow(const RealisationRecord& row, bool legacy) {
    return PointFields(row.point) + std::to_string(row.point.Agents()) + "," + std::to_string(row.realisation) + "," +
           std::to_string(row.result.relaxSteps) + "," + (row.result.stationary ? "true" : "false") + "," +
           std::to_string(row.result.cnum) + "," + FormatShortest(row.seconds) + KnobFields(row.point, legacy);
}

std::string FcHeader(bool legacy) { return Header("ni,ln,prate,realisations,mean_cnum,sd_cnum,fc", legacy); }

std::string FcRow(const CellRecord& row, bool legacy) {
    return PointFields(row.point) + std::to_string(row.realisations) + "," + std::to_string(row.meanCnum) + "," +
           FormatShortest(row.sdCnum) + "," + FormatShortest(row.fc) + KnobFields(row.point, legacy);
}

std::string SeriesHeader(bool legacy) { return Header("ni,ln,prate,realisation,step,cooperators", legacy); }

std::string SeriesRow(const ParamPoint& point, int realisation, int step, std::int32_t cooperators, bool legacy) {
    return PointFields(point) + std::to_string(realisation) + "," + std::to_string(step) + "," +
           std::to_string(cooperators) + KnobFields(point, legacy);
}

}  // namespace pgg
