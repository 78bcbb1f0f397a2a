// pgg sweep through the library: the classic stream against the classic
// sweeps (transcript, result files, tidy rows), quiet runs, the progress
// line, and the hooks that stop a run and hear its rows and progress.
#include "sweep/sweep_runner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <sstream>

#include "classic/density_sweep.hpp"
#include "dynamics/engine_factory.hpp"
#include "sweep_fixture.hpp"

namespace pgg {
namespace {

using namespace sweep_testing;

// The classic sweeps run straight through the library, as pgg-density runs them.
std::string ClassicTranscript(std::uint32_t seed, int ln, std::vector<int> nis, std::vector<int> densities,
                              const std::filesystem::path& dir) {
    auto state = std::make_unique<SimState>();
    const auto engine = MakeDefaultEngine(1);
    std::ostringstream out, err;
    out << "Start->";
    SeedRandom(state->rng, seed);
    out << "R/G=" << state->RG << std::endl;
    SweepOutput io{out, err, ConsoleTexts{}, dir, nullptr};
    state->LN = ln;
    for (int ni : nis) {
        state->NI = ni;
        RunDensitySweep(*state, *engine, ni + 1, densities, io);
    }
    out << std::endl << "Finished" << std::endl;
    return out.str();
}

TEST(SweepEquivalence, TranscriptAndClassicFilesMatchTheClassicSweeps) {
    ScratchDir classic, sweep;
    const std::string expected = ClassicTranscript(20240501, 0, {4, 8}, {5, 10}, classic.path());
    const Outcome run = Sweep(Args("0", "4,8", "5,10", "20240501", sweep.path()), {}, false, Durability::Synced);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "seed: 20240501\n");
    for (const char* name : {"PRate_fc_NI_4NL_0.csv", "PRate_fc_NI_8NL_0.csv"}) {
        EXPECT_EQ(ReadFile(sweep / name), ReadFile(classic / name)) << name;
        EXPECT_EQ(ReadFile(sweep / name).substr(0, 21), "PRate,0,5,10,\nValue,0") << name;
    }
}

// The tidy rows carry exactly the numbers the transcript prints.
TEST(SweepEquivalence, TidyRowsAgreeWithTheTranscript) {
    ScratchDir dir;
    const Outcome run = Sweep(Args("8", "4", "2,1", "99", dir.path()));
    ASSERT_EQ(run.status, 0) << run.err;

    struct Density {
        int prate = 0;
        std::vector<int> cnums;
        std::string fc;
    };
    std::vector<Density> densities;
    std::string expectedRows = "ni,ln,prate,agents,realisation,relax_steps,stationary,cnum,seconds,rg,noise\n";
    // Walk the transcript: each realisation's probe line, sample line and
    // "n=..,cnum=..", each density's Fc.
    std::istringstream transcript(run.out);
    std::string line;
    int probes = 0;
    bool passed = false;
    while (std::getline(transcript, line)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex("PRate=(\\d+)->DrawGraph"))) {
            densities.push_back({std::stoi(m[1]), {}, ""});
        } else if (std::regex_match(line, std::regex("(\\.-?\\d*)+"))) {
            probes = static_cast<int>(std::count(line.begin(), line.end(), '.'));
            passed = line.back() == '.';
        } else if (std::regex_match(line, m, std::regex("n=(\\d+),cnum=(\\d+)(->DrawGraph)?"))) {
            const int prate = densities.back().prate;
            const int relax = passed ? (probes - 1) * 1000 + 26 : 20000;
            expectedRows += "4,8," + std::to_string(prate) + "," + std::to_string(prate * 3600) + "," +
                            m[1].str() + "," + std::to_string(relax) + "," + (passed ? "true" : "false") + "," +
                            m[2].str() + ",0,0.7,0.5\n";
            densities.back().cnums.push_back(std::stoi(m[2]));
        } else if (std::regex_match(line, m, std::regex(".*Fc=(.*)"))) {
            densities.back().fc = m[1];
        }
    }
    ASSERT_EQ(densities.size(), 2u);
    EXPECT_EQ(densities[0].prate, 2);
    EXPECT_EQ(ReadFile(dir / "realisations.csv"), expectedRows);

    // fc.csv: one row per density; fc is the transcript's Fc in full precision.
    std::istringstream fc(ReadFile(dir / "fc.csv"));
    std::getline(fc, line);
    EXPECT_EQ(line, "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc,rg,noise");
    for (const Density& d : densities) {
        ASSERT_TRUE(std::getline(fc, line));
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex("4,8,(\\d+),(\\d+),(\\d+),([0-9.e+-]+),([0-9.e+-]+),0.7,0.5")))
            << line;
        int sum = 0;
        for (int c : d.cnums) sum += c;
        const int n = static_cast<int>(d.cnums.size());
        double squares = 0;
        for (int c : d.cnums) squares += (c - sum / double(n)) * (c - sum / double(n));
        EXPECT_EQ(std::stoi(m[1]), d.prate);
        EXPECT_EQ(std::stoi(m[2]), n);
        EXPECT_EQ(std::stoi(m[3]), sum / n);
        EXPECT_DOUBLE_EQ(std::stod(m[4]), std::sqrt(squares / (n - 1)));
        const double value = std::stod(m[5]);
        EXPECT_EQ(value, (sum / n) / (d.prate * 3600.0));
        std::ostringstream six;
        six << value;
        EXPECT_EQ(six.str(), d.fc);
    }
    EXPECT_FALSE(std::getline(fc, line));
    EXPECT_FALSE(std::filesystem::exists(dir / kCheckpointFile));
}

TEST(SweepEquivalence, QuietRunWritesTheSameFilesAndNoTranscript) {
    ScratchDir loud, quiet;
    ASSERT_EQ(Sweep(Args("0", "4", "3", "5", loud.path())).status, 0);
    SweepArgs args = Args("0", "4", "3", "5", quiet.path());
    args.quiet = true;
    const Outcome run = Sweep(args);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ExpectSameResults(quiet.path(), loud.path());
}

// The progress line goes to the error stream only; the transcript is untouched.
TEST(SweepEquivalence, ProgressNeverTouchesTheTranscript) {
    ScratchDir plain, shown;
    const Outcome reference = Sweep(Args("0", "4", "1", "5", plain.path()));
    SweepArgs args = Args("0", "4", "1", "5", shown.path());
    args.progress = true;
    const Outcome run = Sweep(args);
    EXPECT_EQ(run.out, reference.out);
    EXPECT_NE(run.err.find("\rLN=0 NI=4 PRate=1 | cell 1/1"), std::string::npos) << run.err;
    // Without --progress/--no-progress the line shows exactly when the error stream is a terminal.
    EXPECT_EQ(reference.err.find('\r'), std::string::npos);
    const Outcome onTerminal = Sweep(Args("0", "4", "1", "5", plain.path()), {}, true);
    EXPECT_EQ(onTerminal.out, reference.out);
    EXPECT_NE(onTerminal.err.find("\x1b[K"), std::string::npos);
}

}  // namespace
}  // namespace pgg
