#include "cluster/cluster_codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

namespace pgg {
namespace {

// Every byte value, NULs included, in a pattern that differs per offset.
std::string Pattern(std::size_t size, unsigned salt) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + salt) & 0xFFu);
    return text;
}

void ExpectSame(const RealisationOutcome& got, const RealisationOutcome& want) {
    EXPECT_EQ(got.task, want.task);
    EXPECT_EQ(got.result.cnum, want.result.cnum);
    EXPECT_EQ(got.result.relaxSteps, want.result.relaxSteps);
    EXPECT_EQ(got.result.stationary, want.result.stationary);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.seconds), std::bit_cast<std::uint64_t>(want.seconds));
    EXPECT_TRUE(got.transcript == want.transcript) << "transcript of " << want.transcript.size() << " bytes";
    EXPECT_TRUE(got.series == want.series) << "series of " << want.series.size() << " bytes";
}

TEST(ClusterCodec, OutcomesSurviveTheRoundTripBitForBit) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        RealisationTask task;
        RealisationResult result;
        double seconds;
        std::size_t transcriptSize, seriesSize;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0, false}, 0.0, 0, 0},
        {{3, 4}, {9009, 20000, false}, -0.0, 120, 0},
        {{7, 2}, {360000, 1000, true}, 0.1, 300, 5000},
        {{-1, -2}, {-1, -7, true}, std::numeric_limits<double>::denorm_min(), 1, 1},
        {{INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX, true}, kInf, 1 << 20, 1 << 20},
        {{12, 1}, {1, 2, false}, std::bit_cast<double>(std::uint64_t{0x7FF8DEADBEEF0001}), 0, 3 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cell " << c.task.cell << " n " << c.task.n);
        RealisationOutcome outcome{c.task, c.result, c.seconds, Pattern(c.transcriptSize, 1), Pattern(c.seriesSize, 2)};
        const std::string bytes = EncodeOutcome(outcome);
        EXPECT_EQ(bytes.size(), 1 + 8 + 4 + 4 + 1 + 8 + 8 + c.transcriptSize + 8 + c.seriesSize);
        ExpectSame(DecodeOutcome(bytes), outcome);
    }
}

TEST(ClusterCodec, TheLayoutIsLittleEndianWithLengthPrefixes) {
    const RealisationOutcome outcome{{0x01020304, 5}, {0x0A0B0C0D, 258, true}, 1.0, "ab", ""};
    const std::string want = std::string("\x01", 1) + std::string("\x04\x03\x02\x01\x05\x00\x00\x00", 8) +
                             std::string("\x0D\x0C\x0B\x0A\x02\x01\x00\x00", 8) + std::string("\x01", 1) +
                             std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8) +
                             std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8) + "ab" + std::string(8, '\0');
    EXPECT_EQ(EncodeOutcome(outcome), want);
    EXPECT_EQ(EncodeTask({0x01020304, -1}), std::string("\x04\x03\x02\x01\xFF\xFF\xFF\xFF", 8));
}

TEST(ClusterCodec, TasksSurviveTheRoundTrip) {
    const RealisationTask tasks[] = {{0, 0}, {1, 4}, {INT32_MAX, INT32_MIN}, {-5, 3}};
    for (const RealisationTask& task : tasks) EXPECT_EQ(DecodeTask(EncodeTask(task)), task);
}

TEST(ClusterCodec, MalformedBytesAreRefused) {
    const std::string good = EncodeOutcome({{2, 1}, {10, 20, true}, 0.5, "transcript", "series"});
    std::string wrongVersion = good;
    wrongVersion[0] = 2;
    std::string badFlag = good;
    badFlag[17] = 2;  // after version, task, cnum and relaxSteps
    std::string hugeLength = good;
    hugeLength[26 + 7] = '\x7F';  // the transcript's length, top byte
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"version only", good.substr(0, 1)},
        {"cut inside the header", good.substr(0, 20)},
        {"cut inside the transcript", good.substr(0, 40)},
        {"cut before the series' last byte", good.substr(0, good.size() - 1)},
        {"a byte left over", good + "x"},
        {"another version", wrongVersion},
        {"stationary flag 2", badFlag},
        {"length past the end", hugeLength},
    };
    for (const Case& c : cases) EXPECT_THROW(DecodeOutcome(c.bytes), WireFormatError) << c.name;
    for (const std::size_t size : {0u, 7u, 9u}) EXPECT_THROW(DecodeTask(std::string(size, 'x')), WireFormatError) << size;
}

}  // namespace
}  // namespace pgg
