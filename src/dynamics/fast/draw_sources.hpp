// Where a step's decisions take their draws from: a block drawn beforehand
// (several threads), or the generator itself, tempering only the draws
// asked for and advancing past the rest (one thread). Both hand out the
// step's draw i and i + 1 for a learner of rank i / 2, so the decision
// loop is written once for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rng/mersenne_twister.hpp"
#include "rng/mt_block.hpp"

namespace pgg::fast {

// The step's draws from a block drawn beforehand: draw i is block[i].
struct BlockDraws {
    const std::uint32_t* block;
    // Draws i and i + 1; the block must hold them.
    void Pair(std::size_t i, std::uint32_t& a, std::uint32_t& b) const {
        a = block[i];
        b = block[i + 1];
    }
};

// The step's draws straight from the generator, in ascending order: the
// ones asked for are tempered, the ones skipped only advance it. The
// generator's position is kept here while the step runs, and written back
// by Finish; `done_` counts the draws of the step consumed so far.
class StreamDraws {
public:
    explicit StreamDraws(MersenneTwister& rng) : rng_(&rng), position_(rng.position) {}

    // Draws i and i + 1, for i at or past the draws consumed so far.
    void Pair(std::size_t i, std::uint32_t& a, std::uint32_t& b) {
        const std::size_t skip = i - done_;
        done_ = i + 2;
        const std::size_t at = static_cast<std::size_t>(position_) + skip;
        if (at + 2 <= static_cast<std::size_t>(kMtWords)) {  // an unseeded generator never passes
            a = Temper(rng_->state[at]);
            b = Temper(rng_->state[at + 1]);
            position_ = static_cast<int>(at + 2);
            return;
        }
        rng_->position = position_;
        DiscardDraws(*rng_, skip);
        a = NextDraw(*rng_);
        b = NextDraw(*rng_);
        position_ = rng_->position;
    }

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

// With several threads the step's draws come as one block, and one thread
// draws the next step's block while the others decide: from a copy of the
// generator as the step leaves it (aheadFrom), ending at aheadTo. The next
// step takes that block only if it finds the generator still at aheadFrom;
// the state's generator itself always stands exactly where the plain step
// would leave it. One thread needs neither buffer: it takes its draws from
// the generator as it goes.
struct DrawBlocks {
    std::unique_ptr<std::uint32_t[]> draws;
    std::unique_ptr<std::uint32_t[]> ahead;
    std::size_t capacity = 0;  // draws each buffer holds
    bool aheadReady = false;
    MersenneTwister aheadFrom;
    MersenneTwister aheadTo;

    // Makes both buffers hold at least n draws, keeping them when they do.
    void Reserve(std::size_t n) {
        if (capacity >= n) return;
        draws.reset(new std::uint32_t[n]);
        ahead.reset(new std::uint32_t[n]);
        capacity = n;
    }
};

}  // namespace pgg::fast
