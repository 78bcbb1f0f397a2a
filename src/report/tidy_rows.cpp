/*
 * Turns the results of realisations and cells into CSV text. CellRecordOf reduces a cell's counts
 * to means, spreads and survival figures, and the row functions lay records out to match the
 * headers. Headers and rows choose their last columns by the same TidyColumns tests, so a column
 * changed in one has to change in the other. The >= tests rely on the enumerators being ordered so
 * that a later layout keeps the columns of the earlier ones.
 */
#include "report/tidy_rows.hpp"

#include <cmath>

#include "options/options.hpp"

namespace pgg {

// Takes two passes, one for the mean and one for the squared distances from it. For 2, 4 and 6 the
// mean is 4, the squares add up to 8, and the root of 8 / 2 gives 2.
double SampleSd(std::span<const std::int32_t> values) {
    // One value would make the divisor zero, and none would make the unsigned size() - 1 wrap
    // around.
    if (values.size() < 2) return 0.0;
    double sum = 0;
    for (std::int32_t v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (std::int32_t v : values) squares += (v - mean) * (v - mean);
    return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

CellRecord CellRecordOf(const ParamPoint& point, std::span<const std::int32_t> cnums, const Agreement& agreement,
                        const PlanPosition::Survival& survival) {
    // The braces fill the first five members in declaration order, so reordering CellRecord
    // changes what lands where.
    CellRecord row{point, agreement.n, agreement.Mean(), SampleSd(cnums), Fc(agreement, point.Agents())};
    const double agents = point.Agents();
    const double n = static_cast<double>(cnums.size());
    // Fc is cnum / agents, so its deviation is that of the counts divided by agents. A deviation
    // of 30 with 1000 agents and 4 realisations gives 30 / 1000 / 2 = 0.015.
    row.seFc = cnums.size() > 1 ? SampleSd(cnums) / agents / std::sqrt(n) : 0.0;
    row.cooperatorsSurvived = survival.cooperators;
    // The divisor is the number of surviving realisations, not n. Two of them whose counts add up
    // to 600 among 1000 agents give 600 / 2 / 1000 = 0.3. NaN keeps "none survived" apart from a
    // mean of 0.
    row.fcCooperatorsSurvived = survival.cooperators > 0 ? static_cast<double>(survival.cooperatorCnums) /
                                                               survival.cooperators / agents
                                                         : std::nan("");
    row.defectorsSurvived = survival.defectors;
    row.meanCluster = cnums.empty() ? 0.0 : static_cast<double>(survival.clusters) / n;
    return row;
}

namespace {

// The trailing comma lets a caller append its own first field directly. The third value is PRate
// whether the header names the column prate or density.
std::string PointFields(const ParamPoint& point) {
    return std::to_string(point.NI) + "," + std::to_string(point.LN) + "," + std::to_string(point.PRate) + ",";
}

// The row's end in the layout: ",rg,noise,size" (or less) and the line end.
std::string KnobFields(const ParamPoint& point, TidyColumns columns) {
    std::string text;
    if (columns != TidyColumns::Bare) {
        text.push_back(',');
        text.append(FormatShortest(point.RG));
        text.push_back(',');
        text.append(FormatShortest(point.noise));
    }
    if (columns >= TidyColumns::Sized) {
        text.push_back(',');
        text.append(std::to_string(point.side));
    }
    return text;
}

// The header of names after "ni,ln," and the density column, as the layout names it.
std::string Header(const char* names, TidyColumns columns, const char* survival = "") {
    std::string text(columns >= TidyColumns::Density ? "ni,ln,density," : "ni,ln,prate,");
    text.append(names);
    if (columns != TidyColumns::Bare) text.append(",rg,noise");
    if (columns >= TidyColumns::Sized) text.append(",size");
    if (columns >= TidyColumns::Survival) text.append(survival);
    text.push_back('\n');
    return text;
}

const char* Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string RealisationsHeader(TidyColumns columns) {
    return Header("agents,realisation,relax_steps,stationary,cnum,seconds", columns,
                  ",largest_cluster,coop_survives,defect_survives");
}

std::string RealisationRow(const RealisationRecord& row, TidyColumns columns) {
    const RealisationResult& r = row.result;
    std::string text = PointFields(row.point) + std::to_string(row.point.Agents()) + "," +
                       std::to_string(row.realisation) + "," + std::to_string(r.relaxSteps) + "," +
                       Flag(r.stationary) + "," + std::to_string(r.cnum) + "," + FormatShortest(row.seconds) +
                       KnobFields(row.point, columns);
    // These fields follow the knobs, so a row in a smaller layout is the start of this one, up to
    // the line end.
    if (columns >= TidyColumns::Survival)
        text.append(Cat({",", std::to_string(r.largestCluster), ",", Flag(r.cooperatorsSurvive), ",",
                         Flag(r.defectorsSurvive)}));
    text.push_back('\n');
    return text;
}

std::string FcHeader(TidyColumns columns) {
    return Header("realisations,mean_cnum,sd_cnum,fc", columns,
                  ",se_fc,coop_survived,fc_coop_survived,defect_survived,mean_cluster");
}

std::string FcRow(const CellRecord& row, TidyColumns columns) {
    std::string text = PointFields(row.point) + std::to_string(row.realisations) + "," +
                       std::to_string(row.meanCnum) + "," + FormatShortest(row.sdCnum) + "," +
                       FormatShortest(row.fc) + KnobFields(row.point, columns);
    // The five values stand in the order of the five names that FcHeader passes.
    if (columns >= TidyColumns::Survival)
        text.append(Cat({",", FormatShortest(row.seFc), ",", std::to_string(row.cooperatorsSurvived), ",",
                         FormatShortest(row.fcCooperatorsSurvived), ",", std::to_string(row.defectorsSurvived), ",",
                         FormatShortest(row.meanCluster)}));
    text.push_back('\n');
    return text;
}

std::string SeriesHeader(TidyColumns columns) { return Header("realisation,step,cooperators", columns); }

// No survival columns exist here, so every layout from Sized on gives the same row.
std::string SeriesRow(const ParamPoint& point, int realisation, int step, std::int32_t cooperators, TidyColumns columns) {
    return PointFields(point) + std::to_string(realisation) + "," + std::to_string(step) + "," +
           std::to_string(cooperators) + KnobFields(point, columns) + "\n";
}

}  // namespace pgg
