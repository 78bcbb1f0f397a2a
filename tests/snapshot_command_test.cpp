// pgg snapshot as a user runs it: the executable, its exit status, its lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "png_reader.hpp"
#include "reference_model.hpp"

namespace pgg {
namespace {

using testing::ReadFile;
using testing::ScratchDir;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs "pgg snapshot <args>" with stdout and stderr captured in dir.
Outcome RunSnapshot(const ScratchDir& dir, const std::string& args) {
    const auto out = dir.path() / "stdout.txt";
    const auto err = dir.path() / "stderr.txt";
    const std::string command =
        std::string(PGG_BINARY) + " snapshot " + args + " >" + out.string() + " 2>" + err.string();
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return outcome;
}

TEST(SnapshotCommand, BadInputNamesTheProblemAndExitsWithStatus2) {
    struct Case {
        std::string args;
        std::string message;  // part of what stderr must say
    };
    const std::string base = "--ln 4 --ni 4 --density 5 --seed 1 --steps 0";
    const Case cases[] = {
        {"--ln 25 --ni 4 --density 5 --seed 1", "error: --ln \"25\": not allowed; expected an integer from 0 to 24"},
        {"--ln four --ni 4 --density 5 --seed 1", "error: --ln \"four\": not a whole number"},
        {"--ln 4 --ni 6 --density 5 --seed 1", "error: --ni \"6\": not allowed; expected one of 4, 8, 12, 20, 24"},
        {"--ln 4 --ni 4 --density 0 --seed 1", "error: --density \"0\": not allowed; expected an integer percentage from 1 to 100"},
        {"--ln 4 --ni 4 --density 100.5 --seed 1", "error: --density \"100.5\": not a whole number"},
        {"--ln 4 --ni 4 --density 5 --seed 4294967296", "error: --seed \"4294967296\": too large; expected an integer from 0 to 4294967295"},
        {"--ln 4 --ni 4 --density 5 --seed 0x10", "error: --seed \"0x10\": not a whole number"},
        {"--ln 4 --ni 4 --density 5 --seed 1 --steps 0,,10", "error: --steps \"0,,10\": \"\" is not a whole number; expected a comma list"},
        {"--ln 4 --ni 4 --density 5 --seed 1 --steps 10,-1", "-1 is negative"},
        {base + " --scale 0", "error: --scale \"0\": out of range; expected an integer from 1 to 16"},
        {"--ln 4 --ni 4 --density 5 --seed 1 --steps 0,10,0", "error: --steps \"0,10,0\": 0 is given twice"},
        {base + " --scale 17", "error: --scale \"17\": out of range; expected an integer from 1 to 16"},
        {base + " --threads -2", "error: --threads \"-2\": negative; expected an integer from 0 to 1024 (0 means every CPU this process may run on)"},
        {base + " --threads 1025", "error: --threads \"1025\": out of range"},
        {base + " --out BLOCKER/sub",
         "/sub\": cannot create the directory (Not a directory); expected a directory, or a path where one can be created"},
        {"--ni 4 --density 5", "--ln is required"},
        {base + " --streams fast", "error: --streams \"fast\": not a stream mode; expected classic or independent"},
        {base + " --size 100",
         "error: --size 100: a side other than 600 is allowed only with --streams independent: the classic stream "
         "replays the classic program, whose lattice is 600 x 600"},
        {base + " --streams independent --size 6", "error: --size \"6\": not allowed; expected an integer from 7 to 2048"},
        {base + " --streams independent --size 2049", "error: --size \"2049\": not allowed; expected an integer from 7 to 2048"},
        {"--ln 4 --ni 4 --density 1 --seed 1 --streams independent --size 7",
         "error: --size 7 with --density 1: 1 % of the 49 sites is no agent"},
        {base + " --update sideways", "error: --update \"sideways\": not an update rule; expected synchronous or random-sequential"},
        {base + " --update random-sequential",
         "error: --update random-sequential is allowed only with --streams independent: the classic stream replays "
         "the classic program, whose updates are synchronous"},
    };
    ScratchDir dir("cmd-bad");
    const auto images = dir.path() / "images";
    const auto blocker = dir.path() / "blocker";
    std::filesystem::create_directory(images);
    std::ofstream(blocker) << "a file, not a directory";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        if (const auto at = args.find("BLOCKER"); at != std::string::npos)
            args.replace(at, 7, blocker.string());
        else
            args += " --out " + images.string();
        const Outcome o = RunSnapshot(dir, args);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(std::filesystem::is_empty(images));
    }
}

TEST(SnapshotCommand, WritesOneImagePerStepIntoANewDirectory) {
    ScratchDir dir("cmd-run");
    const auto out = dir.path() / "new" / "images";
    const Outcome o = RunSnapshot(dir, "--ln 8 --ni 4 --density 5 --seed 7 --steps 3,0 --scale 1 --out " + out.string());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("seed:"), std::string::npos) << "a given seed is not announced";

    // The initial cooperators are the low bits of the draws after placement.
    MersenneTwister mt;
    SeedRandom(mt, 7);
    testing::ReferenceSites(mt, 5 * 3600);
    const int initial = testing::ReferenceInitialCooperators(mt, 5 * 3600);

    const auto first = out / "snapshot_ni4_ln8_p5_seed7_step000000.png";
    const auto second = out / "snapshot_ni4_ln8_p5_seed7_step000003.png";
    std::istringstream lines(o.out);
    std::string path0, count0, path3, count3, rest;
    lines >> path0 >> count0 >> path3 >> count3;
    EXPECT_EQ(path0, first.string());
    EXPECT_EQ(count0, "cooperators=" + std::to_string(initial));
    EXPECT_EQ(path3, second.string());
    EXPECT_EQ(count3.rfind("cooperators=", 0), 0u) << count3;
    EXPECT_FALSE(lines >> rest) << "unexpected output: " << rest;
    EXPECT_EQ(testing::ReadPng(first).width, kSide);
    EXPECT_EQ(testing::ReadPng(second).height, kSide);
}

TEST(SnapshotCommand, SeedFromTheClockIsAnnouncedAndNamesTheFiles) {
    ScratchDir dir("cmd-clock");
    const Outcome o = RunSnapshot(dir, "--ln 4 --ni 4 --density 1 --steps 0 --out " + dir.path().string());
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.err.rfind("seed: ", 0), 0u) << o.err;
    const std::string seed = o.err.substr(6, o.err.find('\n') - 6);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"snapshot_ni4_ln4_p1_seed" + seed + "_step000000.png"});
}

}  // namespace
}  // namespace pgg
