/*
 * Checks how option text becomes numbers, how doubles become text, and how large r/G may be.
 * Tables pair an input with the value, text or message expected, and loops run them through the
 * parser or formatter. Accepted lists are compared element by element, so their order counts;
 * refused text must raise UsageError, whose message quotes the option and its text, then gives the
 * reason and the form expected. The r/G checks come after parsing because a number valid by itself
 * can still overflow the payoffs at a given NI.
 */
#include "options/options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "protocol/transcript.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

using testing::ThrowsWithMessage;

TEST(Options, ListsKeepTheirOrderAndRangesExpand) {
    struct Case {
        std::string text;
        std::vector<int> prates;
    };
    // A range A:B:STEP stops at the last value not above B: 5:98:5 ends at 95 because 100 would
    // pass 98, and 1:100:100 holds just 1 because the next value would be 101.
    const Case cases[] = {
        {"5:100:5", ClassicPRates()},
        {"50", {50}},
        {"100,5,50", {100, 5, 50}},
        {"1:100:1", [] {
             std::vector<int> all;
             for (int p = 1; p <= 100; ++p) all.push_back(p);
             return all;
         }()},
        {"5:98:5", {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95}},
        {"7:7:3", {7}},
        {"1:100:100", {1}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDensityList(c.text), c.prates) << c.text;
    // 24,0,8 is neither ascending nor descending, so a parser that sorted either way would fail
    // here.
    EXPECT_EQ(ParseLnList("24,0,8"), (std::vector<int>{24, 0, 8}));
    EXPECT_EQ(ParseNiList("24,4"), (std::vector<int>{24, 4}));
    // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value; reading it through a signed
    // 32-bit int would lose it.
    EXPECT_EQ(ParseSeed("4294967295"), 4294967295u);
    EXPECT_EQ(ParseSeed("0"), 0u);
}

// The single values of the options that also take lists accept what one
// list item accepts, and every message has the same shape.
TEST(Options, SingleValuesAndTheirRefusals) {
    // These are the ends of the accepted ranges; the table below steps one past some of them, with
    // 25 for --ln, 0 for --density and 1025 for --threads.
    EXPECT_EQ(ParseLn("0"), 0);
    EXPECT_EQ(ParseLn("24"), 24);
    EXPECT_EQ(ParseNi("20"), 20);
    EXPECT_EQ(ParseDensity("1"), 1);
    EXPECT_EQ(ParseDensity("100"), 100);
    EXPECT_EQ(ParseThreads("0"), 0u);
    EXPECT_EQ(ParseThreads("1024"), 1024u);
    EXPECT_EQ(ParseSteps("10,0,5"), (std::vector<int>{10, 0, 5}));  // in the order given
    EXPECT_EQ(ParseIntInRange("--scale", "16", 1, 16, "an integer from 1 to 16"), 16);
    struct Case {
        // Each lambda has its own type, so std::function lets them share a table. The parser runs
        // only when the matcher calls it, which is where the exception is caught.
        std::function<void()> parse;
        std::string message;
    };
    // The reason follows from what is wrong: an empty text has no value, 4,8 is no whole number
    // where a single value is wanted, and 25 reads well but is not allowed. List messages also
    // name the item at fault, so 4,-8 blames -8 and 0,,10 blames the empty item between the
    // commas. 3000000000 is too large because steps are returned as int, which ends at 2147483647
    // when 32 bits wide.
    const Case cases[] = {
        {[] { ParseLn("25"); }, "--ln \"25\": not allowed; expected an integer from 0 to 24"},
        {[] { ParseLn("four"); }, "--ln \"four\": not a whole number; expected an integer from 0 to 24"},
        {[] { ParseLn("4,8"); }, "--ln \"4,8\": not a whole number; expected an integer from 0 to 24"},
        {[] { ParseLn(""); }, "--ln \"\": no value given; expected an integer from 0 to 24"},
        {[] { ParseNi("6"); }, "--ni \"6\": not allowed; expected one of 4, 8, 12, 20, 24"},
        {[] { ParseDensity("0"); }, "--density \"0\": not allowed; expected an integer percentage from 1 to 100"},
        {[] { ParseDensity("100.5"); },
         "--density \"100.5\": not a whole number; expected an integer percentage from 1 to 100"},
        {[] { ParseThreads("1025"); }, "--threads \"1025\": out of range; expected an integer from 0 to 1024 (0 means every CPU this process may run on)"},
        {[] { ParseThreads("-2"); }, "--threads \"-2\": negative; expected an integer from 0 to 1024 (0 means every CPU this process may run on)"},
        {[] { ParseThreads("+2"); }, "--threads \"+2\": not a whole number; expected an integer from 0 to 1024 (0 means every CPU this process may run on)"},
        {[] { ParseLnList("4,-8"); }, "--ln \"4,-8\": -8 is negative; expected an integer from 0 to 24, or a comma list of them such as 4,8"},
        {[] { ParseSteps("0,,10"); },
         "--steps \"0,,10\": \"\" is not a whole number; expected a comma list of distinct non-negative integers such as 0,10,100,1000"},
        {[] { ParseSteps("10,-1"); },
         "--steps \"10,-1\": -1 is negative; expected a comma list of distinct non-negative integers such as 0,10,100,1000"},
        {[] { ParseSteps("3000000000"); },
         "--steps \"3000000000\": 3000000000 is too large; expected a comma list of distinct non-negative integers such as 0,10,100,1000"},
        {[] { ParseSteps("0,10,0"); },
         "--steps \"0,10,0\": 0 is given twice; expected a comma list of distinct non-negative integers such as 0,10,100,1000"},
        {[] { ParseIntInRange("--scale", "0", 1, 16, "an integer from 1 to 16"); },
         "--scale \"0\": out of range; expected an integer from 1 to 16"},
    };
    for (const Case& c : cases) EXPECT_THAT(c.parse, ThrowsWithMessage<UsageError>(c.message));
}

TEST(Options, DoublesInTheShortestFormThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    // 0.1 + 0.2 is not the double nearest to 0.3, so it needs 17 digits where 0.5 needs one.
    // 1799.0 / 3600 and the literal 0.49972222222222223 are the same double and must give the same
    // text.
    const Case cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {0.5, "0.5"},
        {1.0 / 360000, "2.777777777777778e-06"},
        {0.49972222222222223, "0.49972222222222223"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1799.0 / 3600, "0.49972222222222223"},
        {123456789.0, "123456789"},
        {1e21, "1e+21"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatShortest(c.value), c.text);
        // Exact equality is meant: a tolerance would hide a text that lost its last digit.
        EXPECT_EQ(std::stod(c.text), c.value);
    }
}

// Ranges of decimals are expanded in decimal, so each value is the double
// its text names: 0.6 + 0.1 would be 0.7 here but 0.7999999999999999 after 0.7.
TEST(Options, PositiveListsAndDecimalRanges) {
    EXPECT_EQ(ParsePositiveList("--rg", "0.7"), std::vector<double>{0.7});
    EXPECT_EQ(ParsePositiveList("--rg", "0.9,0.6"), (std::vector<double>{0.9, 0.6}));
    EXPECT_EQ(ParsePositiveList("--rg", "0.5:0.9:0.1"), (std::vector<double>{0.5, 0.6, 0.7, 0.8, 0.9}));
    EXPECT_EQ(ParsePositiveList("--noise", "0.05:0.2:0.05"), (std::vector<double>{0.05, 0.1, 0.15, 0.2}));
    EXPECT_EQ(ParsePositiveList("--noise", "1:2.5:0.5"), (std::vector<double>{1, 1.5, 2, 2.5}));
    // The digit before the point may be left out, and a step wider than the range still yields the
    // start value.
    EXPECT_EQ(ParsePositiveList("--rg", ".5:.5:1"), std::vector<double>{0.5});
    // The end need not be hit: after 0.3 and 0.4 the next value would be 0.5, above 0.45.
    EXPECT_EQ(ParsePositiveList("--rg", "0.3:0.45:0.1"), (std::vector<double>{0.3, 0.4}));
    EXPECT_EQ(JoinList(std::vector<double>{0.7, 0.1 + 0.2}), "0.7,0.30000000000000004");
    // This range would hold 1000000 values, far over the limit of 1000. Only that part of the
    // message is checked.
    EXPECT_THAT([] { ParsePositiveList("--rg", "0.001:1000:0.001"); },
                ::testing::ThrowsMessage<UsageError>(::testing::HasSubstr("the range holds more than 1000 values")));
}

// A number too small for a double rounds to zero: it is not positive, and
// the message says why; one too large is not finite.
TEST(Options, NumbersOutOfRangeAreTooSmallOrTooLarge) {
    const std::string form =
        "; expected distinct positive finite numbers as a comma list such as 0.6,0.7, or a range A:B:STEP such as "
        "0.5:0.9:0.1";
    struct Case {
        const char* text;
        std::string message;
    };
    // What counts is the value of the whole text, not its exponent alone. 0.00001e-320 is 1e-325
    // and 1000e-330 is 1e-327, both under half the smallest double (about 4.9e-324), so they round
    // to 0; 0.0001e313 is 1e309, above the largest (about 1.8e308). 0e5 is a true zero and gets
    // the plain reason, and -1e400 is reported as not finite rather than not positive.
    const Case cases[] = {
        {"1e-400", "--rg \"1e-400\": \"1e-400\" is too small: it rounds to 0 and must be positive" + form},
        {"0.7,0.00001e-320", "--rg \"0.7,0.00001e-320\": \"0.00001e-320\" is too small: it rounds to 0 and must be positive" + form},
        {"1000e-330", "--rg \"1000e-330\": \"1000e-330\" is too small: it rounds to 0 and must be positive" + form},
        {"0e5", "--rg \"0e5\": \"0e5\" is not positive" + form},
        {"1e400", "--rg \"1e400\": \"1e400\" is not finite" + form},
        {"0.0001e313", "--rg \"0.0001e313\": \"0.0001e313\" is not finite" + form},
        {"-1e400", "--rg \"-1e400\": \"-1e400\" is not finite" + form},
    };
    for (const Case& c : cases)
        EXPECT_THAT([&] { ParsePositiveList("--rg", c.text); }, ThrowsWithMessage<UsageError>(c.message)) << c.text;
    // A single value has no items to tell apart, so the reason follows the quoted text directly.
    EXPECT_THAT([] { ParsePositive("--noise", "1e-999"); },
                ThrowsWithMessage<UsageError>(
                    "--noise \"1e-999\": too small: it rounds to 0 and must be positive; expected a positive finite "
                    "number such as 0.7"));
    // The smallest double is positive.
    EXPECT_EQ(ParsePositive("--noise", "5e-324"), std::numeric_limits<double>::denorm_min());
}

// r/G is bounded so that the payoffs, up to r/G x (NI + 1)^2, stay finite:
// at the largest NI of the plan, named in the message with its bound.
TEST(Options, RgKeepsThePayoffsFinite) {
    // The bound is 1e308 / (NI + 1)^2: 1e308 / 25 is 4e306 and 1e308 / 625 is 1.6e305. The
    // comparison leaves room for rounding in the last places.
    EXPECT_DOUBLE_EQ(LargestRg(4), 4e306);
    EXPECT_DOUBLE_EQ(LargestRg(24), 1.6e305);
    // On the bound every value a step computes is finite; just above, the
    // largest payoff would not be, with the operations in the step's order.
    for (int ni : {4, 8, 12, 20, 24}) {
        const double g = ni + 1;
        const double top = LargestRg(ni);
        // Evaluated left to right as (g * top) * g; another grouping could round or overflow
        // differently.
        EXPECT_TRUE(std::isfinite(g * top * g)) << ni;
        EXPECT_NO_THROW(CheckRgForNi({0.7, top}, {ni}, Voice::CommandLine));
        // nextafter yields the very next double above top, so this and the line before pin the
        // bound as inclusive.
        EXPECT_THROW(CheckRgForNi({std::nextafter(top, 2 * top)}, {ni}, Voice::CommandLine), UsageError);
    }
    // The product is 2.5e308, past the largest double of about 1.8e308, so it becomes infinity.
    EXPECT_FALSE(std::isfinite(5.0 * 1e307 * 5.0));  // the overflow the bound keeps out, at NI 4
    // The largest NI stands in the middle of the list, so taking the first or last one would name
    // the wrong NI. 0.7 passes, 1e307 is reported, and the bound shown is 1e308 / 441.
    EXPECT_THAT([] { CheckRgForNi({0.7, 1e307}, {4, 20, 8}, Voice::CommandLine); },
                ThrowsWithMessage<UsageError>(
                    "--rg 1e+307: too large at NI 20, where the payoffs, up to r/G x (NI + 1)^2, would overflow; "
                    "expected r/G up to 2.2675736961451247e+305 at NI 20 (1e+308 / (NI + 1)^2)"));
    // The voice changes how the option is spelled, rg=2e+306 instead of --rg 2e+306; the rest of
    // the message keeps its form.
    EXPECT_THAT([] { CheckRgForNi({2e306}, {8}, Voice::Python); },
                ThrowsWithMessage<UsageError>(
                    "rg=2e+306: too large at NI 8, where the payoffs, up to r/G x (NI + 1)^2, would overflow; "
                    "expected r/G up to 1.2345679012345679e+306 at NI 8 (1e+308 / (NI + 1)^2)"));
}

}  // namespace
}  // namespace pgg
