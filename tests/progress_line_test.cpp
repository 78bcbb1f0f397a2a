#include "report/progress_line.hpp"

#include <gtest/gtest.h>

namespace pgg {
namespace {

TEST(ProgressLine, DurationsRead) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {{0, "0s"},       {59.4, "59s"},     {59.6, "1m00s"},  {61, "1m01s"},
                          {3599, "59m59s"}, {3600, "1h00m"},  {3725, "1h02m"},  {90061, "25h01m"},
                          {-5, "0s"}};
    for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace pgg
