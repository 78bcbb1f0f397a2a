// The torus as the fast engine walks it: its side, site index distances of
// the neighbour offsets, neighbours and centres across the wrapped edges,
// and the row words that hold one bit per site.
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

// Site flags beside the 24 neighbour bits of a site's mask.
constexpr std::uint32_t kOccupied = 1u << 31;
constexpr std::uint32_t kNearEdge = 1u << 30;  // a neighbour may wrap around the torus

struct LatticeGeometry {
    int side = 0;
    std::int32_t sites = 0;
    // Per-row bit words: a row of side sites in rowWords 64-bit words, the
    // last one partly used unless side is a multiple of 64, so that no word
    // is shared by two rows (and so by two bands).
    int rowWords = 0;
    std::int32_t words = 0;
    // Site index distance of each offset, valid away from the edges.
    int shift[kMaxNeighbours] = {};

    // Takes a torus of the given side (at least 2 * kReach + 1, checked by the caller).
    void Set(int newSide) {
        side = newSide;
        sites = side * side;
        rowWords = (side + 63) / 64;
        words = side * rowWords;
        for (std::size_t k = 0; k < kMaxNeighbours; ++k)
            shift[k] = kNeighbourOffsets[k].row * side + kNeighbourOffsets[k].col;
    }

    // Whether a neighbour of the site (row, col) may lie across an edge.
    bool NearEdge(int row, int col) const {
        return row < kReach || row >= side - kReach || col < kReach || col >= side - kReach;
    }

    // The site at neighbour offset k of site s, whose mask is m.
    std::int32_t Neighbour(std::int32_t s, std::uint32_t m, int k) const {
        if ((m & kNearEdge) == 0) return s + shift[k];
        return NeighbourSite(s / side, s % side, k, side);
    }

    // The site whose neighbour offset k is site s, whose mask is m.
    std::int32_t Centre(std::int32_t s, std::uint32_t m, int k) const {
        if ((m & kNearEdge) == 0) return s - shift[k];
        int r = s / side - kNeighbourOffsets[static_cast<std::size_t>(k)].row;
        int c = s % side - kNeighbourOffsets[static_cast<std::size_t>(k)].col;
        r = r < 0 ? r + side : (r >= side ? r - side : r);
        c = c < 0 ? c + side : (c >= side ? c - side : c);
        return r * side + c;
    }

    // The row word of the site (row, col), and its bit there.
    std::size_t WordOf(int row, int col) const { return static_cast<std::size_t>(row * rowWords + col / 64); }
    static std::uint64_t BitOf(int col) { return std::uint64_t{1} << (col % 64); }
};

}  // namespace pgg::fast
