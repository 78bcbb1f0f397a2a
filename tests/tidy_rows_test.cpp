#include "sweep/tidy_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

// Rows end with the point's r/G and K; a run begun before those columns
// existed keeps its old layout (legacy) when resumed.
TEST(TidyRows, RowsInColumnOrder) {
    const ParamPoint point{8, 20, 35, 0.1 + 0.2, 2};
    EXPECT_EQ(RealisationRow({point, 4, RealisationResult{61234, 20000, false}, 12.5}),
              "20,8,35,126000,4,20000,false,61234,12.5,0.30000000000000004,2\n");
    EXPECT_EQ(RealisationRow({point, 0, RealisationResult{3, 26, true}, 0}),
              "20,8,35,126000,0,26,true,3,0,0.30000000000000004,2\n");
    const std::vector<std::int32_t> cnums = {100, 110, 119};
    const CellRecord cell = CellRecordOf(point, cnums, Agreement{329, 100, 110, 3});
    EXPECT_EQ(cell.fc, 109.0 / 126000);
    EXPECT_EQ(FcRow(cell), "20,8,35,3,109,9.50438495292217,0.0008650793650793651,0.30000000000000004,2\n");
    EXPECT_EQ(SeriesRow(point, 2, 20100, 0), "20,8,35,2,20100,0,0.30000000000000004,2\n");
    EXPECT_EQ(RealisationsHeader(), "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds,rg,noise\n");
    EXPECT_EQ(FcHeader(), "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc,rg,noise\n");
    EXPECT_EQ(SeriesHeader(), "ni,ln,prate,realisation,step,cooperators,rg,noise\n");

    const ParamPoint classic{8, 20, 35};
    EXPECT_EQ(RealisationRow({classic, 0, RealisationResult{3, 26, true}, 0}, true), "20,8,35,126000,0,26,true,3,0\n");
    EXPECT_EQ(FcRow(CellRecordOf(classic, cnums, Agreement{329, 100, 110, 3}), true),
              "20,8,35,3,109,9.50438495292217,0.0008650793650793651\n");
    EXPECT_EQ(SeriesRow(classic, 2, 20100, 0, true), "20,8,35,2,20100,0\n");
    EXPECT_EQ(RealisationsHeader(true), "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds\n");
    EXPECT_EQ(FcHeader(true), "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc\n");
    EXPECT_EQ(SeriesHeader(true), "ni,ln,prate,realisation,step,cooperators\n");
}

}  // namespace
}  // namespace pgg
