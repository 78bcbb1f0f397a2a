#include "protocol/result_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/transcript.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

namespace fs = std::filesystem;

using testing::ReadFile;

class ResultFileTest : public ::testing::Test {
protected:
    testing::ScratchDir scratch_;
    const fs::path dir_ = scratch_.path();
    std::ostringstream warnings_;
    const std::vector<int> densities_ = ClassicPRates();
};

constexpr char kHeader[] = "PRate,0,5,10,15,20,25,30,35,40,45,50,55,60,65,70,75,80,85,90,95,100,\nValue,0.5,";

TEST(ResultFileName, NamesNiAndLn) {
    EXPECT_EQ(ResultFileName(4, 8), "PRate_fc_NI_4NL_8.csv");
    EXPECT_EQ(ResultFileName(20, 12), "PRate_fc_NI_20NL_12.csv");
    EXPECT_EQ(ResultFileName(12, 0), "PRate_fc_NI_12NL_0.csv");
}

TEST(FormatDefault, SixSignificantDigitsLikeTheStream) {
    struct Case { double value; const char* text; };
    for (const Case c : {Case{0.5, "0.5"}, Case{1.0, "1"}, Case{0.0, "0"}, Case{0.7, "0.7"},
                         Case{1.0 / 360000, "2.77778e-06"}, Case{35.0 / 360000, "9.72222e-05"},
                         Case{36.0 / 360000, "0.0001"}, Case{179999.0 / 360000, "0.499997"},
                         Case{8993.0 / 18000, "0.499611"}}) {
        EXPECT_EQ(FormatDefault(c.value), c.text);
    }
}

TEST_F(ResultFileTest, HeaderThenOneValuePerDensity) {
    const fs::path path = dir_ / ResultFileName(4, 8);
    ResultFile file(path, warnings_);
    file.WriteHeader(densities_);
    EXPECT_EQ(ReadFile(path), kHeader);
    file.Append(0.498944);
    EXPECT_EQ(ReadFile(path), std::string(kHeader) + "0.498944,");
    for (int i = 1; i < 20; ++i) file.Append(i == 19 ? 1.0 / 360000 : 0.25);
    const std::string finished = ReadFile(path);
    EXPECT_EQ(finished, std::string(kHeader) + "0.498944," + [] {
        std::string values;
        for (int i = 1; i < 19; ++i) values += "0.25,";
        return values + "2.77778e-06,";
    }());
    // 22 fields on each line, each line ending in a comma.
    const auto lineBreak = finished.find('\n');
    EXPECT_EQ(std::count(finished.begin(), finished.begin() + static_cast<long>(lineBreak), ','), 22);
    EXPECT_EQ(std::count(finished.begin() + static_cast<long>(lineBreak), finished.end(), ','), 22);
    EXPECT_FALSE(file.Failed());
    EXPECT_EQ(warnings_.str(), "");
}

TEST_F(ResultFileTest, SecondRunReplacesTheFile) {
    const fs::path path = dir_ / ResultFileName(4, 8);
    {
        ResultFile first(path, warnings_);
        first.WriteHeader(densities_);
        for (int i = 0; i < 20; ++i) first.Append(0.125);
    }
    ResultFile second(path, warnings_);
    second.WriteHeader(densities_);
    second.Append(0.5);
    EXPECT_EQ(ReadFile(path), std::string(kHeader) + "0.5,");
}

TEST_F(ResultFileTest, CustomDensitiesInTheHeader) {
    const fs::path path = dir_ / "custom.csv";
    ResultFile file(path, warnings_);
    const std::vector<int> prates = {30, 1, 100};
    file.WriteHeader(prates);
    EXPECT_EQ(ReadFile(path), "PRate,0,30,1,100,\nValue,0.5,");
}

// A failed header open loses the header only: the warning names the file and
// the reason, and the next successful append creates the file with the value.
TEST_F(ResultFileTest, FailedOpenIsReportedAndLaterOpensStillWrite) {
    const fs::path path = dir_ / ResultFileName(8, 8);
    fs::create_directory(path);  // a directory cannot be opened for writing
    ResultFile file(path, warnings_);
    file.WriteHeader(densities_);
    EXPECT_TRUE(file.Failed());
    EXPECT_NE(warnings_.str().find(path.string()), std::string::npos) << warnings_.str();
    EXPECT_NE(warnings_.str().find("Is a directory"), std::string::npos) << warnings_.str();
    fs::remove(path);
    file.Append(0.75);
    EXPECT_EQ(ReadFile(path), "0.75,");
    EXPECT_TRUE(file.Failed());  // the lost header still counts
}

}  // namespace
}  // namespace pgg
