#include "sweep/tidy_rows.hpp"

#include <charconv>
#include <cmath>

namespace pgg {

std::string FormatShortest(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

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
}  // namespace

std::string RealisationsHeader() { return "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds\n"; }

std::string RealisationRow(const CellKey& cell, int agents, int realisation, const RealisationResult& result,
                           double seconds) {
    return CellFields(cell) + std::to_string(agents) + "," + std::to_string(realisation) + "," +
           std::to_string(result.relaxSteps) + "," + (result.stationary ? "true" : "false") + "," +
           std::to_string(result.cnum) + "," + FormatShortest(seconds) + "\n";
}

std::string FcHeader() { return "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc\n"; }

std::string FcRow(const CellKey& cell, std::span<const std::int32_t> cnums, const Agreement& agreement, double fc) {
    return CellFields(cell) + std::to_string(agreement.n) + "," + std::to_string(agreement.Mean()) + "," +
           FormatShortest(SampleSd(cnums)) + "," + FormatShortest(fc) + "\n";
}

std::string SeriesHeader() { return "ni,ln,prate,realisation,step,cooperators\n"; }

std::string SeriesRow(const CellKey& cell, int realisation, int step, std::int32_t cooperators) {
    return CellFields(cell) + std::to_string(realisation) + "," + std::to_string(step) + "," +
           std::to_string(cooperators) + "\n";
}

}  // namespace pgg
