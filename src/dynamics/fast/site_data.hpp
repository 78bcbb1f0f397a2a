// What the fast engine keeps per lattice site, in row-major order (agent
// order with the empty sites left out): the learning neighbours present, a
// state byte (the strategy, whether an agent sits there and whether its
// neighbours may wrap around the torus, and the learning neighbours of the
// other strategy), and the group's place in the share table: 5 bytes a
// site while LN <= 16, 7 above; per row word, which sites learn and where
// their draws start; and the last step's flips.
//
// Empty sites keep a state byte and a group key too, so that a flip can
// move the sites at its offsets without asking which hold agents: an empty
// site plays defection, its group key lies in the share table's row of
// empty sites (which pays nothing) and counts the cooperating agents at its
// interaction offsets, and its state byte counts those at its learning
// offsets. Neither is ever read as an agent's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dynamics/fast/aligned_array.hpp"
#include "dynamics/fast/lattice_geometry.hpp"
#include "population/lattice_side.hpp"

namespace pgg::fast {

// The state byte: the strategy in its top bit (so that a signed compare
// reads it), whether an agent sits there, whether its neighbours may wrap
// around the torus, and the count of learning neighbours of the other
// strategy (at most kMaxNeighbours) in the bits below. A flip moves counts
// by one, and a count stays within 0..kMaxNeighbours, so it never carries
// into the flags.
constexpr std::uint8_t kCooperates = 0x80;
constexpr std::uint8_t kHoldsAgent = 0x40;
constexpr std::uint8_t kWraps = 0x20;
constexpr std::uint8_t kOpponentBits = 0x1f;
static_assert(kMaxNeighbours <= kOpponentBits);
// The flags, moved to where the engine's masks keep them (kOccupied, kNearEdge).
constexpr int kFlagShift = 25;
static_assert((std::uint32_t{kHoldsAgent} << kFlagShift) == kOccupied && (std::uint32_t{kWraps} << kFlagShift) == kNearEdge);

// The strategy (0 or 1) of a state byte.
constexpr std::uint8_t StrategyOf(std::uint8_t state) { return static_cast<std::uint8_t>(state >> 7); }
// Its count of learning neighbours of the other strategy.
constexpr int OpponentsOf(std::uint8_t state) { return state & kOpponentBits; }
// The learning count most a narrow mask holds.
constexpr int kNarrowLearning = 16;

// A flip as the list of the last step's flips keeps it: the site, whether
// its neighbours may wrap around the torus (kWraps of its state byte, so
// that the commit need not read the state byte of a site another band's
// thread is writing) and the new strategy.
constexpr std::uint32_t kFlipWraps = 2;
constexpr int kFlipSiteShift = 2;
static_assert((kWraps >> 4) == kFlipWraps);
static_assert((std::uint64_t{kMaxSide} * kMaxSide) << kFlipSiteShift <= std::uint64_t{1} << 32);
// The entry of a flip of site s, whose state byte is `state`, to `played`.
constexpr std::uint32_t FlipEntry(std::int32_t s, std::uint8_t state, std::uint8_t played) {
    return (static_cast<std::uint32_t>(s) << kFlipSiteShift) | static_cast<std::uint32_t>((state & kWraps) >> 4) | played;
}
// The site, the wrap flag and the new strategy of an entry.
constexpr std::int32_t FlipSite(std::uint32_t entry) { return static_cast<std::int32_t>(entry >> kFlipSiteShift); }
constexpr bool FlipWraps(std::uint32_t entry) { return (entry & kFlipWraps) != 0; }
constexpr std::uint8_t FlipPlayed(std::uint32_t entry) { return static_cast<std::uint8_t>(entry & 1u); }

struct SiteData {
    // Bit k set when the site at learning offset k holds an agent; the
    // learning neighbours of the agent are its set bits in ascending
    // order. Two bytes a site while LN <= kNarrowLearning (narrowMask),
    // else four; only the one in use is kept.
    bool narrowMask = true;
    AlignedArray<std::uint16_t> narrow;
    AlignedArray<std::uint32_t> wide;
    // The state byte of each site (see kCooperates). A learner without
    // opponents cannot change whatever it draws, so the step skips it; its
    // two draws sit at a known place in the stream all the same. Padded
    // with defecting sites without opponents, so that a row word's 64
    // bytes can be loaded at once and a flip's row pieces near the end of
    // the lattice may reach a few lanes past its last site.
    AlignedArray<std::uint8_t> state;
    // Each group's place in the share table, (interaction count of its
    // centre, or kEmptyRow for an empty site) * kShareRow + (its
    // cooperators): a flip moves it by one.
    AlignedArray<std::uint16_t> groupKey;
    // Per row word (rowWords to a row): which sites are learners, and the
    // rank of the word's first learner among all learners (its draws start
    // at twice that).
    AlignedArray<std::uint64_t> learnerWord;
    AlignedArray<std::int32_t> learnerRank;
    // The flips decided in the last step (FlipEntry), each band's from its
    // first site on.
    AlignedArray<std::uint32_t> flips;
    // Sites and row words the arrays have room for.
    std::int32_t siteCapacity = 0;
    std::int32_t narrowCapacity = 0;
    std::int32_t wideCapacity = 0;
    std::int32_t wordCapacity = 0;

    // The mask of site s as the engine reads it: its learning bits, with
    // kOccupied and kNearEdge from its state byte.
    std::uint32_t Mask(std::size_t s) const {
        const std::uint32_t bits = narrowMask ? narrow[s] : wide[s];
        return bits | (static_cast<std::uint32_t>(state[s] & (kHoldsAgent | kWraps)) << kFlagShift);
    }
    // Sets the learning bits of site s.
    void SetLearningBits(std::size_t s, std::uint32_t bits) {
        if (narrowMask) narrow[s] = static_cast<std::uint16_t>(bits);
        else wide[s] = bits;
    }

    // Makes room for the lattice of g with masks for learning counts up to
    // LN, keeping the arrays when they are large enough (their contents
    // are left to Build to write).
    void Reserve(const LatticeGeometry& g, int LN) {
        const auto n = static_cast<std::size_t>(g.sites);
        if (g.sites > siteCapacity) {
            state = MakeAlignedArray<std::uint8_t>(n + kPad);
            groupKey = MakeAlignedArray<std::uint16_t>(n + kPad);
            flips = MakeAlignedArray<std::uint32_t>(n);
            siteCapacity = g.sites;
        }
        narrowMask = LN <= kNarrowLearning;
        if (narrowMask && g.sites > narrowCapacity) {
            narrow = MakeAlignedArray<std::uint16_t>(n);
            narrowCapacity = g.sites;
        }
        if (!narrowMask && g.sites > wideCapacity) {
            wide = MakeAlignedArray<std::uint32_t>(n);
            wideCapacity = g.sites;
        }
        if (g.words > wordCapacity) {
            learnerWord = MakeAlignedArray<std::uint64_t>(static_cast<std::size_t>(g.words));
            learnerRank = MakeAlignedArray<std::int32_t>(static_cast<std::size_t>(g.words));
            wordCapacity = g.words;
        }
    }

    // Copies what other holds for the lattice of g (other must hold it),
    // making room first.
    void CopyFrom(const SiteData& other, const LatticeGeometry& g) {
        if (g.sites == 0) return;  // other was never built
        Reserve(g, other.narrowMask ? kNarrowLearning : kMaxNeighbours);
        const auto n = static_cast<std::size_t>(g.sites);
        const auto w = static_cast<std::size_t>(g.words);
        if (narrowMask) std::copy_n(other.narrow.get(), n, narrow.get());
        else std::copy_n(other.wide.get(), n, wide.get());
        std::copy_n(other.state.get(), n + kPad, state.get());
        std::copy_n(other.groupKey.get(), n + kPad, groupKey.get());
        std::copy_n(other.flips.get(), n, flips.get());
        std::copy_n(other.learnerWord.get(), w, learnerWord.get());
        std::copy_n(other.learnerRank.get(), w, learnerRank.get());
    }

    // Bit i set when site first + i (i < width <= 64) has opponents.
    std::uint64_t Contestable(std::int32_t first, int width) const {
        const std::uint8_t* p = state.get() + first;
        std::uint64_t bits = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i countBits = _mm_set1_epi8(static_cast<char>(kOpponentBits));
        for (int q = 0; q < 4; ++q) {
            const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q)), countBits);
            const auto none = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            bits |= static_cast<std::uint64_t>(~none & 0xffffu) << (16 * q);
        }
#else
        for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(OpponentsOf(p[i]) != 0) << i;
#endif
        return width == 64 ? bits : bits & ((std::uint64_t{1} << width) - 1);
    }
};

}  // namespace pgg::fast
