#include "protocol/realisation.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "dynamics/fast_engine.hpp"
#include "dynamics/plain_engine.hpp"
#include "population/clusters.hpp"
#include "scripted_engine.hpp"
#include "streams/stream_key.hpp"

namespace pgg {
namespace {

using testing::Harness;
using testing::ScriptedEngine;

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
        const RealisationResult result = *RunRealisation(*h.state, engine, 2, h.io);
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

// Logs every event as it comes, and can request a stop at a given step.
class EventLog final : public SweepObserver {
public:
    bool WantsStepCounts() const override { return true; }
    void OnPlaced(const SimState& state, std::int64_t draws, std::int32_t learners) override {
        placed.push_back({draws, learners, steps.size()});
        rngAtPlaced = state.rng;
    }
    void OnProbe(const SimState&, const ProbeOutcome& probe) override { probes.push_back(probe); }
    void OnStep(const SimState&, int step, std::int32_t cooperators) override {
        steps.push_back({step, cooperators});
        if (step == stopAt) stop.request_stop();
    }

    struct Placed {
        std::int64_t draws;
        std::int32_t learners;
        std::size_t stepsBefore;
    };
    std::vector<Placed> placed;
    std::vector<ProbeOutcome> probes;
    std::vector<std::pair<int, std::int32_t>> steps;
    MersenneTwister rngAtPlaced;
    int stopAt = -1;
    std::stop_source stop;
};

struct Run {
    std::string transcript;
    std::optional<RealisationResult> result;
    MersenneTwister rng;  // after the realisation
    EventLog log;
};

// One realisation at LN 8, NI 4, density 2 from the given generator.
std::unique_ptr<Run> RunOne(Engine& engine, const MersenneTwister& start, int stopAt = -1) {
    auto run = std::make_unique<Run>();
    auto state = std::make_unique<SimState>();
    ConfigurePopulation(*state, ParamPoint{4, 8, 2});
    state->rng = start;
    run->log.stopAt = stopAt;
    std::ostringstream out, warnings;
    SweepOutput io{out, warnings, ConsoleTexts{}, {}, &run->log};
    run->result = RunRealisation(*state, engine, 1, io, run->log.stop.get_token());
    run->transcript = out.str();
    run->rng = state->rng;
    return run;
}

// The observer hears the placement (with the draws it took and the
// learners), every probe as the transcript shows it, and every step with
// its count, on the plain engine and the fast one alike.
// The other relaxation rules on scripted counts: a fixed length judges
// nothing; the drift rule stops after whole blocks once the last half's mean
// fraction matches the quarter's before it, at once when one strategy is
// left, and at the cap otherwise; the samples set cnum's length.
TEST(RunRealisation, RelaxationRulesAndSampleCounts) {
    using Kind = RelaxRule::Kind;
    struct Case {
        const char* what;
        Protocol protocol;
        std::function<std::int32_t(int)> count;
        int relaxSteps;
        bool stationary;
        std::int32_t cnum;
    };
    const int agents = AgentCount(1);
    const Case cases[] = {
        {"exactly N steps", {{Kind::Steps, 1234, 200000}, 100}, [](int) { return 7; }, 1234, false, 7},
        {"no steps at all", {{Kind::Steps, 0, 200000}, 100}, [](int s) { return s; }, 0, false, 50},
        {"a constant count settles at the fourth block", {{Kind::Drift, 0, 200000}, 100}, [](int) { return 9; },
         4 * kDriftBlock, true, 9},
        {"steady growth never settles: the cap", {{Kind::Drift, 0, 10500}, 100}, [](int s) { return 1 + s / 10; },
         10500, false, 1055},
        {"all defect at step 7: at once", {{Kind::Drift, 0, 200000}, 100}, [](int s) { return s < 7 ? 3 : 0; }, 7,
         true, 0},
        {"all cooperate from the start", {{Kind::Drift, 0, 200000}, 100}, [agents](int) { return agents; }, 0, true,
         agents},
        {"a step halfway settles once the last half is past it", {{Kind::Drift, 0, 200000}, 100},
         [](int s) { return s <= 3000 ? 1000 : 2000; }, 12 * kDriftBlock, true, 2000},
        {"ten samples", {{Kind::Steps, 5, 200000}, 10}, [](int s) { return s; }, 5, false, 10},
        {"one sample", {{Kind::Steps, 5, 200000}, 1}, [](int s) { return s; }, 5, false, 6},
    };
    for (const Case& c : cases) {
        Harness h(1);
        ScriptedEngine engine(c.count);
        const RealisationResult result = *RunRealisation(*h.state, engine, 0, h.io, {}, c.protocol);
        EXPECT_EQ(result.relaxSteps, c.relaxSteps) << c.what;
        EXPECT_EQ(result.stationary, c.stationary) << c.what;
        EXPECT_EQ(result.cnum, c.cnum) << c.what;
        EXPECT_EQ(engine.steps(), c.relaxSteps + c.protocol.samples) << c.what;
        std::istringstream lines(h.out.str());
        std::string drawGraph, relax;
        std::getline(lines, drawGraph);
        std::getline(lines, relax);
        EXPECT_EQ(relax, "") << c.what << ": only the probe prints on the relaxation's line";
    }
}

// One keyed realisation at point relaxed by the drift rule of `version`
// (cap 60000 steps), 100 samples, on the fast engine.
RealisationResult DriftRealisation(const ParamPoint& point, int version) {
    SimState state;
    FastEngine engine(1);
    std::ostringstream out, warnings;
    SweepOutput io{out, warnings, ConsoleTexts{}, {}, nullptr};
    StartRealisation(state, engine, point, RealisationStream(point, 2026, 0), out);
    RelaxRule rule{RelaxRule::Kind::Drift, 0, 60000};
    rule.driftVersion = version;
    return *RelaxAndSample(state, engine, 0, io, {}, Protocol{rule});
}

// On a diluted lattice the cooperator fraction of all agents stops moving
// long before the largest cluster settles: at 61 % and r/G 0.53 (side 200)
// the first rule ends this realisation at its minimum of four blocks with
// cooperators on the largest cluster, though a few dozen are all that is
// left of them there and they die out within 10000 steps. The second rule
// goes on until they have.
TEST(DriftRule, KeepsRelaxingWhileARareStrategyDiesOutOnTheLargestCluster) {
    const ParamPoint diluted{4, 4, 61, 0.53, 0.5, 200};
    const RealisationResult first = DriftRealisation(diluted, 1);
    EXPECT_EQ(first.relaxSteps, kDriftMinBlocks * kDriftBlock);
    EXPECT_TRUE(first.stationary);
    EXPECT_TRUE(first.cooperatorsSurvive);
    const RealisationResult second = DriftRealisation(diluted, 2);
    EXPECT_GT(second.relaxSteps, first.relaxSteps);
    EXPECT_LE(second.relaxSteps, 10000);
    EXPECT_TRUE(second.stationary);
    EXPECT_FALSE(second.cooperatorsSurvive);
    EXPECT_TRUE(second.defectorsSurvive);
    EXPECT_EQ(second.largestCluster, first.largestCluster);
}

// Where the old rule was right, the new one agrees: a full lattice well
// inside the mixed phase (r/G 0.9, side 100), where the rarer strategy
// holds thousands of agents, settles under both within the same blocks.
TEST(DriftRule, ATrulyStationaryPopulationSettlesAsSoonUnderBoth) {
    const ParamPoint full{4, 4, 100, 0.9, 0.5, 100};
    const RealisationResult first = DriftRealisation(full, 1);
    const RealisationResult second = DriftRealisation(full, 2);
    ASSERT_TRUE(first.stationary);
    EXPECT_TRUE(second.stationary);
    EXPECT_LE(second.relaxSteps, 2 * first.relaxSteps);
    EXPECT_TRUE(second.cooperatorsSurvive && second.defectorsSurvive);
}

// Survival is judged on the largest cluster of the learning graph, from the
// strategies in force after the last sample.
TEST(RunRealisation, SurvivalOnTheLargestCluster) {
    for (const int LN : {0, 4, 8}) {
        auto state = std::make_unique<SimState>();
        ConfigurePopulation(*state, ParamPoint{4, LN, 60, 0.9, 0.5, 20});
        SeedRandom(state->rng, 11);
        PlainEngine engine;
        std::ostringstream out, warnings;
        SweepOutput io{out, warnings, ConsoleTexts{}, {}, nullptr};
        const RealisationResult result = *RunRealisation(*state, engine, 0, io, {}, {{RelaxRule::Kind::Steps, 50}, 10});
        const LargestCluster largest = FindLargestCluster(*state);
        bool cooperate = false, defect = false;
        for (std::int32_t a = 0; a < state->agentCount; ++a)
            if (largest.member[static_cast<std::size_t>(a)] != 0)
                (engine.Agents()[static_cast<std::size_t>(a)].strategy != 0 ? cooperate : defect) = true;
        EXPECT_EQ(result.largestCluster, largest.size) << "LN=" << LN;
        EXPECT_EQ(result.cooperatorsSurvive, cooperate) << "LN=" << LN;
        EXPECT_EQ(result.defectorsSurvive, defect) << "LN=" << LN;
        EXPECT_GT(largest.size, LN == 0 ? 0 : 100) << "LN=" << LN;
    }
}

TEST(RunRealisation, ObserverHearsPlacementProbesAndSteps) {
    MersenneTwister start;
    SeedRandom(start, 20240501);
    PlainEngine plain;
    FastEngine fast(2);
    const auto expected = RunOne(plain, start);
    for (Engine* engine : {static_cast<Engine*>(&plain), static_cast<Engine*>(&fast)}) {
        const auto run = RunOne(*engine, start);
        ASSERT_TRUE(run->result.has_value());
        EXPECT_EQ(run->transcript, expected->transcript);
        const EventLog& log = run->log;
        ASSERT_EQ(log.placed.size(), 1u);
        EXPECT_EQ(log.placed[0].stepsBefore, 0u);
        // The placement's draws, then one strategy draw per agent: where the generator stands.
        MersenneTwister probe = start;
        probe.discard(static_cast<unsigned long long>(log.placed[0].draws) + 2 * 3600);
        EXPECT_TRUE(probe == log.rngAtPlaced);
        EXPECT_GE(log.placed[0].draws, 2 * 3600);
        std::int32_t learners = 0;
        for (std::int32_t i = 0; i < 2 * 3600; ++i) learners += plain.Agents()[static_cast<std::size_t>(i)].learningCount > 0;
        EXPECT_EQ(log.placed[0].learners, learners);
        EXPECT_EQ(engine->Learners(), learners);
        // Probes at counters 0, 1000, ...; the line shows "." and d for each
        // that found a difference, and "." alone for the stationary one.
        std::string line;
        for (std::size_t k = 0; k < log.probes.size(); ++k) {
            EXPECT_EQ(log.probes[k].t, static_cast<int>(k) * kProbeEvery);
            EXPECT_EQ(log.probes[k].stationary, log.probes[k].d == 0);
            line.push_back('.');
            if (!log.probes[k].stationary) line.append(std::to_string(log.probes[k].d));
        }
        ASSERT_FALSE(log.probes.empty());
        EXPECT_EQ(log.probes.back().stationary, run->result->stationary);
        EXPECT_EQ(run->transcript.substr(12, line.size() + 1), line + "\n");
        ASSERT_EQ(log.steps.size(), static_cast<std::size_t>(run->result->relaxSteps + kSampleSteps));
        for (std::size_t i = 0; i < log.steps.size(); ++i) {
            EXPECT_EQ(log.steps[i].first, static_cast<int>(i) + 1);
            EXPECT_EQ(log.steps[i].second, expected->log.steps[i].second);
        }
    }
}

// A stop requested during a step ends the realisation before the next one;
// run again from the same generator, it gives what an uninterrupted run gives.
TEST(RunRealisation, StopEndsItAtTheNextStepAndItRunsAgain) {
    MersenneTwister start;
    SeedRandom(start, 7);
    FastEngine engine(1);
    const auto whole = RunOne(engine, start);
    ASSERT_TRUE(whole->result.has_value());
    ASSERT_GT(whole->result->relaxSteps, 40);
    for (const int stopAt : {1, 40, whole->result->relaxSteps + 50}) {
        SCOPED_TRACE(stopAt);
        const auto stopped = RunOne(engine, start, stopAt);
        EXPECT_FALSE(stopped->result.has_value());
        EXPECT_EQ(stopped->log.steps.size(), static_cast<std::size_t>(stopAt));
        const auto again = RunOne(engine, start);
        ASSERT_TRUE(again->result.has_value());
        EXPECT_EQ(again->transcript, whole->transcript);
        EXPECT_EQ(again->result->cnum, whole->result->cnum);
        EXPECT_TRUE(again->rng == whole->rng);
    }
    // A stop requested before the start: nothing but the placement happens.
    std::stop_source early;
    early.request_stop();
    auto state = std::make_unique<SimState>();
    ConfigurePopulation(*state, ParamPoint{4, 8, 2});
    state->rng = start;
    std::ostringstream out, warnings;
    SweepOutput io{out, warnings, ConsoleTexts{}, {}, nullptr};
    EXPECT_FALSE(RunRealisation(*state, engine, 0, io, early.get_token()).has_value());
    EXPECT_EQ(out.str(), "->DrawGraph\n");
}

}  // namespace
}  // namespace pgg
