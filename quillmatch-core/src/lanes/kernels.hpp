// The generic lane kernels: several candidates of one length stepped at once, one candidate per
// lane of a vector V (or of a 64-bit word, the scalar target), through a measure's one-word step
// (levenshtein/step.hpp, damerau/step.hpp), which is the same template as the one-text step.
//
// A pattern of m code points needs only the low m bits of every word of the step: carries of
// the addition and the shifts move bits upwards only, so the bits below m never see those
// above. A lane of 16 bits therefore serves every pattern of up to 16 code points, one of 32
// bits those of up to 32, and the distances are exactly those of the 64-bit step.
//
// Nothing here names a target: lanes/target_kernels.inc instantiates these templates once per
// target (lanes/target_*.cpp), with that target's vectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "bits.hpp"
#include "lanes/lanes.hpp"
#include "lanes/two_word_steps.hpp"

namespace quillmatch_core::detail {

// Every helper of the kernels is forced inline, so that it is compiled with the instruction
// set of the variant it is inlined into (the variants differ only by their target attribute),
// and no vector crosses a call.
#define QUILLMATCH_LANE_INLINE [[gnu::always_inline]] inline

// The type of one lane of V: its element for a vector, V itself for the scalar word.
template <class V>
struct LaneType {
    using type = std::remove_cvref_t<decltype(std::declval<V&>()[0])>;
};
template <class V>
    requires std::is_integral_v<V>
struct LaneType<V> {
    using type = V;
};
template <class V>
using lane_of = typename LaneType<V>::type;

template <class V>
inline constexpr std::size_t lanes_of = sizeof(V) / sizeof(lane_of<V>);

// The lanes of `vector` as T, one entry a lane, to be read one by one.
template <class T, class V>
QUILLMATCH_LANE_INLINE std::array<T, sizeof(V) / sizeof(T)> lanes_as(const V& vector) noexcept {
    std::array<T, sizeof(V) / sizeof(T)> lanes;
    std::memcpy(lanes.data(), &vector, sizeof lanes);
    return lanes;
}

// The tables' masks in lanes of type T.
template <class T>
const T* masks_of(const LaneTables& tables) noexcept {
    if constexpr (sizeof(T) == sizeof(std::uint16_t)) {
        return tables.masks16.data();
    } else if constexpr (sizeof(T) == sizeof(std::uint32_t)) {
        return tables.masks32.data();
    } else {
        return tables.masks64.data();
    }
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
    for (std::size_t k = 0; k < count && k < prefetch_groups * lanes; ++k) prefetch_text({reinterpret_cast<const char*>(texts[k]), length});
    unsigned seen = 0;
    std::size_t start = 0;
    for (; start + lanes <= count; start += lanes) {
        const std::size_t ahead = start + prefetch_groups * lanes;
        for (std::size_t k = ahead; k < ahead + lanes && k < count; ++k) prefetch_text({reinterpret_cast<const char*>(texts[k]), length});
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

template <class V, template <class> class State>
QUILLMATCH_LANE_INLINE unsigned run_texts(const LaneTables& tables, const unsigned char* const* texts,
                                          std::size_t count, std::size_t length, std::size_t* distances) {
    using T = lane_of<V>;
    const DistanceGroups<V, T, State> groups{masks_of<T>(tables), length, static_cast<T>(low_bits(tables.pattern_len)),
                                             distances};
    return for_each_group<lanes_of<V>>(texts, count, length, groups);
}

// One group of `lanes` candidates against a long query: each lane's pattern masks by query
// symbol, built in `rows` (symbol_count rows of `lanes` entries, zero before and after), then
// the query stepped through once for all lanes. Gives the OR of the bytes read.
// Mapped: the texts' bytes go through query.text_symbols (null stands for the identity, which is
// then not read at all).
template <class V, class T, template <class> class State, bool Mapped>
QUILLMATCH_LANE_INLINE unsigned run_long_query_group(const LongQuery& query, T* rows, const unsigned char* const* texts,
                                                     std::size_t length, std::size_t* distances, std::size_t used) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(T);
    const std::uint8_t* const text_symbols = query.text_symbols;
    const auto symbol_of = [&](unsigned byte) -> unsigned {
        if constexpr (Mapped) {
            return text_symbols[byte];
        } else {
            return byte;
        }
    };
    unsigned seen = 0;
    for (std::size_t k = 0; k < lanes; ++k) {
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned byte = texts[k][i];
            seen |= byte;
            rows[symbol_of(byte) * lanes + k] |= static_cast<T>(T{1} << i);
        }
    }
    State<V> state;
    for (std::size_t j = 0; j < query.length; ++j) {
        V pm;
        std::memcpy(&pm, rows + query.symbols[j] * lanes, sizeof pm);
        state.step(pm);
    }
    for (std::size_t k = 0; k < lanes; ++k) {
        for (std::size_t i = 0; i < length; ++i) rows[symbol_of(texts[k][i]) * lanes + k] = 0;
    }
    T vp[lanes];
    T vn[lanes];
    std::memcpy(vp, &state.vp, sizeof vp);
    std::memcpy(vn, &state.vn, sizeof vn);
    const auto positions = static_cast<T>(low_bits(length));
    for (std::size_t k = 0; k < used; ++k) {
        distances[k] = query.length + bit_count(vp[k] & positions) - bit_count(vn[k] & positions);
    }
    return seen;
}

template <class V, class T, template <class> class State, bool Mapped>
struct LongQueryGroups {
    const LongQuery& query;
    T* rows;
    std::size_t length;
    std::size_t* distances;

    QUILLMATCH_LANE_INLINE unsigned operator()(const unsigned char* const* group, std::size_t first,
                                               std::size_t used) const {
        return run_long_query_group<V, T, State, Mapped>(query, rows, group, length, distances + first, used);
    }
};

template <class V, class T, template <class> class State>
QUILLMATCH_LANE_INLINE unsigned run_long_query(const LongQuery& query, const unsigned char* const* texts,
                                               std::size_t count, std::size_t length, std::size_t* distances) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(T);
    T rows[256 * lanes];
    std::memset(rows, 0, query.symbol_count * lanes * sizeof(T));
    if (query.text_symbols == nullptr) {
        const LongQueryGroups<V, T, State, false> groups{query, rows, length, distances};
        return for_each_group<lanes>(texts, count, length, groups);
    }
    const LongQueryGroups<V, T, State, true> groups{query, rows, length, distances};
    return for_each_group<lanes>(texts, count, length, groups);
}

// One group of `lanes` texts against a pattern of 65 to 128 code points in two words a lane
// (lanes/two_word_steps.hpp): as run_group, the masks of both words of each text's byte read
// side by side (masks[2 * byte] and masks[2 * byte + 1]). high_positions has the low bits of the
// pattern's length less 64 set.
template <class V, template <class> class State>
QUILLMATCH_LANE_INLINE unsigned run_two_word_group(const std::uint64_t* masks, const unsigned char* const* texts,
                                                   std::size_t length, std::uint64_t high_positions,
                                                   std::size_t* distances, std::size_t used) {
    constexpr std::size_t lanes = lanes_of<V>;
    State<V> state;
    unsigned seen = 0;
    for (std::size_t j = 0; j < length; ++j) {
        std::uint64_t low_lanes[lanes];
        std::uint64_t high_lanes[lanes];
        for (std::size_t k = 0; k < lanes; ++k) {
            const unsigned byte = texts[k][j];
            seen |= byte;
            low_lanes[k] = masks[2 * byte];
            high_lanes[k] = masks[2 * byte + 1];
        }
        V pm_low;
        V pm_high;
        std::memcpy(&pm_low, low_lanes, sizeof pm_low);
        std::memcpy(&pm_high, high_lanes, sizeof pm_high);
        state.step(pm_low, pm_high);
    }
    const auto vp_low = lanes_as<std::uint64_t>(state.vp_low);
    const auto vn_low = lanes_as<std::uint64_t>(state.vn_low);
    const auto vp_high = lanes_as<std::uint64_t>(state.vp_high);
    const auto vn_high = lanes_as<std::uint64_t>(state.vn_high);
    // The low word holds 64 positions of the pattern, all of them counted.
    for (std::size_t k = 0; k < used; ++k) {
        const std::size_t raised = bit_count(vp_low[k]) + bit_count(vp_high[k] & high_positions);
        const std::size_t lowered = bit_count(vn_low[k]) + bit_count(vn_high[k] & high_positions);
        distances[k] = length + raised - lowered;
    }
    return seen;
}

template <class V, template <class> class State>
struct TwoWordGroups {
    const std::uint64_t* masks;
    std::size_t length;
    std::uint64_t high_positions;
    std::size_t* distances;

    QUILLMATCH_LANE_INLINE unsigned operator()(const unsigned char* const* group, std::size_t first,
                                               std::size_t used) const {
        return run_two_word_group<V, State>(masks, group, length, high_positions, distances + first, used);
    }
};

template <class V, template <class> class State>
QUILLMATCH_LANE_INLINE unsigned run_two_words(const WideLaneTables& tables, const unsigned char* const* texts,
                                              std::size_t count, std::size_t length, std::size_t* distances) {
    const TwoWordGroups<V, State> groups{tables.masks.data(), length, low_bits(tables.pattern_len - word_bits),
                                         distances};
    return for_each_group<lanes_of<V>>(texts, count, length, groups);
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

// The narrowest lanes that hold the candidates, which are the patterns here.
template <class V16, class V32, class V64, template <class> class State>
QUILLMATCH_LANE_INLINE unsigned run_long_query_widths(const LongQuery& query, const unsigned char* const* texts,
                                                      std::size_t count, std::size_t length, std::size_t* distances) {
    if (length <= 16) return run_long_query<V16, lane_of<V16>, State>(query, texts, count, length, distances);
    if (length <= 32) return run_long_query<V32, lane_of<V32>, State>(query, texts, count, length, distances);
    return run_long_query<V64, lane_of<V64>, State>(query, texts, count, length, distances);
}

// The narrowest lanes that hold the pattern.
template <class V16, class V32, class V64, template <class> class State>
QUILLMATCH_LANE_INLINE unsigned run_widths(const LaneTables& tables, const unsigned char* const* texts,
                                           std::size_t count, std::size_t length, std::size_t* distances) {
    const std::size_t m = tables.pattern_len;
    if (m <= 16) return run_texts<V16, State>(tables, texts, count, length, distances);
    if (m <= 32) return run_texts<V32, State>(tables, texts, count, length, distances);
    return run_texts<V64, State>(tables, texts, count, length, distances);
}

// Candidates of different lengths in one block, in the order they come (no grouping by length):
// rows[j * mask_row_block + k] is the pattern mask of position j of candidate k (T: the lane width
// of the pattern, see MaskRowsKernel), lengths[k] its length (0: an unused lane). Every lane is
// stepped through the block's longest candidate, and each keeps the state after its own last
// position, which is all its distance needs; what it steps past its end is never read.
// All ones in every lane where a and b are equal, zero elsewhere (written to `out`: no vector is
// returned, as none crosses a call).
template <class V>
QUILLMATCH_LANE_INLINE void lanes_where_equal(const V& a, const V& b, V& out) {
    if constexpr (std::is_integral_v<V>) {
        out = V{0} - static_cast<V>(a == b);
    } else {
        out = reinterpret_cast<V>(a == b);
    }
}

// The set bits of every lane of `word`, by adding neighbouring groups of bits in place, lane by
// lane (written to `counts`: no vector crosses a call).
template <class V>
QUILLMATCH_LANE_INLINE void lane_bit_counts(const V& word, V& counts) {
    using L = lane_of<V>;
    if constexpr (std::is_integral_v<V>) {
        counts = static_cast<V>(bit_count(word));
    } else {
        V v = word - ((word >> 1) & static_cast<L>(0x5555555555555555u));
        v = (v & static_cast<L>(0x3333333333333333u)) + ((v >> 2) & static_cast<L>(0x3333333333333333u));
        v = (v + (v >> 4)) & static_cast<L>(0x0F0F0F0F0F0F0F0Fu);
        // Each byte now holds its own count (at most 8): the bytes of a lane are summed into its
        // low byte, where no sum of a lane of up to 64 bits overflows.
        if constexpr (sizeof(L) >= 2) v = v + (v >> 8);
        if constexpr (sizeof(L) >= 4) v = v + (v >> 16);
        if constexpr (sizeof(L) >= 8) v = v + (v >> 32);
        counts = v & static_cast<L>(0xFF);
    }
}

template <class V, class T, template <class> class State>
QUILLMATCH_LANE_INLINE void run_mask_rows_as(const T* rows, const std::uint8_t* lengths, std::size_t max_length,
                                             std::size_t pattern_len, std::size_t* distances) {
    using L = lane_of<V>;
    constexpr std::size_t lanes = lanes_of<V>;
    // Vectors stepped side by side: each step is one chain of dependent operations a vector,
    // which two chains overlap. One on the scalar target, whose word has few registers to spare.
    constexpr std::size_t together = lanes == 1 ? 1 : 2;
    constexpr std::size_t span = together * lanes;
    static_assert(mask_row_block % span == 0, "a block holds whole vectors");
    const auto positions = static_cast<L>(low_bits(pattern_len));
    for (std::size_t first = 0; first < mask_row_block; first += span) {
        L ends_lanes[span];
        bool any = false;
        for (std::size_t k = 0; k < span; ++k) {
            ends_lanes[k] = lengths[first + k];
            any = any || lengths[first + k] != 0;
        }
        if (!any) continue;
        V ends[together];
        std::memcpy(ends, ends_lanes, sizeof ends);
        State<V> states[together];
        V last_vp[together]{};
        V last_vn[together]{};
        for (std::size_t j = 0; j < max_length; ++j) {
            const T* const row = rows + j * mask_row_block + first;
            for (std::size_t g = 0; g < together; ++g) {
                V pm;
                if constexpr (sizeof(L) == sizeof(T)) {
                    std::memcpy(&pm, row + g * lanes, sizeof pm);
                } else {
                    static_assert(lanes == 1, "a wider lane than its mask only on the scalar target");
                    pm = static_cast<V>(row[g]);
                }
                states[g].step(pm);
                V at_end;
                lanes_where_equal(ends[g], V{} + static_cast<L>(j + 1), at_end);
                last_vp[g] = (states[g].vp & at_end) | (last_vp[g] & ~at_end);
                last_vn[g] = (states[g].vn & at_end) | (last_vn[g] & ~at_end);
            }
        }
        for (std::size_t g = 0; g < together; ++g) {
            // Each lane's length plus its vertical differences, in the lanes themselves.
            V raised;
            V lowered;
            lane_bit_counts(last_vp[g] & positions, raised);
            lane_bit_counts(last_vn[g] & positions, lowered);
            const V distance = (ends[g] + raised) - lowered;
            L lane_distances[lanes];
            std::memcpy(lane_distances, &distance, sizeof lane_distances);
            for (std::size_t k = 0; k < lanes; ++k) {
                const std::size_t at = first + g * lanes + k;
                if (lengths[at] != 0) distances[at] = lane_distances[k];
            }
        }
    }
}

template <class V16, class V32, class V64, template <class> class State>
QUILLMATCH_LANE_INLINE void run_mask_rows(const void* rows, const std::uint8_t* lengths, std::size_t max_length,
                                          std::size_t pattern_len, std::size_t* distances) {
    if (pattern_len <= 16) {
        run_mask_rows_as<V16, std::uint16_t, State>(static_cast<const std::uint16_t*>(rows), lengths, max_length,
                                                    pattern_len, distances);
    } else if (pattern_len <= 32) {
        run_mask_rows_as<V32, std::uint32_t, State>(static_cast<const std::uint32_t*>(rows), lengths, max_length,
                                                    pattern_len, distances);
    } else {
        run_mask_rows_as<V64, std::uint64_t, State>(static_cast<const std::uint64_t*>(rows), lengths, max_length,
                                                    pattern_len, distances);
    }
}

// A block of candidates in the order they come, of different lengths (QueryRowsKernel): each lane
// holds a candidate as its pattern, and the query is stepped through all of them at once, so
// every lane takes as many steps as the query has positions, whatever its candidate's length.
// What a candidate's rows hold past its end, and what a step leaves there, is not counted: every
// carry and shift of a step moves toward the higher bits, and each lane's distance is taken
// within its positions, in the lanes themselves.
template <class V, class T, template <class> class State>
QUILLMATCH_LANE_INLINE void run_query_rows_as(const T* rows, const std::uint8_t* query_symbols, std::size_t query_len,
                                              const T* positions, std::size_t used, std::uint16_t* distances) {
    using L = lane_of<V>;
    constexpr std::size_t lanes = lanes_of<V>;
    static_assert(mask_row_block % lanes == 0, "a block holds whole vectors");
    for (std::size_t first = 0; first < used; first += lanes) {
        State<V> state;
        for (std::size_t j = 0; j < query_len; ++j) {
            const T* const row = rows + std::size_t{query_symbols[j]} * mask_row_block + first;
            V pm;
            if constexpr (sizeof(L) == sizeof(T)) {
                std::memcpy(&pm, row, sizeof pm);
            } else {
                static_assert(lanes == 1, "a wider lane than its mask only on the scalar target");
                pm = static_cast<V>(*row);
            }
            state.step(pm);
        }
        V kept;
        if constexpr (sizeof(L) == sizeof(T)) {
            std::memcpy(&kept, positions + first, sizeof kept);
        } else {
            kept = static_cast<V>(positions[first]);
        }
        V raised;
        V lowered;
        lane_bit_counts(state.vp & kept, raised);
        lane_bit_counts(state.vn & kept, lowered);
        const V distance = (raised + static_cast<L>(query_len)) - lowered;
        L lane_distances[lanes];
        std::memcpy(lane_distances, &distance, sizeof lane_distances);
        for (std::size_t k = 0; k < lanes; ++k) distances[first + k] = static_cast<std::uint16_t>(lane_distances[k]);
    }
}

template <class V16, class V32, template <class> class State>
QUILLMATCH_LANE_INLINE void run_query_rows(const void* rows, unsigned lane_bits, const std::uint8_t* query_symbols,
                                           std::size_t query_len, const void* positions, std::size_t used,
                                           std::uint16_t* distances) {
    if (lane_bits == 16) {
        run_query_rows_as<V16, std::uint16_t, State>(static_cast<const std::uint16_t*>(rows), query_symbols, query_len,
                                                     static_cast<const std::uint16_t*>(positions), used, distances);
    } else {
        run_query_rows_as<V32, std::uint32_t, State>(static_cast<const std::uint32_t*>(rows), query_symbols, query_len,
                                                     static_cast<const std::uint32_t*>(positions), used, distances);
    }
}

}  // namespace quillmatch_core::detail
