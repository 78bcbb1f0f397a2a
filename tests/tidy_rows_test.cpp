#include "report/tidy_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "options/options.hpp"

namespace pgg {
namespace {

TEST(TidyRows, SampleStandardDeviation) {
    struct Case {
        std::vector<std::int32_t> values;
        double sd;
    };
    const Case cases[] = {
        {{100, 110, 119}, 9.50438495292217},  // sqrt(180.666.../2)
        {{5, 5, 5, 5, 5}, 0.0},
        {{0, 2}, std::sqrt(2.0)},  // divisor n - 1, not n
        {{7}, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(SampleSd(c.values), c.sd);
}

// Rows end with the point's r/G, K and side; a run begun before those
// columns existed keeps its old layout when resumed.
// Rows end with the point's r/G, K and side (then, in this build's layout,
// the survival columns below); a run begun before those columns existed
// keeps its old layout when resumed.
TEST(TidyRows, RowsInColumnOrder) {
    const ParamPoint point{20, 8, 35, 0.1 + 0.2, 2};
    EXPECT_EQ(RealisationRow({point, 4, RealisationResult{61234, 20000, false}, 12.5}, TidyColumns::Sized),
              "20,8,35,126000,4,20000,false,61234,12.5,0.30000000000000004,2,600\n");
    EXPECT_EQ(RealisationRow({point, 0, RealisationResult{3, 26, true}, 0}, TidyColumns::Sized),
              "20,8,35,126000,0,26,true,3,0,0.30000000000000004,2,600\n");
    const std::vector<std::int32_t> cnums = {100, 110, 119};
    const CellRecord cell = CellRecordOf(point, cnums, Agreement{329, 100, 110, 3});
    EXPECT_EQ(cell.fc, 109.0 / 126000);
    EXPECT_EQ(FcRow(cell, TidyColumns::Sized), "20,8,35,3,109,9.50438495292217,0.0008650793650793651,0.30000000000000004,2,600\n");
    EXPECT_EQ(SeriesRow(point, 2, 20100, 0, TidyColumns::Sized), "20,8,35,2,20100,0,0.30000000000000004,2,600\n");
    EXPECT_EQ(RealisationsHeader(TidyColumns::Sized),
              "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds,rg,noise,size\n");
    EXPECT_EQ(FcHeader(TidyColumns::Sized), "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc,rg,noise,size\n");
    EXPECT_EQ(SeriesHeader(TidyColumns::Sized), "ni,ln,prate,realisation,step,cooperators,rg,noise,size\n");

    // Another side: its own agent count (35 * 100^2 / 100) and size column.
    ParamPoint small = point;
    small.side = 100;
    EXPECT_EQ(RealisationRow({small, 0, RealisationResult{3, 26, true}, 0}, TidyColumns::Sized),
              "20,8,35,3500,0,26,true,3,0,0.30000000000000004,2,100\n");
    EXPECT_EQ(FcRow(CellRecordOf(small, cnums, Agreement{329, 100, 110, 3}), TidyColumns::Sized),
              "20,8,35,3,109,9.50438495292217,0.031142857142857142,0.30000000000000004,2,100\n");
    EXPECT_EQ(SeriesRow(small, 2, 20100, 0, TidyColumns::Sized), "20,8,35,2,20100,0,0.30000000000000004,2,100\n");

    // A run begun before the size column.
    EXPECT_EQ(RealisationRow({point, 0, RealisationResult{3, 26, true}, 0}, TidyColumns::Knobs),
              "20,8,35,126000,0,26,true,3,0,0.30000000000000004,2\n");
    EXPECT_EQ(FcRow(cell, TidyColumns::Knobs),
              "20,8,35,3,109,9.50438495292217,0.0008650793650793651,0.30000000000000004,2\n");
    EXPECT_EQ(SeriesRow(point, 2, 20100, 0, TidyColumns::Knobs), "20,8,35,2,20100,0,0.30000000000000004,2\n");
    EXPECT_EQ(RealisationsHeader(TidyColumns::Knobs),
              "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds,rg,noise\n");
    EXPECT_EQ(FcHeader(TidyColumns::Knobs), "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc,rg,noise\n");
    EXPECT_EQ(SeriesHeader(TidyColumns::Knobs), "ni,ln,prate,realisation,step,cooperators,rg,noise\n");

    const ParamPoint classic{20, 8, 35};
    EXPECT_EQ(RealisationRow({classic, 0, RealisationResult{3, 26, true}, 0}, TidyColumns::Bare), "20,8,35,126000,0,26,true,3,0\n");
    EXPECT_EQ(FcRow(CellRecordOf(classic, cnums, Agreement{329, 100, 110, 3}), TidyColumns::Bare),
              "20,8,35,3,109,9.50438495292217,0.0008650793650793651\n");
    EXPECT_EQ(SeriesRow(classic, 2, 20100, 0, TidyColumns::Bare), "20,8,35,2,20100,0\n");
    EXPECT_EQ(RealisationsHeader(TidyColumns::Bare), "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds\n");
    EXPECT_EQ(FcHeader(TidyColumns::Bare), "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc\n");
    EXPECT_EQ(SeriesHeader(TidyColumns::Bare), "ni,ln,prate,realisation,step,cooperators\n");
}

// This build's layout ends with what survived on the largest cluster: per
// realisation its size and the two flags; per cell the standard error of
// the realisations' Fc, the survivals and the survivors' mean Fc, the mean
// largest cluster.
TEST(TidyRows, SurvivalColumnsCloseTheRows) {
    const ParamPoint point{4, 8, 50, 0.7, 0.5, 20};  // 200 agents
    RealisationResult first{100, 26, true, 150, true, false};
    RealisationResult second{50, 1026, true, 149, true, true};
    RealisationResult third{0, 26, true, 151, false, true};
    EXPECT_EQ(RealisationRow({point, 0, first, 0}), "4,8,50,200,0,26,true,100,0,0.7,0.5,20,150,true,false\n");
    EXPECT_EQ(RealisationsHeader(), "ni,ln,density,agents,realisation,relax_steps,stationary,cnum,seconds,rg,noise,size,"
                                    "largest_cluster,coop_survives,defect_survives\n");
    EXPECT_EQ(FcHeader(), "ni,ln,density,realisations,mean_cnum,sd_cnum,fc,rg,noise,size,se_fc,coop_survived,"
                          "fc_coop_survived,defect_survived,mean_cluster\n");
    EXPECT_EQ(SeriesHeader(), "ni,ln,density,realisation,step,cooperators,rg,noise,size\n");
    // A run begun before the density column had its name keeps "prate", and the same rows.
    EXPECT_EQ(FcHeader(TidyColumns::Survival), "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc,rg,noise,size,se_fc,"
                                               "coop_survived,fc_coop_survived,defect_survived,mean_cluster\n");
    EXPECT_EQ(SeriesHeader(TidyColumns::Survival), "ni,ln,prate,realisation,step,cooperators,rg,noise,size\n");
    EXPECT_EQ(RealisationRow({point, 0, first, 0}, TidyColumns::Survival), RealisationRow({point, 0, first, 0}));
    PlanPosition::Survival survival;
    Agreement agreement;
    std::vector<std::int32_t> cnums;
    for (const RealisationResult& r : {first, second, third}) {
        survival.Add(r);
        agreement.Add(r.cnum);
        cnums.push_back(r.cnum);
    }
    const CellRecord cell = CellRecordOf(point, cnums, agreement, survival);
    // Fc 0.5, 0.25, 0: sd 0.25, se 0.25 / sqrt(3); cooperators survived in two, at Fc 0.5 and 0.25.
    EXPECT_DOUBLE_EQ(cell.seFc, 0.25 / std::sqrt(3.0));
    EXPECT_EQ(cell.cooperatorsSurvived, 2);
    EXPECT_EQ(cell.fcCooperatorsSurvived, 0.375);
    EXPECT_EQ(cell.defectorsSurvived, 2);
    EXPECT_EQ(cell.meanCluster, 150.0);
    EXPECT_EQ(FcRow(cell), "4,8,50,3,50,50,0.25,0.7,0.5,20," + FormatShortest(cell.seFc) + ",2,0.375,2,150\n");
    // A cell where cooperators never survived has no survivors' Fc.
    PlanPosition::Survival none;
    none.Add(third);
    const CellRecord dead = CellRecordOf(point, std::vector<std::int32_t>{0}, Agreement{0, 0, -1, 1}, none);
    EXPECT_EQ(FcRow(dead), "4,8,50,1,0,0,0,0.7,0.5,20,0,0,nan,1,151\n");
}

}  // namespace
}  // namespace pgg
