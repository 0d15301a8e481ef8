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

constexpr std::size_t group_words = 4;

// The state of one strip of `groups` vectors of four words, one word a lane, and what each lane
// handed upwards at the step before (0 or 1 per lane). Group g runs 4g steps behind group 0, so
// that its lane 0 takes its carries from lane 3 of group g - 1 at the step before, as the lanes
// within a group do from the lane below: the groups' chains of steps overlap.
template <std::size_t groups>
struct Strip {
    __m256i vp[groups];
    __m256i vn[groups];
    __m256i d0_prev[groups];  // damerau only
    __m256i pm_prev[groups];  // damerau only
    __m256i add_carry[groups];
    __m256i not_hp_carry[groups];
    __m256i hn_carry[groups];
    __m256i transposition_carry[groups];  // damerau only
};

// What each lane of each group takes from below at this step: lane 0 of group 0 from the
// symbol's carry, lane 0 of another group from lane 3 of the group before, lanes 1 to 3 from
// lanes 0 to 2 of their own group. Lane 3 of the top group (for the symbol 4 * groups before)
// goes to `out`, for the strip above.
template <std::size_t groups>
QUILLMATCH_STRIP_TARGET void carries_in(const __m256i (&carries)[groups], const std::uint64_t& from_below,
                                        std::uint64_t& out, __m256i (&in)[groups]) {
    __m256i moved[groups];
    for (std::size_t g = 0; g < groups; ++g) moved[g] = _mm256_permute4x64_epi64(carries[g], _MM_SHUFFLE(2, 1, 0, 3));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), _mm256_castsi256_si128(moved[groups - 1]));
    in[0] = _mm256_blend_epi32(moved[0], _mm256_set1_epi64x(static_cast<long long>(from_below)), 0b00000011);
    for (std::size_t g = 1; g < groups; ++g) in[g] = _mm256_blend_epi32(moved[g], moved[g - 1], 0b00000011);
}

// `now`, but `before` in the idle lanes (only at a strip's start and end).
template <bool edges>
QUILLMATCH_STRIP_TARGET __m256i kept(__m256i now, __m256i before, __m256i idle) {
    if constexpr (edges) return _mm256_blendv_epi8(now, before, idle);
    return now;
}

// Step s: lane l of group g does word offsets[4g + l] of symbol s - 4g - l. `at` points at
// symbol s; with `edges` (the steps of a strip's start and end), the lanes whose symbol is
// outside the text keep their state (`idle` has all their bits).
template <bool transpositions, bool edges, std::size_t groups>
QUILLMATCH_STRIP_TARGET void strip_step(Strip<groups>& strip, StripSymbol* at, const std::size_t* offsets,
                                        const __m256i (&idle)[groups]) {
    // The symbol whose carries the top lane handed on at the step before.
    StripSymbol& handed_on = *(at - group_words * groups);
    __m256i add_in[groups];
    __m256i not_hp_in[groups];
    __m256i hn_in[groups];
    __m256i transposition_in[groups];
    carries_in(strip.add_carry, at[0].add_carry, handed_on.add_carry, add_in);
    carries_in(strip.not_hp_carry, at[0].not_hp_carry, handed_on.not_hp_carry, not_hp_in);
    carries_in(strip.hn_carry, at[0].hn_carry, handed_on.hn_carry, hn_in);
    if constexpr (transpositions) {
        carries_in(strip.transposition_carry, at[0].transposition_carry, handed_on.transposition_carry,
                   transposition_in);
    }
    for (std::size_t g = 0; g < groups; ++g) {
        const StripSymbol* const first = at - group_words * g;
        const std::size_t* const words = offsets + group_words * g;
        const __m256i pm = _mm256_set_epi64x(static_cast<long long>(first[-3].row[words[3]]),
                                             static_cast<long long>(first[-2].row[words[2]]),
                                             static_cast<long long>(first[-1].row[words[1]]),
                                             static_cast<long long>(first[0].row[words[0]]));
        const __m256i vp = strip.vp[g];
        const __m256i vn = strip.vn[g];
        const __m256i matched = _mm256_and_si256(pm, vp);
        const __m256i sum = _mm256_add_epi64(_mm256_add_epi64(matched, vp), add_in[g]);
        // Bit 63 carries out where both addends have it, or one of them has it and the sum lost
        // it; `matched` is within vp, so that is matched | (vp & ~sum).
        const __m256i add_out = _mm256_srli_epi64(_mm256_or_si256(matched, _mm256_andnot_si256(sum, vp)), 63);
        __m256i d0 = _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(sum, vp), pm), vn);
        if constexpr (transpositions) {
            const __m256i candidates = _mm256_andnot_si256(strip.d0_prev[g], pm);
            const __m256i tr = _mm256_and_si256(
                _mm256_or_si256(_mm256_slli_epi64(candidates, 1), transposition_in[g]), strip.pm_prev[g]);
            d0 = _mm256_or_si256(d0, tr);
            strip.transposition_carry[g] = _mm256_srli_epi64(candidates, 63);
            strip.d0_prev[g] = kept<edges>(d0, strip.d0_prev[g], idle[g]);
            strip.pm_prev[g] = kept<edges>(pm, strip.pm_prev[g], idle[g]);
        }
        // HP kept as its complement, as levenshtein/step.hpp does.
        const __m256i not_hp = _mm256_andnot_si256(vn, _mm256_or_si256(d0, vp));
        const __m256i hn = _mm256_and_si256(vp, d0);
        const __m256i not_hp_shifted = _mm256_or_si256(_mm256_slli_epi64(not_hp, 1), not_hp_in[g]);
        const __m256i hn_shifted = _mm256_or_si256(_mm256_slli_epi64(hn, 1), hn_in[g]);
        strip.vp[g] = kept<edges>(_mm256_or_si256(hn_shifted, _mm256_andnot_si256(d0, not_hp_shifted)), vp, idle[g]);
        strip.vn[g] = kept<edges>(_mm256_andnot_si256(not_hp_shifted, d0), vn, idle[g]);
        // An idle lane's carries reach only idle lanes: below the text they go to a lane that
        // starts later, past it to one that is done earlier.
        strip.add_carry[g] = add_out;
        strip.not_hp_carry[g] = _mm256_srli_epi64(not_hp, 63);
        strip.hn_carry[g] = _mm256_srli_epi64(hn, 63);
    }
}

// Lane l of group g idle at step s when its symbol s - 4g - l is outside the text.
template <std::size_t groups>
QUILLMATCH_STRIP_TARGET void idle_lanes(std::size_t step, std::size_t text_len, __m256i (&idle)[groups]) {
    const auto idle_lane = [step, text_len](std::size_t behind) -> long long {
        return step < behind || step - behind >= text_len ? -1 : 0;
    };
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = group_words * g;
        idle[g] = _mm256_set_epi64x(idle_lane(first + 3), idle_lane(first + 2), idle_lane(first + 1), idle_lane(first));
    }
}

template <bool transpositions, std::size_t groups>
__attribute__((target("avx2"))) std::size_t strips_distance(std::span<StripSymbol> padded, std::size_t block_count,
                                                            std::size_t pattern_len) noexcept {
    constexpr std::size_t strip_words = group_words * groups;
    static_assert(strip_words <= strip_padding);
    StripSymbol* const symbols = padded.data() + strip_padding;
    const std::size_t text_len = padded.size() - 2 * strip_padding;
    std::size_t distance = text_len;  // D[0][n], then the vertical differences of the last column
    for (std::size_t base = 0; base < block_count; base += strip_words) {
        // Lanes past the top word repeat it: their reads stay in the row and their results are left out.
        std::size_t offsets[strip_words];
        for (std::size_t lane = 0; lane < strip_words; ++lane) offsets[lane] = std::min(base + lane, block_count - 1);
        Strip<groups> strip{};
        for (__m256i& vp : strip.vp) vp = _mm256_set1_epi64x(-1);
        // Steps 0 to n + strip_words - 1: the last one only hands on what the top lane did for
        // the last symbol. From step strip_words - 1 to n - 1 every lane has a symbol.
        const std::size_t steps = text_len + strip_words;
        __m256i idle[groups];
        std::size_t step = 0;
        for (; step < std::min(strip_words - 1, steps); ++step) {
            idle_lanes(step, text_len, idle);
            strip_step<transpositions, true>(strip, symbols + step, offsets, idle);
        }
        for (; step < text_len; ++step) strip_step<transpositions, false>(strip, symbols + step, offsets, idle);
        for (; step < steps; ++step) {
            idle_lanes(step, text_len, idle);
            strip_step<transpositions, true>(strip, symbols + step, offsets, idle);
        }
        alignas(32) std::uint64_t vp[strip_words];
        alignas(32) std::uint64_t vn[strip_words];
        for (std::size_t g = 0; g < groups; ++g) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(vp + group_words * g), strip.vp[g]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(vn + group_words * g), strip.vn[g]);
        }
        for (std::size_t lane = 0; lane < strip_words && base + lane < block_count; ++lane) {
            const bool top = base + lane + 1 == block_count;
            const std::uint64_t rows = top && pattern_len % word_bits != 0 ? low_bits(pattern_len % word_bits) : ~std::uint64_t{0};
            distance += bit_count(vp[lane] & rows) - bit_count(vn[lane] & rows);
        }
    }
    return distance;
}

// Two groups where the pattern has more than one group's words.
template <bool transpositions>
std::size_t strips_distance(std::span<StripSymbol> padded, std::size_t block_count, std::size_t pattern_len) noexcept {
    if (block_count > group_words) return strips_distance<transpositions, 2>(padded, block_count, pattern_len);
    return strips_distance<transpositions, 1>(padded, block_count, pattern_len);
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
