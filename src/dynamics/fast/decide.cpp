// The decision pass: every learner with opponents draws its model, and a
// learner whose model plays the other strategy contests it. The contests'
// payoffs live here too, so that the common case inlines into the loop.
#include <algorithm>
#include <array>
#include <type_traits>

#include "dynamics/fast/engine_impl.hpp"
#include "dynamics/fast_remainder.hpp"

namespace pgg {

namespace {

// y mod d for each learning count d (entry 0 unused), without a division.
constexpr auto kModelChoice = [] {
    std::array<FastRemainder, fast::kMaxMembers> table{};
    for (std::uint32_t d = 1; d < table.size(); ++d) table[d] = MakeFastRemainder(d);
    return table;
}();

}  // namespace

inline double FastEngine::Impl::ComputePayoff(std::int32_t s) const {
    const auto a = static_cast<std::size_t>(s);
    const double* table = fast::StrategyOf(data.state[a]) != 0 ? rules.costTable : rules.shareTable;
    double p = table[data.groupKey[a]];
    ForEachInteraction(s, [&](std::int32_t c) { p = table[data.groupKey[static_cast<std::size_t>(c)]] + p; });
    return p;
}

inline std::int64_t FastEngine::Impl::FixedPayoff(std::int32_t s) const {
    const auto a = static_cast<std::size_t>(s);
    const std::uint16_t own = data.groupKey[a];
    std::int64_t p = rules.shareFixed[own];
    ForEachInteraction(s, [&](std::int32_t c) { p += rules.shareFixed[data.groupKey[static_cast<std::size_t>(c)]]; });
    if (fast::StrategyOf(data.state[a]) != 0) p -= rules.costFixed * (own / fast::kShareRow + 1);  // one cost per group
    return p;
}

[[gnu::always_inline]] inline std::int64_t FastEngine::Impl::FixedGap(std::int32_t s, std::int32_t model, int k) const {
    if (((data.state[static_cast<std::size_t>(s)] | data.state[static_cast<std::size_t>(model)]) & fast::kWraps) != 0)
        return FixedPayoff(s) - FixedPayoff(model);
    const std::uint16_t* const keys = data.groupKey.get() + s;
    const int* const shifts = gaps.shift[k];
    const std::int64_t* const signs = gaps.sign[k];
    const std::int64_t* const shares = rules.shareFixed;
    std::int64_t even = 0;
    std::int64_t odd = 0;
    for (int i = 0; i < gaps.terms; i += 2) {
        even += signs[i] * shares[keys[shifts[i]]];
        odd += signs[i + 1] * shares[keys[shifts[i + 1]]];
    }
    // A cooperator pays once in each group it draws from: its own and
    // one per interaction neighbour.
    const int cs = fast::StrategyOf(data.state[static_cast<std::size_t>(s)]);
    const int cm = fast::StrategyOf(data.state[static_cast<std::size_t>(model)]);
    const int groupsS = keys[0] / fast::kShareRow + 1;
    const int groupsM = data.groupKey[static_cast<std::size_t>(model)] / fast::kShareRow + 1;
    return even + odd - (cs * groupsS - cm * groupsM) * rules.costFixed;
}

// Most contests are settled from the fixed-point payoffs and their proven
// error; the rest compute both payoffs exactly as the plain step does.
[[gnu::always_inline]] inline bool FastEngine::Impl::Contest(std::int32_t s, std::int32_t model, int k, std::uint32_t y2,
                                                             std::int64_t& exact) {
    if (rules.useBound) {
        const std::int64_t gap = FixedGap(s, model, k);
        const fast::PayoffRules::DrawCell& cell = rules.cells[fast::PayoffRules::CellOf(y2)];
        // Which way it goes is a coin toss: no branch on it, only on whether it is settled.
        const bool imitates = gap <= cell.imitateAtMost;
        const bool keeps = gap >= cell.keepFrom;
        if (imitates | keeps) return imitates;
    }
    return ContestExact(s, model, y2, exact);
}

// The rare contest the bound leaves open, kept out of the decision loop.
[[gnu::noinline]] bool FastEngine::Impl::ContestExact(std::int32_t s, std::int32_t model, std::uint32_t y2,
                                                      std::int64_t& exact) {
    ++exact;
    return rules.fermi.Imitates(ComputePayoff(s) - ComputePayoff(model), y2);
}

template <class Draws>
void FastEngine::Impl::Decide(std::size_t b, Draws&& draw) {
    fast::Band& me = bands[b];
    std::uint32_t* const out = data.flips.get() + me.first;
    std::int32_t count = 0;
    me.exact = 0;
    std::int64_t flagged = 0;
    std::int64_t contested = 0;
    const std::uint8_t* const states = data.state.get();
    // Contests wait in a small batch while their group keys are fetched,
    // so that the misses of several overlap; they are settled in order,
    // inline (out of line, the loop loses a few per cent).
    struct Pending {
        std::int32_t s;
        std::int32_t model;
        std::uint32_t y2;  // as the draws hand it out, for Second
        int k;             // the model's learning offset
    };
    constexpr int kBatch = 16;
    Pending batch[kBatch + 1];
    int queued = 0;
    const auto settle = [&]() __attribute__((always_inline)) {
        contested += queued;
        for (int i = 0; i < queued; ++i) {
            const Pending& p = batch[i];
            out[count] = fast::FlipEntry(p.s, states[p.s], fast::StrategyOf(states[p.model]));
            count += Contest(p.s, p.model, p.k, std::remove_cvref_t<Draws>::Second(p.y2), me.exact) ? 1 : 0;
        }
        queued = 0;
    };
    const int side = geometry.side;
    const int rowWords = geometry.rowWords;
    for (int r = me.rowBegin; r < me.rowEnd; ++r) {
        for (int j = 0; j < rowWords; ++j) {
            const auto w = static_cast<std::size_t>(r * rowWords + j);
            const std::uint64_t learning = data.learnerWord[w];
            const int width = std::min(64, side - 64 * j);
            const bool allLearn = learning == (width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1);
            for (std::uint64_t f = data.Contestable(r * side + 64 * j, width) & learning; f != 0; f &= f - 1) {
                const int bit = std::countr_zero(f);
                const std::int32_t s = r * side + j * 64 + bit;
                const auto before = allLearn ? static_cast<std::size_t>(bit)
                                             : static_cast<std::size_t>(fast::PopCount(learning & ((std::uint64_t{1} << bit) - 1)));
                const auto rank = static_cast<std::size_t>(data.learnerRank[w]) + before;
                ++flagged;
                const std::uint32_t m = data.Mask(static_cast<std::size_t>(s));
                std::uint32_t y1;
                std::uint32_t y2;
                draw.Pair(2 * rank, y1, y2);
                const int k = hood.LearningOffset(m, Remainder(y1, kModelChoice[hood.LearningCount(m)]));
                const std::int32_t model = geometry.Neighbour(s, m, k);
                // Queued only when the model plays the other strategy, without
                // a branch on it: which way it goes is a coin toss.
                batch[queued] = {s, model, y2, k};
                queued += fast::StrategyOf(states[s] ^ states[model]);
                if (queued == kBatch) settle();
            }
        }
    }
    settle();
    fast::SetFlips(me, out, count);
    me.contestable = flagged;
    me.contests = contested;
}

template void FastEngine::Impl::Decide<fast::StreamDraws&>(std::size_t, fast::StreamDraws&);
template void FastEngine::Impl::Decide<fast::ChunkDraws&>(std::size_t, fast::ChunkDraws&);
template void FastEngine::Impl::Decide<fast::BlockDraws>(std::size_t, fast::BlockDraws&&);

}  // namespace pgg
