#include "rng/mersenne_twister.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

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

}  // namespace
}  // namespace pgg
