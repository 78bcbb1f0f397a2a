// How many threads a step is worth, from what its draws and its one-thread
// steps were timed at: nothing until both are known, the least time of each
// (a descheduled step only looks slower), the ratio rounded down, the cap.
#include "dynamics/fast/step_costs.hpp"

#include <gtest/gtest.h>

namespace pgg::fast {
namespace {

TEST(StepCosts, ThreadsWorthFollowTheOneThreadStepAgainstTheBlockOfDraws) {
    struct Row {
        double stepSeconds;  // a one-thread step that visited 1000 learners
        std::int64_t visited;  // the step asked about
        unsigned most;
        unsigned worth;
    };
    // Draws at 1 ns; the block is 100000 draws, 100 us.
    const Row rows[] = {
        {50e-6, 1000, 8, 1},    // half the block: not worth a second thread
        {110e-6, 1000, 8, 2},   // a little more than the block
        {390e-6, 1000, 8, 4},   // 3.9 blocks, as at (95, 8, 8)
        {390e-6, 500, 8, 2},    // half the learners visited now
        {2000e-6, 1000, 8, 8},  // capped
        {2000e-6, 1000, 3, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.stepSeconds << " s, " << row.visited << " visited");
        StepCosts costs;
        EXPECT_EQ(costs.ThreadsWorth(row.visited, 100000, row.most), 1u) << "nothing timed yet";
        costs.AddDraws(1e-3, 1000000);
        EXPECT_EQ(costs.ThreadsWorth(row.visited, 100000, row.most), 1u) << "no step timed yet";
        costs.AddSerialStep(row.stepSeconds, 1000);
        EXPECT_EQ(costs.ThreadsWorth(row.visited, 100000, row.most), row.worth);
    }
}

TEST(StepCosts, TheLeastTimesCountAndANewRealisationTimesItsStepsAgain) {
    StepCosts costs;
    costs.AddDraws(5e-3, 1000000);  // a slow, disturbed fill
    costs.AddDraws(1e-3, 1000000);
    costs.AddSerialStep(900e-6, 1000);  // descheduled
    costs.AddSerialStep(320e-6, 1000);
    EXPECT_EQ(costs.ThreadsWorth(1000, 100000, 15), 4u);
    // Only the last kKept steps are kept.
    for (int k = 0; k < StepCosts::kKept; ++k) costs.AddSerialStep(110e-6, 1000);
    EXPECT_EQ(costs.ThreadsWorth(1000, 100000, 15), 2u);
    costs.ForgetSteps();
    EXPECT_EQ(costs.ThreadsWorth(1000, 100000, 15), 1u);
    costs.AddSerialStep(320e-6, 1000);
    EXPECT_EQ(costs.ThreadsWorth(1000, 100000, 15), 4u) << "the draws' time is kept";
}

}  // namespace
}  // namespace pgg::fast
