#include "experiment/tidy_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "experiment/progress_line.hpp"
#include "sweep_test_support.hpp"

namespace pgg {
namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

TEST(TidyOutput, DoublesInTheShortestFormThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {0.5, "0.5"},
        {1.0 / 360000, "2.777777777777778e-06"},
        {0.49972222222222223, "0.49972222222222223"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1799.0 / 3600, "0.49972222222222223"},
        {123456789.0, "123456789"},
        {1e21, "1e+21"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatShortest(c.value), c.text);
        EXPECT_EQ(std::stod(c.text), c.value);
    }
}

TEST(TidyOutput, SampleStandardDeviation) {
    struct Case {
        std::vector<std::int32_t> values;
        double sd;
    };
    const Case cases[] = {
        {{100, 110, 119}, std::sqrt(((100 - 109.66666666666667) * (100 - 109.66666666666667) +
                                     (110 - 109.66666666666667) * (110 - 109.66666666666667) +
                                     (119 - 109.66666666666667) * (119 - 109.66666666666667)) /
                                    2)},
        {{5, 5, 5, 5, 5}, 0.0},
        {{0, 2}, std::sqrt(2.0)},  // divisor n - 1, not n
        {{7}, 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(SampleSd(c.values), c.sd);
}

TEST(TidyOutput, RowsInColumnOrder) {
    const CellKey cell{20, 8, 35};
    EXPECT_EQ(RealisationRow(cell, 126000, 4, RealisationResult{61234, 20000, false}, 12.5),
              "20,8,35,126000,4,20000,false,61234,12.5\n");
    EXPECT_EQ(RealisationRow(cell, 126000, 0, RealisationResult{3, 26, true}, 0), "20,8,35,126000,0,26,true,3,0\n");
    const std::vector<std::int32_t> cnums = {100, 110, 119};
    EXPECT_EQ(FcRow(cell, cnums, Agreement{329, 100, 110, 3}, 109.0 / 126000),
              "20,8,35,3,109,9.50438495292217,0.0008650793650793651\n");
    EXPECT_EQ(SeriesRow(cell, 2, 20100, 0), "20,8,35,2,20100,0\n");
    EXPECT_EQ(RealisationsHeader(), "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds\n");
    EXPECT_EQ(FcHeader(), "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc\n");
    EXPECT_EQ(SeriesHeader(), "ni,ln,prate,realisation,step,cooperators\n");
}

// Text reaches the file only when flushed; a file dropped unflushed loses just that text.
TEST(TidyOutput, AppendFileWritesOnlyFlushedText) {
    ScratchDir dir;
    const auto path = dir / "rows.csv";
    WriteFile(path, "old\n");
    {
        AppendFile keep(path, false);
        keep.Append("a\n");
        keep.Flush();
        keep.Append("lost\n");
    }
    EXPECT_EQ(ReadFile(path), "old\na\n");
    {
        AppendFile fresh(path, true);
        fresh.Append("b\n");
        fresh.Sync();
        AppendFile moved = std::move(fresh);
        moved.Append("c\n");
        moved.Flush();
    }
    EXPECT_EQ(ReadFile(path), "b\nc\n");
    try {
        AppendFile nowhere(dir / "missing" / "x.csv", true);
        ADD_FAILURE() << "opened";
    } catch (const OutputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + (dir / "missing" / "x.csv").string() +
                                             ": No such file or directory");
    }
}

TEST(TidyOutput, AtomicReplaceLeavesNoTemporary) {
    ScratchDir dir;
    WriteFileAtomically(dir / "run.json", "{}\n");
    WriteFileAtomically(dir / "run.json", "{\"a\": 1}\n");
    EXPECT_EQ(ReadFile(dir / "run.json"), "{\"a\": 1}\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "run.json.tmp"));
}

TEST(TidyOutput, MachineAndTime) {
    const MachineInfo machine = ThisMachine();
    EXPECT_EQ(machine.libc.rfind("glibc 2.", 0), 0u) << machine.libc;
    EXPECT_FALSE(machine.compiler.empty());
    EXPECT_FALSE(machine.cpu.empty());
    EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoTime(1700000000), "2023-11-14T22:13:20Z");
}

TEST(ProgressLine, DurationsRead) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {{0, "0s"},       {59.4, "59s"},     {59.6, "1m00s"},  {61, "1m01s"},
                          {3599, "59m59s"}, {3600, "1h00m"},  {3725, "1h02m"},  {90061, "25h01m"},
                          {-5, "0s"}};
    for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace pgg
