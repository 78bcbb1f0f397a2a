#include "dynamics/fast_engine.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "dynamics/fast_remainder.hpp"
#include "dynamics/fermi_decision.hpp"
#include "dynamics/payoff.hpp"
#include "population/neighbourhoods.hpp"
#include "rng/mt_block.hpp"

namespace pgg {

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// A fixed set of threads that run one job at a time: Run(job, tasks) calls
// job(0) ... job(tasks - 1), each exactly once, on the calling thread (thread
// 0) and the workers, and returns when all are done. Thread w first takes the
// tasks w, w + threads, ... so that it keeps working on the same data from
// step to step, then any task still untaken, so that a descheduled thread
// holds up only what it has started. Workers spin briefly between jobs, then
// sleep.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads) : threads_(threads) {
        for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { Loop(i); });
    }
    ~WorkerPool() {
        stop_.store(true, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        for (auto& w : workers_) w.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    static constexpr unsigned kMaxTasks = 128;

    unsigned Threads() const { return threads_; }

    template <class F>
    void Run(F& job, unsigned tasks) {
        if (threads_ == 1) {
            for (unsigned t = 0; t < tasks; ++t) job(t);
            return;
        }
        call_ = &Call<F>;
        context_ = &job;
        tasks_ = tasks;  // at most kMaxTasks
        for (unsigned t = 0; t < tasks_; ++t) taken_[t].store(false, std::memory_order_relaxed);
        pending_.store(threads_ - 1, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        Work(0);
        int spins = 0;
        for (unsigned p; (p = pending_.load(std::memory_order_acquire)) != 0;) {
            if (++spins < kSpins) CpuRelax();
            else pending_.wait(p, std::memory_order_acquire);
        }
    }

private:
    static constexpr int kSpins = 1 << 14;

    template <class F>
    static void Call(void* context, unsigned task) { (*static_cast<F*>(context))(task); }

    void Work(unsigned w) {
        for (unsigned t = w; t < tasks_; t += threads_)
            if (!taken_[t].exchange(true, std::memory_order_relaxed)) call_(context_, t);
        for (unsigned t = 0; t < tasks_; ++t)
            if (!taken_[t].exchange(true, std::memory_order_relaxed)) call_(context_, t);
    }

    void Loop(unsigned w) {
        unsigned seen = 0;
        for (;;) {
            unsigned g;
            int spins = 0;
            while ((g = generation_.load(std::memory_order_acquire)) == seen) {
                if (++spins < kSpins) CpuRelax();
                else generation_.wait(seen, std::memory_order_acquire);
            }
            seen = g;
            if (stop_.load(std::memory_order_relaxed)) return;
            Work(w);
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
        }
    }

    unsigned threads_;
    std::vector<std::thread> workers_;
    void (*call_)(void*, unsigned) = nullptr;
    void* context_ = nullptr;
    unsigned tasks_ = 0;
    alignas(64) std::atomic<unsigned> generation_{0};
    std::atomic<bool> taken_[kMaxTasks] = {};
    alignas(64) std::atomic<unsigned> pending_{0};
    std::atomic<bool> stop_{false};
};

// The farthest any neighbour offset reaches along the rows.
constexpr int kReach = 3;
// Bands must be at least twice the reach tall, so that a flip near one edge
// of a band touches only its own band and the one beyond that edge.
constexpr int kMaxBands = kSide / (2 * kReach);
// Bands per thread when several share the work, so that a late thread holds
// up only a small part of a step.
constexpr unsigned kBandsPerThread = 1;
static_assert(kMaxBands <= WorkerPool::kMaxTasks);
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

}  // namespace

struct FastEngine::Impl {
    // One band of whole rows, decided and committed by one thread.
    struct alignas(64) Band {
        int rowBegin = 0;
        int rowEnd = 0;
        std::int32_t first = 0;      // first agent of the band
        std::int32_t end = 0;        // one past its last agent
        std::int32_t lowLimit = 0;   // agents below this lie in its first kReach rows
        std::int32_t highLimit = 0;  // agents from this on lie in its last kReach rows
        std::size_t drawOffset = 0;  // where its draws start in a step's block
        // The flips decided in the last step, as (agent << 1) | new strategy in
        // ascending agent order at flips[first ...]; [0, lowEnd) lie in the
        // first kReach rows, [highBegin, flipCount) in the last.
        std::int32_t flipCount = 0;
        std::int32_t lowEnd = 0;
        std::int32_t highBegin = 0;
        std::int32_t cooperators = 0;  // cooperators in force among its agents
    };

    explicit Impl(unsigned threads)
        : pool(threads), bands(threads == 1 ? 1 : std::min<unsigned>(kMaxBands, threads * kBandsPerThread)), fermi(kClassicNoise) {}

    WorkerPool pool;
    std::vector<Band> bands;

    // Per agent, sized once for a full lattice.
    std::unique_ptr<std::int32_t[]> neighbours = Buffer<std::int32_t>(static_cast<std::size_t>(kSites) * kMaxNeighbours);
    std::unique_ptr<std::int32_t[]> siteOf = Buffer<std::int32_t>(kSites);
    std::unique_ptr<std::uint8_t[]> interactionCount = Buffer<std::uint8_t>(kSites);
    std::unique_ptr<std::uint8_t[]> learningCount = Buffer<std::uint8_t>(kSites);
    std::unique_ptr<std::uint8_t[]> strategy = Buffer<std::uint8_t>(kSites);
    std::unique_ptr<std::uint8_t[]> groupCooperators = Buffer<std::uint8_t>(kSites);
    std::unique_ptr<double[]> groupShare = Buffer<double>(kSites);
    std::unique_ptr<double[]> payoff = Buffer<double>(kSites);
    std::unique_ptr<std::uint32_t[]> payoffStamp = Buffer<std::uint32_t>(kSites);
    std::unique_ptr<std::uint32_t[]> draws = Buffer<std::uint32_t>(2 * static_cast<std::size_t>(kSites));
    std::unique_ptr<std::uint32_t[]> flips = Buffer<std::uint32_t>(kSites);
    std::vector<std::int32_t> rowStart = std::vector<std::int32_t>(kSide + 1, 0);

    // The realisation.
    std::int32_t agents = 0;
    std::int32_t learners = 0;
    int stride = 0;  // max(LN, NI)
    int ni = 0;
    bool symmetric = true;
    const std::int32_t* lattice = nullptr;
    std::uint32_t stamp = 0;

    // Shares by (interaction count, cooperators) for the current RG and G.
    double shareTable[kMaxMembers][kMaxMembers + 1] = {};
    double rg = 0.0;
    int g = -1;
    FermiDecision fermi;
    FastRemainder remainders[kMaxMembers] = {};

    double Share(std::int32_t c) const {
        return shareTable[interactionCount[static_cast<std::size_t>(c)]][groupCooperators[static_cast<std::size_t>(c)]];
    }

    void SetParameters(const SimState& state);
    void Build(SimState& state);
    void Step(SimState& state);
    void Commit(std::size_t b);
    void Decide(std::size_t b);
    void ApplyFlips(const Band& me, const std::uint32_t* entries, std::int32_t count, bool own);

    double ComputePayoff(std::int32_t i) const {
        const auto a = static_cast<std::size_t>(i);
        const std::int32_t* list = neighbours.get() + a * static_cast<std::size_t>(stride);
        const int n = interactionCount[a];
        if (strategy[a] != 0) {
            double p = groupShare[a] - 1.0;
            for (int k = 0; k < n; ++k) p = (groupShare[static_cast<std::size_t>(list[k])] - 1.0) + p;
            return p;
        }
        double p = groupShare[a];
        for (int k = 0; k < n; ++k) p = groupShare[static_cast<std::size_t>(list[k])] + p;
        return p;
    }

    // Payoffs of a band's own agents are kept for the rest of the step.
    double Payoff(const Band& me, std::int32_t i) {
        if (static_cast<std::uint32_t>(i - me.first) >= static_cast<std::uint32_t>(me.end - me.first))
            return ComputePayoff(i);
        const auto a = static_cast<std::size_t>(i);
        if (payoffStamp[a] != stamp) {
            payoff[a] = ComputePayoff(i);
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
        for (int n = 0; n < kMaxMembers; ++n)
            for (int s = 0; s <= n + 1; ++s) shareTable[n][s] = GroupShare(s, n + 1, rg, g);
        for (std::int32_t i = 0; i < agents; ++i) groupShare[static_cast<std::size_t>(i)] = Share(i);
    }
}

void FastEngine::Impl::Build(SimState& state) {
    CheckNeighbourhoodSizes(state.LN, state.NI);
    const int shared = std::min(state.LN, state.NI);
    stride = std::max(state.LN, state.NI);
    ni = state.NI;
    symmetric = SymmetricPrefix(ni);
    lattice = state.lattice.data();
    for (int d = 1; d < kMaxMembers; ++d) remainders[d] = MakeFastRemainder(static_cast<std::uint32_t>(d));

    std::int32_t count = 0;
    learners = 0;
    for (int r = 0; r < kSide; ++r) {
        rowStart[static_cast<std::size_t>(r)] = count;
        for (int c = 0; c < kSide; ++c) {
            const std::int32_t index = lattice[r * kSide + c];
            if (index < 0) continue;
            if (index != count) throw std::invalid_argument("lattice agents are not numbered in site order");
            const auto a = static_cast<std::size_t>(index);
            std::int32_t* list = neighbours.get() + a * static_cast<std::size_t>(stride);
            int n = 0;
            int inShared = 0;
            for (int j = 0; j < stride; ++j) {
                if (j == shared) inShared = n;
                const std::int32_t other = lattice[NeighbourSite(r, c, j)];
                if (other >= 0) list[n++] = other;
            }
            if (stride == shared) inShared = n;
            interactionCount[a] = static_cast<std::uint8_t>(state.NI > state.LN ? n : inShared);
            learningCount[a] = static_cast<std::uint8_t>(state.NI > state.LN ? inShared : n);
            siteOf[a] = r * kSide + c;
            learners += learningCount[a] != 0;
            ++count;
        }
    }
    rowStart[kSide] = count;
    if (count != state.agentCount)
        throw std::invalid_argument("lattice holds " + std::to_string(count) + " agents, agentCount is " +
                                    std::to_string(state.agentCount));
    agents = count;

    const auto live = static_cast<std::size_t>(agents);
    FillDraws(state.rng, std::span(draws.get(), live));
    std::int32_t cooperators = 0;
    for (std::size_t a = 0; a < live; ++a) {
        strategy[a] = static_cast<std::uint8_t>(draws[a] & 1u);
        cooperators += strategy[a];
    }
    for (std::size_t a = 0; a < live; ++a) {
        const std::int32_t* list = neighbours.get() + a * static_cast<std::size_t>(stride);
        int s = strategy[a];
        for (int k = 0; k < interactionCount[a]; ++k) s += strategy[static_cast<std::size_t>(list[k])];
        groupCooperators[a] = static_cast<std::uint8_t>(s);
        payoffStamp[a] = 0;
    }
    stamp = 0;
    g = -1;  // force the share table and the shares
    SetParameters(state);

    const std::size_t nb = bands.size();
    std::size_t drawOffset = 0;
    for (std::size_t b = 0; b < nb; ++b) {
        Band& band = bands[b];
        band.rowBegin = static_cast<int>(b * kSide / nb);
        band.rowEnd = static_cast<int>((b + 1) * kSide / nb);
        band.first = rowStart[static_cast<std::size_t>(band.rowBegin)];
        band.end = rowStart[static_cast<std::size_t>(band.rowEnd)];
        band.lowLimit = rowStart[static_cast<std::size_t>(std::min(band.rowBegin + kReach, band.rowEnd))];
        band.highLimit = rowStart[static_cast<std::size_t>(std::max(band.rowEnd - kReach, band.rowBegin))];
        band.drawOffset = drawOffset;
        for (std::int32_t i = band.first; i < band.end; ++i) drawOffset += learningCount[static_cast<std::size_t>(i)] != 0 ? 2 : 0;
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
        groupCooperators[a] = static_cast<std::uint8_t>(groupCooperators[a] + delta);
        groupShare[a] = Share(c);
    };
    for (std::int32_t e = 0; e < count; ++e) {
        const std::int32_t x = static_cast<std::int32_t>(entries[e] >> 1);
        const int delta = (entries[e] & 1u) != 0 ? 1 : -1;
        const auto a = static_cast<std::size_t>(x);
        if (own) touch(x, delta);
        if (symmetric) {
            const std::int32_t* list = neighbours.get() + a * static_cast<std::size_t>(stride);
            for (int k = 0; k < interactionCount[a]; ++k) touch(list[k], delta);
        } else {
            // x belongs to the group of every agent at x minus an interaction offset.
            const int row = siteOf[a] / kSide;
            const int col = siteOf[a] % kSide;
            for (int j = 0; j < ni; ++j) {
                int r = row - kNeighbourOffsets[static_cast<std::size_t>(j)].row;
                int c = col - kNeighbourOffsets[static_cast<std::size_t>(j)].col;
                r = r < 0 ? r + kSide : (r >= kSide ? r - kSide : r);
                c = c < 0 ? c + kSide : (c >= kSide ? c - kSide : c);
                const std::int32_t centre = lattice[r * kSide + c];
                if (centre >= 0) touch(centre, delta);
            }
        }
    }
}

void FastEngine::Impl::Commit(std::size_t b) {
    Band& me = bands[b];
    const std::size_t nb = bands.size();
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

void FastEngine::Impl::Decide(std::size_t b) {
    Band& me = bands[b];
    const std::uint32_t* d = draws.get() + me.drawOffset;
    std::uint32_t* out = flips.get() + me.first;
    std::int32_t count = 0;
    for (std::int32_t i = me.first; i < me.end; ++i) {
        const auto a = static_cast<std::size_t>(i);
        const unsigned lc = learningCount[a];
        if (lc == 0) continue;
        const std::uint32_t y1 = d[0];
        const std::uint32_t y2 = d[1];
        d += 2;
        const std::int32_t model = neighbours[a * static_cast<std::size_t>(stride) + Remainder(y1, remainders[lc])];
        const std::uint8_t own = strategy[a];
        const std::uint8_t other = strategy[static_cast<std::size_t>(model)];
        if (own == other) continue;
        const double difference = Payoff(me, i) - Payoff(me, model);
        if (fermi.Imitates(difference, y2)) out[count++] = (static_cast<std::uint32_t>(i) << 1) | other;
    }
    me.flipCount = count;
    const auto below = [](std::int32_t limit) { return [limit](std::uint32_t e) { return static_cast<std::int32_t>(e >> 1) < limit; }; };
    me.lowEnd = static_cast<std::int32_t>(std::partition_point(out, out + count, below(me.lowLimit)) - out);
    me.highBegin = static_cast<std::int32_t>(std::partition_point(out, out + count, below(me.highLimit)) - out);
}

void FastEngine::Impl::Step(SimState& state) {
    SetParameters(state);
    FillDraws(state.rng, std::span(draws.get(), 2 * static_cast<std::size_t>(learners)));
    if (++stamp == 0) {
        std::fill(payoffStamp.get(), payoffStamp.get() + agents, 0u);
        stamp = 1;
    }
    auto commit = [this](unsigned b) { Commit(b); };
    pool.Run(commit, static_cast<unsigned>(bands.size()));
    auto decide = [this](unsigned b) { Decide(b); };
    pool.Run(decide, static_cast<unsigned>(bands.size()));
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
    std::memcpy(out.data(), impl_->strategy.get(), out.size());
}

}  // namespace pgg
