/*
 * Puts tasks and outcomes through the encoder and back, and checks that the decoder refuses bytes
 * it cannot trust to be whole. The round-trip tests build values at the edges of their types and
 * compare what comes back field by field. A separate test reads the encoded bytes as plain CBOR,
 * so an encoder and decoder that changed together would still be noticed. The refusal test starts
 * from one good message and damages it in a different way per case, expecting WireFormatError each
 * time.
 */
#include "cluster/cluster_codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace pgg {
namespace {

using Json = nlohmann::ordered_json;

// Every byte value, NULs included, in a pattern that differs per offset.
std::string Pattern(std::size_t size, unsigned salt) {
    std::string text(size, '\0');
    // 131 is odd, so any 256 consecutive offsets take all 256 byte values. With salt 1 the text
    // starts 1, 132, 7 (263 & 0xFF); another salt shifts every byte, so swapped texts of equal
    // size would differ.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + salt) & 0xFFu);
    return text;
}

void ExpectSame(const RealisationOutcome& got, const RealisationOutcome& want) {
    EXPECT_EQ(got.task, want.task);
    EXPECT_EQ(got.result.cnum, want.result.cnum);
    EXPECT_EQ(got.result.relaxSteps, want.result.relaxSteps);
    EXPECT_EQ(got.result.stationary, want.result.stationary);
    // Compared as bits because == holds for -0.0 and 0.0, which would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.seconds), std::bit_cast<std::uint64_t>(want.seconds));
    // EXPECT_TRUE keeps a mismatch from printing megabytes of binary text; the size is enough to
    // find the case.
    EXPECT_TRUE(got.transcript == want.transcript) << "transcript of " << want.transcript.size() << " bytes";
    EXPECT_TRUE(got.series == want.series) << "series of " << want.series.size() << " bytes";
    EXPECT_EQ(got.end.has_value(), want.end.has_value());
    // A one-sided end has already failed above; this guard keeps the empty optional from being
    // dereferenced.
    if (got.end && want.end) {
        EXPECT_EQ(got.end->position, want.end->position);
        EXPECT_TRUE(got.end->state == want.end->state);
    }
}

// Wall times of every awkward kind come back with their exact bits, and the
// texts with every byte.
TEST(ClusterCodec, OutcomesSurviveTheRoundTripBitForBit) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    MersenneTwister drawn;
    SeedRandom(drawn, 99);
    for (int i = 0; i < 777; ++i) NextU32(drawn);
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
        {{5, 1}, {4, 26, true}, 1e308, 2, 3},
        {{INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX, true}, kInf, 1 << 20, 1 << 20},
        {{12, 1, drawn}, {1, 2, false}, 0.1 + 0.2, 0, 3 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cell " << c.task.cell << " n " << c.task.n);
        RealisationOutcome outcome{c.task, c.result, c.seconds, Pattern(c.transcriptSize, 1), Pattern(c.seriesSize, 2)};
        // Only the last case has a start generator, so the others cover an outcome without an end.
        if (c.task.start) outcome.end = drawn;
        ExpectSame(DecodeOutcome(EncodeOutcome(outcome)), outcome);
    }
}

// The wire form is CBOR of the outcome's JSON form, behind its wire version.
TEST(ClusterCodec, TheMessageIsTheJsonFormAsCbor) {
    // The bytes within 0x01020304 and within 258 (0x0102) all differ, so a wrong byte order would
    // change the values.
    const RealisationOutcome outcome{{0x01020304, 5}, {0x0A0B0C0D, 258, true}, 1.0, "ab", ""};
    const Json message = Json::from_cbor(EncodeOutcome(outcome));
    EXPECT_EQ(message["wire"], 2);
    EXPECT_EQ(message["outcome"], Json(outcome));
    // ordered_json compares members in order, so this fixes the key order too, and shows that a
    // task without a start adds no key for it.
    EXPECT_EQ(message["outcome"]["task"], (Json{{"cell", 0x01020304}, {"n", 5}}));
    EXPECT_EQ(Json::from_cbor(EncodeTask({7, 2})), (Json{{"wire", 2}, {"task", {{"cell", 7}, {"n", 2}}}}));
}

TEST(ClusterCodec, TasksSurviveTheRoundTrip) {
    MersenneTwister start;
    SeedRandom(start, 5);
    const RealisationTask tasks[] = {{0, 0}, {1, 4}, {INT32_MAX, INT32_MIN}, {-5, 3}, {2, 1, start}};
    for (const RealisationTask& task : tasks) EXPECT_EQ(DecodeTask(EncodeTask(task)), task);
}

TEST(ClusterCodec, MalformedBytesAreRefused) {
    const std::string good = EncodeOutcome({{2, 1}, {10, 20, true}, 0.5, "transcript", "series"});
    // Re-encoding an edited message gives well-formed CBOR, so only the edited field can cause the
    // refusal.
    const auto encoded = [](Json message) {
        std::string bytes;
        Json::to_cbor(message, bytes);
        return bytes;
    };
    Json wrongVersion = Json::from_cbor(good);
    wrongVersion["wire"] = 1;
    Json badFlag = Json::from_cbor(good);
    badFlag["outcome"]["stationary"] = 2;
    Json noSeries = Json::from_cbor(good);
    noSeries["outcome"].erase("series");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"first byte only", good.substr(0, 1)},
        {"cut inside", good.substr(0, 20)},
        {"cut before the last byte", good.substr(0, good.size() - 1)},
        {"a byte left over", good + "x"},
        {"another version", encoded(wrongVersion)},
        {"stationary flag 2", encoded(badFlag)},
        {"a field missing", encoded(noSeries)},
        {"a task, not an outcome", EncodeTask({1, 2})},
    };
    for (const Case& c : cases) EXPECT_THROW(DecodeOutcome(c.bytes), WireFormatError) << c.name;
    // In CBOR 'x' (0x78) opens a text whose length is the next byte, here 120, so 7 or 9 bytes end
    // too early.
    for (const std::size_t size : {0u, 7u, 9u}) EXPECT_THROW(DecodeTask(std::string(size, 'x')), WireFormatError) << size;
    EXPECT_THROW(DecodeTask(good), WireFormatError);
}

}  // namespace
}  // namespace pgg
