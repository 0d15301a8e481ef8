#include "lanes/lanes.hpp"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "bits.hpp"

#if defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace quillmatch_core::detail {
namespace {

// Every helper of the kernels is forced inline, so that it is compiled with the instruction
// set of the variant it is inlined into (the variants differ only by their target attribute),
// and no vector crosses a call.
#define QUILLMATCH_LANE_INLINE [[gnu::always_inline]] inline

// The one-word Levenshtein step of levenshtein_bp.hpp on every lane at once.
template <class V>
struct LevenshteinLanes {
    V vp;
    V vn;

    QUILLMATCH_LANE_INLINE void reset() {
        vn = V{};
        vp = ~vn;
    }
    QUILLMATCH_LANE_INLINE void step(const V& pm) {
        const V d0 = (((pm & vp) + vp) ^ vp) | pm | vn;
        const V not_hp_shifted = ((d0 | vp) & ~vn) << 1;
        const V hn = vp & d0;
        vp = (hn << 1) | (~d0 & not_hp_shifted);
        vn = d0 & ~not_hp_shifted;
    }
};

// The one-word optimal string alignment step of damerau_bp.hpp on every lane at once.
template <class V>
struct OsaLanes {
    V vp;
    V vn;
    V d0_prev;
    V pm_prev;

    QUILLMATCH_LANE_INLINE void reset() {
        vn = V{};
        vp = ~vn;
        d0_prev = vn;
        pm_prev = vn;
    }
    QUILLMATCH_LANE_INLINE void step(const V& pm) {
        const V tr = ((~d0_prev & pm) << 1) & pm_prev;
        const V x = ((pm & vp) + vp) ^ vp;
        const V d0 = x | pm | vn | tr;
        const V not_hp_shifted = ((d0 | vp) & ~vn) << 1;
        const V hn = d0 & vp;
        vp = (hn << 1) | (~d0 & not_hp_shifted);
        vn = d0 & ~not_hp_shifted;
        d0_prev = d0;
        pm_prev = pm;
    }
};

// The first and the last byte of a text: a short text may straddle two cache lines.
QUILLMATCH_LANE_INLINE void prefetch_text(const unsigned char* text, std::size_t length) {
    __builtin_prefetch(text);
    __builtin_prefetch(text + length - 1);
}

// The masks of byte `at` of every lane's text, gathered lane by lane into memory and loaded as
// one vector; the bytes are ORed into `seen`. The gather does not depend on the state of the
// step, so it runs ahead of the step's chain.
template <class V, class T>
QUILLMATCH_LANE_INLINE void gather_masks(const T* table, const unsigned char* const* texts, std::size_t at, V& pm,
                                         unsigned& seen) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(T);
    T pm_lanes[lanes];
    for (std::size_t k = 0; k < lanes; ++k) {
        const unsigned byte = texts[k][at];
        seen |= byte;
        pm_lanes[k] = table[byte];
    }
    std::memcpy(&pm, pm_lanes, sizeof pm);
}

// One group of `lanes` texts (the unused lanes repeat a used one); writes the first `used`
// distances.
template <class V, class T, template <class> class State>
QUILLMATCH_LANE_INLINE unsigned run_group(const T* table, const unsigned char* const* texts, std::size_t length,
                                          T positions, std::size_t* distances, std::size_t used) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(T);
    State<V> state;
    state.reset();
    unsigned seen = 0;
    for (std::size_t j = 0; j < length; ++j) {
        V pm;
        gather_masks<V, T>(table, texts, j, pm, seen);
        state.step(pm);
    }
    T vp[lanes];
    T vn[lanes];
    std::memcpy(vp, &state.vp, sizeof vp);
    std::memcpy(vn, &state.vn, sizeof vn);
    // As the one-word steps read it: the text's length plus the pattern's vertical differences.
    for (std::size_t k = 0; k < used; ++k) {
        distances[k] = length + bit_count(vp[k] & positions) - bit_count(vn[k] & positions);
    }
    return seen;
}

// How many groups ahead the texts are fetched into the cache.
constexpr std::size_t prefetch_groups = 2;

// Every group of `lanes` texts through `group(texts, first, used)`, which scores texts[0] to
// texts[lanes - 1] and keeps the results of the first `used` of them at index `first`; the
// texts of the groups to come are fetched into the cache ahead, and the last, partial group
// repeats one of its texts in the unused lanes.
template <std::size_t lanes, class Group>
QUILLMATCH_LANE_INLINE unsigned for_each_group(const unsigned char* const* texts, std::size_t count,
                                               std::size_t length, const Group& group) {
    for (std::size_t k = 0; k < count && k < prefetch_groups * lanes; ++k) prefetch_text(texts[k], length);
    unsigned seen = 0;
    std::size_t start = 0;
    for (; start + lanes <= count; start += lanes) {
        const std::size_t ahead = start + prefetch_groups * lanes;
        for (std::size_t k = ahead; k < ahead + lanes && k < count; ++k) prefetch_text(texts[k], length);
        seen |= group(texts + start, start, lanes);
    }
    if (start < count) {
        const std::size_t used = count - start;
        const unsigned char* padded[lanes];
        for (std::size_t k = 0; k < lanes; ++k) padded[k] = texts[start + (k < used ? k : 0)];
        seen |= group(padded, start, used);
    }
    return seen;
}

// The groups' work as objects rather than lambdas, so that it is forced inline too.
template <class V, class T, template <class> class State>
struct DistanceGroups {
    const T* table;
    std::size_t length;
    T positions;
    std::size_t* distances;

    QUILLMATCH_LANE_INLINE unsigned operator()(const unsigned char* const* group, std::size_t first,
                                               std::size_t used) const {
        return run_group<V, T, State>(table, group, length, positions, distances + first, used);
    }
};

template <class V, class T, template <class> class State>
QUILLMATCH_LANE_INLINE unsigned run_texts(const T* table, std::size_t pattern_len, const unsigned char* const* texts,
                                          std::size_t count, std::size_t length, std::size_t* distances) {
    const DistanceGroups<V, T, State> groups{table, length, static_cast<T>(low_bits(pattern_len)), distances};
    return for_each_group<sizeof(V) / sizeof(T)>(texts, count, length, groups);
}

// One group of `lanes` candidates against a long query: each lane's pattern masks by query
// symbol, built in `rows` (symbol_count rows of `lanes` entries, zero before and after), then
// the query stepped through once for all lanes.
template <class V, class T, template <class> class State>
QUILLMATCH_LANE_INLINE void run_long_query_group(const LongQuery& query, T* rows, const unsigned char* const* texts,
                                                 std::size_t length, std::size_t* distances, std::size_t used) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(T);
    for (std::size_t k = 0; k < lanes; ++k) {
        for (std::size_t i = 0; i < length; ++i) rows[texts[k][i] * lanes + k] |= static_cast<T>(T{1} << i);
    }
    State<V> state;
    state.reset();
    for (std::size_t j = 0; j < query.length; ++j) {
        V pm;
        std::memcpy(&pm, rows + query.symbols[j] * lanes, sizeof pm);
        state.step(pm);
    }
    for (std::size_t k = 0; k < lanes; ++k) {
        for (std::size_t i = 0; i < length; ++i) rows[texts[k][i] * lanes + k] = 0;
    }
    T vp[lanes];
    T vn[lanes];
    std::memcpy(vp, &state.vp, sizeof vp);
    std::memcpy(vn, &state.vn, sizeof vn);
    const auto positions = static_cast<T>(low_bits(length));
    for (std::size_t k = 0; k < used; ++k) {
        distances[k] = query.length + bit_count(vp[k] & positions) - bit_count(vn[k] & positions);
    }
}

template <class V, class T, template <class> class State>
struct LongQueryGroups {
    const LongQuery& query;
    T* rows;
    std::size_t length;
    std::size_t* distances;

    QUILLMATCH_LANE_INLINE unsigned operator()(const unsigned char* const* group, std::size_t first,
                                               std::size_t used) const {
        run_long_query_group<V, T, State>(query, rows, group, length, distances + first, used);
        return 0;
    }
};

template <class V, class T, template <class> class State>
QUILLMATCH_LANE_INLINE void run_long_query(const LongQuery& query, const unsigned char* const* texts,
                                           std::size_t count, std::size_t length, std::size_t* distances) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(T);
    T rows[256 * lanes];
    std::memset(rows, 0, query.symbol_count * lanes * sizeof(T));
    const LongQueryGroups<V, T, State> groups{query, rows, length, distances};
    for_each_group<lanes>(texts, count, length, groups);
}

// The narrowest lanes that hold the candidates, which are the patterns here.
template <class V16, class V32, class V64, template <class> class State>
QUILLMATCH_LANE_INLINE void run_long_query_widths(const LongQuery& query, const unsigned char* const* texts,
                                                  std::size_t count, std::size_t length, std::size_t* distances) {
    if (length <= 16) return run_long_query<V16, std::uint16_t, State>(query, texts, count, length, distances);
    if (length <= 32) return run_long_query<V32, std::uint32_t, State>(query, texts, count, length, distances);
    return run_long_query<V64, std::uint64_t, State>(query, texts, count, length, distances);
}

// All ones in the lanes of `lanes` where `word` is not zero, zero in the others (no vector
// crosses a call: the result is written, not returned).
template <class V>
QUILLMATCH_LANE_INLINE void mark_nonzero(V& lanes, const V& word) {
    if constexpr (std::is_integral_v<V>) {
        lanes = V{0} - V{word != 0};
    } else {
        lanes = reinterpret_cast<V>(word != 0);
    }
}

// Sets `bit` in the lanes of `flags` where `word` is not zero.
template <class V, class T>
QUILLMATCH_LANE_INLINE void set_where_nonzero(V& flags, const V& word, T bit) {
    V nonzero;
    mark_nonzero(nonzero, word);
    flags |= nonzero & bit;
}

// The Jaro matching of jaro_winkler.hpp's WindowMatch on every lane at once: each text position
// in turn takes the lowest open query position of its byte within the window. Texts of one
// length share the window, so it is one word for all lanes. Then the transpositions: the matched
// text positions in order against the matched query positions in order, where a pair differs
// when the text byte's mask lacks the query position (the query's byte there is another).
template <class V, class T>
QUILLMATCH_LANE_INLINE unsigned jaro_group(const T* table, const unsigned char* const* texts, std::size_t length,
                                           std::size_t window, std::uint64_t* text_flags,
                                           std::uint64_t* mismatched_ranks, std::size_t used) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(T);
    V masks[64];
    V matched_query{};
    V matched_text{};
    auto window_mask = static_cast<T>((std::uint64_t{1} << (window + 1)) - 1);
    unsigned seen = 0;
    for (std::size_t i = 0; i < length; ++i) {
        gather_masks<V, T>(table, texts, i, masks[i], seen);
        const V open = masks[i] & ~matched_query & window_mask;
        const V lowest = open & (~open + 1);
        matched_query |= lowest;
        set_where_nonzero(matched_text, lowest, static_cast<T>(T{1} << i));
        window_mask = static_cast<T>(window_mask << 1 | T{i < window});
    }
    V query_left = matched_query;
    V mismatched{};
    for (std::size_t i = 0; i < length; ++i) {
        const V text_matched = V{} - ((matched_text >> i) & static_cast<T>(1));
        const V next_query = query_left & (~query_left + 1);
        V agrees;
        mark_nonzero(agrees, masks[i] & next_query);
        mismatched += text_matched & ~agrees & static_cast<T>(1);
        query_left &= ~(next_query & text_matched);
    }
    T text_lanes[lanes];
    T mismatched_lanes[lanes];
    std::memcpy(text_lanes, &matched_text, sizeof text_lanes);
    std::memcpy(mismatched_lanes, &mismatched, sizeof mismatched_lanes);
    for (std::size_t k = 0; k < used; ++k) {
        text_flags[k] = text_lanes[k];
        mismatched_ranks[k] = mismatched_lanes[k];
    }
    return seen;
}

template <class V, class T>
struct JaroGroups {
    const T* table;
    std::size_t length;
    std::size_t window;
    std::uint64_t* text_flags;
    std::uint64_t* mismatched_ranks;

    QUILLMATCH_LANE_INLINE unsigned operator()(const unsigned char* const* group, std::size_t first,
                                               std::size_t used) const {
        return jaro_group<V, T>(table, group, length, window, text_flags + first, mismatched_ranks + first, used);
    }
};

template <class V, class T>
QUILLMATCH_LANE_INLINE unsigned jaro_texts(const T* table, std::size_t query_len, const unsigned char* const* texts,
                                           std::size_t count, std::size_t length, std::uint64_t* text_flags,
                                           std::uint64_t* mismatched_ranks) {
    const std::size_t half = (length > query_len ? length : query_len) / 2;
    const JaroGroups<V, T> groups{table, length, half == 0 ? 0 : half - 1, text_flags, mismatched_ranks};
    return for_each_group<sizeof(V) / sizeof(T)>(texts, count, length, groups);
}

// Lanes that hold both the query's and the texts' positions.
template <class V16, class V32, class V64>
QUILLMATCH_LANE_INLINE unsigned jaro_widths(const LaneTables& tables, const unsigned char* const* texts,
                                            std::size_t count, std::size_t length, std::uint64_t* text_flags,
                                            std::uint64_t* mismatched_ranks) {
    const std::size_t q = tables.pattern_len;
    const std::size_t widest = q > length ? q : length;
    if (widest <= 16) {
        return jaro_texts<V16, std::uint16_t>(tables.masks16.data(), q, texts, count, length, text_flags, mismatched_ranks);
    }
    if (widest <= 32) {
        return jaro_texts<V32, std::uint32_t>(tables.masks32.data(), q, texts, count, length, text_flags, mismatched_ranks);
    }
    return jaro_texts<V64, std::uint64_t>(tables.masks64.data(), q, texts, count, length, text_flags, mismatched_ranks);
}

// The narrowest lanes that hold the pattern.
template <class V16, class V32, class V64, template <class> class State>
QUILLMATCH_LANE_INLINE unsigned run_widths(const LaneTables& tables, const unsigned char* const* texts,
                                           std::size_t count, std::size_t length, std::size_t* distances) {
    const std::size_t m = tables.pattern_len;
    if (m <= 16) return run_texts<V16, std::uint16_t, State>(tables.masks16.data(), m, texts, count, length, distances);
    if (m <= 32) return run_texts<V32, std::uint32_t, State>(tables.masks32.data(), m, texts, count, length, distances);
    return run_texts<V64, std::uint64_t, State>(tables.masks64.data(), m, texts, count, length, distances);
}

// ---- the variants ------------------------------------------------------------------------------

// One candidate at a time in a 64-bit word: every processor.
template <template <class> class State>
unsigned scalar_kernel(const LaneTables& tables, const unsigned char* const* texts, std::size_t count,
                       std::size_t length, std::size_t* distances) noexcept {
    return run_texts<std::uint64_t, std::uint64_t, State>(tables.masks64.data(), tables.pattern_len, texts, count, length,
                                                          distances);
}

template <template <class> class State>
void scalar_long_query(const LongQuery& query, const unsigned char* const* texts, std::size_t count,
                       std::size_t length, std::size_t* distances) noexcept {
    run_long_query<std::uint64_t, std::uint64_t, State>(query, texts, count, length, distances);
}

unsigned scalar_jaro(const LaneTables& tables, const unsigned char* const* texts, std::size_t count,
                     std::size_t length, std::uint64_t* text_flags, std::uint64_t* mismatched_ranks) noexcept {
    return jaro_texts<std::uint64_t, std::uint64_t>(tables.masks64.data(), tables.pattern_len, texts, count, length,
                                                    text_flags, mismatched_ranks);
}

#if defined(__x86_64__) || defined(__arm__)
typedef std::uint16_t u16x8 __attribute__((vector_size(16)));
typedef std::uint32_t u32x4 __attribute__((vector_size(16)));
typedef std::uint64_t u64x2 __attribute__((vector_size(16)));
#endif

#if defined(__x86_64__)
typedef std::uint16_t u16x16 __attribute__((vector_size(32)));
typedef std::uint32_t u32x8 __attribute__((vector_size(32)));
typedef std::uint64_t u64x4 __attribute__((vector_size(32)));

// SSE2 is part of every x86-64 processor: no attribute needed.
template <template <class> class State>
unsigned sse2_kernel(const LaneTables& tables, const unsigned char* const* texts, std::size_t count,
                     std::size_t length, std::size_t* distances) noexcept {
    return run_widths<u16x8, u32x4, u64x2, State>(tables, texts, count, length, distances);
}

template <template <class> class State>
__attribute__((target("avx2"))) unsigned avx2_kernel(const LaneTables& tables, const unsigned char* const* texts,
                                                     std::size_t count, std::size_t length,
                                                     std::size_t* distances) noexcept {
    return run_widths<u16x16, u32x8, u64x4, State>(tables, texts, count, length, distances);
}

template <template <class> class State>
void sse2_long_query(const LongQuery& query, const unsigned char* const* texts, std::size_t count,
                     std::size_t length, std::size_t* distances) noexcept {
    run_long_query_widths<u16x8, u32x4, u64x2, State>(query, texts, count, length, distances);
}

template <template <class> class State>
__attribute__((target("avx2"))) void avx2_long_query(const LongQuery& query, const unsigned char* const* texts,
                                                     std::size_t count, std::size_t length,
                                                     std::size_t* distances) noexcept {
    run_long_query_widths<u16x16, u32x8, u64x4, State>(query, texts, count, length, distances);
}

unsigned sse2_jaro(const LaneTables& tables, const unsigned char* const* texts, std::size_t count, std::size_t length,
                   std::uint64_t* text_flags, std::uint64_t* mismatched_ranks) noexcept {
    return jaro_widths<u16x8, u32x4, u64x2>(tables, texts, count, length, text_flags, mismatched_ranks);
}

__attribute__((target("avx2"))) unsigned avx2_jaro(const LaneTables& tables, const unsigned char* const* texts,
                                                   std::size_t count, std::size_t length, std::uint64_t* text_flags,
                                                   std::uint64_t* mismatched_ranks) noexcept {
    return jaro_widths<u16x16, u32x8, u64x4>(tables, texts, count, length, text_flags, mismatched_ranks);
}
#endif

#if defined(__arm__)
// Debian's armhf baseline has no NEON: this variant carries its own target and runs only where
// the kernel reports NEON among the hardware capabilities.
template <template <class> class State>
__attribute__((target("fpu=neon"))) unsigned neon_kernel(const LaneTables& tables, const unsigned char* const* texts,
                                                         std::size_t count, std::size_t length,
                                                         std::size_t* distances) noexcept {
    return run_widths<u16x8, u32x4, u64x2, State>(tables, texts, count, length, distances);
}

template <template <class> class State>
__attribute__((target("fpu=neon"))) void neon_long_query(const LongQuery& query, const unsigned char* const* texts,
                                                         std::size_t count, std::size_t length,
                                                         std::size_t* distances) noexcept {
    run_long_query_widths<u16x8, u32x4, u64x2, State>(query, texts, count, length, distances);
}

__attribute__((target("fpu=neon"))) unsigned neon_jaro(const LaneTables& tables, const unsigned char* const* texts,
                                                       std::size_t count, std::size_t length, std::uint64_t* text_flags,
                                                       std::uint64_t* mismatched_ranks) noexcept {
    return jaro_widths<u16x8, u32x4, u64x2>(tables, texts, count, length, text_flags, mismatched_ranks);
}
#endif

#undef QUILLMATCH_LANE_INLINE

// ---- choosing a variant ----------------------------------------------------------------------

constexpr LaneVariant all_variants[] = {LaneVariant::scalar, LaneVariant::sse2, LaneVariant::avx2, LaneVariant::neon};

LaneVariant detected_variant() noexcept {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? LaneVariant::avx2 : LaneVariant::sse2;
#elif defined(__arm__) && defined(__linux__)
#if defined(HWCAP_ARM_NEON)
    constexpr unsigned long neon_capability = HWCAP_ARM_NEON;
#else
    constexpr unsigned long neon_capability = 1UL << 12;
#endif
    return (getauxval(AT_HWCAP) & neon_capability) != 0 ? LaneVariant::neon : LaneVariant::scalar;
#else
    return LaneVariant::scalar;
#endif
}

// The forced variant when QUILLMATCH_SIMD names one this processor has, else the detected one.
LaneVariant chosen_variant() noexcept {
    const char* const forced = std::getenv("QUILLMATCH_SIMD");
    if (forced != nullptr) {
        for (const LaneVariant variant : all_variants) {
            if (lane_variant_name(variant) == forced && lane_variant_available(variant)) return variant;
        }
    }
    return detected_variant();
}

}  // namespace

void finish_lane_tables(LaneTables& tables) noexcept {
    for (std::size_t byte = 0; byte < 256; ++byte) {
        tables.masks32[byte] = static_cast<std::uint32_t>(tables.masks64[byte]);
        tables.masks16[byte] = static_cast<std::uint16_t>(tables.masks64[byte]);
    }
}

bool lane_variant_available(LaneVariant variant) noexcept {
    switch (variant) {
        case LaneVariant::scalar:
            return true;
        case LaneVariant::sse2:
#if defined(__x86_64__)
            return true;
#else
            return false;
#endif
        case LaneVariant::avx2:
        case LaneVariant::neon:
            return detected_variant() == variant;
    }
    return false;
}

LaneKernels lane_kernels(LaneVariant variant) noexcept {
    switch (variant) {
#if defined(__x86_64__)
        case LaneVariant::sse2:
            return {sse2_kernel<LevenshteinLanes>, sse2_kernel<OsaLanes>, sse2_jaro,
                    sse2_long_query<LevenshteinLanes>, sse2_long_query<OsaLanes>};
        case LaneVariant::avx2:
            return {avx2_kernel<LevenshteinLanes>, avx2_kernel<OsaLanes>, avx2_jaro,
                    avx2_long_query<LevenshteinLanes>, avx2_long_query<OsaLanes>};
#endif
#if defined(__arm__)
        case LaneVariant::neon:
            return {neon_kernel<LevenshteinLanes>, neon_kernel<OsaLanes>, neon_jaro,
                    neon_long_query<LevenshteinLanes>, neon_long_query<OsaLanes>};
#endif
        default:
            return {scalar_kernel<LevenshteinLanes>, scalar_kernel<OsaLanes>, scalar_jaro,
                    scalar_long_query<LevenshteinLanes>, scalar_long_query<OsaLanes>};
    }
}

LaneVariant active_lane_variant() noexcept {
    static const LaneVariant variant = chosen_variant();
    return variant;
}

std::string_view lane_variant_name(LaneVariant variant) noexcept {
    switch (variant) {
        case LaneVariant::scalar:
            return "scalar";
        case LaneVariant::sse2:
            return "sse2";
        case LaneVariant::avx2:
            return "avx2";
        case LaneVariant::neon:
            return "neon";
    }
    return "scalar";
}

}  // namespace quillmatch_core::detail
