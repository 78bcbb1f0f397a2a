#include "dynamics/sequential_engine.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#include "dynamics/payoff.hpp"
#include "dynamics/unbiased_draw.hpp"
#include "population/lattice_side.hpp"
#include "population/neighbourhoods.hpp"
#include "rng/mt_block.hpp"

namespace pgg {

namespace {

// The farthest any neighbour offset reaches along the rows or the columns.
constexpr int kReach = 3;
// Mask flag: a neighbour of the site may lie across the wrapped edge.
constexpr std::uint32_t kNearEdge = 1u << 30;
// Where the learning count sits in a mask.
constexpr int kLearnShift = 24;
constexpr std::uint32_t kLearnField = 31u;

// Whether the first n offsets are closed under negation.
bool SymmetricPrefix(int n) {
    for (int j = 0; j < n; ++j) {
        const Offset o = kNeighbourOffsets[static_cast<std::size_t>(j)];
        bool found = false;
        for (int k = 0; k < n; ++k) {
            const Offset p = kNeighbourOffsets[static_cast<std::size_t>(k)];
            found = found || (p.row == -o.row && p.col == -o.col);
        }
        if (!found) return false;
    }
    return true;
}

// The position of the j-th set bit of bits (j below their count).
int SelectBit(std::uint32_t bits, std::uint32_t j) {
    for (; j != 0; --j) bits &= bits - 1;
    return std::countr_zero(bits);
}

}  // namespace

// The engine's arrays as plain pointers for the update loop, with the
// elementary update itself.
struct SequentialEngine::Walk {
    const std::uint32_t* mask;
    const std::uint32_t* member;
    std::uint8_t* strategy;
    std::uint16_t* key;
    const std::int32_t* siteOf;
    const double* share;
    const int* shift;
    const std::uint32_t* learnerRejects;
    const FermiDecision* fermi;
    int side;
    std::uint32_t learnBits;
    std::uint32_t interBits;
    std::uint32_t agents;
    std::uint32_t agentRejects;
    bool symmetric;
    bool identity;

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

    // The payoff of the agent on site s (mask m), summed as AgentPayoff does.
    double Payoff(std::int32_t s, std::uint32_t m) const {
        const double* table = share + (strategy[s] != 0 ? kShareTable : 0);
        double payoff = table[key[s]];
        for (std::uint32_t bits = m & interBits; bits != 0; bits &= bits - 1)
            payoff = table[key[Neighbour(s, m, std::countr_zero(bits))]] + payoff;
        return payoff;
    }

    // Gives the agent on site s (mask m) the strategy to, moving the key of
    // every group it belongs to by one.
    void Flip(std::int32_t s, std::uint32_t m, std::uint8_t to) {
        strategy[s] = to;
        const auto delta = static_cast<std::uint16_t>(to != 0 ? 1u : 0xffffu);
        key[s] = static_cast<std::uint16_t>(key[s] + delta);
        if (symmetric) {
            for (std::uint32_t bits = m & interBits; bits != 0; bits &= bits - 1) {
                std::uint16_t& k = key[Neighbour(s, m, std::countr_zero(bits))];
                k = static_cast<std::uint16_t>(k + delta);
            }
            return;
        }
        const std::uint32_t r = member[s];
        for (std::uint32_t bits = r & interBits; bits != 0; bits &= bits - 1) {
            std::uint16_t& k = key[Centre(s, r, std::countr_zero(bits))];
            k = static_cast<std::uint16_t>(k + delta);
        }
    }

    // An unbiased draw below n (rejects = RejectedOutputs(n)), counting the outputs taken.
    static std::uint32_t Below(MersenneTwister& mt, std::uint32_t n, std::uint32_t rejects, std::int64_t& draws) {
        for (;;) {
            const std::uint32_t y = NextDraw(mt);
            ++draws;
            if (!IsRejected(y, n, rejects)) return ScaledBelow(y, n);
        }
    }

    // One elementary update; counts into c and keeps cooperators up to date.
    void Update(MersenneTwister& mt, StepCounts& c, std::int32_t& cooperators) {
        const std::uint32_t i = Below(mt, agents, agentRejects, c.draws);
        const std::int32_t s = identity ? static_cast<std::int32_t>(i) : siteOf[i];
        const std::uint32_t m = mask[s];
        const std::uint32_t learning = (m >> kLearnShift) & kLearnField;
        if (learning == 0) return;
        const std::uint32_t j = Below(mt, learning, learnerRejects[learning], c.draws);
        const std::uint32_t learnSites = m & learnBits;
        const int k = learnSites == learnBits ? static_cast<int>(j) : SelectBit(learnSites, j);
        const std::int32_t b = Neighbour(s, m, k);
        const std::uint8_t to = strategy[b];
        if (to == strategy[s]) return;
        ++c.contests;
        const double pa = Payoff(s, m);
        const double d = pa - Payoff(b, mask[b]);
        const std::uint32_t y = NextDraw(mt);
        ++c.draws;
        if (!fermi->Imitates(d, y)) return;
        ++c.flips;
        Flip(s, m, to);
        cooperators += to != 0 ? 1 : -1;
    }
};

SequentialEngine::SequentialEngine() : fermi_(kClassicNoise) {}

void SequentialEngine::Build(SimState& state) {
    CheckNeighbourhoodSizes(state.LN, state.NI);
    CheckLattice(state);
    const std::int32_t sites = state.side * state.side;
    if (state.agentCount < 0 || state.agentCount > sites)
        throw std::invalid_argument("the agent count must lie in 0.." + std::to_string(sites) + ", got " +
                                    std::to_string(state.agentCount));
    side_ = state.side;
    agents_ = state.agentCount;
    learnBits_ = (1u << state.LN) - 1u;
    interBits_ = (1u << state.NI) - 1u;
    symmetric_ = SymmetricPrefix(state.NI);
    for (std::size_t k = 0; k < kNeighbourOffsets.size(); ++k)
        shift_[k] = kNeighbourOffsets[k].row * side_ + kNeighbourOffsets[k].col;

    siteOf_.assign(static_cast<std::size_t>(agents_), -1);
    std::int32_t placed = 0;
    for (std::int32_t s = 0; s < sites; ++s) {
        const std::int32_t a = state.lattice[static_cast<std::size_t>(s)];
        if (a < 0) continue;
        if (a >= agents_ || siteOf_[static_cast<std::size_t>(a)] >= 0)
            throw std::invalid_argument("the lattice must hold agents 0.." + std::to_string(agents_ - 1) +
                                        " once each, but site " + std::to_string(s) + " holds agent " +
                                        std::to_string(a) + (a >= agents_ ? "" : " again"));
        siteOf_[static_cast<std::size_t>(a)] = s;
        ++placed;
    }
    if (placed != agents_)
        throw std::invalid_argument("the lattice holds " + std::to_string(placed) + " agents, not the agent count " +
                                    std::to_string(agents_));
    identity_ = agents_ == sites;
    for (std::int32_t a = 0; identity_ && a < agents_; ++a) identity_ = siteOf_[static_cast<std::size_t>(a)] == a;

    BuildSites(state);
    BuildShares(state);
    if (!(fermi_.Noise() == state.noise)) fermi_ = FermiDecision(state.noise);
    agentRejects_ = agents_ > 0 ? RejectedOutputs(static_cast<std::uint32_t>(agents_)) : 0;
    for (std::uint32_t n = 1; n < learnerRejects_.size(); ++n) learnerRejects_[n] = RejectedOutputs(n);
    counts_ = {};
}

void SequentialEngine::BuildSites(SimState& state) {
    const auto sites = static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_);
    const std::int32_t* lattice = state.lattice.data();
    const int longest = std::max(state.LN, state.NI);
    mask_.assign(sites, 0);
    strategy_.assign(sites, 0);
    key_.assign(sites, 0);
    member_.assign(symmetric_ ? 0 : sites, 0);
    learners_ = 0;
    cooperators_ = 0;
    for (int r = 0; r < side_; ++r) {
        for (int c = 0; c < side_; ++c) {
            const auto s = static_cast<std::size_t>(r * side_ + c);
            if (lattice[s] < 0) continue;
            std::uint32_t m = 0;
            for (int k = 0; k < longest; ++k)
                if (lattice[static_cast<std::size_t>(NeighbourSite(r, c, k, side_))] >= 0) m |= 1u << k;
            const auto learning = static_cast<std::uint32_t>(std::popcount(m & learnBits_));
            learners_ += learning > 0 ? 1 : 0;
            m |= learning << kLearnShift;
            if (r < kReach || r >= side_ - kReach || c < kReach || c >= side_ - kReach) m |= kNearEdge;
            mask_[s] = m;
            strategy_[s] = static_cast<std::uint8_t>(NextU32(state.rng) & 1u);
            cooperators_ += strategy_[s];
        }
    }
    Walk walk{};
    walk.shift = shift_.data();
    walk.side = side_;
    for (std::size_t s = 0; s < sites; ++s) {
        if (lattice[s] < 0) continue;
        const std::uint32_t m = mask_[s];
        const auto centre = static_cast<std::int32_t>(s);
        int cooperators = strategy_[s];
        for (std::uint32_t bits = m & interBits_; bits != 0; bits &= bits - 1)
            cooperators += strategy_[static_cast<std::size_t>(walk.Neighbour(centre, m, std::countr_zero(bits)))];
        key_[s] = static_cast<std::uint16_t>(std::popcount(m & interBits_) * kShareRow + cooperators);
        if (symmetric_) continue;
        std::uint32_t r = m & kNearEdge;
        for (int k = 0; k < state.NI; ++k)
            if (lattice[static_cast<std::size_t>(walk.Centre(centre, r, k))] >= 0) r |= 1u << k;
        member_[s] = r;
    }
}

void SequentialEngine::BuildShares(const SimState& state) {
    share_.assign(2 * static_cast<std::size_t>(kShareTable), 0.0);
    for (int n = 0; n <= kMaxNeighbours; ++n) {
        for (int cooperators = 0; cooperators <= n + 1; ++cooperators) {
            const double value = GroupShare(cooperators, n + 1, state.RG, state.G);
            const auto at = static_cast<std::size_t>(n * kShareRow + cooperators);
            share_[at] = value;
            share_[kShareTable + at] = value - 1.0;
        }
    }
}

void SequentialEngine::Step(SimState& state) {
    Walk walk{mask_.data(),  member_.data(), strategy_.data(), key_.data(), siteOf_.data(), share_.data(),
              shift_.data(), learnerRejects_.data(), &fermi_, side_, learnBits_, interBits_,
              static_cast<std::uint32_t>(agents_), agentRejects_, symmetric_, identity_};
    StepCounts counts;
    std::int32_t cooperators = cooperators_;
    for (std::int32_t t = 0; t < agents_; ++t) walk.Update(state.rng, counts, cooperators);
    cooperators_ = cooperators;
    counts_ = counts;
}

std::int32_t SequentialEngine::CountCooperators(const SimState&) const { return cooperators_; }

void SequentialEngine::Strategies(const SimState&, std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = strategy_[static_cast<std::size_t>(siteOf_[i])];
}

}  // namespace pgg
