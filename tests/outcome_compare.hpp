// One realisation's outcome compared field by field after a round trip:
// doubles by their bits, texts byte for byte, the generator word for word.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "work/task.hpp"

namespace pgg::testing {

inline void ExpectSameOutcome(const RealisationOutcome& got, const RealisationOutcome& want) {
    EXPECT_EQ(got.task, want.task);
    EXPECT_EQ(got.result.cnum, want.result.cnum);
    EXPECT_EQ(got.result.relaxSteps, want.result.relaxSteps);
    EXPECT_EQ(got.result.stationary, want.result.stationary);
    EXPECT_EQ(got.result.largestCluster, want.result.largestCluster);
    EXPECT_EQ(got.result.cooperatorsSurvive, want.result.cooperatorsSurvive);
    EXPECT_EQ(got.result.defectorsSurvive, want.result.defectorsSurvive);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.seconds), std::bit_cast<std::uint64_t>(want.seconds));
    EXPECT_TRUE(got.transcript == want.transcript) << "transcript of " << want.transcript.size() << " bytes";
    EXPECT_TRUE(got.series == want.series) << "series of " << want.series.size() << " bytes";
    ASSERT_EQ(got.end.has_value(), want.end.has_value());
    if (want.end) {
        EXPECT_EQ(got.end->position, want.end->position);
        EXPECT_TRUE(got.end->state == want.end->state);
    }
}

}  // namespace pgg::testing
