#include "rng/mt_jump.hpp"

#include <boost/random/mersenne_twister.hpp>

#include <sstream>
#include <stdexcept>

namespace pgg {

namespace {

// Boost's engine, loaded with the block a used-up generator (position 624)
// would regenerate from: Boost's position is then "twist first" too.
boost::random::mt19937 BoostEngineAtBlockEnd(const MersenneTwister& mt) {
    const std::uint32_t* first = mt.state.data();
    boost::random::mt19937 engine(first, mt.state.data() + kMtWords);
    return engine;
}

// The block of 624 words whose regeneration gives the next 624 outputs of
// engine, written into mt at position 624. Boost only shows its state in
// that form, through its stream output.
void TakeBlockBefore(const boost::random::mt19937& engine, MersenneTwister& mt) {
    std::stringstream words;
    words << engine;
    for (auto& word : mt.state) words >> word;
    if (!words) throw std::logic_error("JumpAhead: Boost's engine did not write 624 state words");
    mt.position = kMtWords;
}

}  // namespace

void JumpAhead(MersenneTwister& mt, std::uint64_t n) {
    if (n == 0) return;
    if (mt.position == kMtUnseeded) SeedRandom(mt, kMtDefaultSeed);
    const auto left = static_cast<std::uint64_t>(kMtWords - mt.position);
    if (n <= left) {
        mt.position += static_cast<int>(n);
        return;
    }
    n -= left;  // from the end of the current block, 1 <= n
    // The jump lands at the start of the block the n-th draw comes from; the
    // draws into that block are a plain move of the position.
    const auto into = static_cast<int>((n - 1) % kMtWords) + 1;
    const std::uint64_t wholeBlocks = n - static_cast<std::uint64_t>(into);
    if (wholeBlocks > 0) {
        boost::random::mt19937 engine = BoostEngineAtBlockEnd(mt);
        engine.discard(wholeBlocks);
        TakeBlockBefore(engine, mt);
    }
    Regenerate(mt);
    mt.position = into;
}

}  // namespace pgg
