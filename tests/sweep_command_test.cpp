// The built `pgg` binary end to end: parsing, exit statuses, streams, and a
// run killed with SIGKILL and resumed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>

#include "sweep/checkpoint.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::Snapshot;
using testing::WithoutSeconds;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs pgg with the arguments (already shell-quoted where needed).
Result Pgg(const ScratchDir& scratch, const std::string& arguments) {
    const auto out = scratch / "stdout.txt";
    const auto err = scratch / "stderr.txt";
    const std::string command =
        std::string(PGG_BINARY) + " " + arguments + " > " + out.string() + " 2> " + err.string() + " < /dev/null";
    const int raw = std::system(command.c_str());
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

TEST(PggSweepCommand, BadCommandLinesExitWithTwoAndSayWhy) {
    ScratchDir scratch;
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"sweep --ln 25 --out " + (scratch / "o").string(), "error: --ln \"25\": 25 is not allowed; expected"},
        {"sweep --out " + (scratch / "o").string(), "error: --ln is required (unless --resume)"},
        {"sweep --ln 8 --bogus", "--bogus"},
        {"sweep --ln", "--ln"},
        {"sweep --ln 8 --density 5:100", "error: --density \"5:100\": a range needs exactly three parts"},
        {"sweep --resume --out " + (scratch / "none").string(), "error: --resume: --out"},
        {"", "A subcommand is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result r = Pgg(scratch, c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Start->"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "o"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "none"));
}

TEST(PggSweepCommand, HelpAndVersion) {
    ScratchDir scratch;
    const Result help = Pgg(scratch, "sweep --help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--ln", "--ni", "--density", "--seed", "--rg", "--noise", "--threads", "--out",
                               "--resume", "--quiet", "--progress", "--no-progress", "--series"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    for (const char* command : {"--version", "sweep --version", "snapshot --version"}) {
        const Result version = Pgg(scratch, command);
        EXPECT_EQ(version.status, 0) << command;
        EXPECT_EQ(version.out.rfind("pgg ", 0), 0u) << command << ": " << version.out;
    }
}

TEST(PggSweepCommand, TranscriptOnStdoutSeedAndNothingElseOnStderr) {
    ScratchDir scratch;
    const auto dir = scratch / "run";
    const Result r = Pgg(scratch, "sweep --ln 0 --ni 4 --density 1 --seed 5 --out " + dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "seed: 5\n");  // stderr is a file here: no progress line
    EXPECT_EQ(r.out.rfind("Start->R/G=0.7\nPrinting:PRate_fc_NI_4NL_0.csv\nPRate=1->DrawGraph\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 21), "\nSuccess:1\n\nFinished\n");

    // The clock seed is the calendar second, as pgg-density takes it.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    const Result clock = Pgg(scratch, "sweep --ln 0 --ni 4 --density 1 --quiet --progress --out " + dir.string());
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(clock.status, 0) << clock.err;
    EXPECT_EQ(clock.out, "");
    unsigned long seed = 0;
    ASSERT_EQ(std::sscanf(clock.err.c_str(), "seed: %lu\n", &seed), 1) << clock.err;
    EXPECT_GE(seed, before);
    EXPECT_LE(seed, after);
    EXPECT_NE(clock.err.find("\rLN=0 NI=4 PRate=1"), std::string::npos) << clock.err;
}

// Wherever SIGKILL lands, the resumed run ends with the uninterrupted files.
TEST(PggSweepCommand, KilledRunResumesToTheUninterruptedFiles) {
    ScratchDir scratch;
    const std::string plan = "sweep --ln 8,0 --ni 4,8 --density 2,1 --seed 77 --series --quiet";
    const auto whole = scratch / "whole";
    ASSERT_EQ(Pgg(scratch, plan + " --out " + whole.string()).status, 0);

    const auto killed = scratch / "killed";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::istringstream words(plan + " --out " + killed.string());
        std::vector<std::string> args{PGG_BINARY};
        for (std::string w; words >> w;) args.push_back(w);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stderr);
        execv(PGG_BINARY, argv.data());
        _exit(127);
    }
    // Kill once a few realisations are in, somewhere inside the next one.
    const auto rows = [&] {
        const std::string text = ReadFile(killed / "realisations.csv");
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rows() < 7 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) GTEST_SKIP() << "the run finished before it could be killed";
    ASSERT_TRUE(std::filesystem::exists(CheckpointPath(killed)));

    const Result resumed = Pgg(scratch, "sweep --resume --threads 1 --out " + killed.string());
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    auto a = Snapshot(killed);
    auto b = Snapshot(whole);
    a.erase("run.json");
    b.erase("run.json");
    // Real clocks here: the seconds column differs, everything else must not.
    for (auto* files : {&a, &b}) (*files)["realisations.csv"] = WithoutSeconds((*files)["realisations.csv"]);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, text] : b) EXPECT_TRUE(a[name] == text) << name;
    EXPECT_FALSE(std::filesystem::exists(CheckpointPath(killed)));
}

}  // namespace
}  // namespace pgg
