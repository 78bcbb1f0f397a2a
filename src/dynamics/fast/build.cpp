// Setting up a realisation: the per-site data from the placed lattice, the
// initial strategies, the group keys and opponent counts, the tables of
// the neighbourhood and the bands.
#include <algorithm>
#include <bit>
#include <chrono>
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

std::int32_t FastEngine::Impl::MapSites(const SimState& state) {
    const int side = geometry.side;
    const std::int32_t* lattice = state.lattice.data();
    std::int32_t count = 0;
    learners = 0;
    std::fill(data.state.get(), data.state.get() + geometry.sites + fast::kPad, std::uint8_t{0});
    for (int r = 0; r < side; ++r) {
        for (int j = 0; j < geometry.rowWords; ++j) data.learnerWord[geometry.WordOf(r, 64 * j)] = 0;
        for (int c = 0; c < side; ++c) {
            const auto s = static_cast<std::size_t>(r * side + c);
            if (c % 64 == 0) data.learnerRank[geometry.WordOf(r, c)] = learners;
            if (lattice[s] < 0) {
                data.SetLearningBits(s, 0);
                continue;
            }
            if (lattice[s] != count) throw std::invalid_argument("lattice agents are not numbered in site order");
            data.state[s] = geometry.NearEdge(r, c) ? fast::kHoldsAgent | fast::kWraps : fast::kHoldsAgent;
            std::uint32_t bits = 0;
            for (int k = 0; k < hood.ln; ++k)
                if (lattice[NeighbourSite(r, c, k, side)] >= 0) bits |= 1u << k;
            data.SetLearningBits(s, bits);
            if (bits != 0) {
                data.learnerWord[geometry.WordOf(r, c)] |= fast::LatticeGeometry::BitOf(c);
                ++learners;
            }
            ++count;
        }
    }
    return count;
}

std::int32_t FastEngine::Impl::DrawStrategies(MersenneTwister& rng, double* drawSeconds) {
    const auto sites = static_cast<std::size_t>(geometry.sites);
    std::int32_t cooperators = 0;
    std::uint32_t piece[kDrawChunk];
    std::size_t left = 0;
    std::size_t next = 0;
    std::size_t remaining = static_cast<std::size_t>(agents);
    for (std::size_t s = 0; s < sites; ++s) {
        if ((data.state[s] & fast::kHoldsAgent) == 0) continue;
        if (next == left) {
            left = std::min(kDrawChunk, remaining);
            remaining -= left;
            const auto start = std::chrono::steady_clock::now();
            FillDraws(rng, std::span(piece, left));
            if (drawSeconds != nullptr)
                *drawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            next = 0;
        }
        const auto strategy = static_cast<std::uint8_t>(piece[next++] & 1u);
        if (strategy != 0) data.state[s] |= fast::kCooperates;
        cooperators += strategy;
    }
    return cooperators;
}

void FastEngine::Impl::CountGroupsAndOpponents(const SimState& state) {
    const int side = geometry.side;
    const std::int32_t* lattice = state.lattice.data();
    const auto strategyAt = [&](std::size_t s) { return static_cast<int>(fast::StrategyOf(data.state[s])); };
    for (int r = 0; r < side; ++r) {
        for (int c = 0; c < side; ++c) {
            const auto a = static_cast<std::size_t>(r * side + c);
            // Agents at the offsets only: an empty site neither cooperates nor learns.
            int cooperating = strategyAt(a);
            int members = 0;
            for (int k = 0; k < hood.ni; ++k) {
                const auto b = static_cast<std::size_t>(NeighbourSite(r, c, k, side));
                if (lattice[b] < 0) continue;
                cooperating += strategyAt(b);
                ++members;
            }
            int opponents = 0;
            for (int k = 0; k < hood.ln; ++k) {
                const auto b = static_cast<std::size_t>(NeighbourSite(r, c, k, side));
                if (lattice[b] >= 0 && strategyAt(b) != strategyAt(a)) ++opponents;
            }
            const int row = lattice[a] >= 0 ? members : fast::kEmptyRow;
            data.groupKey[a] = static_cast<std::uint16_t>(row * fast::kShareRow + cooperating);
            data.state[a] = static_cast<std::uint8_t>(data.state[a] | opponents);
        }
    }
    std::fill(data.groupKey.get() + geometry.sites, data.groupKey.get() + geometry.sites + fast::kPad, std::uint16_t{0});
}

void FastEngine::Impl::Build(SimState& state) {
    CheckNeighbourhoodSizes(state.NI, state.LN);
    CheckLattice(state);
    geometry.Set(state.side);
    hood.Set(state.NI, state.LN);
    data.Reserve(geometry, state.LN);
    gaps.Set(hood, geometry);
    lanes.Set(hood);

    const std::int32_t count = MapSites(state);
    if (count != state.agentCount)
        throw std::invalid_argument("lattice holds " + std::to_string(count) + " agents, agentCount is " +
                                    std::to_string(state.agentCount));
    agents = count;
    // One strategy draw per agent in site order.
    double drawSeconds = 0.0;
    const std::int32_t cooperators = DrawStrategies(state.rng, share ? &drawSeconds : nullptr);
    if (share) {
        costs.AddDraws(drawSeconds, agents);
        costs.ForgetSteps();
        sinceSerial = 0;
    }
    CountGroupsAndOpponents(state);

    blocks.aheadReady = false;
    lastFlagged = learners;
    rules.Invalidate();  // force the share tables
    rules.Set(state);

    bandThreads = ThreadsNow();
    activeBands = fast::BandsInUse(learners, geometry.side, fast::BandCapacity(bandThreads));
    if (activeBands > 1) blocks.Reserve(2 * static_cast<std::size_t>(geometry.sites));
    fast::LayOutBands(bands, activeBands, geometry.side);
    bands[0].cooperators = cooperators;
}

}  // namespace pgg
