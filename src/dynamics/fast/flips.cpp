// The commit pass: the last step's flips applied to the group keys and the
// opponent counts, band by band.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dynamics/fast/engine_impl.hpp"

namespace pgg {

using fast::kNearEdge;
using fast::kOccupied;
using fast::kReach;

// Applies flips to band me: the group keys of its sites, and the opponent
// counts of its learners. Its own flips (own) also set the strategy and
// turn the flipper's count around. Own flips come first, in ascending
// order, then those of the neighbouring bands; every count is then at each
// moment the true count for the strategies applied so far, so the order of
// flips within a step does not matter for the end result.
template <bool kWhole>
void FastEngine::Impl::ApplyFlips(const fast::Band& me, const std::uint32_t* entries, std::int32_t count, bool own) {
    const auto span = static_cast<std::uint32_t>(me.end - me.first);
    const auto mine = [&](std::int32_t c) { return kWhole || static_cast<std::uint32_t>(c - me.first) < span; };
    std::uint16_t* const keys = data.groupKey.get();
    std::uint8_t* const counts = data.opponents.get();
    const std::uint8_t* const strategies = data.strategy.get();
    const std::uint32_t* const masks = data.mask.get();
    const int* const shift = geometry.shift;
    [[maybe_unused]] const int side = geometry.side;  // for the row pieces
    const int ni = hood.ni;
    const int ln = hood.ln;
    const std::uint32_t interBits = hood.interBits;
    const std::uint32_t learnBits = hood.learnBits;
    auto touch = [&](std::int32_t c, int delta) {
        if (!mine(c)) return;
        const auto a = static_cast<std::size_t>(c);
        keys[a] = static_cast<std::uint16_t>(keys[a] + delta);
    };
    const std::uint32_t full = interBits | learnBits;
    // A whole lattice with both neighbourhoods symmetric: a flipper with
    // every neighbour present, away from the edges, touches the sites at
    // its own offsets, with no checks.
    const bool direct = kWhole && hood.symmetric && hood.learnSymmetric;
    for (std::int32_t e = 0; e < count; ++e) {
        const std::int32_t x = static_cast<std::int32_t>(entries[e] >> 1);
        const auto played = static_cast<std::uint8_t>(entries[e] & 1u);
        const int delta = played != 0 ? 1 : -1;
        const std::uint32_t mx = masks[static_cast<std::size_t>(x)];
        if (own) {
            touch(x, delta);
            data.strategy[static_cast<std::size_t>(x)] = played;
            // Only a learner flips: its count turns around.
            auto& o = counts[static_cast<std::size_t>(x)];
            o = static_cast<std::uint8_t>(hood.LearningCount(mx) - o);
        }
        if (direct && (mx & (full | kNearEdge)) == full) {
#if defined(__SSE2__)
            // Row pieces of eight sites from column offset -kReach: lanes
            // outside the neighbourhoods add 0. Away from the edges a piece
            // stays inside the lattice (its last lane may be the first site
            // of the next row, which it leaves as it was).
            const __m128i keyStep = _mm_set1_epi16(static_cast<short>(delta));
            const __m128i playedBytes = _mm_set1_epi8(static_cast<char>(played));
            const __m128i ones = _mm_set1_epi8(1);
            for (int r = 0; r < fast::FlipLanes::kPieceRows; ++r) {
                const std::ptrdiff_t at = x + (r - kReach) * side - kReach;
                if (lanes.keyRow[r]) {
                    auto* p = reinterpret_cast<__m128i*>(keys + at);
                    const __m128i keyLanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.keyLanes[r]));
                    _mm_storeu_si128(p, _mm_add_epi16(_mm_loadu_si128(p), _mm_mullo_epi16(keyLanes, keyStep)));
                }
                if (lanes.countRow[r]) {
                    auto* p = reinterpret_cast<__m128i*>(counts + at);
                    const __m128i other = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(strategies + at)), playedBytes);
                    const __m128i step = _mm_sub_epi8(_mm_add_epi8(other, other), ones);  // +1 or -1
                    const __m128i countLanes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes.countLanes[r]));
                    _mm_storel_epi64(p, _mm_add_epi8(_mm_loadl_epi64(p), _mm_and_si128(step, countLanes)));
                }
            }
#else
            for (int k = 0; k < ni; ++k) {
                const auto a = static_cast<std::size_t>(x + shift[k]);
                keys[a] = static_cast<std::uint16_t>(keys[a] + delta);
            }
            for (int k = 0; k < ln; ++k) {
                const auto a = static_cast<std::size_t>(x + shift[k]);
                counts[a] = static_cast<std::uint8_t>(counts[a] + 2 * (strategies[a] ^ played) - 1);
            }
#endif
            continue;
        }
        if (hood.symmetric) {
            if (kWhole && (mx & (interBits | kNearEdge)) == interBits) {
                for (int k = 0; k < ni; ++k) {
                    const auto a = static_cast<std::size_t>(x + shift[k]);
                    keys[a] = static_cast<std::uint16_t>(keys[a] + delta);
                }
            } else {
                ForEachInteraction(x, [&](std::int32_t c) { touch(c, delta); });
            }
        } else {
            // x belongs to the group of every agent of which it is interaction neighbour k.
            for (int k = 0; k < ni; ++k) {
                const std::int32_t centre = geometry.Centre(x, mx, k);
                if ((masks[static_cast<std::size_t>(centre)] & kOccupied) != 0) touch(centre, delta);
            }
        }
        if (hood.learnSymmetric) {
            // x is a learning neighbour of exactly its own learning
            // neighbours; a count goes up where the strategies now differ.
            for (std::uint32_t bits = mx & learnBits; bits != 0; bits &= bits - 1) {
                const std::int32_t c = geometry.Neighbour(x, mx, std::countr_zero(bits));
                if (!mine(c)) continue;
                const auto a = static_cast<std::size_t>(c);
                counts[a] = static_cast<std::uint8_t>(counts[a] + 2 * (strategies[a] ^ played) - 1);
            }
        } else {
            // x is learning neighbour k of the agent at Centre(x, k), if any.
            for (int k = 0; k < ln; ++k) {
                const std::int32_t c = geometry.Centre(x, mx, k);
                const auto a = static_cast<std::size_t>(c);
                if (!mine(c) || (masks[a] & kOccupied) == 0) continue;
                counts[a] = static_cast<std::uint8_t>(counts[a] + 2 * (strategies[a] ^ played) - 1);
            }
        }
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
    for (std::int32_t e = 0; e < me.flipCount; ++e) me.cooperators += (mine[e] & 1u) != 0 ? 1 : -1;
}

}  // namespace pgg
