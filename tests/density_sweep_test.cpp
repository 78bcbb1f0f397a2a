#include "classic/density_sweep.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

namespace pgg {
namespace {

TEST(Agreement, ThreeWhenTheThirdAgreesOtherwiseFive) {
    struct Case {
        std::vector<std::int32_t> cnums;
        int realisations;
        std::int32_t mean;
    };
    const Case cases[] = {
        {{100, 110, 119}, 3, 109},           // 10 + 19 = 29 < 30
        {{100, 110, 120, 50, 60}, 5, 88},    // 10 + 20 = 30 is not below 30
        {{100, 100, 100}, 3, 100},
        {{100, 129, 100}, 3, 109},           // distances from the first result: 0 + 29
        {{129, 100, 100, 1, 2}, 5, 66},      // the same three in another order: 29 + 29
        {{0, 0, 0}, 3, 0},                   // a count of 0 is a valid reference
        {{10, 500, 11, 12, 13}, 5, 109},     // far second result: no early stop
    };
    for (const Case& c : cases) {
        Agreement agreement;
        int taken = 0;
        bool done = false;
        for (std::int32_t cnum : c.cnums) {
            ASSERT_FALSE(done) << "stopped early";
            done = agreement.Add(cnum);
            ++taken;
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(taken, c.realisations);
        EXPECT_EQ(agreement.n, c.realisations);
        EXPECT_EQ(agreement.Mean(), c.mean);
    }
}

// An engine whose cooperator count is a given function of the number of
// steps taken, so the driver's step accounting can be checked at any length.
class ScriptedEngine final : public Engine {
public:
    explicit ScriptedEngine(std::function<std::int32_t(int)> count) : count_(std::move(count)) {}
    void Build(SimState&) override { steps_ = 0; }
    void Step(SimState&) override { ++steps_; }
    std::int32_t CountCooperators(const SimState&) const override { return count_(steps_); }
    void Strategies(const SimState&, std::span<std::uint8_t> out) const override { std::fill(out.begin(), out.end(), 0); }
    int steps() const { return steps_; }

private:
    std::function<std::int32_t(int)> count_;
    int steps_ = 0;
};

struct Harness {
    std::unique_ptr<SimState> state = std::make_unique<SimState>();
    std::ostringstream out, warnings;
    SweepOutput io{out, warnings, ConsoleTexts{}, std::filesystem::temp_directory_path(), nullptr};
    Harness(int prate) {
        SeedRandom(state->rng, 1);
        state->PRate = prate;
        state->agentCount = AgentCount(prate);
    }
};

TEST(RunRealisation, ProbeAccounting) {
    struct Case {
        const char* what;
        std::function<std::int32_t(int)> count;
        int relaxSteps;
        bool stationary;
        const char* probeLine;
    };
    const Case cases[] = {
        {"absorbing from the start", [](int) { return 7; }, 26, true, "."},
        {"settles before the probe at 3000", [](int s) { return s < 2500 ? s : 9; }, 3026, true,
         // windows at steps 1000k+3..15 and +17..25: d = 5*1000k + 45 - (5*1000k + 105)
         ".-60.-60.-60."},
        {"never stationary", [](int s) { return s; }, 20000, false, nullptr},
    };
    for (const Case& c : cases) {
        Harness h(1);
        ScriptedEngine engine(c.count);
        const RealisationResult result = RunRealisation(*h.state, engine, 2, h.io);
        EXPECT_EQ(result.relaxSteps, c.relaxSteps) << c.what;
        EXPECT_EQ(result.stationary, c.stationary) << c.what;
        EXPECT_EQ(engine.steps(), c.relaxSteps + kSampleSteps) << c.what;
        std::istringstream lines(h.out.str());
        std::string drawGraph, probe, samples, summary;
        std::getline(lines, drawGraph);
        std::getline(lines, probe);
        std::getline(lines, samples);
        std::getline(lines, summary);
        EXPECT_EQ(drawGraph, "->DrawGraph");
        if (c.probeLine != nullptr) {
            EXPECT_EQ(probe, c.probeLine) << c.what;
        } else {
            // Twenty probes, each followed by a non-zero number: the line ends in a digit.
            EXPECT_EQ(std::count(probe.begin(), probe.end(), '.'), 20) << probe;
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(probe.back()))) << probe;
        }
        const int s = c.relaxSteps;
        const auto at = [&](int j) { return std::to_string(c.count(s + j + 1)); };
        EXPECT_EQ(samples, at(0) + "," + at(30) + "," + at(60) + "," + at(90) + ",") << c.what;
        std::int32_t total = 0;
        for (int j = 0; j < kSampleSteps; ++j) total += c.count(s + j + 1);
        EXPECT_EQ(result.cnum, total / 100);
        EXPECT_EQ(summary, "n=2,cnum=" + std::to_string(total / 100));
        EXPECT_TRUE(lines.eof() || lines.peek() == EOF);
    }
}

// A whole density at full occupation with a tiny constant count: three
// agreeing realisations and an Fc below 1e-4, printed in scientific notation.
TEST(RunDensity, TranscriptShapeAndScientificFc) {
    Harness h(100);
    ScriptedEngine engine([](int) { return 35; });
    Agreement agreement;
    const double fc = RunDensity(*h.state, engine, agreement, h.io);
    EXPECT_EQ(agreement.n, 3);
    EXPECT_EQ(fc, 35.0 / 360000);
    const std::string realisation = "->DrawGraph\n.\n35,35,35,35,\n";
    EXPECT_EQ(h.out.str(), "PRate=100" + realisation + "n=0,cnum=35" + realisation + "n=1,cnum=35" +
                               realisation + "n=2,cnum=35");
}

}  // namespace
}  // namespace pgg
