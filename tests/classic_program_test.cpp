// Whole-program behaviour of the classic plan: input handling, refusal of
// impossible LN values, and golden transcripts and result files of short
// fixed-seed sweeps. Set PGG_UPDATE_GOLDEN=1 to rewrite the golden files.
#include "classic/classic_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>

#include "options/exit_status.hpp"
#include "protocol/result_file.hpp"
#include "reference_model.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kGoldenSeed = 20261222u;

using testing::ScratchDir;
using testing::ReadFile;

void ExpectGolden(const std::string& name, const std::string& actual) {
    const fs::path path = fs::path(PGG_TEST_DATA_DIR) / "golden" / name;
    if (std::getenv("PGG_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        GTEST_SKIP() << "rewrote " << path;
    }
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(actual, ReadFile(path)) << "differs from " << path;
}

TEST(ReadLearningSize, LeadingIntegerOrZero) {
    struct Case { const char* input; std::int32_t expected; };
    for (const Case c : {Case{"8\n", 8}, Case{"  20\n", 20}, Case{"12abc", 12}, Case{"abc\n", 0}, Case{"", 0},
                         Case{"99999999999\n", 0}, Case{"-99999999999\n", 0}, Case{"-3\n", -3},
                         Case{"4294967300\n", 0}, Case{"99999999999999999999\n", 0}, Case{"2147483648", 0},
                         Case{"2147483647", 2147483647}}) {
        std::istringstream in(c.input);
        EXPECT_EQ(ReadLearningSize(in), c.expected) << '"' << c.input << '"';
    }
}

TEST(RunClassicProgram, RefusesLnOutsideTheOffsetTable) {
    for (const char* input : {"25\n", "-1\n", "2147483647\n"}) {
        ScratchDir dir;
        std::istringstream in(input);
        std::ostringstream out, err;
        EXPECT_EQ(RunClassicProgram(5, in, out, err, ConsoleTexts{}, dir.path()), kExitBadInput);
        EXPECT_EQ(out.str(), "Start->R/G=0.7\nLN can be /4/8/12/20\nInput (\u5b66\u4e60\u90bb\u5c45)LN=\n");
        EXPECT_NE(err.str().find("seed: 5\n"), std::string::npos);
        EXPECT_NE(err.str().find("from 0 to 24"), std::string::npos) << err.str();
        EXPECT_TRUE(fs::is_empty(dir.path())) << "no result file may be created";
    }
}

struct GoldenRun {
    std::string transcript;
    std::string file;
};

// The NI = 4 sweep of LN from the golden seed over the classic prates;
// with `prates`, stopped after that many, as a kill would stop it.
GoldenRun RunNi4Sweep(int LN, int prates = 0) {
    ScratchDir dir;
    SweepPlan plan = ClassicPlan(LN, kGoldenSeed);
    plan.ni = {4};
    MersenneTwister rng;
    SeedRandom(rng, kGoldenSeed);
    std::stop_source stop;
    ClassicStreamSettings settings;
    settings.stop = stop.get_token();
    RowListeners listeners;
    int cells = 0;
    listeners.cell = [&](const CellRecord&) {
        if (++cells == prates) stop.request_stop();
    };
    std::ostringstream out, warnings;
    EXPECT_TRUE(RunClassicSweeps(plan, rng, settings, out, warnings, ConsoleTexts{}, dir.path(), listeners));
    EXPECT_EQ(warnings.str(), "");
    return {out.str(), ReadFile(dir.path() / ResultFileName(4, LN))};
}

// With LN = 0 nobody ever changes, so every realisation's cnum is its number
// of initial cooperators: recount them with the plain reference model.
std::vector<int> ReferenceCnumsLn0(const std::vector<std::vector<int>>& realisationsPerDensity) {
    MersenneTwister mt;
    SeedRandom(mt, kGoldenSeed);
    std::vector<int> cnums;
    for (std::size_t d = 0; d < realisationsPerDensity.size(); ++d) {
        const int agents = static_cast<int>(5 * (d + 1)) * 3600;
        for (std::size_t r = 0; r < realisationsPerDensity[d].size(); ++r) {
            testing::ReferenceSites(mt, agents);
            cnums.push_back(testing::ReferenceInitialCooperators(mt, agents));
        }
    }
    return cnums;
}

TEST(GoldenSweep, Ni4Ln0AllDensities) {
    const GoldenRun run = RunNi4Sweep(0);
    ExpectGolden("ni4_ln0.transcript", run.transcript);
    ExpectGolden("PRate_fc_NI_4NL_0.csv", run.file);

    // Independent check of the numbers: the cnum of every realisation, and the
    // realisation counts, follow from the reference model of placement.
    std::vector<std::vector<int>> perDensity(1);
    for (std::size_t at = run.transcript.find("n="); at != std::string::npos; at = run.transcript.find("n=", at + 1)) {
        const std::size_t comma = run.transcript.find(",cnum=", at);
        const int n = std::stoi(run.transcript.substr(at + 2, comma - at - 2));
        if (n == 0 && !perDensity.back().empty()) perDensity.emplace_back();
        perDensity.back().push_back(std::stoi(run.transcript.substr(comma + 6)));
    }
    ASSERT_EQ(perDensity.size(), 20u);
    const std::vector<int> expected = ReferenceCnumsLn0(perDensity);
    std::vector<int> actual;
    for (const auto& cnums : perDensity) actual.insert(actual.end(), cnums.begin(), cnums.end());
    EXPECT_EQ(actual, expected);
    std::istringstream lines(run.transcript);
    long bareProbes = 0;
    for (std::string line; std::getline(lines, line);) bareProbes += line == ".";
    EXPECT_EQ(bareProbes, static_cast<long>(expected.size())) << "every LN = 0 realisation is stationary at its first probe";
}

TEST(GoldenSweep, Ni4Ln8FirstTwoDensities) {
    const GoldenRun run = RunNi4Sweep(8, 2);
    ExpectGolden("ni4_ln8_first2.transcript", run.transcript);
    ExpectGolden("PRate_fc_NI_4NL_8.first2.csv", run.file);
}

}  // namespace
}  // namespace pgg
