// Block generation against the scalar generator: the same outputs and the
// same state words and position afterwards, from every position in the
// state, across regeneration points, for both implementations.
#include "rng/mt_block.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pgg {
namespace {

using FillFn = void (*)(MersenneTwister&, std::span<std::uint32_t>);

struct Implementation {
    const char* name;
    FillFn fill;
    bool available;
};

std::vector<Implementation> Implementations() {
    return {{"portable", &FillDrawsPortable, true},
            {"avx2", &FillDrawsAvx2, HaveAvx2()},
            {"dispatched", &FillDraws, true},
            {"shared", &FillDrawsShared, true}};
}

// A generator whose next draw comes from state word `position` (0..624), or
// a never-seeded one for kMtUnseeded.
MersenneTwister AtPosition(int position, std::uint32_t seed) {
    MersenneTwister mt;
    if (position == kMtUnseeded) return mt;
    SeedRandom(mt, seed);
    Regenerate(mt);
    for (int i = 0; i < position; ++i) NextU32(mt);
    return mt;
}

void ExpectSameBlock(FillFn fill, MersenneTwister start, std::size_t n) {
    MersenneTwister scalar = start;
    std::vector<std::uint32_t> expected(n);
    for (auto& y : expected) y = NextU32(scalar);
    std::vector<std::uint32_t> got(n, 0xdeadbeefu);
    fill(start, got);
    ASSERT_EQ(got, expected);
    ASSERT_EQ(start.position, scalar.position);
    ASSERT_TRUE(start.state == scalar.state);
}

TEST(MtBlock, SameAsScalarDrawsFromEveryPositionAndLength) {
    constexpr std::size_t kLengths[] = {0, 1, 7, 8, 9, 226, 227, 228, 397, 623, 624, 625, 1249, 2500};
    for (const auto& impl : Implementations()) {
        if (!impl.available) continue;
        for (int position = 0; position <= kMtUnseeded; ++position) {
            for (std::size_t n : kLengths) {
                SCOPED_TRACE(testing::Message() << impl.name << " position=" << position << " n=" << n);
                ExpectSameBlock(impl.fill, AtPosition(position, 20240u + static_cast<std::uint32_t>(position)), n);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Discarding n outputs leaves the generator exactly where n scalar draws
// do, from every position (unseeded included) and across regenerations;
// NextDraw then continues the stream.
TEST(MtBlock, DiscardLeavesTheGeneratorWhereDrawsWould) {
    constexpr std::uint64_t kLengths[] = {0, 1, 2, 226, 227, 623, 624, 625, 1248, 1249, 5000};
    for (int position = 0; position <= kMtUnseeded; position += (position < 8 || position > 616) ? 1 : 37) {
        for (std::uint64_t n : kLengths) {
            SCOPED_TRACE(testing::Message() << "position=" << position << " n=" << n);
            MersenneTwister discarded = AtPosition(position, 77u + static_cast<std::uint32_t>(position));
            MersenneTwister scalar = discarded;
            for (std::uint64_t i = 0; i < n; ++i) NextU32(scalar);
            DiscardDraws(discarded, n);
            ASSERT_EQ(discarded.position, scalar.position);
            ASSERT_TRUE(discarded.state == scalar.state);
            for (int i = 0; i < 700; ++i) ASSERT_EQ(NextDraw(discarded), NextU32(scalar)) << "draw " << i;
        }
    }
}

// Blocks of uneven sides one after another continue the stream exactly,
// interleaved with scalar draws on the same generator.
TEST(MtBlock, ConsecutiveBlocksContinueTheStream) {
    for (const auto& impl : Implementations()) {
        if (!impl.available) continue;
        SCOPED_TRACE(impl.name);
        MersenneTwister block;
        MersenneTwister scalar;
        SeedRandom(block, 7);
        SeedRandom(scalar, 7);
        MersenneTwister sides;
        SeedRandom(sides, 99);
        std::vector<std::uint32_t> buffer;
        for (int round = 0; round < 300; ++round) {
            buffer.resize(NextU32(sides) % 3000);
            impl.fill(block, buffer);
            for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], NextU32(scalar)) << "round " << round;
            ASSERT_EQ(NextU32(block), NextU32(scalar));
        }
        EXPECT_TRUE(block.state == scalar.state);
        EXPECT_EQ(block.position, scalar.position);
    }
}

}  // namespace
}  // namespace pgg
