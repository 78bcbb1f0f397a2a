// Setting up a realisation: the per-site data from the placed lattice, the
// initial strategies, the group keys and opponent counts, the tables of
// the neighbourhood and the bands.
#include <algorithm>
#include <bit>
#include <span>
#include <stdexcept>
#include <string>

#include "dynamics/fast/engine_impl.hpp"
#include "population/lattice_side.hpp"
#include "population/neighbourhoods.hpp"
#include "rng/mt_block.hpp"

namespace pgg {

namespace {
// Draws a single thread takes from the generator in one piece when it has
// no other use for the buffer (the initial strategies).
constexpr std::size_t kDrawChunk = 4096;
}  // namespace

using fast::kNearEdge;
using fast::kOccupied;

void FastEngine::Impl::CountOpponents(std::int32_t s) {
    const auto a = static_cast<std::size_t>(s);
    const std::uint32_t m = data.mask[a];
    int count = 0;
    for (std::uint32_t bits = m & hood.learnBits; bits != 0; bits &= bits - 1)
        count += data.strategy[static_cast<std::size_t>(geometry.Neighbour(s, m, std::countr_zero(bits)))] != data.strategy[a] ? 1 : 0;
    data.opponents[a] = static_cast<std::uint8_t>(count);
}

void FastEngine::Impl::Build(SimState& state) {
    CheckNeighbourhoodSizes(state.LN, state.NI);
    CheckLattice(state);
    const int longest = std::max(state.LN, state.NI);
    geometry.Set(state.side);
    data.Reserve(geometry);
    hood.Set(state.LN, state.NI);
    gaps.Set(hood, geometry);
    lanes.Set(hood);

    const int side = geometry.side;
    const std::int32_t sites = geometry.sites;
    const std::int32_t* lattice = state.lattice.data();
    std::int32_t count = 0;
    learners = 0;
    for (int r = 0; r < side; ++r) {
        for (int j = 0; j < geometry.rowWords; ++j) data.learnerWord[geometry.WordOf(r, 64 * j)] = 0;
        for (int c = 0; c < side; ++c) {
            const auto s = static_cast<std::size_t>(r * side + c);
            if (c % 64 == 0) data.learnerRank[geometry.WordOf(r, c)] = learners;
            data.strategy[s] = 0;
            data.groupKey[s] = 0;
            data.opponents[s] = 0;
            if (lattice[s] < 0) {
                data.mask[s] = 0;
                continue;
            }
            if (lattice[s] != count) throw std::invalid_argument("lattice agents are not numbered in site order");
            std::uint32_t m = kOccupied;
            if (geometry.NearEdge(r, c)) m |= kNearEdge;
            for (int k = 0; k < longest; ++k)
                if (lattice[NeighbourSite(r, c, k, side)] >= 0) m |= 1u << k;
            data.mask[s] = m;
            if ((m & hood.learnBits) != 0) {
                data.learnerWord[geometry.WordOf(r, c)] |= fast::LatticeGeometry::BitOf(c);
                ++learners;
            }
            ++count;
        }
    }
    if (count != state.agentCount)
        throw std::invalid_argument("lattice holds " + std::to_string(count) + " agents, agentCount is " +
                                    std::to_string(state.agentCount));
    agents = count;

    // One strategy draw per agent in site order, taken in small pieces.
    std::int32_t cooperators = 0;
    {
        std::uint32_t piece[kDrawChunk];
        std::size_t left = 0;
        std::size_t next = 0;
        std::size_t remaining = static_cast<std::size_t>(agents);
        for (std::size_t s = 0; s < static_cast<std::size_t>(sites); ++s) {
            if ((data.mask[s] & kOccupied) == 0) continue;
            if (next == left) {
                left = std::min(kDrawChunk, remaining);
                remaining -= left;
                FillDraws(state.rng, std::span(piece, left));
                next = 0;
            }
            data.strategy[s] = static_cast<std::uint8_t>(piece[next++] & 1u);
            cooperators += data.strategy[s];
        }
    }
    for (std::int32_t s = 0; s < sites; ++s) {
        const auto a = static_cast<std::size_t>(s);
        if ((data.mask[a] & kOccupied) == 0) continue;
        int cooperating = data.strategy[a];
        ForEachInteraction(s, [&](std::int32_t m) { cooperating += data.strategy[static_cast<std::size_t>(m)]; });
        data.groupKey[a] = static_cast<std::uint16_t>(std::popcount(data.mask[a] & hood.interBits) * fast::kShareRow + cooperating);
        if ((data.mask[a] & hood.learnBits) != 0) CountOpponents(s);
    }
    std::fill(data.opponents.get() + sites, data.opponents.get() + sites + fast::kPad, std::uint8_t{0});
    std::fill(data.strategy.get() + sites, data.strategy.get() + sites + fast::kPad, std::uint8_t{0});
    std::fill(data.groupKey.get() + sites, data.groupKey.get() + sites + fast::kPad, std::uint16_t{0});
    blocks.aheadReady = false;
    lastFlagged = learners;
    rules.Invalidate();  // force the share tables
    rules.Set(state);

    activeBands = fast::BandsInUse(learners, side, bands.size());
    if (activeBands > 1) blocks.Reserve(2 * static_cast<std::size_t>(sites));
    fast::LayOutBands(bands, activeBands, side);
    bands[0].cooperators = cooperators;
}

}  // namespace pgg
