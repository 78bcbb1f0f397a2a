// The commit pass: the last step's flips applied to the group keys and the
// opponent counts, band by band.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dynamics/fast/engine_impl.hpp"

namespace pgg {

using fast::kReach;

namespace {
// The step of an opponent count of a site whose state byte is `state` when
// a learning neighbour flips to `played`: up where the two now differ.
inline std::uint8_t CountStep(std::uint8_t state, std::uint8_t played) {
    return fast::StrategyOf(state) != played ? std::uint8_t{1} : std::uint8_t{0xff};
}
}  // namespace

void FastEngine::Impl::FlipOwnSite(std::int32_t x, std::uint8_t played) {
    const auto a = static_cast<std::size_t>(x);
    data.groupKey[a] = static_cast<std::uint16_t>(data.groupKey[a] + (played != 0 ? 1 : -1));
    // Only a learner flips: its count turns around.
    const std::uint8_t old = data.state[a];
    const int opponents = static_cast<int>(hood.LearningCount(data.Mask(a))) - fast::OpponentsOf(old);
    const int flags = old & (fast::kHoldsAgent | fast::kWraps);
    data.state[a] = static_cast<std::uint8_t>((played != 0 ? fast::kCooperates : 0) | flags | opponents);
}

void FastEngine::Impl::SpreadRowOneByOne(std::ptrdiff_t at, int r, std::uint8_t played) {
    for (int i = 0; i < fast::FlipLanes::kPieceLanes; ++i) {
        const auto a = static_cast<std::size_t>(at + i);
        if (lanes.keyLanes[r][i] != 0) data.groupKey[a] = static_cast<std::uint16_t>(data.groupKey[a] + (played != 0 ? 1 : -1));
        if (lanes.countLanes[r][i] != 0) data.state[a] = static_cast<std::uint8_t>(data.state[a] + CountStep(data.state[a], played));
    }
}

template <bool kWhole>
void FastEngine::Impl::SpreadFlipByRows(const fast::Band& me, std::int32_t x, std::uint8_t played) {
    std::uint16_t* const keys = data.groupKey.get();
    std::uint8_t* const states = data.state.get();
    const int side = geometry.side;
    const auto span = static_cast<std::uint32_t>(me.end - me.first);
#if defined(__SSE2__)
    // Row pieces of eight sites from column offset -kReach: lanes outside
    // the neighbourhoods add 0. Away from the edges a piece stays inside
    // the lattice (its last lane may be the first site of the next row,
    // which it leaves as it was). With several bands, only the pieces in
    // rows of band me, and one whose last lane is the first site of the
    // next band lane by lane, for that site may be another thread's.
    const __m128i keyStep = _mm_set1_epi16(static_cast<short>(played != 0 ? 1 : -1));
    const __m128i playedBytes = _mm_set1_epi8(static_cast<char>(played != 0 ? 0xff : 0));
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i twos = _mm_set1_epi8(2);
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < fast::FlipLanes::kPieceRows; ++r) {
        const std::int32_t centre = x + (r - kReach) * side;
        const std::ptrdiff_t at = centre - kReach;
        if constexpr (!kWhole) {
            if (static_cast<std::uint32_t>(centre - me.first) >= span) continue;
            if (at + fast::FlipLanes::kPieceLanes > me.end) {
                SpreadRowOneByOne(at, r, played);
                continue;
            }
        }
        if (lanes.keyRow[r]) {
            auto* p = reinterpret_cast<__m128i*>(keys + at);
            const __m128i keyLanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.keyLanes[r]));
            _mm_storeu_si128(p, _mm_add_epi16(_mm_loadu_si128(p), _mm_mullo_epi16(keyLanes, keyStep)));
        }
        if (lanes.countRow[r]) {
            auto* p = reinterpret_cast<__m128i*>(states + at);
            const __m128i v = _mm_loadl_epi64(p);
            // 0xff where the site's strategy (its top bit) differs from played.
            const __m128i differs = _mm_xor_si128(_mm_cmplt_epi8(v, zero), playedBytes);
            const __m128i step = _mm_sub_epi8(_mm_and_si128(differs, twos), ones);  // +1 or -1
            const __m128i countLanes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes.countLanes[r]));
            _mm_storel_epi64(p, _mm_add_epi8(v, _mm_and_si128(step, countLanes)));
        }
    }
#else
    const auto mine = [&](std::int32_t c) { return kWhole || static_cast<std::uint32_t>(c - me.first) < span; };
    const int delta = played != 0 ? 1 : -1;
    for (int k = 0; k < hood.ni; ++k) {
        const std::int32_t c = x + geometry.shift[k];
        if (mine(c)) keys[c] = static_cast<std::uint16_t>(keys[c] + delta);
    }
    for (int k = 0; k < hood.ln; ++k) {
        const std::int32_t c = x + geometry.shift[k];
        if (mine(c)) states[c] = static_cast<std::uint8_t>(states[c] + CountStep(states[c], played));
    }
    (void)side;
#endif
}

template <bool kWhole>
void FastEngine::Impl::SpreadFlip(const fast::Band& me, std::int32_t x, bool wraps, std::uint8_t played) {
    const auto span = static_cast<std::uint32_t>(me.end - me.first);
    const auto mine = [&](std::int32_t c) { return kWhole || static_cast<std::uint32_t>(c - me.first) < span; };
    std::uint16_t* const keys = data.groupKey.get();
    std::uint8_t* const states = data.state.get();
    // Only the edge flag of a mask steers Neighbour and Centre.
    const std::uint32_t mx = wraps ? fast::kNearEdge : 0;
    const int delta = played != 0 ? 1 : -1;
    // With a symmetric neighbourhood x lies at offset k of exactly the
    // sites at its own offsets k; otherwise at offset k of Centre(x, k).
    for (int k = 0; k < hood.ni; ++k) {
        const std::int32_t c = hood.symmetric ? geometry.Neighbour(x, mx, k) : geometry.Centre(x, mx, k);
        if (!mine(c)) continue;
        const auto a = static_cast<std::size_t>(c);
        keys[a] = static_cast<std::uint16_t>(keys[a] + delta);
    }
    for (int k = 0; k < hood.ln; ++k) {
        const std::int32_t c = hood.learnSymmetric ? geometry.Neighbour(x, mx, k) : geometry.Centre(x, mx, k);
        if (!mine(c)) continue;
        const auto a = static_cast<std::size_t>(c);
        states[a] = static_cast<std::uint8_t>(states[a] + CountStep(states[a], played));
    }
}

// Applies flips to band me: the group keys of its sites, and the opponent
// counts of its sites. Its own flips (own) also set the strategy and turn
// the flipper's count around. Own flips come first, in ascending order,
// then those of the neighbouring bands; every count is then at each
// moment the true count for the strategies applied so far, so the order
// of flips within a step does not matter for the end result. Only the
// sites of band me are read or written, the flips' entries aside.
template <bool kWhole>
void FastEngine::Impl::ApplyFlips(const fast::Band& me, const std::uint32_t* entries, std::int32_t count, bool own) {
    const bool byRows = hood.symmetric && hood.learnSymmetric;
    for (std::int32_t e = 0; e < count; ++e) {
        const std::int32_t x = fast::FlipSite(entries[e]);
        const std::uint8_t played = fast::FlipPlayed(entries[e]);
        const bool wraps = fast::FlipWraps(entries[e]);
        if (own) FlipOwnSite(x, played);
        if (byRows && !wraps) SpreadFlipByRows<kWhole>(me, x, played);
        else SpreadFlip<kWhole>(me, x, wraps, played);
    }
}

void FastEngine::Impl::Commit(std::size_t b) {
    fast::Band& me = bands[b];
    const std::size_t nb = activeBands;
    const std::uint32_t* mine = data.flips.get() + me.first;
    if (nb == 1) {
        ApplyFlips<true>(me, mine, me.flipCount, true);
    } else {
        const fast::Band& next = bands[(b + 1) % nb];
        const fast::Band& prev = bands[(b + nb - 1) % nb];
        ApplyFlips<false>(me, mine, me.flipCount, true);
        ApplyFlips<false>(me, data.flips.get() + next.first, next.lowEnd, false);
        ApplyFlips<false>(me, data.flips.get() + prev.first + prev.highBegin, prev.flipCount - prev.highBegin, false);
    }
    for (std::int32_t e = 0; e < me.flipCount; ++e) me.cooperators += fast::FlipPlayed(mine[e]) != 0 ? 1 : -1;
}

}  // namespace pgg
