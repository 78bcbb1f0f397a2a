// The one JSON form of tasks and outcomes: every field comes back exactly,
// as JSON text (files) and as CBOR (the wire), doubles bit for bit.
#include "work/task.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "outcome_compare.hpp"

namespace pgg {
namespace {

using testing::ExpectSameOutcome;

using Json = nlohmann::ordered_json;

MersenneTwister Drawn(std::uint32_t seed, int draws) {
    MersenneTwister mt;
    SeedRandom(mt, seed);
    for (int i = 0; i < draws; ++i) NextU32(mt);
    return mt;
}

TEST(Task, EveryFieldRoundTripsAsTextAndAsCbor) {
    const double awkward[] = {-0.0, std::numeric_limits<double>::denorm_min(), 0.1, 1e308, 0.1 + 0.2, 0.0};
    MersenneTwister unseeded;
    const MersenneTwister starts[] = {Drawn(1, 0), Drawn(2, 623), Drawn(3, 624), Drawn(4, 100000), unseeded};
    int i = 0;
    for (const double seconds : awkward) {
        const MersenneTwister& start = starts[static_cast<std::size_t>(i) % std::size(starts)];
        RealisationOutcome outcome{RealisationTask{i, 2 * i}, {1000 * i - 7, 26 + i, i % 2 == 0}, seconds,
                                   "->DrawGraph\n.-3.\n1,2,\nn=0,cnum=" + std::to_string(i), std::string("a\0b\n", 4)};
        if (i % 2 == 1) {
            outcome.task.start = start;
            outcome.end = Drawn(9, i);
        }
        SCOPED_TRACE(Json(outcome).dump().substr(0, 80));
        const Json json = outcome;
        ExpectSameOutcome(Json::parse(json.dump()).get<RealisationOutcome>(), outcome);
        ExpectSameOutcome(Json::from_cbor(Json::to_cbor(json)).get<RealisationOutcome>(), outcome);
        EXPECT_EQ(std::signbit(Json::parse(json.dump()).get<RealisationOutcome>().seconds), std::signbit(seconds));
        ++i;
    }
}

TEST(Task, TheFormNamesItsFieldsAndLeavesOutWhatIsAbsent) {
    const RealisationOutcome plain{RealisationTask{3, 1}, {4, 26, true, 7, true, false}, 0.5, "t", "s"};
    EXPECT_EQ(Json(plain).dump(),
              "{\"task\":{\"cell\":3,\"n\":1},\"cnum\":4,\"relax_steps\":26,\"stationary\":true,\"seconds\":0.5,"
              "\"transcript\":\"t\",\"series\":\"s\",\"largest_cluster\":7,\"coop_survives\":true,"
              "\"defect_survives\":false}");
    // An outcome kept before the survival fields existed reads with none.
    Json old = Json(plain);
    for (const char* later : {"largest_cluster", "coop_survives", "defect_survives"}) old.erase(later);
    const RealisationOutcome back = old.get<RealisationOutcome>();
    EXPECT_EQ(back.result.largestCluster, 0);
    EXPECT_FALSE(back.result.cooperatorsSurvive);
    RealisationTask carried{3, 1, Drawn(5, 10)};
    const Json task = carried;
    EXPECT_EQ(task["start"]["position"], 10);
    EXPECT_EQ(task["start"]["state"].size(), 624u);
    EXPECT_EQ(task.get<RealisationTask>(), carried);
}

TEST(Task, BadGeneratorsAreRefused) {
    Json bad = Drawn(1, 5);
    bad["position"] = 626;
    EXPECT_THROW(bad.get<MersenneTwister>(), JsonValueError);
    Json shortState = Drawn(1, 5);
    shortState["state"].erase(0);
    EXPECT_THROW(shortState.get<MersenneTwister>(), JsonValueError);
    Json noState = Drawn(1, 5);
    noState.erase("state");
    EXPECT_THROW(noState.get<MersenneTwister>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace pgg
