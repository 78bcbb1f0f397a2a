// The jump ahead against exact stepping: from every kind of position, by
// distances on both sides of every block and threshold boundary and far
// beyond, the jumped generator holds the same words and position as one
// that regenerated its way there, and draws the same outputs next.
#include "rng/mt_jump.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rng/mt_block.hpp"

namespace pgg {
namespace {

constexpr std::uint32_t kSeed = 1767225600u;

bool SameRepresentation(const MersenneTwister& a, const MersenneTwister& b) {
    return a.position == b.position && a.state == b.state;
}

struct Start {
    std::string what;
    MersenneTwister mt;
};

// A generator at position `position` of the stream of kSeed (625: unseeded).
Start At(int position) {
    MersenneTwister mt;
    if (position == kMtUnseeded) return {"unseeded", mt};
    SeedRandom(mt, kSeed);
    if (position == kMtWords) return {"just seeded, position 624", mt};
    Regenerate(mt);
    mt.position = position;
    return {"position " + std::to_string(position), mt};
}

std::vector<Start> Starts() {
    std::vector<Start> starts;
    for (int p : {0, 1, 300, 623, 624, kMtUnseeded}) starts.push_back(At(p));
    MersenneTwister usedUp;
    SeedRandom(usedUp, kSeed);
    DiscardDraws(usedUp, 3 * kMtWords);
    starts.push_back({"a block used up after three", usedUp});
    return starts;
}

// The jumped generator is where the stepped one is, word for word, and
// both draw the same from there, across the next regeneration.
void ExpectSame(MersenneTwister jumped, MersenneTwister stepped, const std::string& what) {
    ASSERT_TRUE(SameRepresentation(jumped, stepped)) << what << ": position " << jumped.position << " against "
                                                    << stepped.position;
    for (int i = 0; i < kMtWords + 10; ++i) ASSERT_EQ(NextU32(jumped), NextU32(stepped)) << what << ", draw " << i;
}

TEST(MtJump, SameAsSteppingFromEveryKindOfPosition) {
    const std::uint64_t distances[] = {0,   1,   623,  624,  625,  2 * 624 - 1, 2 * 624, 7 * 624 + 5,
                                       kBoostJumpMinimum - 1, kBoostJumpMinimum, kBoostJumpMinimum + 1,
                                       kBoostJumpMinimum + 624, 2 * kBoostJumpMinimum + 333,
                                       kMtJumpThreshold - 1, kMtJumpThreshold};
    for (const Start& start : Starts()) {
        for (std::uint64_t n : distances) {
            const std::string what = start.what + ", n = " + std::to_string(n);
            MersenneTwister stepped = start.mt;
            DiscardDraws(stepped, n);
            MersenneTwister jumped = start.mt;
            JumpAhead(jumped, n);
            ExpectSame(jumped, stepped, "JumpAhead from " + what);
            MersenneTwister discarded = start.mt;
            discarded.discard(n);
            ExpectSame(discarded, stepped, "discard from " + what);
            if (HasFatalFailure()) return;
        }
    }
}

// About 10^9 draws, against one regeneration run through them that every
// start's target lies on (all starts are a few words apart in one stream).
TEST(MtJump, SameAsSteppingAboutABillionDrawsAhead) {
#if PGG_BILLION_DRAW_REFERENCE
    constexpr std::uint64_t kFar = 1'000'000'007;
#else
    constexpr std::uint64_t kFar = kMtJumpThreshold + 11;  // the sanitizers step far slower
#endif
    // Offsets of the starts into the stream of kSeed, and the starts.
    struct Case {
        std::uint64_t offset;
        Start start;
    };
    std::vector<Case> cases;
    for (int p : {624, 0, 1, 300, 623}) cases.push_back({p == kMtWords ? 0u : static_cast<std::uint64_t>(p), At(p)});
    Start usedUp = At(0);
    usedUp.mt.position = kMtWords;
    usedUp.what = "position 624 after the first block";
    cases.push_back({kMtWords, usedUp});

    MersenneTwister reference;  // regenerates through the stream, case by case
    SeedRandom(reference, kSeed);
    std::uint64_t at = 0;
    for (const Case& c : cases) {
        ASSERT_GE(c.offset + kFar, at);
        DiscardDraws(reference, c.offset + kFar - at);
        at = c.offset + kFar;
        MersenneTwister jumped = c.start.mt;
        JumpAhead(jumped, kFar);
        ExpectSame(jumped, reference, c.start.what + ", n = " + std::to_string(kFar));
        MersenneTwister discarded = c.start.mt;
        discarded.discard(kFar);
        ExpectSame(discarded, reference, "discard from " + c.start.what);
        if (HasFatalFailure()) return;
    }
}

// Known answers from another implementation: libstdc++'s std::mt19937,
// loaded with the 1998-seeded state and stepped one output at a time.
TEST(MtJump, KnownAnswersFarAhead) {
    struct Case {
        std::uint32_t seed;
        bool unseeded;
        std::uint64_t skip;
        std::uint32_t next;
    };
    const Case cases[] = {
        {4357u, true, 9'999'999, 4010677193u},        {4357u, false, 10'000'000, 858891081u},
        {4357u, true, 10'000'001, 806257260u},        {4357u, true, 1'000'000'007, 2049839768u},
        {kSeed, false, 9'999'999, 2562303764u},       {kSeed, false, 10'000'000, 3661174768u},
        {kSeed, false, 10'000'001, 831125652u},       {kSeed, false, 1'000'000'007, 867791909u},
    };
    for (const Case& c : cases) {
        MersenneTwister mt;
        if (!c.unseeded) SeedRandom(mt, c.seed);
        MersenneTwister discarded = mt;
        JumpAhead(mt, c.skip);
        EXPECT_EQ(NextU32(mt), c.next) << "seed " << c.seed << ", skip " << c.skip;
        discarded.discard(c.skip);
        EXPECT_EQ(NextU32(discarded), c.next) << "seed " << c.seed << ", skip " << c.skip;
    }
}

TEST(MtJump, ZeroLeavesAnUnseededGeneratorUnseeded) {
    MersenneTwister mt;
    JumpAhead(mt, 0);
    EXPECT_EQ(mt.position, kMtUnseeded);
}

}  // namespace
}  // namespace pgg
