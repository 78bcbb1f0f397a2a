// The torus as the fast engine walks it: site index distances of the
// neighbour offsets, neighbours and centres across the wrapped edges, and
// the row words that hold one bit per site.
#pragma once

#include <cstddef>
#include <cstdint>

#include "population/sim_state.hpp"

namespace pgg::fast {

// The farthest any neighbour offset reaches along the rows or the columns.
constexpr int kReach = 3;
static_assert([] {
    for (const Offset& o : kNeighbourOffsets)
        if (o.row < -kReach || o.row > kReach || o.col < -kReach || o.col > kReach) return false;
    return true;
}());
// Elements past the last site in the per-site arrays that are read or written
// a word or a row piece at a time.
constexpr std::size_t kPad = 64;
// Per-row bit words: a row of 600 sites in ten 64-bit words, the last one
// partly used, so that no word is shared by two bands.
constexpr int kRowWords = (kSide + 63) / 64;
constexpr int kWords = kSide * kRowWords;

// Site flags beside the 24 neighbour bits of a site's mask.
constexpr std::uint32_t kOccupied = 1u << 31;
constexpr std::uint32_t kNearEdge = 1u << 30;  // a neighbour may wrap around the torus

struct LatticeGeometry {
    LatticeGeometry() {
        for (std::size_t k = 0; k < kMaxNeighbours; ++k)
            shift[k] = kNeighbourOffsets[k].row * kSide + kNeighbourOffsets[k].col;
    }

    // Site index distance of each offset, valid away from the edges.
    int shift[kMaxNeighbours] = {};

    // Whether a neighbour of the site (row, col) may lie across an edge.
    static bool NearEdge(int row, int col) {
        return row < kReach || row >= kSide - kReach || col < kReach || col >= kSide - kReach;
    }

    // The site at neighbour offset k of site s, whose mask is m.
    std::int32_t Neighbour(std::int32_t s, std::uint32_t m, int k) const {
        if ((m & kNearEdge) == 0) return s + shift[k];
        return NeighbourSite(s / kSide, s % kSide, k);
    }

    // The site whose neighbour offset k is site s, whose mask is m.
    std::int32_t Centre(std::int32_t s, std::uint32_t m, int k) const {
        if ((m & kNearEdge) == 0) return s - shift[k];
        int r = s / kSide - kNeighbourOffsets[static_cast<std::size_t>(k)].row;
        int c = s % kSide - kNeighbourOffsets[static_cast<std::size_t>(k)].col;
        r = r < 0 ? r + kSide : (r >= kSide ? r - kSide : r);
        c = c < 0 ? c + kSide : (c >= kSide ? c - kSide : c);
        return r * kSide + c;
    }

    // The row word of site s, and its bit there.
    static std::size_t WordOf(std::int32_t s) {
        return static_cast<std::size_t>(s / kSide * kRowWords + s % kSide / 64);
    }
    static std::uint64_t BitOf(std::int32_t s) { return std::uint64_t{1} << (s % kSide % 64); }
};

}  // namespace pgg::fast
