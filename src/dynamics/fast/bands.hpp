// The lattice cut into bands of whole rows, each decided and committed by
// one thread; how many bands a realisation uses, and where each begins and
// ends. Every band knows where its draws start, so any number of threads
// gives the result of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dynamics/fast/lattice_geometry.hpp"
#include "parallel/worker_pool.hpp"

namespace pgg::fast {

// Bands must be at least twice the reach tall, so that a flip near one edge
// of a band touches only its own band and the one beyond that edge.
constexpr int kMinBandRows = 2 * kReach;
// The most bands, and so the most threads that can be busy: 100, the bands
// of kMinBandRows rows at the classic side.
constexpr int kMaxBands = kSide / kMinBandRows;
static_assert(kMaxBands < WorkerPool::kMaxTasks);
// Bands per thread when several share the work, so that a late thread holds
// up only a small part of a step.
constexpr unsigned kBandsPerThread = 6;
// The fewest learners a band should hold.
constexpr std::size_t kLearnersPerBand = 1500;
// A multi-threaded step runs its bands serially while fewer than one learner
// in kSerialBelow had opponents in the step before.
constexpr std::int64_t kSerialBelow = 16;

struct alignas(64) Band {
    int rowBegin = 0;
    int rowEnd = 0;
    std::int32_t first = 0;      // first site of the band
    std::int32_t end = 0;        // one past its last site
    std::int32_t lowLimit = 0;   // sites below this lie in its first kReach rows
    std::int32_t highLimit = 0;  // sites from this on lie in its last kReach rows
    // The flips decided in the last step, as FlipEntry values in
    // ascending order at flips[first ...]; [0, lowEnd) lie in the first
    // kReach rows, [highBegin, flipCount) in the last.
    std::int32_t flipCount = 0;
    std::int32_t lowEnd = 0;
    std::int32_t highBegin = 0;
    std::int32_t cooperators = 0;  // cooperators in force in the band
    // The last step's learners with opponents, their contests (the
    // model plays the other strategy), and the contests the bound left
    // to the exact sums.
    std::int64_t contestable = 0;
    std::int64_t contests = 0;
    std::int64_t exact = 0;
};

// The bands an engine of `threads` threads (at least 1) keeps: one for one
// thread, else kBandsPerThread a thread, at most kMaxBands.
std::size_t BandCapacity(unsigned threads);

// The bands a realisation with `learners` learners on a lattice of `side`
// rows uses, out of capacity: one per kLearnersPerBand, at least one, and
// no more than leaves each kMinBandRows rows. Small populations are cut
// into fewer bands, down to one, which runs on the calling thread alone:
// there the threads would cost more than they save.
std::size_t BandsInUse(std::int32_t learners, int side, std::size_t capacity);

// The first of the flips [begin, end) (FlipEntry values in ascending
// order) whose site is at or past `limit`.
const std::uint32_t* FlipsBelow(const std::uint32_t* begin, const std::uint32_t* end, std::int32_t limit);
// Records that band's last step left `count` flips at `flips`, in
// ascending order: the count, and where those of its first and last
// kReach rows end and begin.
void SetFlips(Band& band, const std::uint32_t* flips, std::int32_t count);

// Clears every band and cuts the `side` rows of the lattice among the first
// `active` (1..bands.size()), as evenly as whole rows allow.
void LayOutBands(std::vector<Band>& bands, std::size_t active, int side);

}  // namespace pgg::fast
