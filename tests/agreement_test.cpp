#include "protocol/agreement.hpp"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace pgg
