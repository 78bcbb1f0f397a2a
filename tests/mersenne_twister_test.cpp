#include "rng/mersenne_twister.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <concepts>
#include <random>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace pgg {
namespace {

constexpr std::uint32_t kKnown4357[] = {2867219139u, 1585203162u, 3113124129u, 2953900839u,
                                        2463794868u};

TEST(MersenneTwister, KnownAnswersSeeded4357AndUnseededAgree) {
    MersenneTwister seeded;
    SeedRandom(seeded, 4357);
    MersenneTwister unseeded;
    ASSERT_EQ(unseeded.position, kMtUnseeded);
    for (std::uint32_t expected : kKnown4357) {
        EXPECT_EQ(NextU32(seeded), expected);
        EXPECT_EQ(NextRandom(unseeded), static_cast<double>(expected));
    }
}

TEST(MersenneTwister, SeedZeroGivesNonZeroState) {
    MersenneTwister mt;
    SeedRandom(mt, 0);
    // Worked by hand from the congruential fill.
    EXPECT_EQ(mt.state[0], 0u);
    EXPECT_EQ(mt.state[1], 72793u);
    EXPECT_EQ(mt.state[2], 3277401619u);
    int nonzero = 0;
    for (auto w : mt.state) nonzero += w != 0;
    EXPECT_GT(nonzero, 600);
}

// The twist is the standard MT19937 one, so after loading our 1998-seeded
// state into std::mt19937 both must produce the same stream.
TEST(MersenneTwister, StreamMatchesStdMt19937FromSameState) {
    for (std::uint32_t seed : {0u, 1u, 4357u, 1766016000u, 4294967295u}) {
        MersenneTwister mt;
        SeedRandom(mt, seed);
        std::mt19937 ref;
        {
            std::stringstream words;
            for (auto w : mt.state) words << w << ' ';
            words << kMtWords;  // libstdc++ state position: regenerate before the first output
            words >> ref;
        }
        for (int i = 0; i < 3 * kMtWords + 5; ++i) ASSERT_EQ(NextU32(mt), ref()) << "draw " << i;
    }
}

TEST(MersenneTwister, RegeneratesOnFirstAnd625thDrawOnly) {
    MersenneTwister mt;
    SeedRandom(mt, 12345);
    const auto seededState = mt.state;
    EXPECT_EQ(mt.position, kMtWords);
    NextU32(mt);  // 1st draw twists the state
    EXPECT_NE(mt.state, seededState);
    EXPECT_EQ(mt.position, 1);
    const auto afterFirst = mt.state;
    for (int i = 2; i <= kMtWords; ++i) NextU32(mt);
    EXPECT_EQ(mt.state, afterFirst);
    EXPECT_EQ(mt.position, kMtWords);
    NextU32(mt);  // 625th
    EXPECT_NE(mt.state, afterFirst);
    EXPECT_EQ(mt.position, 1);
}

TEST(MersenneTwister, RealDrawEndpointsAndConstant) {
    EXPECT_EQ(ToUnitReal(0u), 0.0);
    EXPECT_EQ(ToUnitReal(0xffffffffu), 1.0);
    // A multiplication by the constant, not a division: the two differ for some outputs.
    constexpr std::uint32_t kDiffers = 3000017920u;
    EXPECT_NE(ToUnitReal(kDiffers), static_cast<double>(kDiffers) / 4294967295.0);
}

TEST(MersenneTwister, UnsignedModuloNeverNegative) {
    // Outputs at or above 2^31 must be reduced as unsigned values.
    struct Case { std::uint32_t y, m, expected; };
    for (const Case c : {Case{0x80000000u, 360000u, 83648u}, Case{0xffffffffu, 360000u, 167295u},
                         Case{0xffffffffu, 7u, 3u}, Case{0x80000001u, 8u, 1u}}) {
        EXPECT_EQ(DrawBelow(c.y, c.m), c.expected);
        // The double returned by NextRandom converts back to the same integer.
        EXPECT_EQ(DrawBelow(static_cast<std::uint32_t>(static_cast<double>(c.y)), c.m), c.expected);
    }
}

// --- The generator as a standard engine ---

static_assert(std::uniform_random_bit_generator<MersenneTwister>);
static_assert(std::is_same_v<MersenneTwister::result_type, std::uint32_t>);
static_assert(MersenneTwister::min() == 0u && MersenneTwister::max() == 0xffffffffu);
// Still a plain aggregate of its words and position, as the rest of the code builds it.
static_assert(std::is_aggregate_v<MersenneTwister>);

// Identical words and position, which == deliberately does not require.
bool SameRepresentation(const MersenneTwister& a, const MersenneTwister& b) {
    return a.position == b.position && a.state == b.state;
}

MersenneTwister SeededAfter(std::uint32_t seed, int draws) {
    MersenneTwister mt;
    SeedRandom(mt, seed);
    for (int i = 0; i < draws; ++i) NextU32(mt);
    return mt;
}

TEST(MersenneTwisterEngine, CallOperatorIsTheStream) {
    MersenneTwister engine;
    for (std::uint32_t expected : kKnown4357) EXPECT_EQ(engine(), expected);
    MersenneTwister a = SeededAfter(99, 0);
    MersenneTwister b = a;
    for (int i = 0; i < 2 * kMtWords + 3; ++i) ASSERT_EQ(a(), NextU32(b)) << "draw " << i;
}

TEST(MersenneTwisterEngine, WorksWithStandardAlgorithms) {
    // A standard distribution takes it and advances it like any engine.
    MersenneTwister mt = SeededAfter(5, 0);
    std::uniform_int_distribution<int> die(1, 6);
    for (int i = 0; i < 100; ++i) {
        const int face = die(mt);
        EXPECT_GE(face, 1);
        EXPECT_LE(face, 6);
    }
    EXPECT_NE(mt, SeededAfter(5, 0));
}

// Equality means "the same outputs from now on", so it holds across
// representations that differ but cannot be told apart by any later draw.
TEST(MersenneTwisterEngine, EqualWhenTheFutureIsTheSame) {
    // Unseeded: the first draw seeds with 4357, so it equals SeedRandom(4357).
    EXPECT_EQ(MersenneTwister{}, SeededAfter(kMtDefaultSeed, 0));
    EXPECT_EQ(SeededAfter(kMtDefaultSeed, 0), MersenneTwister{});
    // The words of an unseeded generator are never used.
    MersenneTwister dirtyUnseeded;
    dirtyUnseeded.state.fill(0xdeadbeefu);
    EXPECT_EQ(dirtyUnseeded, MersenneTwister{});

    // A used-up block equals its regeneration at position 0.
    const MersenneTwister usedUp = SeededAfter(7, kMtWords);
    MersenneTwister regenerated = usedUp;
    Regenerate(regenerated);
    EXPECT_FALSE(SameRepresentation(usedUp, regenerated));
    EXPECT_EQ(usedUp, regenerated);

    // Once word 0 has been drawn, only its top bit feeds later outputs.
    for (int drawn : {1, 300, kMtWords}) {
        MersenneTwister a = SeededAfter(7, drawn);
        MersenneTwister b = a;
        b.state[0] ^= 0x7fffffffu;
        EXPECT_EQ(a, b) << "after " << drawn << " draws";
        for (int i = 0; i < kMtWords + 5; ++i) ASSERT_EQ(a(), b());
    }

    // The same future at another alignment: position 0 holding the words
    // that a generator at position 1 will temper next.
    const MersenneTwister atOne = SeededAfter(7, 1);
    MersenneTwister atZero;
    MersenneTwister following = atOne;
    Regenerate(following);
    std::copy(atOne.state.begin() + 1, atOne.state.end(), atZero.state.begin());
    atZero.state[kMtWords - 1] = following.state[0];
    atZero.position = 0;
    EXPECT_EQ(atZero, atOne);
    MersenneTwister x = atZero;
    MersenneTwister y = atOne;
    for (int i = 0; i < 3 * kMtWords; ++i) ASSERT_EQ(x(), y()) << "draw " << i;
}

TEST(MersenneTwisterEngine, UnequalWhenAnyLaterDrawDiffers) {
    const MersenneTwister base = SeededAfter(11, 100);
    EXPECT_NE(base, SeededAfter(11, 101));
    EXPECT_NE(base, SeededAfter(12, 100));
    EXPECT_NE(MersenneTwister{}, SeededAfter(kMtDefaultSeed, 1));
    EXPECT_NE(MersenneTwister{}, SeededAfter(kMtDefaultSeed + 1, 0));
    struct Flip { int word; std::uint32_t mask; const char* what; };
    for (const Flip f : {Flip{100, 1u, "the next word to draw"}, Flip{623, 0x80000000u, "the last word"},
                         Flip{0, 0x80000000u, "the top bit of a drawn word 0"},
                         Flip{50, 1u, "a drawn word, used by the next twist"}}) {
        MersenneTwister changed = base;
        changed.state[static_cast<std::size_t>(f.word)] ^= f.mask;
        EXPECT_NE(base, changed) << f.what;
        EXPECT_TRUE(base != changed) << f.what;
    }
    // Word 0 not yet drawn: all its bits count.
    MersenneTwister fresh = SeededAfter(11, 0);
    Regenerate(fresh);
    MersenneTwister low = fresh;
    low.state[0] ^= 1u;
    EXPECT_NE(fresh, low);
}

// discard(n) leaves exactly what n draws leave, from every kind of position
// and across block boundaries.
TEST(MersenneTwisterEngine, DiscardMatchesSingleDraws) {
    struct Start { const char* what; MersenneTwister mt; };
    const Start starts[] = {
        {"unseeded", MersenneTwister{}},
        {"just seeded", SeededAfter(2024, 0)},
        {"after one draw", SeededAfter(2024, 1)},
        {"mid block", SeededAfter(2024, 300)},
        {"one word left", SeededAfter(2024, kMtWords - 1)},
        {"block used up", SeededAfter(2024, kMtWords)},
        {"second block", SeededAfter(2024, kMtWords + 17)},
    };
    const unsigned long long counts[] = {0, 1, 2, 623, 624, 625, 1248, 1248 + 3, 5 * 624 + 17, 100003};
    for (const Start& start : starts) {
        for (unsigned long long n : counts) {
            MersenneTwister skipped = start.mt;
            MersenneTwister drawn = start.mt;
            skipped.discard(n);
            for (unsigned long long i = 0; i < n; ++i) NextU32(drawn);
            EXPECT_TRUE(SameRepresentation(skipped, drawn)) << start.what << ", n = " << n;
            EXPECT_EQ(skipped, drawn) << start.what << ", n = " << n;
            EXPECT_EQ(skipped(), drawn()) << start.what << ", n = " << n;
        }
    }
}

TEST(MersenneTwisterEngine, DiscardZeroLeavesUnseededUnseeded) {
    MersenneTwister mt;
    mt.discard(0);
    EXPECT_EQ(mt.position, kMtUnseeded);
}

// --- Seeding from a key: the 2002 reference procedure ---

struct KeyCase {
    const char* what;
    std::vector<std::uint32_t> key;
    std::vector<std::uint32_t> first;  // the first outputs
    std::uint32_t thousandth;
};

// A key longer than the state exercises the mixing pass that runs over the key.
std::vector<std::uint32_t> PatternKey(std::size_t words) {
    std::vector<std::uint32_t> key(words);
    for (std::size_t i = 0; i < words; ++i) key[i] = static_cast<std::uint32_t>(i) * 2654435761u + 1u;
    return key;
}

TEST(MersenneTwister, SeedByArrayKnownAnswers) {
    // The first case is the reference code's published vector. The 1000th
    // output of each case, and every value of the other cases, are those of
    // CPython's random module, which embeds the same reference code
    // (random.seed(n) seeds with the 32-bit words of n, lowest first).
    const KeyCase cases[] = {
        {"published vector", {0x123u, 0x234u, 0x345u, 0x456u},
         {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u}, 3460025646u},
        {"one word", {5489u}, {3382763572u, 956215839u, 417760592u}, 2180146995u},
        {"624 words", PatternKey(624), {2227916181u, 3999741014u, 1671962349u}, 2909487093u},
        {"625 words", PatternKey(625), {1746871316u, 2714334060u, 820340296u}, 56233426u},
        {"700 words", PatternKey(700), {285450211u, 2611730637u, 1291409470u}, 2774117369u},
    };
    for (const KeyCase& c : cases) {
        MersenneTwister mt;
        SeedByArray(mt, c.key);
        EXPECT_EQ(mt.position, kMtWords) << c.what;
        EXPECT_EQ(mt.state[0], 0x80000000u) << c.what;
        for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(NextU32(mt), c.first[i]) << c.what << ", draw " << i;
        mt.discard(1000 - 1 - c.first.size());
        EXPECT_EQ(NextU32(mt), c.thousandth) << c.what;
    }
}

TEST(MersenneTwister, SeedByArrayReplacesAnyEarlierState) {
    const std::uint32_t key[] = {0x123u, 0x234u, 0x345u, 0x456u};
    MersenneTwister used = SeededAfter(3, 1000);
    SeedByArray(used, key);
    MersenneTwister fresh;
    SeedByArray(fresh, key);
    EXPECT_TRUE(SameRepresentation(used, fresh));
}

TEST(MersenneTwister, SeedByArrayRejectsAnEmptyKey) {
    MersenneTwister mt;
    EXPECT_THAT([&] { SeedByArray(mt, {}); },
                ::testing::ThrowsMessage<std::invalid_argument>(::testing::HasSubstr("at least one word")));
    EXPECT_EQ(mt.position, kMtUnseeded);
}

}  // namespace
}  // namespace pgg
