#include "distance/strips.hpp"

#include <algorithm>

#include "bits.hpp"
#include "lanes/lanes.hpp"
#include "quillmatch_core/fault.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillmatch_core::detail {

#if defined(__x86_64__)
namespace {

#define QUILLMATCH_STRIP_TARGET __attribute__((target("avx2"), always_inline)) inline

constexpr std::size_t strip_words = 4;

// The state of one strip: four words, one a lane, and what each lane handed upwards at the step
// before (0 or 1 per lane).
struct Strip {
    __m256i vp;
    __m256i vn;
    __m256i d0_prev;  // damerau only
    __m256i pm_prev;  // damerau only
    __m256i add_carry;
    __m256i not_hp_carry;
    __m256i hn_carry;
    __m256i transposition_carry;  // damerau only
};

// Lane 0 from the symbol's carry, lanes 1 to 3 from lanes 0 to 2 of `carries`; what lane 3
// handed upwards (for the symbol four before) goes to `out`.
QUILLMATCH_STRIP_TARGET __m256i carries_in(__m256i carries, const std::uint64_t& from_below, std::uint64_t& out) {
    const __m256i moved = _mm256_permute4x64_epi64(carries, _MM_SHUFFLE(2, 1, 0, 3));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), _mm256_castsi256_si128(moved));
    return _mm256_blend_epi32(moved, _mm256_set1_epi64x(static_cast<long long>(from_below)), 0b00000011);
}

// `now`, but `before` in the idle lanes (only at a strip's start and end).
template <bool edges>
QUILLMATCH_STRIP_TARGET __m256i kept(__m256i now, __m256i before, __m256i idle) {
    if constexpr (edges) return _mm256_blendv_epi8(now, before, idle);
    return now;
}

// Step s: lane l does word offsets[l] of symbol s - l. `at` points at symbol s; with `idle`
// (the steps of a strip's start and end), the lanes whose symbol is outside the text keep
// their state.
template <bool transpositions, bool edges>
QUILLMATCH_STRIP_TARGET void strip_step(Strip& strip, StripSymbol* at, const std::size_t* offsets, __m256i idle) {
    const __m256i pm = _mm256_set_epi64x(static_cast<long long>(at[-3].row[offsets[3]]),
                                         static_cast<long long>(at[-2].row[offsets[2]]),
                                         static_cast<long long>(at[-1].row[offsets[1]]),
                                         static_cast<long long>(at[0].row[offsets[0]]));
    const __m256i vp = strip.vp;
    const __m256i vn = strip.vn;
    const __m256i add_in = carries_in(strip.add_carry, at[0].add_carry, at[-4].add_carry);
    const __m256i not_hp_in = carries_in(strip.not_hp_carry, at[0].not_hp_carry, at[-4].not_hp_carry);
    const __m256i hn_in = carries_in(strip.hn_carry, at[0].hn_carry, at[-4].hn_carry);

    const __m256i matched = _mm256_and_si256(pm, vp);
    const __m256i sum = _mm256_add_epi64(_mm256_add_epi64(matched, vp), add_in);
    // Bit 63 carries out where both addends have it, or one of them has it and the sum lost it;
    // `matched` is within vp, so that is matched | (vp & ~sum).
    const __m256i add_out = _mm256_srli_epi64(_mm256_or_si256(matched, _mm256_andnot_si256(sum, vp)), 63);
    __m256i d0 = _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(sum, vp), pm), vn);
    __m256i transposition_out = _mm256_setzero_si256();
    if constexpr (transpositions) {
        const __m256i candidates = _mm256_andnot_si256(strip.d0_prev, pm);
        const __m256i transposition_in = carries_in(strip.transposition_carry, at[0].transposition_carry,
                                                    at[-4].transposition_carry);
        const __m256i tr = _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi64(candidates, 1), transposition_in),
                                            strip.pm_prev);
        d0 = _mm256_or_si256(d0, tr);
        transposition_out = _mm256_srli_epi64(candidates, 63);
    }
    // HP kept as its complement, as levenshtein/step.hpp does.
    const __m256i not_hp = _mm256_andnot_si256(vn, _mm256_or_si256(d0, vp));
    const __m256i hn = _mm256_and_si256(vp, d0);
    const __m256i not_hp_shifted = _mm256_or_si256(_mm256_slli_epi64(not_hp, 1), not_hp_in);
    const __m256i hn_shifted = _mm256_or_si256(_mm256_slli_epi64(hn, 1), hn_in);
    const __m256i next_vp = _mm256_or_si256(hn_shifted, _mm256_andnot_si256(d0, not_hp_shifted));
    const __m256i next_vn = _mm256_andnot_si256(not_hp_shifted, d0);

    strip.vp = kept<edges>(next_vp, vp, idle);
    strip.vn = kept<edges>(next_vn, vn, idle);
    if constexpr (transpositions) {
        strip.d0_prev = kept<edges>(d0, strip.d0_prev, idle);
        strip.pm_prev = kept<edges>(pm, strip.pm_prev, idle);
        strip.transposition_carry = transposition_out;
    }
    // An idle lane's carries reach only idle lanes: below the text they go to a lane that starts
    // later, past it to one that is done earlier.
    strip.add_carry = add_out;
    strip.not_hp_carry = _mm256_srli_epi64(not_hp, 63);
    strip.hn_carry = _mm256_srli_epi64(hn, 63);
}

// Lane l idle at step s when its symbol s - l is outside the text of n symbols.
QUILLMATCH_STRIP_TARGET __m256i idle_lanes(std::size_t step, std::size_t text_len) {
    const auto idle = [&](std::size_t lane) -> long long {
        return step < lane || step - lane >= text_len ? -1 : 0;
    };
    return _mm256_set_epi64x(idle(3), idle(2), idle(1), idle(0));
}

template <bool transpositions>
__attribute__((target("avx2"))) std::size_t strips_distance(std::span<StripSymbol> padded, std::size_t block_count,
                                                            std::size_t pattern_len) noexcept {
    StripSymbol* const symbols = padded.data() + strip_padding;
    const std::size_t text_len = padded.size() - 2 * strip_padding;
    std::size_t distance = text_len;  // D[0][n], then the vertical differences of the last column
    for (std::size_t base = 0; base < block_count; base += strip_words) {
        // Lanes past the top word repeat it: their reads stay in the row and their results are left out.
        std::size_t offsets[strip_words];
        for (std::size_t lane = 0; lane < strip_words; ++lane) offsets[lane] = std::min(base + lane, block_count - 1);
        Strip strip{};
        strip.vp = _mm256_set1_epi64x(-1);
        // Steps 0 to n + 3: the last one only hands on what lane 3 did for the last symbol.
        const std::size_t steps = text_len + strip_words;
        const std::size_t body_end = text_len;  // from step 3 to n - 1 every lane has a symbol
        std::size_t step = 0;
        for (; step < std::min<std::size_t>(strip_words - 1, steps); ++step) {
            strip_step<transpositions, true>(strip, symbols + step, offsets, idle_lanes(step, text_len));
        }
        for (; step < body_end; ++step) {
            strip_step<transpositions, false>(strip, symbols + step, offsets, _mm256_setzero_si256());
        }
        for (; step < steps; ++step) {
            strip_step<transpositions, true>(strip, symbols + step, offsets, idle_lanes(step, text_len));
        }
        alignas(32) std::uint64_t vp[strip_words];
        alignas(32) std::uint64_t vn[strip_words];
        _mm256_store_si256(reinterpret_cast<__m256i*>(vp), strip.vp);
        _mm256_store_si256(reinterpret_cast<__m256i*>(vn), strip.vn);
        for (std::size_t lane = 0; lane < strip_words && base + lane < block_count; ++lane) {
            const bool top = base + lane + 1 == block_count;
            const std::uint64_t rows = top && pattern_len % word_bits != 0 ? low_bits(pattern_len % word_bits) : ~std::uint64_t{0};
            distance += bit_count(vp[lane] & rows) - bit_count(vn[lane] & rows);
        }
    }
    return distance;
}

}  // namespace

bool strips_available() noexcept { return active_lane_variant() == LaneVariant::avx2; }

std::size_t levenshtein_strips(std::span<StripSymbol> symbols, std::size_t block_count, std::size_t pattern_len) noexcept {
    return strips_distance<false>(symbols, block_count, pattern_len);
}

std::size_t damerau_strips(std::span<StripSymbol> symbols, std::size_t block_count, std::size_t pattern_len) noexcept {
    return strips_distance<true>(symbols, block_count, pattern_len);
}

#else

bool strips_available() noexcept { return false; }

std::size_t levenshtein_strips(std::span<StripSymbol>, std::size_t, std::size_t) noexcept {
    raise_fault("the strips of words without AVX2");
}

std::size_t damerau_strips(std::span<StripSymbol>, std::size_t, std::size_t) noexcept {
    raise_fault("the strips of words without AVX2");
}

#endif

}  // namespace quillmatch_core::detail
