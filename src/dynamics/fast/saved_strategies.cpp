// A built population's strategies read out and set again, for saving and
// restoring a realisation: the strategies in force, and the last step's
// flips, which the next step commits.

#include "dynamics/fast/engine_impl.hpp"

namespace pgg {

void FastEngine::NextStrategies(const SimState& state, std::span<std::uint8_t> out) const {
    Strategies(state, out);
    const Impl& e = *impl_;
    for (std::size_t b = 0; b < e.activeBands; ++b) {
        const std::uint32_t* flips = e.data.flips.get() + e.bands[b].first;
        for (std::int32_t f = 0; f < e.bands[b].flipCount; ++f) {
            const auto agent = state.lattice[static_cast<std::size_t>(fast::FlipSite(flips[f]))];
            if (agent >= 0 && static_cast<std::size_t>(agent) < out.size())
                out[static_cast<std::size_t>(agent)] = fast::FlipPlayed(flips[f]);
        }
    }
}

void FastEngine::SetStrategies(SimState& state, std::span<const std::uint8_t> now,
                               std::span<const std::uint8_t> next) {
    Impl& e = *impl_;
    fast::SiteData& data = e.data;
    const std::int32_t sites = e.geometry.sites;
    // The strategies in force, then the group keys and opponent counts that
    // follow from them, as Build makes them.
    std::size_t agent = 0;
    std::int32_t cooperators = 0;
    for (std::int32_t s = 0; s < sites; ++s) {
        std::uint8_t& site = data.state[static_cast<std::size_t>(s)];
        site = static_cast<std::uint8_t>(site & ~(fast::kCooperates | fast::kOpponentBits));
        if ((site & fast::kHoldsAgent) == 0 || agent >= now.size()) continue;
        if (now[agent++] != 0) {
            site |= fast::kCooperates;
            ++cooperators;
        }
    }
    e.CountGroupsAndOpponents(state);
    // The agents whose next strategy differs: each band's flips, in site order.
    agent = 0;
    for (std::size_t b = 0; b < e.activeBands; ++b) {
        fast::Band& band = e.bands[b];
        std::uint32_t* flips = data.flips.get() + band.first;
        std::int32_t count = 0;
        for (std::int32_t s = band.first; s < band.end; ++s) {
            const std::uint8_t site = data.state[static_cast<std::size_t>(s)];
            if ((site & fast::kHoldsAgent) == 0 || agent >= next.size()) continue;
            const std::uint8_t chosen = next[agent++] != 0 ? 1 : 0;
            if (chosen != fast::StrategyOf(site)) flips[count++] = fast::FlipEntry(s, site, chosen);
        }
        fast::SetFlips(band, flips, count);
        band.cooperators = b == 0 ? cooperators : 0;
    }
    e.blocks.aheadReady = false;
    e.lastFlagged = e.learners;
}

}  // namespace pgg
