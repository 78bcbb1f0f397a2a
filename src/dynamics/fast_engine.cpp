#include "dynamics/fast_engine.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// Elements past the last site in the per-site arrays that are read or written
// a word or a row piece at a time.
constexpr std::size_t kPad = 64;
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
// A multi-threaded step runs its bands serially while fewer than one learner
// in kSerialBelow had opponents in the step before.
constexpr std::int64_t kSerialBelow = 16;
constexpr int kMaxMembers = kMaxNeighbours + 1;
// Per-row bit words: a row of 600 sites in ten 64-bit words, the last one
// partly used, so that no word is shared by two bands.
constexpr int kRowWords = (kSide + 63) / 64;
constexpr int kWords = kSide * kRowWords;
// Draws a single thread takes from the generator in one piece when it has
// no other use for the buffer (the initial strategies).
constexpr std::size_t kDrawChunk = 4096;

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
        // The flips decided in the last step, as (site << 1) | new strategy in
        // ascending order at flips[first ...]; [0, lowEnd) lie in the first
        // kReach rows, [highBegin, flipCount) in the last.
        std::int32_t flipCount = 0;
        std::int32_t lowEnd = 0;
        std::int32_t highBegin = 0;
        std::int32_t cooperators = 0;  // cooperators in force in the band
        // The last step's learners with opponents, their contests (the
        // model plays the other strategy), and the contests the bound left
        // to the exact sums.
        std::int64_t contestable = 0;
        std::int64_t contests = 0;
        std::int64_t exact = 0;
    };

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
    // Padded like the counts below: a flip's row pieces near the end of the
    // lattice reach a few lanes past its last site (lanes that add 0).
    std::unique_ptr<std::uint8_t[]> strategy = Buffer<std::uint8_t>(kSites + kPad);
    // Learning neighbours that play the other strategy. A learner with none
    // cannot change whatever it draws, so the step skips it; its two draws
    // sit at a known place in the stream all the same.
    // Padded, so that a row word's 64 counts can be loaded at once.
    std::unique_ptr<std::uint8_t[]> opponents = Buffer<std::uint8_t>(kSites + kPad);
    // Each group's place in the share table, (interaction count of its
    // centre) * kShareRow + (its cooperators): a flip moves it by one.
    std::unique_ptr<std::uint16_t[]> groupKey = Buffer<std::uint16_t>(kSites + kPad);
    // Per row word (kRowWords to a row): which sites are learners, and the
    // rank of the word's first learner among all learners (its draws start
    // at twice that).
    std::unique_ptr<std::uint64_t[]> learnerWord = Buffer<std::uint64_t>(kWords);
    std::unique_ptr<std::int32_t[]> learnerRank = Buffer<std::int32_t>(kWords);
    std::unique_ptr<std::uint32_t[]> flips = Buffer<std::uint32_t>(kSites);
    // With several threads the step's draws come as one block, and one
    // thread draws the next step's block while the others decide: from a
    // copy of the generator as the step leaves it (aheadFrom), ending at
    // aheadTo. The next step takes that block only if it finds the
    // generator still at aheadFrom; state.rng itself always stands exactly
    // where the plain step would leave it. One thread needs neither buffer:
    // it takes its draws from the generator as it goes.
    std::unique_ptr<std::uint32_t[]> draws;
    std::unique_ptr<std::uint32_t[]> ahead;
    bool aheadReady = false;
    // Learners with opponents in the last step (all learners after a Build):
    // when few are left, the bands are stepped one after another on the
    // calling thread, from the generator itself, which is then faster than
    // drawing the whole block for the threads. Both ways give the same step.
    std::int64_t lastFlagged = 0;
    MersenneTwister aheadFrom;
    MersenneTwister aheadTo;
    int shift[kMaxNeighbours] = {};  // site index distance of each offset, away from the edges
    // A flip seen as whole row pieces, for a flipper away from the edges
    // with every neighbour present: lane i of row piece r stands for the
    // site at row offset r - kReach and column offset i - kReach. keyLanes
    // marks the flipper's interaction neighbours, whose groups it belongs to
    // (its own group is moved apart), countLanes its learning neighbours
    // (0xff); rows with no lane set are left out.
    static constexpr int kPieceRows = 2 * kReach + 1;
    static constexpr int kPieceLanes = 8;
    std::uint16_t keyLanes[kPieceRows][kPieceLanes] = {};
    std::uint8_t countLanes[kPieceRows][kPieceLanes] = {};
    bool keyRow[kPieceRows] = {};
    bool countRow[kPieceRows] = {};

    // The realisation.
    std::int32_t agents = 0;
    std::int32_t learners = 0;
    std::uint32_t learnBits = 0;  // the first LN neighbour bits
    std::uint32_t interBits = 0;  // the first NI neighbour bits
    int ln = 0;
    int ni = 0;
    bool symmetric = true;       // the first NI offsets are closed under negation
    bool learnSymmetric = true;  // the first LN offsets are

    // Shares by (interaction count, cooperators) for the current RG and G,
    // and the same less the cooperator's cost.
    static constexpr int kShareRow = kMaxMembers + 1;
    double shareTable[kMaxMembers * kShareRow] = {};
    double costTable[kMaxMembers * kShareRow] = {};
    double rg = 0.0;
    int g = -1;
    FermiDecision fermi;
    FastRemainder remainders[kMaxMembers] = {};

    // The bound on a contest. The shares rounded to integers in units of
    // 2^-fixedBits (shareFixed, with costFixed = 2^fixedBits the cost) add
    // up exactly in any order; the double payoff difference the full test
    // computes lies within boundGap of the fixed-point one, and its x =
    // d / noise within boundX of fixedScale * (fixed difference). useBound is
    // false when no useful bound exists (a noise of 0, huge shares).
    std::int64_t shareFixed[kMaxMembers * kShareRow] = {};
    std::int64_t costFixed = 0;
    double fixedScale = 0.0;
    double boundX = 0.0;
    bool useBound = false;
    // A contest between s and its learning neighbour at offset k, both away
    // from the edges: the groups that only s draws from (gain) and only the
    // model (loss), as site shifts from s, for a full neighbourhood. The
    // shared groups cancel exactly in fixed point; a group centred on an
    // empty site adds 0 (its key stays 0, and no members share nothing), so
    // the same lists serve every density.
    // Both as one list per offset, gains with sign +1 and losses with -1,
    // padded with terms of sign 0 to the same even length gapTerms for
    // every offset, so that the sum runs without branches.
    int gapShift[kMaxNeighbours][2 * kMaxMembers + 2] = {};
    std::int64_t gapSign[kMaxNeighbours][2 * kMaxMembers + 2] = {};
    int gapTerms = 0;
    // fixedScale / noise when that is exact (a noise that is a power of
    // two), else 0: the fixed-point x then costs no division.
    double fixedX = 0.0;

    // The site at neighbour offset k of site s.
    std::int32_t Neighbour(std::int32_t s, std::uint32_t m, int k) const {
        if ((m & kNearEdge) == 0) return s + shift[k];
        return NeighbourSite(s / kSide, s % kSide, k);
    }

    // The site whose neighbour offset k is site s.
    std::int32_t Centre(std::int32_t s, std::uint32_t m, int k) const {
        if ((m & kNearEdge) == 0) return s - shift[k];
        int r = s / kSide - kNeighbourOffsets[static_cast<std::size_t>(k)].row;
        int c = s % kSide - kNeighbourOffsets[static_cast<std::size_t>(k)].col;
        r = r < 0 ? r + kSide : (r >= kSide ? r - kSide : r);
        c = c < 0 ? c + kSide : (c >= kSide ? c - kSide : c);
        return r * kSide + c;
    }

    // Bit i set when site first + i (i < width) has opponents.
    std::uint64_t Contestable(std::int32_t first, int width) const {
        const std::uint8_t* p = opponents.get() + first;
        std::uint64_t bits = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (int q = 0; q < 4; ++q) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
            const auto none = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            bits |= static_cast<std::uint64_t>(~none & 0xffffu) << (16 * q);
        }
#else
        for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(p[i] != 0) << i;
#endif
        return width == 64 ? bits : bits & ((std::uint64_t{1} << width) - 1);
    }

    // The row word of site s and its bit there.
    static std::size_t WordOf(std::int32_t s) {
        return static_cast<std::size_t>(s / kSide * kRowWords + s % kSide / 64);
    }
    static std::uint64_t BitOf(std::int32_t s) { return std::uint64_t{1} << (s % kSide % 64); }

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

    // The learning neighbours of a site with mask m.
    unsigned LearningCount(std::uint32_t m) const {
        const std::uint32_t bits = m & learnBits;  // below bit 24
        if (bits == learnBits) return static_cast<unsigned>(ln);
        return kBitsInByte[bits & 0xffu] + kBitsInByte[(bits >> 8) & 0xffu] + kBitsInByte[bits >> 16];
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
    void SetGroupDifferences();
    void Build(SimState& state);
    void Step(SimState& state);
    void Commit(std::size_t b);
    // Decides band b's learners that have opponents, with draws from
    // draw.Pair(i, ...), the step's draws i and i + 1 from its block or from the generator itself.
    template <class Draws>
    void Decide(std::size_t b, Draws&& draw);
    // Whether s imitates model (at learning offset k) given its acceptance
    // draw y2; counts in exact the contests the bound cannot settle.
    bool Contest(std::int32_t s, std::int32_t model, int k, std::uint32_t y2, std::int64_t& exact);
    bool ContestExact(std::int32_t s, std::int32_t model, std::uint32_t y2, std::int64_t& exact);
    // kWhole: me is the only band, so every site is its own.
    template <bool kWhole>
    void ApplyFlips(const Band& me, const std::uint32_t* entries, std::int32_t count, bool own);
    void CountOpponents(std::int32_t s);

    // The payoff exactly as the plain step sums it.
    double ComputePayoff(std::int32_t s) const {
        const auto a = static_cast<std::size_t>(s);
        const double* table = strategy[a] != 0 ? costTable : shareTable;
        double p = table[groupKey[a]];
        ForEachInteraction(s, [&](std::int32_t c) { p = table[groupKey[static_cast<std::size_t>(c)]] + p; });
        return p;
    }

    // The payoff in fixed point: the same terms, each rounded, in any order.
    std::int64_t FixedPayoff(std::int32_t s) const {
        const auto a = static_cast<std::size_t>(s);
        const std::uint16_t own = groupKey[a];
        std::int64_t p = shareFixed[own];
        ForEachInteraction(s, [&](std::int32_t c) { p += shareFixed[groupKey[static_cast<std::size_t>(c)]]; });
        if (strategy[a] != 0) p -= costFixed * (own / kShareRow + 1);  // one cost per group
        return p;
    }

    // The fixed-point payoff of s less that of its model at learning offset k.
    std::int64_t FixedGap(std::int32_t s, std::int32_t model, int k) const {
        const std::uint32_t ms = mask[static_cast<std::size_t>(s)];
        const std::uint32_t mm = mask[static_cast<std::size_t>(model)];
        if (((ms | mm) & kNearEdge) != 0) return FixedPayoff(s) - FixedPayoff(model);
        const std::uint16_t* const keys = groupKey.get() + s;
        const int* const shifts = gapShift[k];
        const std::int64_t* const signs = gapSign[k];
        std::int64_t even = 0;
        std::int64_t odd = 0;
        for (int i = 0; i < gapTerms; i += 2) {
            even += signs[i] * shareFixed[keys[shifts[i]]];
            odd += signs[i + 1] * shareFixed[keys[shifts[i + 1]]];
        }
        // A cooperator pays once in each group it draws from: its own and
        // one per interaction neighbour.
        const int cs = strategy[static_cast<std::size_t>(s)];
        const int cm = strategy[static_cast<std::size_t>(model)];
        if ((ms & mm & interBits) == interBits) return even + odd - (cs - cm) * (ni + 1) * costFixed;
        const int groupsS = keys[0] / kShareRow + 1;
        const int groupsM = groupKey[static_cast<std::size_t>(model)] / kShareRow + 1;
        return even + odd - (cs * groupsS - cm * groupsM) * costFixed;
    }
};

void FastEngine::Impl::SetParameters(const SimState& state) {
    const bool newNoise = std::bit_cast<std::uint64_t>(state.noise) != std::bit_cast<std::uint64_t>(fermi.Noise());
    if (newNoise) fermi = FermiDecision(state.noise);
    if (std::bit_cast<std::uint64_t>(state.RG) != std::bit_cast<std::uint64_t>(rg) || state.G != g || newNoise) {
        rg = state.RG;
        g = state.G;
        double largest = 1.0;
        for (int n = 0; n < kMaxMembers; ++n) {
            for (int s = 0; s <= n + 1; ++s) {
                double value = GroupShare(s, n + 1, rg, g);
                shareTable[n * kShareRow + s] = value;
                largest = std::max(largest, std::fabs(value) + 1.0);
                value -= 1.0;  // what a cooperating member draws
                costTable[n * kShareRow + s] = value;
            }
        }
        // Fixed point with room for kMaxMembers terms of the largest share
        // well inside 2^52, so that sums and their difference are exact
        // integers and convert to double exactly.
        int exponent = 0;
        std::frexp(largest * 2.0 * kMaxMembers, &exponent);
        const int bits = std::min(40, 52 - exponent);
        const double noise = fermi.Noise();
        useBound = std::isfinite(largest) && std::isfinite(noise) && noise > 0.0 && bits > 0;
        if (!useBound) return;
        const double unit = std::ldexp(1.0, bits);
        for (int k = 0; k < kMaxMembers * kShareRow; ++k) shareFixed[k] = std::llround(shareTable[k] * unit);
        // The contests read the keys of empty sites, 0, as groups that pay nothing.
        if (shareFixed[0] != 0) useBound = false;
        costFixed = static_cast<std::int64_t>(unit);
        fixedScale = 1.0 / unit;
        // Each payoff of at most n = kMaxMembers terms: rounding each share
        // to the grid (half a unit), the rounding of share - 1.0 in the cost
        // table (u * largest), and the sequential double sum (n * u * largest
        // per term); then the rounding of the difference (u * 2n * largest).
        constexpr double u = 0x1p-53;
        constexpr double n = kMaxMembers;
        const double perPayoff = n * (0.5 / unit + u * largest) + n * n * u * largest;
        const double gap = 2.0 * perPayoff + 2.0 * n * u * largest;
        // x = d / noise rounds once more, as does the fixed-point x, both
        // below 40 in size where the bound is used; a tenth is added for
        // safety.
        boundX = (gap / noise) * 1.1 + 4.0 * u * 40.0;
        useBound = boundX < FermiDecision::kAround;
        int noiseExponent = 0;
        fixedX = std::frexp(noise, &noiseExponent) == 0.5 ? fixedScale / noise : 0.0;
        if (!std::isnormal(fixedX)) fixedX = 0.0;
    }
}

void FastEngine::Impl::SetGroupDifferences() {
    // The groups of a full neighbourhood: the own one, then the interaction neighbours'.
    std::vector<Offset> groups = {{0, 0}};
    for (int j = 0; j < ni; ++j) groups.push_back(kNeighbourOffsets[static_cast<std::size_t>(j)]);
    const auto contains = [](const std::vector<Offset>& set, Offset o) {
        return std::any_of(set.begin(), set.end(), [o](Offset e) { return e.row == o.row && e.col == o.col; });
    };
    int terms[kMaxNeighbours] = {};
    gapTerms = 0;
    for (int k = 0; k < ln; ++k) {
        const Offset to = kNeighbourOffsets[static_cast<std::size_t>(k)];
        std::vector<Offset> model;
        for (Offset o : groups) model.push_back({o.row + to.row, o.col + to.col});
        int& n = terms[k];
        for (Offset o : groups)
            if (!contains(model, o)) {
                gapShift[k][n] = o.row * kSide + o.col;
                gapSign[k][n++] = 1;
            }
        for (Offset o : model)
            if (!contains(groups, o)) {
                gapShift[k][n] = o.row * kSide + o.col;
                gapSign[k][n++] = -1;
            }
        gapTerms = std::max(gapTerms, n + n % 2);
    }
    for (int k = 0; k < ln; ++k)
        for (int i = terms[k]; i < gapTerms; ++i) {
            gapShift[k][i] = 0;  // the learner's own group, counted with sign 0
            gapSign[k][i] = 0;
        }
}

void FastEngine::Impl::CountOpponents(std::int32_t s) {
    const auto a = static_cast<std::size_t>(s);
    const std::uint32_t m = mask[a];
    int count = 0;
    for (std::uint32_t bits = m & learnBits; bits != 0; bits &= bits - 1)
        count += strategy[static_cast<std::size_t>(Neighbour(s, m, std::countr_zero(bits)))] != strategy[a] ? 1 : 0;
    opponents[a] = static_cast<std::uint8_t>(count);
}

void FastEngine::Impl::Build(SimState& state) {
    CheckNeighbourhoodSizes(state.LN, state.NI);
    const int longest = std::max(state.LN, state.NI);
    learnBits = (1u << state.LN) - 1u;
    interBits = (1u << state.NI) - 1u;
    ln = state.LN;
    ni = state.NI;
    symmetric = SymmetricPrefix(ni);
    learnSymmetric = SymmetricPrefix(ln);
    SetGroupDifferences();
    for (int r = 0; r < kPieceRows; ++r) {
        for (int i = 0; i < kPieceLanes; ++i) keyLanes[r][i] = countLanes[r][i] = 0;
        keyRow[r] = countRow[r] = false;
    }
    for (int k = 0; k < std::max(ln, ni); ++k) {
        const Offset o = kNeighbourOffsets[static_cast<std::size_t>(k)];
        const auto r = static_cast<std::size_t>(o.row + kReach);
        const auto i = static_cast<std::size_t>(o.col + kReach);
        if (k < ni) {
            keyLanes[r][i] = 1;
            keyRow[r] = true;
        }
        if (k < ln) {
            countLanes[r][i] = 0xff;
            countRow[r] = true;
        }
    }
    for (int d = 1; d < kMaxMembers; ++d) remainders[d] = MakeFastRemainder(static_cast<std::uint32_t>(d));

    const std::int32_t* lattice = state.lattice.data();
    std::int32_t count = 0;
    learners = 0;
    for (int r = 0; r < kSide; ++r) {
        for (int j = 0; j < kRowWords; ++j) {
            learnerWord[static_cast<std::size_t>(r * kRowWords + j)] = 0;
        }
        for (int c = 0; c < kSide; ++c) {
            const auto s = static_cast<std::size_t>(r * kSide + c);
            if (c % 64 == 0) learnerRank[WordOf(static_cast<std::int32_t>(s))] = learners;
            strategy[s] = 0;
            groupKey[s] = 0;
            opponents[s] = 0;
            if (lattice[s] < 0) {
                mask[s] = 0;
                continue;
            }
            if (lattice[s] != count) throw std::invalid_argument("lattice agents are not numbered in site order");
            std::uint32_t m = kOccupied;
            if (r < kReach || r >= kSide - kReach || c < kReach || c >= kSide - kReach) m |= kNearEdge;
            for (int k = 0; k < longest; ++k)
                if (lattice[NeighbourSite(r, c, k)] >= 0) m |= 1u << k;
            mask[s] = m;
            if ((m & learnBits) != 0) {
                learnerWord[WordOf(static_cast<std::int32_t>(s))] |= BitOf(static_cast<std::int32_t>(s));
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
        for (std::size_t s = 0; s < static_cast<std::size_t>(kSites); ++s) {
            if ((mask[s] & kOccupied) == 0) continue;
            if (next == left) {
                left = std::min(kDrawChunk, remaining);
                remaining -= left;
                FillDraws(state.rng, std::span(piece, left));
                next = 0;
            }
            strategy[s] = static_cast<std::uint8_t>(piece[next++] & 1u);
            cooperators += strategy[s];
        }
    }
    for (std::int32_t s = 0; s < kSites; ++s) {
        const auto a = static_cast<std::size_t>(s);
        if ((mask[a] & kOccupied) == 0) continue;
        int cooperating = strategy[a];
        ForEachInteraction(s, [&](std::int32_t m) { cooperating += strategy[static_cast<std::size_t>(m)]; });
        groupKey[a] = static_cast<std::uint16_t>(std::popcount(mask[a] & interBits) * kShareRow + cooperating);
        if ((mask[a] & learnBits) != 0) CountOpponents(s);
    }
    std::fill(opponents.get() + kSites, opponents.get() + kSites + kPad, std::uint8_t{0});
    std::fill(strategy.get() + kSites, strategy.get() + kSites + kPad, std::uint8_t{0});
    std::fill(groupKey.get() + kSites, groupKey.get() + kSites + kPad, std::uint16_t{0});
    aheadReady = false;
    lastFlagged = learners;
    g = -1;  // force the share tables
    SetParameters(state);

    // Small populations are cut into fewer bands, down to one, which runs on
    // the calling thread alone: there the threads would cost more than they save.
    activeBands = std::clamp<std::size_t>(static_cast<std::size_t>(learners) / kLearnersPerBand, 1, bands.size());
    if (activeBands > 1 && !draws) {
        draws = Buffer<std::uint32_t>(2 * static_cast<std::size_t>(kSites));
        ahead = Buffer<std::uint32_t>(2 * static_cast<std::size_t>(kSites));
    }
    for (Band& band : bands) band = Band{};
    const std::size_t nb = activeBands;
    for (std::size_t b = 0; b < nb; ++b) {
        Band& band = bands[b];
        band.rowBegin = static_cast<int>(b * kSide / nb);
        band.rowEnd = static_cast<int>((b + 1) * kSide / nb);
        band.first = band.rowBegin * kSide;
        band.end = band.rowEnd * kSide;
        band.lowLimit = std::min(band.rowBegin + kReach, band.rowEnd) * kSide;
        band.highLimit = std::max(band.rowEnd - kReach, band.rowBegin) * kSide;
    }
    bands[0].cooperators = cooperators;
}

// Applies flips to band me: the group keys of its sites, and the opponent
// counts of its learners. Its own flips (own) also set the strategy and
// turn the flipper's count around. Own flips come first, in ascending
// order, then those of the neighbouring bands; every count is then at each
// moment the true count for the strategies applied so far, so the order of
// flips within a step does not matter for the end result.
template <bool kWhole>
void FastEngine::Impl::ApplyFlips(const Band& me, const std::uint32_t* entries, std::int32_t count, bool own) {
    const auto span = static_cast<std::uint32_t>(me.end - me.first);
    const auto mine = [&](std::int32_t c) { return kWhole || static_cast<std::uint32_t>(c - me.first) < span; };
    std::uint16_t* const keys = groupKey.get();
    std::uint8_t* const counts = opponents.get();
    const std::uint8_t* const strategies = strategy.get();
    auto touch = [&](std::int32_t c, int delta) {
        if (!mine(c)) return;
        const auto a = static_cast<std::size_t>(c);
        keys[a] = static_cast<std::uint16_t>(keys[a] + delta);
    };
    const std::uint32_t full = interBits | learnBits;
    // A whole lattice with both neighbourhoods symmetric: a flipper with
    // every neighbour present, away from the edges, touches the sites at
    // its own offsets, with no checks.
    const bool direct = kWhole && symmetric && learnSymmetric;
    for (std::int32_t e = 0; e < count; ++e) {
        const std::int32_t x = static_cast<std::int32_t>(entries[e] >> 1);
        const auto played = static_cast<std::uint8_t>(entries[e] & 1u);
        const int delta = played != 0 ? 1 : -1;
        const std::uint32_t mx = mask[static_cast<std::size_t>(x)];
        if (own) {
            touch(x, delta);
            strategy[static_cast<std::size_t>(x)] = played;
            // Only a learner flips: its count turns around.
            auto& o = counts[static_cast<std::size_t>(x)];
            o = static_cast<std::uint8_t>(LearningCount(mx) - o);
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
            for (int r = 0; r < kPieceRows; ++r) {
                const std::ptrdiff_t at = x + (r - kReach) * kSide - kReach;
                if (keyRow[r]) {
                    auto* p = reinterpret_cast<__m128i*>(keys + at);
                    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyLanes[r]));
                    _mm_storeu_si128(p, _mm_add_epi16(_mm_loadu_si128(p), _mm_mullo_epi16(lanes, keyStep)));
                }
                if (countRow[r]) {
                    auto* p = reinterpret_cast<__m128i*>(counts + at);
                    const __m128i other = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(strategies + at)), playedBytes);
                    const __m128i step = _mm_sub_epi8(_mm_add_epi8(other, other), ones);  // +1 or -1
                    const __m128i lanes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(countLanes[r]));
                    _mm_storel_epi64(p, _mm_add_epi8(_mm_loadl_epi64(p), _mm_and_si128(step, lanes)));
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
        if (symmetric) {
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
                const std::int32_t centre = Centre(x, mx, k);
                if ((mask[static_cast<std::size_t>(centre)] & kOccupied) != 0) touch(centre, delta);
            }
        }
        if (learnSymmetric) {
            // x is a learning neighbour of exactly its own learning
            // neighbours; a count goes up where the strategies now differ.
            for (std::uint32_t bits = mx & learnBits; bits != 0; bits &= bits - 1) {
                const std::int32_t c = Neighbour(x, mx, std::countr_zero(bits));
                if (!mine(c)) continue;
                const auto a = static_cast<std::size_t>(c);
                counts[a] = static_cast<std::uint8_t>(counts[a] + 2 * (strategies[a] ^ played) - 1);
            }
        } else {
            // x is learning neighbour k of the agent at Centre(x, k), if any.
            for (int k = 0; k < ln; ++k) {
                const std::int32_t c = Centre(x, mx, k);
                const auto a = static_cast<std::size_t>(c);
                if (!mine(c) || (mask[a] & kOccupied) == 0) continue;
                counts[a] = static_cast<std::uint8_t>(counts[a] + 2 * (strategies[a] ^ played) - 1);
            }
        }
    }
}

void FastEngine::Impl::Commit(std::size_t b) {
    Band& me = bands[b];
    const std::size_t nb = activeBands;
    const std::uint32_t* mine = flips.get() + me.first;
    if (nb == 1) {
        ApplyFlips<true>(me, mine, me.flipCount, true);
    } else {
        const Band& next = bands[(b + 1) % nb];
        const Band& prev = bands[(b + nb - 1) % nb];
        ApplyFlips<false>(me, mine, me.flipCount, true);
        ApplyFlips<false>(me, flips.get() + next.first, next.lowEnd, false);
        ApplyFlips<false>(me, flips.get() + prev.first + prev.highBegin, prev.flipCount - prev.highBegin, false);
    }
    for (std::int32_t e = 0; e < me.flipCount; ++e) me.cooperators += (mine[e] & 1u) != 0 ? 1 : -1;
}

namespace {

// The step's draws from a block drawn beforehand: draw i is block[i].
struct BlockDraws {
    const std::uint32_t* block;
    // Draws i and i + 1.
    void Pair(std::size_t i, std::uint32_t& a, std::uint32_t& b) const {
        a = block[i];
        b = block[i + 1];
    }
};

// The step's draws straight from the generator, in ascending order: the
// ones asked for are tempered, the ones skipped only advance it. The
// generator's position is kept here while the step runs, and written back
// by Finish; `done` counts the draws of the step consumed so far.
class StreamDraws {
public:
    explicit StreamDraws(MersenneTwister& rng) : rng_(&rng), position_(rng.position) {}

    // Draws i and i + 1, for i at or past the draws consumed so far.
    void Pair(std::size_t i, std::uint32_t& a, std::uint32_t& b) {
        const std::size_t skip = i - done_;
        done_ = i + 2;
        const std::size_t at = static_cast<std::size_t>(position_) + skip;
        if (at + 2 <= static_cast<std::size_t>(kMtWords)) {  // an unseeded generator never passes
            a = Temper(rng_->state[at]);
            b = Temper(rng_->state[at + 1]);
            position_ = static_cast<int>(at + 2);
            return;
        }
        rng_->position = position_;
        DiscardDraws(*rng_, skip);
        a = NextDraw(*rng_);
        b = NextDraw(*rng_);
        position_ = rng_->position;
    }

    // Leaves the generator past the step's `total` draws.
    void Finish(std::size_t total) {
        rng_->position = position_;
        DiscardDraws(*rng_, total - done_);
    }

private:
    MersenneTwister* rng_;
    int position_;
    std::size_t done_ = 0;
};

// Set bits of a word, in a few shifts and adds (the build targets CPUs
// without a population count instruction).
constexpr int PopCount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}
static_assert(PopCount(0) == 0 && PopCount(~std::uint64_t{0}) == 64 && PopCount(0x8000000000000001u) == 2);

}  // namespace

template <class Draws>
void FastEngine::Impl::Decide(std::size_t b, Draws&& draw) {
    Band& me = bands[b];
    std::uint32_t* const out = flips.get() + me.first;
    std::int32_t count = 0;
    me.exact = 0;
    std::int64_t flagged = 0;
    std::int64_t contested = 0;
    const std::uint32_t* const masks = mask.get();
    const std::uint8_t* const strategies = strategy.get();
    // Contests wait in a small batch while their group keys are fetched,
    // so that the misses of several overlap; they are settled in order.
    struct Pending {
        std::int32_t s;
        std::int32_t model;
        std::uint32_t y2;
        int k;  // the model's learning offset
    };
    constexpr int kBatch = 16;
    Pending batch[kBatch + 1];
    int queued = 0;
    const auto settle = [&] {
        contested += queued;
        for (int i = 0; i < queued; ++i) {
            const Pending& p = batch[i];
            out[count] = (static_cast<std::uint32_t>(p.s) << 1) | strategies[p.model];
            count += Contest(p.s, p.model, p.k, p.y2, me.exact) ? 1 : 0;
        }
        queued = 0;
    };
    for (int r = me.rowBegin; r < me.rowEnd; ++r) {
        for (int j = 0; j < kRowWords; ++j) {
            const auto w = static_cast<std::size_t>(r * kRowWords + j);
            const std::uint64_t learning = learnerWord[w];
            const int width = std::min(64, kSide - 64 * j);
            const bool allLearn = learning == (width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1);
            for (std::uint64_t f = Contestable(r * kSide + 64 * j, width) & learning; f != 0; f &= f - 1) {
                const int bit = std::countr_zero(f);
                const std::int32_t s = r * kSide + j * 64 + bit;
                const auto before = allLearn ? static_cast<std::size_t>(bit)
                                             : static_cast<std::size_t>(PopCount(learning & ((std::uint64_t{1} << bit) - 1)));
                const auto rank = static_cast<std::size_t>(learnerRank[w]) + before;
                ++flagged;
                const std::uint32_t m = masks[s];
                std::uint32_t y1;
                std::uint32_t y2;
                draw.Pair(2 * rank, y1, y2);
                const int k = LearningOffset(m, Remainder(y1, remainders[LearningCount(m)]));
                const std::int32_t model = Neighbour(s, m, k);
                // Queued only when the model plays the other strategy, without
                // a branch on it: which way it goes is a coin toss.
                batch[queued] = {s, model, y2, k};
                queued += strategies[s] ^ strategies[model];
                if (queued == kBatch) settle();
            }
        }
    }
    settle();
    me.flipCount = count;
    me.contestable = flagged;
    me.contests = contested;
    const auto below = [](std::int32_t limit) { return [limit](std::uint32_t e) { return static_cast<std::int32_t>(e >> 1) < limit; }; };
    me.lowEnd = static_cast<std::int32_t>(std::partition_point(out, out + count, below(me.lowLimit)) - out);
    me.highBegin = static_cast<std::int32_t>(std::partition_point(out, out + count, below(me.highLimit)) - out);
}

// Most contests are settled from the fixed-point payoffs and their proven
// error; the rest compute both payoffs exactly as the plain step does.
[[gnu::always_inline]] inline bool FastEngine::Impl::Contest(std::int32_t s, std::int32_t model, int k, std::uint32_t y2, std::int64_t& exact) {
    if (useBound) {
        const auto gap = static_cast<double>(FixedGap(s, model, k));
        const double x = fixedX != 0.0 ? gap * fixedX : gap * fixedScale / fermi.Noise();
        const int answer = fermi.ImitatesAround(x, y2);
        if (answer >= 0) return answer == 1;
    }
    return ContestExact(s, model, y2, exact);
}

// The rare contest the bound leaves open, kept out of the decision loop.
[[gnu::noinline]] bool FastEngine::Impl::ContestExact(std::int32_t s, std::int32_t model, std::uint32_t y2, std::int64_t& exact) {
    ++exact;
    return fermi.Imitates(ComputePayoff(s) - ComputePayoff(model), y2);
}

void FastEngine::Impl::Step(SimState& state) {
    SetParameters(state);
    const std::size_t total = 2 * static_cast<std::size_t>(learners);
    // One band, or few learners with opponents: the bands in turn on this thread.
    if (activeBands == 1 || lastFlagged * kSerialBelow < learners) {
        for (std::size_t b = 0; b < activeBands; ++b) Commit(b);
        StreamDraws stream(state.rng);
        lastFlagged = 0;
        for (std::size_t b = 0; b < activeBands; ++b) {
            Decide(b, stream);  // bands in row order take their draws in stream order
            lastFlagged += bands[b].contestable;
        }
        stream.Finish(total);
        aheadReady = false;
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
        else Decide(task - 1, BlockDraws{draws.get()});
    };
    pool.Run(decide, static_cast<unsigned>(activeBands) + 1);
    aheadReady = true;
    lastFlagged = 0;
    for (std::size_t b = 0; b < activeBands; ++b) lastFlagged += bands[b].contestable;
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

FastEngine::StepCounts FastEngine::LastStepCounts() const {
    StepCounts counts;
    for (std::size_t b = 0; b < impl_->activeBands; ++b) {
        counts.contestable += impl_->bands[b].contestable;
        counts.contests += impl_->bands[b].contests;
        counts.exact += impl_->bands[b].exact;
        counts.flips += impl_->bands[b].flipCount;
    }
    return counts;
}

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
