// The writer's framing of realisations: a density's transcript shape and its
// Fc, and the classic program's files, where a failed result-file write is
// only warned of.
#include "report/sweep_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "classic/classic_program.hpp"
#include "scripted_engine.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

using testing::Harness;
using testing::ScriptedEngine;
using testing::ScratchDir;

// A whole density at full occupation with a tiny constant count: three
// agreeing realisations and an Fc below 1e-4, printed in scientific notation.
TEST(SweepWriter, TranscriptShapeAndScientificFc) {
    SweepPlan plan = ClassicPlan(8, 1, {100});
    plan.ni = {4};
    PlanPosition position;
    Harness h(100);
    ScratchDir dir;
    std::ostringstream out, warnings;
    SweepWriter writer(plan, position, TidyColumns::Sized, true, Durability::Unsynced,
                       SweepOutput{out, warnings, ConsoleTexts{}, dir.path(), nullptr}, {},
                       WriterFiles::ClassicProgram);
    ScriptedEngine engine([](int) { return 35; });
    while (!position.Done(plan)) {
        std::ostringstream lines;
        SweepOutput io{lines, warnings, ConsoleTexts{}, {}, nullptr};
        RealisationOutcome outcome;
        outcome.result = *RunRealisation(*h.state, engine, position.agreement.n, io);
        outcome.transcript = lines.str();
        writer.Write(outcome);
    }
    const std::string realisation = "->DrawGraph\n.\n35,35,35,35,\n";
    EXPECT_EQ(out.str(), "Printing:PRate_fc_NI_4NL_8.csv\nPRate=100" + realisation + "n=0,cnum=35" + realisation +
                             "n=1,cnum=35" + realisation + "n=2,cnum=35\n" + ConsoleTexts{}.fcLabel + "9.72222e-05\nSuccess:1\n");
    EXPECT_EQ(testing::ReadFile(dir.path() / "PRate_fc_NI_4NL_8.csv"), "PRate,0,100,\nValue,0.5,9.72222e-05,");
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"PRate_fc_NI_4NL_8.csv"})) << "no tidy files";
}

// pgg-density's files: a result file that cannot be written is warned of,
// the other sweeps go on and write theirs, and the run reports the failure.
TEST(SweepWriter, ClassicProgramWarnsOfAFailedResultFileAndGoesOn) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "PRate_fc_NI_4NL_0.csv");  // cannot be opened as a file
    SweepPlan plan = ClassicPlan(0, 7, {2, 1});
    plan.ni = {4, 8};
    MersenneTwister rng;
    SeedRandom(rng, 7);
    std::ostringstream out, warnings;
    EXPECT_FALSE(RunClassicSweeps(plan, rng, {}, out, warnings, ConsoleTexts{}, dir.path()));
    EXPECT_NE(warnings.str().find("PRate_fc_NI_4NL_0.csv"), std::string::npos) << warnings.str();
    const std::string transcript = out.str();
    EXPECT_NE(transcript.find("Printing:PRate_fc_NI_8NL_0.csv"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.substr(transcript.size() - 10), "Success:1\n");
    const std::string file = testing::ReadFile(dir.path() / "PRate_fc_NI_8NL_0.csv");
    EXPECT_EQ(file.substr(0, 23), "PRate,0,2,1,\nValue,0.5,");
    EXPECT_EQ(std::count(file.begin(), file.end(), ','), 4 + 4);
}

}  // namespace
}  // namespace pgg
