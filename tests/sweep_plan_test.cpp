// g++ 12 reports false -Wrestrict overlaps for short string assignments
// inlined into these lambdas (GCC bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include "plan/sweep_plan.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"

namespace pgg {
namespace {

// Message pieces joined by appending (g++ 12 misreports operator+ chains under -Wrestrict).
std::string Cat(std::string_view a, std::string_view b) {
    // The copy gives the result its own storage, so the message stays valid after whatever the two
    // views point at has gone.
    std::string text(a);
    text.append(b);
    return text;
}

using testing::ThrowsWithMessage;

// The smallest fresh-run arguments that CheckSweepArgs accepts, since --ln is required unless
// --resume is given. A case that starts from here and spoils one option is refused for that option
// and not for a missing --ln.
SweepArgs WithLn() {
    SweepArgs args;
    args.ln = "8";
    return args;
}

// Each bad input is refused with a message that names the option, quotes the
// value, says what is wrong and shows the accepted form.
TEST(SweepOptions, BadInputIsRefusedWithItsProblemAndTheAcceptedForm) {
    // One refused command line. `set` edits arguments that already hold --ln 8, and `message` is
    // the whole expected text, compared for equality, so a change of wording or punctuation in the
    // checker has to be made here too.
    struct Case {
        std::function<void(SweepArgs&)> set;
        std::string message;
    };
    // These tails are shared by every row of their option, so each row spells out only the option,
    // the quoted value and the problem.
    const std::string ln = "; expected an integer from 0 to 24, or a comma list of them such as 4,8";
    const std::string ni = "; expected a comma list of distinct values from 4, 8, 12, 20, 24 such as 4,8,12,20";
    // One tail serves both forms of the option. A value with a colon is held to the range rules
    // even if it also has commas: 5:10:5,20 is refused for its parts, not for a bad list item.
    const std::string density =
        "; expected distinct integers from 1 to 100 as a comma list such as 5,10,50, or a range A:B:STEP such as "
        "5:100:5";
    // The upper limit is the largest 32-bit unsigned value, so 4294967296 is the first seed
    // refused. The thirty-digit row does not fit 64 bits either and must still be reported as too
    // large, not wrapped into range.
    const std::string seed = "; expected an integer from 0 to 4294967295";
    // Shared by --rg and --noise. Duplicates are found by value, not by spelling: 0.7,0.70 is
    // refused and the message quotes the second spelling. 1e999 overflows a double and is reported
    // like inf, as not finite. Exponents are refused within a range, as the 0.1:1e1:1 row shows.
    const std::string positive =
        "; expected distinct positive finite numbers as a comma list such as 0.6,0.7, or a range A:B:STEP such as "
        "0.5:0.9:0.1";
    // Rows that test the value of --realisations or of a protocol option also select independent
    // streams. On the classic stream even a valid value such as --realisations 4 is refused, and
    // that message would hide the one under test.
    const Case cases[] = {
        {[](SweepArgs& a) { a.ln.reset(); }, Cat("--ln is required (unless --resume)", ln)},
        {[](SweepArgs& a) { a.ln = ""; }, Cat("--ln \"\": no value given", ln)},
        {[](SweepArgs& a) { a.ln = "25"; }, Cat("--ln \"25\": 25 is not allowed", ln)},
        {[](SweepArgs& a) { a.ln = "-1"; }, Cat("--ln \"-1\": -1 is negative", ln)},
        {[](SweepArgs& a) { a.ln = "4,,8"; }, Cat("--ln \"4,,8\": \"\" is not a whole number", ln)},
        {[](SweepArgs& a) { a.ln = "8,"; }, Cat("--ln \"8,\": \"\" is not a whole number", ln)},
        {[](SweepArgs& a) { a.ln = " 8"; }, Cat("--ln \" 8\": \" 8\" is not a whole number", ln)},
        {[](SweepArgs& a) { a.ln = "4,8,4"; }, Cat("--ln \"4,8,4\": 4 is given twice", ln)},
        {[](SweepArgs& a) { a.ln = "99999999999999"; }, Cat("--ln \"99999999999999\": 99999999999999 is not allowed", ln)},
        {[](SweepArgs& a) { a.ni = "6"; }, Cat("--ni \"6\": 6 is not allowed", ni)},
        {[](SweepArgs& a) { a.ni = "4,4"; }, Cat("--ni \"4,4\": 4 is given twice", ni)},
        {[](SweepArgs& a) { a.ni = "4;8"; }, Cat("--ni \"4;8\": \"4;8\" is not a whole number", ni)},
        {[](SweepArgs& a) { a.density = "0"; }, Cat("--density \"0\": 0 is not allowed", density)},
        {[](SweepArgs& a) { a.density = "101"; }, Cat("--density \"101\": 101 is not allowed", density)},
        {[](SweepArgs& a) { a.density = "5,10,5"; }, Cat("--density \"5,10,5\": 5 is given twice", density)},
        {[](SweepArgs& a) { a.density = "5:100"; }, Cat("--density \"5:100\": a range needs exactly three parts A:B:STEP", density)},
        {[](SweepArgs& a) { a.density = "5:10:5,20"; }, Cat("--density \"5:10:5,20\": a range needs exactly three parts A:B:STEP", density)},
        {[](SweepArgs& a) { a.density = "5:x:5"; }, Cat("--density \"5:x:5\": A, B and STEP must be whole numbers", density)},
        {[](SweepArgs& a) { a.density = "0:100:5"; }, Cat("--density \"0:100:5\": A and B must be from 1 to 100", density)},
        {[](SweepArgs& a) { a.density = "50:10:5"; }, Cat("--density \"50:10:5\": A must not exceed B", density)},
        {[](SweepArgs& a) { a.density = "5:100:0"; }, Cat("--density \"5:100:0\": STEP must be at least 1", density)},
        {[](SweepArgs& a) { a.seed = "4294967296"; }, Cat("--seed \"4294967296\": too large", seed)},
        {[](SweepArgs& a) { a.seed = "123456789012345678901234567890"; }, Cat("--seed \"123456789012345678901234567890\": too large", seed)},
        {[](SweepArgs& a) { a.seed = "-1"; }, Cat("--seed \"-1\": negative", seed)},
        {[](SweepArgs& a) { a.seed = "0x10"; }, Cat("--seed \"0x10\": not a whole number", seed)},
        {[](SweepArgs& a) { a.rg = "0"; }, Cat("--rg \"0\": \"0\" is not positive", positive)},
        {[](SweepArgs& a) { a.rg = "-0.7"; }, Cat("--rg \"-0.7\": \"-0.7\" is not positive", positive)},
        {[](SweepArgs& a) { a.rg = "inf"; }, Cat("--rg \"inf\": \"inf\" is not finite", positive)},
        {[](SweepArgs& a) { a.rg = "1e999"; }, Cat("--rg \"1e999\": \"1e999\" is not finite", positive)},
        {[](SweepArgs& a) { a.rg = "0.7x"; }, Cat("--rg \"0.7x\": \"0.7x\" is not a number", positive)},
        {[](SweepArgs& a) { a.noise = "nan"; }, Cat("--noise \"nan\": \"nan\" is not finite", positive)},
        {[](SweepArgs& a) { a.noise = ""; }, Cat("--noise \"\": no value given", positive)},
        {[](SweepArgs& a) { a.rg = "0.7,0.70"; }, Cat("--rg \"0.7,0.70\": 0.70 is given twice", positive)},
        {[](SweepArgs& a) { a.rg = "0.9:0.5:0.1"; }, Cat("--rg \"0.9:0.5:0.1\": A must not exceed B", positive)},
        {[](SweepArgs& a) { a.rg = "0:0.5:0.1"; }, Cat("--rg \"0:0.5:0.1\": A must be positive", positive)},
        {[](SweepArgs& a) { a.noise = "0.1:1e1:1"; },
         Cat("--noise \"0.1:1e1:1\": A, B and STEP must be plain decimals such as 0.05", positive)},
        {[](SweepArgs& a) { a.streams = "fast"; }, "--streams \"fast\": not a stream mode; expected classic or independent"},
        {[](SweepArgs& a) { a.realisations = "4"; },
         "--realisations is allowed only with --streams independent: the classic stream runs three realisations "
         "per cell, or five when the third disagrees"},
        {[](SweepArgs& a) { a.streams = "independent"; a.realisations = "0"; },
         "--realisations \"0\": out of range; expected an integer from 1 to 1000"},
        {[](SweepArgs& a) { a.threads = "1025"; }, "--threads \"1025\": out of range; expected an integer from 0 to 1024 (0 means every CPU this process may run on)"},
        {[](SweepArgs& a) { a.threads = "two"; }, "--threads \"two\": not a whole number; expected an integer from 0 to 1024 (0 means every CPU this process may run on)"},
        {[](SweepArgs& a) { a.out = ""; }, "--out \"\": no directory given; expected a directory path"},
        // The protocol's options: their values, then the classic stream refusing each.
        {[](SweepArgs& a) { a.streams = "independent"; a.relax = "settle"; },
         Cat("--relax \"settle\": not a relaxation rule; expected ", kRelaxForm)},
        {[](SweepArgs& a) { a.streams = "independent"; a.relax = "steps:-5"; },
         Cat("--relax \"steps:-5\": N is negative; expected ", kRelaxForm)},
        {[](SweepArgs& a) { a.streams = "independent"; a.relax = "steps:100000001"; },
         Cat("--relax \"steps:100000001\": N is too large; expected ", kRelaxForm)},
        {[](SweepArgs& a) { a.streams = "independent"; a.relax = "steps:3000"; a.maxSteps = "2000"; },
         "--relax steps:3000: N is beyond the cap of 2000 steps; expected N at most --max-steps (default 200000)"},
        {[](SweepArgs& a) { a.streams = "independent"; a.maxSteps = "0"; },
         "--max-steps \"0\": out of range; expected an integer from 1 to 100000000"},
        {[](SweepArgs& a) { a.streams = "independent"; a.samples = "0"; },
         "--samples \"0\": out of range; expected an integer from 1 to 1000000"},
        {[](SweepArgs& a) { a.streams = "independent"; a.update = "async"; },
         "--update \"async\": not an update rule; expected synchronous or random-sequential"},
        {[](SweepArgs& a) { a.relax = "drift"; },
         "--relax drift is allowed only with --streams independent: the classic stream replays the classic program, "
         "whose realisations relax until its probe passes, at most 20000 steps"},
        {[](SweepArgs& a) { a.relax = "steps:500"; },
         "--relax steps:500 is allowed only with --streams independent: the classic stream replays the classic "
         "program, whose realisations relax until its probe passes, at most 20000 steps"},
        {[](SweepArgs& a) { a.maxSteps = "500"; },
         "--max-steps is allowed only with --streams independent: the classic stream replays the classic program, "
         "whose probe stops at 20000 steps"},
        {[](SweepArgs& a) { a.samples = "50"; },
         "--samples is allowed only with --streams independent: the classic stream replays the classic program, "
         "whose realisations sample 100 steps"},
        {[](SweepArgs& a) { a.update = "random-sequential"; },
         "--update random-sequential is allowed only with --streams independent: the classic stream replays the "
         "classic program, whose updates are synchronous"},
    };
    // Each row gets fresh arguments, so an edit made by one cannot leak into the next. The
    // expectation does not abort the test on failure, so one run reports every row that differs.
    for (const Case& c : cases) {
        SweepArgs args = WithLn();
        c.set(args);
        // The matcher calls the lambda itself, and it fails if nothing is thrown, if the exception
        // is not a UsageError, or if the text differs.
        EXPECT_THAT([&] { CheckSweepArgs(args); }, ThrowsWithMessage<UsageError>(c.message));
    }
    // The classic protocol named as it is, on the classic stream, is no change.
    SweepArgs classic = WithLn();
    // Being refused on the classic stream depends on the value for these three options: probe, 100
    // and synchronous are what that stream does anyway, while drift, 50 and random-sequential are
    // refused in the table above.
    classic.relax = "probe";
    classic.samples = "100";
    classic.update = "synchronous";
    EXPECT_NO_THROW(CheckSweepArgs(classic));
}

// The second argument of FreshPlan is the seed to fall back on when --seed is absent. The plan
// also records which of the two it used, in seedFromClock.
TEST(SweepOptions, FreshPlanTakesTheClassicDefaults) {
    const SweepPlan plan = FreshPlan(CheckSweepArgs(WithLn()), 1234);
    EXPECT_EQ(plan.ln, std::vector<int>{8});
    EXPECT_EQ(plan.ni, (std::vector<int>{4, 8, 12, 20}));
    EXPECT_EQ(plan.prates, ClassicPRates());
    EXPECT_EQ(plan.seed, 1234u);
    EXPECT_TRUE(plan.seedFromClock);
    // The knobs as given are the classic doubles exactly.
    SweepArgs args = WithLn();
    // Parsing must give the very doubles of the classic constants, because the vectors below are
    // compared exactly, with no tolerance.
    args.rg = "0.7";
    args.noise = "0.5";
    // Zero is a legal seed, so whether one was given must be decided by the option being present
    // and not by its value. Otherwise 1234 would replace it.
    args.seed = "0";
    const SweepPlan given = FreshPlan(CheckSweepArgs(args), 1234);
    EXPECT_EQ(given.rg, std::vector<double>{kClassicRG});
    EXPECT_EQ(given.noise, std::vector<double>{kClassicNoise});
    EXPECT_EQ(given.seed, 0u);
    EXPECT_FALSE(given.seedFromClock);
}

TEST(SweepOptions, ResumeNeedsNoLnAndRefusesEachDifferingOption) {
    // --ln stays unset here on purpose: with --resume the LN values come from the interrupted run.
    SweepArgs args;
    args.resume = true;
    EXPECT_NO_THROW(CheckSweepArgs(args));

    // Stands for the plan of the interrupted run. Fields not set here keep the defaults of
    // SweepPlan, and the messages below quote them: NI 4,8,12,20, r/G 0.7, noise 0.5, size 600.
    SweepPlan recorded;
    recorded.ln = {8};
    recorded.seed = 7;
    recorded.series = true;
    const std::string tail =
        "; --resume may change only --threads, --quiet and --progress/--no-progress (leave the other options out to "
        "keep the run's own)";
    struct Case {
        std::function<void(SweepArgs&)> set;
        std::string message;  // empty: accepted
    };
    // Options are compared after parsing, so another spelling of the same value agrees: 0.70
    // matches 0.7, and 5:100:5 expands to the twenty default densities. Order counts, as it fixes
    // the order of the cells, so 20,12,8,4 differs from 4,8,12,20. The message must print enough
    // digits to tell 0.7000000000000001 from 0.7.
    const Case cases[] = {
        {[](SweepArgs&) {}, ""},
        {[](SweepArgs& a) { a.threads = "0"; a.quiet = true; a.progress = false; }, ""},
        {[](SweepArgs& a) { a.ln = "8"; a.ni = "4,8,12,20"; a.density = "5:100:5"; a.seed = "7"; a.rg = "0.70"; a.series = true; }, ""},
        {[](SweepArgs& a) { a.ln = "4"; }, Cat("--ln 4 differs from the interrupted run's 8", tail)},
        {[](SweepArgs& a) { a.ni = "20,12,8,4"; }, Cat("--ni 20,12,8,4 differs from the interrupted run's 4,8,12,20", tail)},
        {[](SweepArgs& a) { a.density = "5:95:5"; }, Cat("--density 5,10,15,20,25,30,35,40,45,50,55,60,65,70,75,80,85,90,95 differs from the interrupted run's 5,10,15,20,25,30,35,40,45,50,55,60,65,70,75,80,85,90,95,100", tail)},
        {[](SweepArgs& a) { a.seed = "8"; }, Cat("--seed 8 differs from the interrupted run's 7", tail)},
        {[](SweepArgs& a) { a.rg = "0.7000000000000001"; }, Cat("--rg 0.7000000000000001 differs from the interrupted run's 0.7", tail)},
        {[](SweepArgs& a) { a.noise = "1"; }, Cat("--noise 1 differs from the interrupted run's 0.5", tail)},
        {[](SweepArgs& a) { a.size = "600"; }, ""},
        {[](SweepArgs& a) { a.size = "100"; }, Cat("--size 100 differs from the interrupted run's 600", tail)},
        {[](SweepArgs& a) { a.relax = "probe"; a.samples = "100"; a.update = "synchronous"; }, ""},
        {[](SweepArgs& a) { a.relax = "drift"; }, Cat("--relax drift differs from the interrupted run's probe", tail)},
        {[](SweepArgs& a) { a.maxSteps = "1000"; }, Cat("--max-steps 1000 differs from the interrupted run's 200000", tail)},
        {[](SweepArgs& a) { a.samples = "10"; }, Cat("--samples 10 differs from the interrupted run's 100", tail)},
        {[](SweepArgs& a) { a.update = "random-sequential"; },
         Cat("--update random-sequential differs from the interrupted run's synchronous", tail)},
    };
    for (const Case& c : cases) {
        SweepArgs resume;
        resume.resume = true;
        // Only --resume is set before the edit, so an option that a row leaves out counts as not
        // given and cannot disagree with the recorded plan.
        c.set(resume);
        if (c.message.empty())
            EXPECT_NO_THROW(CheckResumeAgrees(CheckSweepArgs(resume), recorded));
        else
            EXPECT_THAT([&] { CheckResumeAgrees(CheckSweepArgs(resume), recorded); },
                        ThrowsWithMessage<UsageError>(c.message));
    }
    // The table covers asking for the series when the run already has it. This is the opposite
    // case, a resume that asks for a series the run was started without. Only the exception type
    // is checked here, not its text.
    SweepPlan withoutSeries = recorded;
    withoutSeries.series = false;
    SweepArgs series;
    series.resume = true;
    series.series = true;
    EXPECT_THROW(CheckResumeAgrees(CheckSweepArgs(series), withoutSeries), UsageError);
}

// The plan nests LN outermost, then NI, the side, r/G, K and density; the
// lists keep the order they were given in.
TEST(SweepPlan, CellsNestLnNiSideRgNoiseDensity) {
    // The lists are deliberately unsorted and most differ in length, so sorting a list or swapping
    // two nesting levels would put wrong values in some cell.
    SweepPlan plan;
    plan.ln = {8, 0};
    plan.ni = {20, 4};
    plan.sides = {100, 10, 600};
    plan.rg = {0.7, 0.6};
    plan.noise = {0.5, 0.1};
    plan.prates = {5, 100, 1};
    // A sweep is one choice of everything but density: 2 LN x 2 NI x 3 sides x 2 r/G x 2 noise =
    // 48. Three densities each make 144 cells.
    ASSERT_EQ(plan.Sweeps(), 48);
    ASSERT_EQ(plan.Cells(), 144);
    EXPECT_TRUE(plan.Grid());
    int index = 0;
    for (int ln : plan.ln)
        for (int ni : plan.ni)
            for (int side : plan.sides)
                for (double rg : plan.rg)
                    for (double noise : plan.noise) {
                        // Densities are innermost, so each sweep owns a block of three consecutive
                        // cells. Index 3 gives sweep 1, which is the first one with noise 0.1.
                        // This must be read before the inner loop advances the index.
                        const int sweep = index / plan.PRateCount();
                        EXPECT_EQ(plan.SweepLn(sweep), ln);
                        EXPECT_EQ(plan.SweepNi(sweep), ni);
                        EXPECT_EQ(plan.SweepSide(sweep), side);
                        EXPECT_EQ(plan.SweepRg(sweep), rg);
                        EXPECT_EQ(plan.SweepNoise(sweep), noise);
                        for (int density : plan.prates) {
                            // The index moves on here, so the number printed by a failing check
                            // below is one past the cell it concerns.
                            const ParamPoint cell = plan.PointAt(index++);
                            EXPECT_EQ(cell.LN, ln) << index;
                            EXPECT_EQ(cell.NI, ni) << index;
                            EXPECT_EQ(cell.side, side) << index;
                            EXPECT_EQ(cell.RG, rg) << index;
                            EXPECT_EQ(cell.noise, noise) << index;
                            EXPECT_EQ(cell.PRate, density) << index;
                            // The number of agents depends on the side as well as the density, so
                            // it is checked for every side.
                            EXPECT_EQ(cell.Agents(), AgentCount(density, side)) << index;
                        }
                    }
    // Confirms that the loops visited exactly as many cells as the plan claims to have.
    EXPECT_EQ(index, plan.Cells());
    // Any side but the classic 600 alone writes no classic result files.
    plan.rg = {0.7};
    // With r/G and noise cut to one value each, only the sides are left to make the plan a grid.
    // Both ways are tried: a single side other than 600, and 600 together with another.
    plan.noise = {0.5};
    for (const std::vector<int>& sides : {std::vector<int>{100}, std::vector<int>{600, 100}}) {
        plan.sides = sides;
        EXPECT_TRUE(plan.Grid());
        EXPECT_EQ(PlannedFiles(plan), (std::vector<std::string>{"realisations.csv", "fc.csv"}));
    }
    plan.sides = {600};
    // One value of each knob is no grid, whatever the other lists hold.
    plan.rg = {0.7};
    plan.noise = {0.5};
    EXPECT_FALSE(plan.Grid());
    // LN and NI still hold two values each, giving 2 x 2 x 1 x 1 x 1 = 4 sweeps, yet this is no
    // grid.
    EXPECT_EQ(plan.Sweeps(), 4);
    plan.noise = {0.5, 0.6};
    EXPECT_TRUE(plan.Grid());
}

// Sides, r/G and noise keep their defaults, so the plan is no grid and gets one classic file per
// sweep. LN is the outer loop, so both NI files for LN 8 come before those for LN 0, and the two
// tidy files follow at the end.
TEST(SweepPlan, PlannedFilesInPlanOrder) {
    SweepPlan plan;
    plan.ln = {8, 0};
    plan.ni = {20, 4};
    EXPECT_EQ(PlannedFiles(plan),
              (std::vector<std::string>{"PRate_fc_NI_20NL_8.csv", "PRate_fc_NI_4NL_8.csv", "PRate_fc_NI_20NL_0.csv",
                                        "PRate_fc_NI_4NL_0.csv", "realisations.csv", "fc.csv"}));
}

}  // namespace
}  // namespace pgg
