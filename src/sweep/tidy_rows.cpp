#include "sweep/tidy_rows.hpp"

#include "options/options.hpp"

#include <charconv>
#include <cmath>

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

namespace {
std::string CellFields(const CellKey& cell) {
    return std::to_string(cell.ni) + "," + std::to_string(cell.ln) + "," + std::to_string(cell.prate) + ",";
}

// The row's end: ",rg,noise" and the line end.
std::string KnobFields(const CellKey& cell) {
    std::string text;
    if (!cell.legacy) {
        text.push_back(',');
        text.append(FormatShortest(cell.rg));
        text.push_back(',');
        text.append(FormatShortest(cell.noise));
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

CellKey KeyOf(const Cell& cell, bool legacy) { return {cell.NI, cell.LN, cell.density, cell.rg, cell.noise, legacy}; }

std::string RealisationsHeader(bool legacy) {
    return Header("ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds", legacy);
}

std::string RealisationRow(const CellKey& cell, int agents, int realisation, const RealisationResult& result,
                           double seconds) {
    return CellFields(cell) + std::to_string(agents) + "," + std::to_string(realisation) + "," +
           std::to_string(result.relaxSteps) + "," + (result.stationary ? "true" : "false") + "," +
           std::to_string(result.cnum) + "," + FormatShortest(seconds) + KnobFields(cell);
}

std::string FcHeader(bool legacy) { return Header("ni,ln,prate,realisations,mean_cnum,sd_cnum,fc", legacy); }

std::string FcRow(const CellKey& cell, std::span<const std::int32_t> cnums, const Agreement& agreement, double fc) {
    return CellFields(cell) + std::to_string(agreement.n) + "," + std::to_string(agreement.Mean()) + "," +
           FormatShortest(SampleSd(cnums)) + "," + FormatShortest(fc) + KnobFields(cell);
}

std::string SeriesHeader(bool legacy) { return Header("ni,ln,prate,realisation,step,cooperators", legacy); }

std::string SeriesRow(const CellKey& cell, int realisation, int step, std::int32_t cooperators) {
    return CellFields(cell) + std::to_string(realisation) + "," + std::to_string(step) + "," +
           std::to_string(cooperators) + KnobFields(cell);
}

}  // namespace pgg
