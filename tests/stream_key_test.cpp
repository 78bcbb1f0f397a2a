#include "streams/stream_key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "population/sim_state.hpp"

namespace pgg {
namespace {

constexpr ParamPoint kClassic{.NI = 4, .LN = 8, .PRate = 50, .RG = 0.7, .noise = 0.5};

std::vector<std::uint32_t> Draws(MersenneTwister mt, int count) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(count));
    for (auto& y : out) y = NextU32(mt);
    return out;
}

TEST(StreamKey, WordsInContractOrder) {
    const StreamKey expected = {1u, 2u, 4u, 8u, 50u, 600u, 0x3fe66666u, 0x66666666u, 0x3fe00000u, 0u, 42u};
    EXPECT_EQ(RealisationKey(kClassic, 42, 2), expected);
    EXPECT_EQ(kStreamFormatVersion, 1u);

    const StreamKey extremes = {1u, 0xffffffffu, 24u, 24u, 100u, 600u, 0x3ff00000u, 0u, 0x3fb99999u, 0x9999999au,
                                0xffffffffu};
    EXPECT_EQ(RealisationKey({.NI = 24, .LN = 24, .PRate = 100, .RG = 1.0, .noise = 0.1}, 0xffffffffu, 0xffffffffu),
              extremes);

    // A point's side is word 5; the default is the classic 600 above.
    for (const int side : {7, 100, 601, 2048}) {
        StreamKey sized = expected;
        sized[5] = static_cast<std::uint32_t>(side);
        ParamPoint point = kClassic;
        point.side = side;
        EXPECT_EQ(RealisationKey(point, 42, 2), sized) << side;
    }
}

// r/G and K enter as the high and low halves of their IEEE-754 bits.
TEST(StreamKey, DoublesSplitIntoHighAndLowWords) {
    struct Case { double value; std::uint32_t hi, lo; };
    const Case cases[] = {
        {0.7, 0x3fe66666u, 0x66666666u},
        {1.0 / 3.0, 0x3fd55555u, 0x55555555u},
        {-1.5, 0xbff80000u, 0u},
        {std::numeric_limits<double>::denorm_min(), 0u, 1u},
        {DBL_MAX, 0x7fefffffu, 0xffffffffu},
        {0.0, 0u, 0u},
        {-0.0, 0u, 0u},  // made +0.0
    };
    for (const Case c : cases) {
        ParamPoint cell = kClassic;
        cell.RG = c.value;
        const StreamKey rgKey = RealisationKey(cell, 7, 0);
        EXPECT_EQ(rgKey[6], c.hi) << "r/G " << c.value;
        EXPECT_EQ(rgKey[7], c.lo) << "r/G " << c.value;
        cell = kClassic;
        cell.noise = c.value;
        const StreamKey noiseKey = RealisationKey(cell, 7, 0);
        EXPECT_EQ(noiseKey[8], c.hi) << "K " << c.value;
        EXPECT_EQ(noiseKey[9], c.lo) << "K " << c.value;
    }
}

TEST(StreamKey, NegativeZeroGivesThePositiveZeroStream) {
    const ParamPoint positive{.NI = 8, .LN = 0, .PRate = 5, .RG = 0.0, .noise = 0.0};
    for (const ParamPoint negative : {ParamPoint{.NI = 8, .LN = 0, .PRate = 5, .RG = -0.0, .noise = 0.0},
                                      ParamPoint{.NI = 8, .LN = 0, .PRate = 5, .RG = 0.0, .noise = -0.0},
                                      ParamPoint{.NI = 8, .LN = 0, .PRate = 5, .RG = -0.0, .noise = -0.0}}) {
        ASSERT_TRUE(std::signbit(negative.RG) || std::signbit(negative.noise));
        EXPECT_EQ(RealisationKey(negative, 0, 0), RealisationKey(positive, 0, 0));
        EXPECT_EQ(RealisationStream(negative, 0, 0), RealisationStream(positive, 0, 0));
    }
}

TEST(StreamKey, RejectsWhatHasNoKey) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case { ParamPoint cell; const char* message; };
    const Case cases[] = {
        {{.NI = 4, .LN = 8, .PRate = 50, .RG = kNaN, .noise = 0.5}, "r/G must be a finite number, got nan"},
        {{.NI = 4, .LN = 8, .PRate = 50, .RG = kInf, .noise = 0.5}, "r/G must be a finite number, got inf"},
        {{.NI = 4, .LN = 8, .PRate = 50, .RG = -kInf, .noise = 0.5}, "r/G must be a finite number, got -inf"},
        {{.NI = 4, .LN = 8, .PRate = 50, .RG = 0.7, .noise = kNaN}, "the noise K must be a finite number, got nan"},
        {{.NI = 4, .LN = 8, .PRate = 50, .RG = 0.7, .noise = kInf}, "the noise K must be a finite number, got inf"},
        {{.NI = -4, .LN = 8, .PRate = 50, .RG = 0.7, .noise = 0.5}, "NI must be a non-negative integer, got -4"},
        {{.NI = 4, .LN = -1, .PRate = 50, .RG = 0.7, .noise = 0.5}, "LN must be a non-negative integer, got -1"},
        {{.NI = 4, .LN = 8, .PRate = -50, .RG = 0.7, .noise = 0.5}, "PRate must be a non-negative integer, got -50"},
        {{.NI = 4, .LN = 8, .PRate = 50, .RG = 0.7, .noise = 0.5, .side = -1},
         "the lattice side must be a non-negative integer, got -1"},
    };
    using ::testing::HasSubstr;
    using ::testing::ThrowsMessage;
    for (const Case& c : cases) {
        EXPECT_THAT([&] { RealisationKey(c.cell, 1, 0); }, ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)));
        EXPECT_THAT([&] { RealisationStream(c.cell, 1, 0); },
                    ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)));
    }
}

// Frozen: these values are the contract. They were computed once from this
// code after it passed the reference vector. Those of the keys with a
// non-zero seed also agree with CPython's random module seeded with the same
// key (random.seed(n), n the key's words lowest first), which embeds the
// same reference code; it cannot express a key whose last word is 0.
TEST(StreamKey, GoldenStreams) {
    struct Golden {
        const char* what;
        ParamPoint cell;
        std::uint32_t seed, realisation;
        std::uint32_t first[5];
        std::uint32_t draw1000, draw10000;
    };
    const Golden cases[] = {
        {"classic knobs", kClassic, 42, 0,
         {2674027867u, 4249474147u, 522493516u, 4285504164u, 4229532242u}, 1550934085u, 2458764543u},
        {"next realisation", kClassic, 42, 1,
         {358105160u, 3735456032u, 2908493424u, 2195139685u, 1022591480u}, 2745438419u, 3649681377u},
        {"full density, largest seed", {.NI = 20, .LN = 24, .PRate = 100, .RG = 0.7, .noise = 0.5}, 4294967295u, 4,
         {4266024113u, 799117827u, 2620267008u, 802917121u, 995894338u}, 3797984201u, 3700630972u},
        {"inexact doubles", {.NI = 12, .LN = 4, .PRate = 55, .RG = 1.0 / 3.0, .noise = 0.1}, 1700000000u, 2,
         {362426637u, 1874362463u, 4070433748u, 945254271u, 3266119970u}, 123161968u, 684811142u},
        {"zeros, seed 0", {.NI = 8, .LN = 0, .PRate = 5, .RG = -0.0, .noise = 0.0}, 0, 0,
         {2451507105u, 1771033889u, 4161272314u, 676917527u, 4037578227u}, 3131784540u, 3501297575u},
    };
    for (const Golden& g : cases) {
        MersenneTwister mt = RealisationStream(g.cell, g.seed, g.realisation);
        EXPECT_EQ(mt.position, kMtWords) << g.what;
        MersenneTwister byKey;
        SeedByArray(byKey, RealisationKey(g.cell, g.seed, g.realisation));
        EXPECT_EQ(mt, byKey) << g.what;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(NextU32(mt), g.first[i]) << g.what << ", draw " << i + 1;
        mt.discard(1000 - 5 - 1);
        EXPECT_EQ(NextU32(mt), g.draw1000) << g.what;
        mt.discard(10000 - 1000 - 1);
        EXPECT_EQ(NextU32(mt), g.draw10000) << g.what;
    }
}

// Neighbouring keys must give streams that look unrelated: over the first
// 10000 outputs, bit agreement within 5 sigma of one half, no output equal at
// the same position (2e-6 expected), at most 2 values shared anywhere (0.023
// expected, so a shifted copy of the other stream shows at once) and no
// linear correlation beyond 5 sigma.
TEST(StreamKey, NeighbouringKeysGiveUnrelatedStreams) {
    constexpr int kDraws = 10000;
    constexpr double kBits = 32.0 * kDraws;
    const double bitSigma = 0.5 / std::sqrt(kBits);
    const double correlationSigma = 1.0 / std::sqrt(kDraws);
    struct Pair { const char* what; ParamPoint a; std::uint32_t seedA, nA; ParamPoint b; std::uint32_t seedB, nB; };
    ParamPoint dense = kClassic;
    dense.PRate = 55;
    ParamPoint ulp = kClassic;
    ulp.RG = std::nextafter(0.7, 1.0);
    ParamPoint wider = kClassic;
    wider.NI = 8;
    ParamPoint smaller = kClassic;
    smaller.side = 599;
    const Pair pairs[] = {
        {"realisation 0 and 1", kClassic, 42, 0, kClassic, 42, 1},
        {"density 50 and 55", kClassic, 42, 0, dense, 42, 0},
        {"seed 42 and 43", kClassic, 42, 0, kClassic, 43, 0},
        {"r/G one ulp apart", kClassic, 42, 0, ulp, 42, 0},
        {"NI 4 and 8", kClassic, 42, 0, wider, 42, 0},
        {"side 600 and 599", kClassic, 42, 0, smaller, 42, 0},
    };
    for (const Pair& p : pairs) {
        const auto a = Draws(RealisationStream(p.a, p.seedA, p.nA), kDraws);
        const auto b = Draws(RealisationStream(p.b, p.seedB, p.nB), kDraws);
        long long equalBits = 0;
        int samePosition = 0;
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        for (int i = 0; i < kDraws; ++i) {
            equalBits += std::popcount(~(a[static_cast<std::size_t>(i)] ^ b[static_cast<std::size_t>(i)]));
            samePosition += a[static_cast<std::size_t>(i)] == b[static_cast<std::size_t>(i)];
            const double x = ToUnitReal(a[static_cast<std::size_t>(i)]) - 0.5;
            const double y = ToUnitReal(b[static_cast<std::size_t>(i)]) - 0.5;
            sa += x;
            sb += y;
            saa += x * x;
            sbb += y * y;
            sab += x * y;
        }
        const std::unordered_set<std::uint32_t> inA(a.begin(), a.end());
        int shared = 0;
        for (std::uint32_t y : b) shared += static_cast<int>(inA.count(y));
        const double n = kDraws;
        const double correlation = (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));

        EXPECT_LT(std::abs(static_cast<double>(equalBits) / kBits - 0.5), 5 * bitSigma) << p.what;
        EXPECT_EQ(samePosition, 0) << p.what;
        EXPECT_LE(shared, 2) << p.what;
        EXPECT_LT(std::abs(correlation), 5 * correlationSigma) << p.what;
    }
}

}  // namespace
}  // namespace pgg
