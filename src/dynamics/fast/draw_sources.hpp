// Where a step's decisions take their draws from: a block drawn beforehand
// (several threads), or the generator itself, tempering only the draws
// asked for and advancing past the rest (one thread). Both hand out the
// step's draw i and i + 1 for a learner of rank i / 2, so the decision
// loop is written once for both. The second draw of a pair, the acceptance
// draw, is needed only where the model plays the other strategy, so it is
// handed out as it stands and finished by Second when it is needed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "dynamics/fast/aligned_array.hpp"
#include "rng/mersenne_twister.hpp"
#include "rng/mt_block.hpp"

namespace pgg::fast {

// The step's draws from a block drawn beforehand: draw i is block[i].
struct BlockDraws {
    const std::uint32_t* block;
    // Draws i and i + 1 (the latter for Second); the block must hold them.
    void Pair(std::size_t i, std::uint32_t& a, std::uint32_t& b) const {
        a = block[i];
        b = block[i + 1];
    }
    // The draw from the second word of Pair.
    static std::uint32_t Second(std::uint32_t b) { return b; }
};

// The step's draws straight from the generator, in ascending order: the
// ones asked for are tempered, the ones skipped only advance it. The
// generator's position is kept here while the step runs, and written back
// by Finish; `done_` counts the draws of the step consumed so far.
class StreamDraws {
public:
    explicit StreamDraws(MersenneTwister& rng) : rng_(&rng), position_(rng.position) {}

    // Draw i, and the untempered state word of draw i + 1 (for Second),
    // for i at or past the draws consumed so far.
    void Pair(std::size_t i, std::uint32_t& a, std::uint32_t& b) {
        const std::size_t skip = i - done_;
        done_ = i + 2;
        const std::size_t at = static_cast<std::size_t>(position_) + skip;
        if (at + 2 <= static_cast<std::size_t>(kMtWords)) {  // an unseeded generator never passes
            a = Temper(rng_->state[at]);
            b = rng_->state[at + 1];
            position_ = static_cast<int>(at + 2);
            return;
        }
        rng_->position = position_;
        DiscardDraws(*rng_, skip);
        a = NextDraw(*rng_);
        if (rng_->position >= kMtWords) RegenerateFast(*rng_);  // seeded by the draw before
        b = rng_->state[static_cast<std::size_t>(rng_->position++)];
        position_ = rng_->position;
    }
    // The draw from the state word of Pair.
    static std::uint32_t Second(std::uint32_t b) { return Temper(b); }

    // Leaves the generator past the step's `total` draws (total at or past
    // the draws consumed so far).
    void Finish(std::size_t total) {
        rng_->position = position_;
        DiscardDraws(*rng_, total - done_);
    }

private:
    MersenneTwister* rng_;
    int position_;
    std::size_t done_ = 0;
};

// The step's draws from the generator in chunks: where most learners are
// visited, tempering whole runs of draws at once (with the block
// generator's wide tempering) beats tempering the few asked for one by
// one. A chunk of kChunk draws is taken from the first draw asked for
// past the last chunk; the draws between are only advanced past. The
// generator's position is written back by Finish.
class ChunkDraws {
public:
    static constexpr std::size_t kChunk = 1024;

    // total: the step's draws.
    ChunkDraws(MersenneTwister& rng, std::size_t total) : rng_(&rng), total_(total) {}

    // Draws i and i + 1, for i at or past the draws consumed so far.
    void Pair(std::size_t i, std::uint32_t& a, std::uint32_t& b) {
        if (i + 2 > end_) Refill(i);
        a = chunk_[i - begin_];
        b = chunk_[i + 1 - begin_];
    }
    // The draw from the second word of Pair.
    static std::uint32_t Second(std::uint32_t b) { return b; }

    // Leaves the generator past the step's draws.
    void Finish() { DiscardDraws(*rng_, total_ - end_); }

private:
    void Refill(std::size_t i) {
        DiscardDraws(*rng_, i - end_);
        begin_ = i;
        end_ = std::min(total_, i + kChunk);
        FillDraws(*rng_, std::span(chunk_, end_ - begin_));
    }

    MersenneTwister* rng_;
    std::size_t total_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint32_t chunk_[kChunk];
};

// With several threads the step's draws come as one block, and one thread
// draws the next step's block while the others decide: from a copy of the
// generator as the step leaves it (aheadFrom), ending at aheadTo. The next
// step takes that block only if it finds the generator still at aheadFrom;
// the state's generator itself always stands exactly where the plain step
// would leave it. One thread needs neither buffer: it takes its draws from
// the generator as it goes.
struct DrawBlocks {
    AlignedArray<std::uint32_t> draws;
    AlignedArray<std::uint32_t> ahead;
    std::size_t capacity = 0;  // draws each buffer holds
    bool aheadReady = false;
    MersenneTwister aheadFrom;
    MersenneTwister aheadTo;

    // Makes both buffers hold at least n draws, keeping them when they do.
    void Reserve(std::size_t n) {
        if (capacity >= n) return;
        draws = MakeAlignedArray<std::uint32_t>(n);
        ahead = MakeAlignedArray<std::uint32_t>(n);
        capacity = n;
    }
};

}  // namespace pgg::fast
