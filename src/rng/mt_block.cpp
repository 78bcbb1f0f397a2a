/*
 * Produces or skips runs of MT19937 outputs by working through 624-word blocks instead of single
 * draws. One loop template serves every fill and takes its regenerate and temper functions as
 * parameters, so the scalar, AVX2 and streaming variants differ only in those two. The AVX2
 * functions carry their own target attribute and must be reached only after a CPU check. All
 * variants keep the same state words and position, so calls to them can be mixed on one generator.
 */
#include "rng/mt_block.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PGG_HAVE_X86 1
#else
#define PGG_HAVE_X86 0
#endif

namespace pgg {

namespace {

constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7fffffffu;
constexpr std::uint32_t kMatrix = 0x9908b0dfu;

inline std::uint32_t MixScalar(std::uint32_t cur, std::uint32_t next, std::uint32_t partner) {
    const std::uint32_t m = (cur & kUpper) | (next & kLower);
    // 0 - 1 wraps to all ones and 0 - 0 stays zero, so the mask keeps or drops the matrix without
    // a branch.
    return partner ^ (m >> 1) ^ ((0u - (m & 1u)) & kMatrix);
}

void TemperScalar(const std::uint32_t* words, std::uint32_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Temper(words[i]);
}

// The shared loop: regenerate whenever the state is used up, temper as many
// words as are left in it or wanted, repeat.
template <void (*Regen)(MersenneTwister&), void (*TemperWords)(const std::uint32_t*, std::uint32_t*, std::size_t)>
void Fill(MersenneTwister& mt, std::span<std::uint32_t> out) {
    std::size_t done = 0;
    // An empty out never enters the loop, so even an unseeded generator is left as it was.
    while (done < out.size()) {
        if (mt.position >= kMtWords) {
            if (mt.position == kMtUnseeded) SeedRandom(mt, kMtDefaultSeed);
            Regen(mt);
        }
        const auto position = static_cast<std::size_t>(mt.position);
        // With position 600 and 100 outputs wanted, the first pass takes 24 words, the next
        // regenerates and takes 76, and the position ends at 76.
        const std::size_t take = std::min<std::size_t>(kMtWords - position, out.size() - done);
        TemperWords(mt.state.data() + position, out.data() + done, take);
        mt.position += static_cast<int>(take);
        done += take;
    }
}

#if PGG_HAVE_X86
__attribute__((target("avx2"))) inline __m256i Mix8(__m256i cur, __m256i next, __m256i partner) {
    const __m256i m = _mm256_or_si256(_mm256_and_si256(cur, _mm256_set1_epi32(static_cast<int>(kUpper))),
                                      _mm256_and_si256(next, _mm256_set1_epi32(static_cast<int>(kLower))));
    // The same mask as in MixScalar, per lane: all ones where m is odd, zero where it is even.
    const __m256i odd = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(m, _mm256_set1_epi32(1)));
    const __m256i twist = _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(kMatrix)));
    return _mm256_xor_si256(_mm256_xor_si256(partner, _mm256_srli_epi32(m, 1)), twist);
}

__attribute__((target("avx2"))) inline __m256i Load8(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void Store8(std::uint32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The standard regeneration, eight words at a time. Words 0..226 take their
// partner 397 ahead, still unregenerated; words 227..622 take it 227 behind,
// already regenerated, which a block of eight never overlaps.
__attribute__((target("avx2"))) void RegenerateAvx2(MersenneTwister& mt) {
    std::uint32_t* s = mt.state.data();
    constexpr int kFirst = kMtWords - kMtShift;  // 227
    int k = 0;
    // All three loads come before the store, so the successor of the block's last word is still
    // the old one. Blocks cover words 0 to 223, and the scalar loop finishes 224 to 226.
    for (; k + 8 <= kFirst; k += 8) Store8(s + k, Mix8(Load8(s + k), Load8(s + k + 1), Load8(s + k + kMtShift)));
    for (; k < kFirst; ++k) s[k] = MixScalar(s[k], s[k + 1], s[k + kMtShift]);
    // Starting at 227, 49 blocks reach word 618 and the scalar loop does 619 to 622. Word 623
    // stays apart because its successor is word 0.
    for (; k + 8 <= kMtWords - 1; k += 8) Store8(s + k, Mix8(Load8(s + k), Load8(s + k + 1), Load8(s + k - kFirst)));
    for (; k < kMtWords - 1; ++k) s[k] = MixScalar(s[k], s[k + 1], s[k - kFirst]);
    s[kMtWords - 1] = MixScalar(s[kMtWords - 1], s[0], s[kMtShift - 1]);
    mt.position = 0;
}

__attribute__((target("avx2"))) inline __m256i Temper8(__m256i y) {
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), _mm256_set1_epi32(static_cast<int>(0x9d2c5680u))));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), _mm256_set1_epi32(static_cast<int>(0xefc60000u))));
    return _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
}

__attribute__((target("avx2"))) void TemperAvx2(const std::uint32_t* words, std::uint32_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) Store8(out + i, Temper8(Load8(words + i)));
    for (; i < n; ++i) out[i] = Temper(words[i]);
}

// The same with streaming stores that bypass this core's caches, for a
// block that other cores will read: writing it then costs no ownership
// requests for lines they still hold from the last block.
__attribute__((target("avx2"))) void TemperAvx2Streaming(const std::uint32_t* words, std::uint32_t* out, std::size_t n) {
    std::size_t i = 0;
    // Streaming stores fault on addresses that are not multiples of 32, so up to seven words are
    // written singly first. An address 12 bytes past a boundary needs five.
    for (; i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 31u) != 0; ++i) out[i] = Temper(words[i]);
    for (; i + 8 <= n; i += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), Temper8(Load8(words + i)));
    for (; i < n; ++i) out[i] = Temper(words[i]);
}
#endif

using FillFn = void (*)(MersenneTwister&, std::span<std::uint32_t>);
using RegenFn = void (*)(MersenneTwister&);

RegenFn ChooseRegen() {
#if PGG_HAVE_X86
    if (HaveAvx2()) return &RegenerateAvx2;
#endif
    return &Regenerate;
}

FillFn ChooseFill() {
#if PGG_HAVE_X86
    if (HaveAvx2()) return &FillDrawsAvx2;
#endif
    return &FillDrawsPortable;
}

}  // namespace

bool HaveAvx2() {
#if PGG_HAVE_X86
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void FillDrawsPortable(MersenneTwister& mt, std::span<std::uint32_t> out) {
    Fill<&Regenerate, &TemperScalar>(mt, out);
}

void FillDrawsAvx2(MersenneTwister& mt, std::span<std::uint32_t> out) {
#if PGG_HAVE_X86
    Fill<&RegenerateAvx2, &TemperAvx2>(mt, out);
#else
    FillDrawsPortable(mt, out);
#endif
}

void FillDrawsShared(MersenneTwister& mt, std::span<std::uint32_t> out) {
#if PGG_HAVE_X86
    if (HaveAvx2()) {
        Fill<&RegenerateAvx2, &TemperAvx2Streaming>(mt, out);
        // Streaming stores are weakly ordered. Without the fence, a thread told that the buffer is
        // ready could still read old words from it.
        _mm_sfence();
        return;
    }
#endif
    FillDrawsPortable(mt, out);
}

void RegenerateFast(MersenneTwister& mt) {
    // Chosen at the first call and kept, so later calls skip the CPU check; initialising a local
    // static is thread-safe.
    static const RegenFn regen = ChooseRegen();
    regen(mt);
}

void DiscardDraws(MersenneTwister& mt, std::uint64_t n) {
    // Returns before the seeding below, so skipping nothing leaves an unseeded generator unseeded.
    if (n == 0) return;
    if (mt.position == kMtUnseeded) {
        SeedRandom(mt, kMtDefaultSeed);
    }
    for (;;) {
        const auto left = static_cast<std::uint64_t>(kMtWords - std::min(mt.position, kMtWords));
        // Equality counts as fitting, because a draw regenerates only when it finds the block used
        // up. From position 620, n = 4 stops at 624 without regenerating, while n = 5 uses up the
        // 4, regenerates and stops at position 1.
        if (n <= left) {
            mt.position += static_cast<int>(n);
            return;
        }
        n -= left;
        RegenerateFast(mt);
    }
}

void FillDraws(MersenneTwister& mt, std::span<std::uint32_t> out) {
    static const FillFn fill = ChooseFill();
    fill(mt, out);
}

}  // namespace pgg
