#include "dynamics/fast_engine.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dynamics/fast_remainder.hpp"
#include "dynamics/fermi_decision.hpp"
#include "dynamics/payoff.hpp"
#include "parallel/worker_pool.hpp"
#include "population/neighbourhoods.hpp"
#include "rng/mt_block.hpp"

namespace pgg {

namespace {

// The farthest any neighbour offset reaches along the rows or the columns.
constexpr int kReach = 3;
static_assert([] {
    for (const Offset& o : kNeighbourOffsets)
        if (o.row < -kReach || o.row > kReach || o.col < -kReach || o.col > kReach) return false;
    return true;
}());
// Bands must be at least twice the reach tall, so that a flip near one edge
// of a band touches only its own band and the one beyond that edge.
constexpr int kMaxBands = kSide / (2 * kReach);
// Bands per thread when several share the work, so that a late thread holds
// up only a small part of a step.
constexpr unsigned kBandsPerThread = 6;
static_assert(kMaxBands < WorkerPool::kMaxTasks);
// The fewest learners a band should hold.
constexpr std::size_t kLearnersPerBand = 1500;
constexpr int kMaxMembers = kMaxNeighbours + 1;

template <class T>
std::unique_ptr<T[]> Buffer(std::size_t n) {
    return std::unique_ptr<T[]>(new T[n]);
}

// Whether the first ni offsets are closed under negation: then b is in a's
// interaction list exactly when a is in b's, so the groups an agent belongs
// to are the ones centred on itself and on its interaction neighbours.
bool SymmetricPrefix(int ni) {
    for (int j = 0; j < ni; ++j) {
        bool found = false;
        for (int k = 0; k < ni; ++k)
            found = found || (kNeighbourOffsets[static_cast<std::size_t>(k)].row == -kNeighbourOffsets[static_cast<std::size_t>(j)].row &&
                              kNeighbourOffsets[static_cast<std::size_t>(k)].col == -kNeighbourOffsets[static_cast<std::size_t>(j)].col);
        if (!found) return false;
    }
    return true;
}

// Set bits per byte value, without relying on a population count instruction.
constexpr auto kBitsInByte = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) table[b] = static_cast<std::uint8_t>(std::popcount(b));
    return table;
}();

// kSelectInByte[b][j]: the position of the j-th set bit of byte b.
constexpr auto kSelectInByte = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned j = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if ((b >> bit) & 1u) table[b][j++] = static_cast<std::uint8_t>(bit);
    }
    return table;
}();

}  // namespace

struct FastEngine::Impl {
    // One band of whole rows, decided and committed by one thread.
    struct alignas(64) Band {
        int rowBegin = 0;
        int rowEnd = 0;
        std::int32_t first = 0;      // first site of the band
        std::int32_t end = 0;        // one past its last site
        std::int32_t lowLimit = 0;   // sites below this lie in its first kReach rows
        std::int32_t highLimit = 0;  // sites from this on lie in its last kReach rows
        std::int32_t learnerBegin = 0;  // its learners in learnerSites; their
        std::int32_t learnerEnd = 0;    // draws start at 2 * learnerBegin
        // The flips decided in the last step, as (site << 1) | new strategy in
        // ascending order at flips[first ...]; [0, lowEnd) lie in the first
        // kReach rows, [highBegin, flipCount) in the last.
        std::int32_t flipCount = 0;
        std::int32_t lowEnd = 0;
        std::int32_t highBegin = 0;
        std::int32_t cooperators = 0;  // cooperators in force in the band
    };

    // Learners are decided in chunks whose draws are at hand in one piece:
    // taken straight from the generator into a small buffer that stays in
    // the cache (one thread), or from the step's block drawn beforehand.
    static constexpr std::int32_t kChunk = 1024;

    // Site flags beside the 24 neighbour bits.
    static constexpr std::uint32_t kOccupied = 1u << 31;
    static constexpr std::uint32_t kNearEdge = 1u << 30;  // a neighbour may wrap around the torus

    explicit Impl(unsigned threads)
        : pool(threads),
          bands(threads == 1 ? 1 : std::min<unsigned>(kMaxBands, threads * kBandsPerThread)),
          fermi(kClassicNoise) {
        for (std::size_t k = 0; k < kMaxNeighbours; ++k) shift[k] = kNeighbourOffsets[k].row * kSide + kNeighbourOffsets[k].col;
    }

    WorkerPool pool;
    std::vector<Band> bands;
    std::size_t activeBands = 1;  // bands in use for this realisation

    // Everything is kept per site, in row-major order, which is agent order
    // with the empty sites left out; sized once for the whole lattice.
    // mask: bit k set when the site at neighbour offset k holds an agent
    // (k < max(LN, NI)), with kOccupied and kNearEdge; the neighbour lists of
    // the agent are its set bits in ascending order.
    std::unique_ptr<std::uint32_t[]> mask = Buffer<std::uint32_t>(kSites);
    std::unique_ptr<std::uint8_t[]> learningCount = Buffer<std::uint8_t>(kSites);  // 0 on empty sites
    std::unique_ptr<std::uint8_t[]> strategy = Buffer<std::uint8_t>(kSites);
    // Each group's place in the share table, (interaction count of its
    // centre) * kShareRow + (its cooperators): a flip moves it by one.
    std::unique_ptr<std::uint16_t[]> groupKey = Buffer<std::uint16_t>(kSites);
    std::unique_ptr<double[]> payoff = Buffer<double>(kSites);
    std::unique_ptr<std::uint32_t[]> payoffStamp = Buffer<std::uint32_t>(kSites);
    std::unique_ptr<std::uint32_t[]> draws = Buffer<std::uint32_t>(2 * static_cast<std::size_t>(kSites));
    // With several threads, one of them draws the next step's block while
    // the others decide: from a copy of the generator as the step leaves it
    // (aheadFrom), ending at aheadTo. The next step takes that block only if
    // it finds the generator still at aheadFrom; state.rng itself always
    // stands exactly where the plain step would leave it.
    std::unique_ptr<std::uint32_t[]> ahead = Buffer<std::uint32_t>(2 * static_cast<std::size_t>(kSites));
    bool aheadReady = false;
    MersenneTwister aheadFrom;
    MersenneTwister aheadTo;
    std::unique_ptr<std::uint32_t[]> flips = Buffer<std::uint32_t>(kSites);
    std::unique_ptr<std::int32_t[]> learnerSites = Buffer<std::int32_t>(kSites);  // sites with learning neighbours, ascending
    int shift[kMaxNeighbours] = {};  // site index distance of each offset, away from the edges

    // The realisation.
    std::int32_t agents = 0;
    std::int32_t learners = 0;
    std::uint32_t learnBits = 0;  // the first LN neighbour bits
    std::uint32_t interBits = 0;  // the first NI neighbour bits
    int ni = 0;
    bool symmetric = true;
    std::uint32_t stamp = 0;

    // Shares by (interaction count, cooperators) for the current RG and G,
    // and the same less the cooperator's cost.
    static constexpr int kShareRow = kMaxMembers + 1;
    double shareTable[kMaxMembers * kShareRow] = {};
    double costTable[kMaxMembers * kShareRow] = {};
    double rg = 0.0;
    int g = -1;
    FermiDecision fermi;
    FastRemainder remainders[kMaxMembers] = {};

    // The site at neighbour offset k of site s.
    std::int32_t Neighbour(std::int32_t s, std::uint32_t m, int k) const {
        if ((m & kNearEdge) == 0) return s + shift[k];
        return NeighbourSite(s / kSide, s % kSide, k);
    }

    // The site whose neighbour offset k is site s.
    static std::int32_t Centre(std::int32_t s, int k) {
        int r = s / kSide - kNeighbourOffsets[static_cast<std::size_t>(k)].row;
        int c = s % kSide - kNeighbourOffsets[static_cast<std::size_t>(k)].col;
        r = r < 0 ? r + kSide : (r >= kSide ? r - kSide : r);
        c = c < 0 ? c + kSide : (c >= kSide ? c - kSide : c);
        return r * kSide + c;
    }

    // Calls f on the site of each interaction neighbour of site s, in list order.
    template <class F>
    void ForEachInteraction(std::int32_t s, F&& f) const {
        const std::uint32_t m = mask[static_cast<std::size_t>(s)];
        if ((m & (interBits | kNearEdge)) == interBits) {  // all present, none across the edge
            for (int k = 0; k < ni; ++k) f(s + shift[k]);
            return;
        }
        for (std::uint32_t bits = m & interBits; bits != 0; bits &= bits - 1)
            f(Neighbour(s, m, std::countr_zero(bits)));
    }

    // The offset of learning neighbour j: the j-th set bit of the learning
    // bits, found bytewise without branches.
    int LearningOffset(std::uint32_t m, unsigned j) const {
        const std::uint32_t bits = m & learnBits;
        if (bits == learnBits) return static_cast<int>(j);
        const unsigned c0 = kBitsInByte[bits & 0xffu];
        const unsigned c01 = c0 + kBitsInByte[(bits >> 8) & 0xffu];
        const unsigned byte = (j >= c0 ? 1u : 0u) + (j >= c01 ? 1u : 0u);
        const unsigned before = byte == 0 ? 0u : (byte == 1 ? c0 : c01);
        return static_cast<int>(8 * byte + kSelectInByte[(bits >> (8 * byte)) & 0xffu][j - before]);
    }

    void SetParameters(const SimState& state);
    void Build(SimState& state);
    void Step(SimState& state);
    void Commit(std::size_t b);
    // Decides band b's learners with the step's block of draws, or with
    // draws taken from rng as they go when rng is given.
    void Decide(std::size_t b, MersenneTwister* rng);
    std::int32_t DecideChunk(const Band& me, std::int32_t begin, std::int32_t end, const std::uint32_t* y,
                             std::uint32_t* out, std::int32_t count);
    [[gnu::noinline]] bool Contest(const Band& me, std::int32_t s, std::int32_t model, std::uint32_t y2);
    void ApplyFlips(const Band& me, const std::uint32_t* entries, std::int32_t count, bool own);

    double ComputePayoff(std::int32_t s) const {
        const auto a = static_cast<std::size_t>(s);
        const double* table = strategy[a] != 0 ? costTable : shareTable;
        double p = table[groupKey[a]];
        ForEachInteraction(s, [&](std::int32_t c) { p = table[groupKey[static_cast<std::size_t>(c)]] + p; });
        return p;
    }

    // Payoffs of a band's own agents are kept for the rest of the step.
    double Payoff(const Band& me, std::int32_t s) {
        if (static_cast<std::uint32_t>(s - me.first) >= static_cast<std::uint32_t>(me.end - me.first))
            return ComputePayoff(s);
        const auto a = static_cast<std::size_t>(s);
        if (payoffStamp[a] != stamp) {
            payoff[a] = ComputePayoff(s);
            payoffStamp[a] = stamp;
        }
        return payoff[a];
    }
};

void FastEngine::Impl::SetParameters(const SimState& state) {
    if (std::bit_cast<std::uint64_t>(state.noise) != std::bit_cast<std::uint64_t>(fermi.Noise()))
        fermi = FermiDecision(state.noise);
    if (std::bit_cast<std::uint64_t>(state.RG) != std::bit_cast<std::uint64_t>(rg) || state.G != g) {
        rg = state.RG;
        g = state.G;
        for (int n = 0; n < kMaxMembers; ++n) {
            for (int s = 0; s <= n + 1; ++s) {
                double value = GroupShare(s, n + 1, rg, g);
                shareTable[n * kShareRow + s] = value;
                value -= 1.0;  // what a cooperating member draws
                costTable[n * kShareRow + s] = value;
            }
        }
    }
}

void FastEngine::Impl::Build(SimState& state) {
    CheckNeighbourhoodSizes(state.LN, state.NI);
    const int longest = std::max(state.LN, state.NI);
    learnBits = (1u << state.LN) - 1u;
    interBits = (1u << state.NI) - 1u;
    ni = state.NI;
    symmetric = SymmetricPrefix(ni);
    for (int d = 1; d < kMaxMembers; ++d) remainders[d] = MakeFastRemainder(static_cast<std::uint32_t>(d));

    const std::int32_t* lattice = state.lattice.data();
    std::int32_t count = 0;
    learners = 0;
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            const auto s = static_cast<std::size_t>(r * kSide + c);
            strategy[s] = 0;
            groupKey[s] = 0;
            payoffStamp[s] = 0;
            if (lattice[s] < 0) {
                mask[s] = 0;
                learningCount[s] = 0;
                continue;
            }
            if (lattice[s] != count) throw std::invalid_argument("lattice agents are not numbered in site order");
            std::uint32_t m = kOccupied;
            if (r < kReach || r >= kSide - kReach || c < kReach || c >= kSide - kReach) m |= kNearEdge;
            for (int k = 0; k < longest; ++k)
                if (lattice[NeighbourSite(r, c, k)] >= 0) m |= 1u << k;
            mask[s] = m;
            learningCount[s] = static_cast<std::uint8_t>(std::popcount(m & learnBits));
            if (learningCount[s] != 0) learnerSites[static_cast<std::size_t>(learners++)] = static_cast<std::int32_t>(s);
            ++count;
        }
    }
    if (count != state.agentCount)
        throw std::invalid_argument("lattice holds " + std::to_string(count) + " agents, agentCount is " +
                                    std::to_string(state.agentCount));
    agents = count;

    FillDraws(state.rng, std::span(draws.get(), static_cast<std::size_t>(agents)));
    std::int32_t cooperators = 0;
    for (std::size_t s = 0, a = 0; s < static_cast<std::size_t>(kSites); ++s) {
        if ((mask[s] & kOccupied) == 0) continue;
        strategy[s] = static_cast<std::uint8_t>(draws[a++] & 1u);
        cooperators += strategy[s];
    }
    for (std::int32_t s = 0; s < kSites; ++s) {
        const auto a = static_cast<std::size_t>(s);
        if ((mask[a] & kOccupied) == 0) continue;
        int cooperating = strategy[a];
        ForEachInteraction(s, [&](std::int32_t m) { cooperating += strategy[static_cast<std::size_t>(m)]; });
        groupKey[a] = static_cast<std::uint16_t>(std::popcount(mask[a] & interBits) * kShareRow + cooperating);
    }
    stamp = 0;
    aheadReady = false;
    g = -1;  // force the share tables
    SetParameters(state);

    // Small populations are cut into fewer bands, down to one, which runs on
    // the calling thread alone: there the threads would cost more than they save.
    activeBands = std::clamp<std::size_t>(static_cast<std::size_t>(learners) / kLearnersPerBand, 1, bands.size());
    for (Band& band : bands) band = Band{};
    const std::size_t nb = activeBands;
    std::int32_t learner = 0;
    for (std::size_t b = 0; b < nb; ++b) {
        Band& band = bands[b];
        band.rowBegin = static_cast<int>(b * kSide / nb);
        band.rowEnd = static_cast<int>((b + 1) * kSide / nb);
        band.first = band.rowBegin * kSide;
        band.end = band.rowEnd * kSide;
        band.lowLimit = std::min(band.rowBegin + kReach, band.rowEnd) * kSide;
        band.highLimit = std::max(band.rowEnd - kReach, band.rowBegin) * kSide;
        band.learnerBegin = learner;
        while (learner < learners && learnerSites[static_cast<std::size_t>(learner)] < band.end) ++learner;
        band.learnerEnd = learner;
        band.flipCount = band.lowEnd = band.highBegin = 0;
        band.cooperators = 0;
    }
    bands[0].cooperators = cooperators;
}

void FastEngine::Impl::ApplyFlips(const Band& me, const std::uint32_t* entries, std::int32_t count, bool own) {
    const auto span = static_cast<std::uint32_t>(me.end - me.first);
    auto touch = [&](std::int32_t c, int delta) {
        if (static_cast<std::uint32_t>(c - me.first) >= span) return;
        const auto a = static_cast<std::size_t>(c);
        groupKey[a] = static_cast<std::uint16_t>(groupKey[a] + delta);
    };
    for (std::int32_t e = 0; e < count; ++e) {
        const std::int32_t x = static_cast<std::int32_t>(entries[e] >> 1);
        const int delta = (entries[e] & 1u) != 0 ? 1 : -1;
        if (own) touch(x, delta);
        if (symmetric) {
            ForEachInteraction(x, [&](std::int32_t c) { touch(c, delta); });
        } else {
            // x belongs to the group of every agent of which it is interaction neighbour k.
            for (int k = 0; k < ni; ++k) {
                const std::int32_t centre = Centre(x, k);
                if ((mask[static_cast<std::size_t>(centre)] & kOccupied) != 0) touch(centre, delta);
            }
        }
    }
}

void FastEngine::Impl::Commit(std::size_t b) {
    Band& me = bands[b];
    const std::size_t nb = activeBands;
    const std::uint32_t* mine = flips.get() + me.first;
    ApplyFlips(me, mine, me.flipCount, true);
    if (nb > 1) {
        const Band& next = bands[(b + 1) % nb];
        const Band& prev = bands[(b + nb - 1) % nb];
        ApplyFlips(me, flips.get() + next.first, next.lowEnd, false);
        ApplyFlips(me, flips.get() + prev.first + prev.highBegin, prev.flipCount - prev.highBegin, false);
    }
    for (std::int32_t e = 0; e < me.flipCount; ++e) {
        const std::uint32_t s = mine[e] & 1u;
        strategy[mine[e] >> 1] = static_cast<std::uint8_t>(s);
        me.cooperators += s != 0 ? 1 : -1;
    }
}

void FastEngine::Impl::Decide(std::size_t b, MersenneTwister* rng) {
    Band& me = bands[b];
    std::uint32_t* out = flips.get() + me.first;
    std::int32_t count = 0;
    std::uint32_t local[2 * kChunk];
    for (std::int32_t k = me.learnerBegin; k < me.learnerEnd; k += kChunk) {
        const std::int32_t end = std::min(me.learnerEnd, k + kChunk);
        const std::uint32_t* y = draws.get() + 2 * static_cast<std::size_t>(k);
        if (rng != nullptr) {
            FillDraws(*rng, std::span(local, 2 * static_cast<std::size_t>(end - k)));
            y = local;
        }
        count = DecideChunk(me, k, end, y, out, count);
    }
    me.flipCount = count;
    const auto below = [](std::int32_t limit) { return [limit](std::uint32_t e) { return static_cast<std::int32_t>(e >> 1) < limit; }; };
    me.lowEnd = static_cast<std::int32_t>(std::partition_point(out, out + count, below(me.lowLimit)) - out);
    me.highBegin = static_cast<std::int32_t>(std::partition_point(out, out + count, below(me.highLimit)) - out);
}

// The hot loop: most learners pick a model of their own strategy and are
// done after a few loads; the others go to Contest.
std::int32_t FastEngine::Impl::DecideChunk(const Band& me, std::int32_t begin, std::int32_t end, const std::uint32_t* y,
                                           std::uint32_t* out, std::int32_t count) {
    const std::int32_t* const sites = learnerSites.get();
    const std::uint32_t* const masks = mask.get();
    const std::uint8_t* const counts = learningCount.get();
    const std::uint8_t* const strategies = strategy.get();
    for (std::int32_t k = begin; k < end; ++k, y += 2) {
        const std::int32_t s = sites[k];
        const std::uint32_t m = masks[s];
        const std::int32_t model = Neighbour(s, m, LearningOffset(m, Remainder(y[0], remainders[counts[s]])));
        const std::uint8_t other = strategies[model];
        if (strategies[s] == other) continue;
        out[count] = (static_cast<std::uint32_t>(s) << 1) | other;
        count += Contest(me, s, model, y[1]) ? 1 : 0;
    }
    return count;
}

bool FastEngine::Impl::Contest(const Band& me, std::int32_t s, std::int32_t model, std::uint32_t y2) {
    return fermi.Imitates(Payoff(me, s) - Payoff(me, model), y2);
}

void FastEngine::Impl::Step(SimState& state) {
    SetParameters(state);
    if (++stamp == 0) {
        std::fill(payoffStamp.get(), payoffStamp.get() + kSites, 0u);
        stamp = 1;
    }
    const std::size_t total = 2 * static_cast<std::size_t>(learners);
    if (activeBands == 1) {
        Commit(0);
        Decide(0, &state.rng);
        return;
    }
    if (aheadReady && state.rng.position == aheadFrom.position && state.rng.state == aheadFrom.state) {
        std::swap(draws, ahead);
        state.rng = aheadTo;
    } else {
        FillDraws(state.rng, std::span(draws.get(), total));
    }
    aheadReady = false;
    // Task 0 of both passes draws the next step's block, a quarter of it
    // while the others commit, the rest while they decide; task b + 1
    // commits, then decides, band b.
    aheadFrom = state.rng;
    aheadTo = state.rng;
    const std::size_t early = total / 4;
    auto commit = [this, early](unsigned task) {
        if (task == 0) FillDrawsShared(aheadTo, std::span(ahead.get(), early));
        else Commit(task - 1);
    };
    pool.Run(commit, static_cast<unsigned>(activeBands) + 1);
    auto decide = [this, early, total](unsigned task) {
        if (task == 0) FillDrawsShared(aheadTo, std::span(ahead.get() + early, total - early));
        else Decide(task - 1, nullptr);
    };
    pool.Run(decide, static_cast<unsigned>(activeBands) + 1);
    aheadReady = true;
}

namespace {
unsigned ResolveThreads(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    return std::min<unsigned>(threads, kMaxBands);  // more could never be busy
}
}  // namespace

FastEngine::FastEngine(unsigned threads) : impl_(std::make_unique<Impl>(ResolveThreads(threads))) {}
FastEngine::~FastEngine() = default;

unsigned FastEngine::Threads() const { return impl_->pool.Threads(); }

std::int32_t FastEngine::Learners() const { return impl_->learners; }

void FastEngine::Build(SimState& state) { impl_->Build(state); }

void FastEngine::Step(SimState& state) { impl_->Step(state); }

std::int32_t FastEngine::CountCooperators(const SimState&) const {
    std::int32_t total = 0;
    for (const auto& band : impl_->bands) total += band.cooperators;
    return total;
}

void FastEngine::Strategies(const SimState&, std::span<std::uint8_t> out) const {
    std::size_t a = 0;
    for (std::size_t s = 0; s < static_cast<std::size_t>(kSites) && a < out.size(); ++s)
        if ((impl_->mask[s] & Impl::kOccupied) != 0) out[a++] = impl_->strategy[s];
}

}  // namespace pgg
