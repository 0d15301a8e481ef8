// The greedy Jaro matching in lanes, the integer half of the Jaro-Winkler batch's fast path: of
// candidates of one length, and of blocks of candidates of any lengths in the order they come.
// Written once over the vector type, and compiled once per target with the other lane kernels
// (lanes/target_kernels.inc).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bits.hpp"
#include "lanes/kernels.hpp"

namespace quillmatch_core::detail {

// The first `used` lanes of a matching's outcome: each lane's matched text positions, its count
// of mismatched ranks and its agreeing prefix, as lanes of T.
template <class V, class T>
QUILLMATCH_LANE_INLINE void store_match_lanes(const V& matched_text, const V& mismatched, const V& prefix,
                                              std::size_t used, const JaroLaneOutcome& outcome) {
    const auto text_lanes = lanes_as<T>(matched_text);
    const auto mismatched_lanes = lanes_as<T>(mismatched);
    const auto prefix_lanes = lanes_as<T>(prefix);
    for (std::size_t k = 0; k < used; ++k) {
        outcome.text_flags[k] = text_lanes[k];
        outcome.mismatched_ranks[k] = mismatched_lanes[k];
        outcome.prefixes[k] = static_cast<std::uint8_t>(prefix_lanes[k]);
    }
}

// The leading positions at which a text agrees with the query, up to 4: position i's mask holds
// query position i. Called at every step i, in order.
template <class V>
QUILLMATCH_LANE_INLINE void step_prefix(const V& masks, std::size_t i, V& in_prefix, V& prefix) {
    using L = lane_of<V>;
    if (i < 4) {
        in_prefix &= masks >> static_cast<L>(i);
        prefix += in_prefix & static_cast<L>(1);
    }
}

// Per lane, the number of set bits of x: halves, then nibbles, then bytes summed.
template <class V>
QUILLMATCH_LANE_INLINE void count_lane_bits(const V& x, V& out) {
    using L = lane_of<V>;
    if constexpr (std::is_integral_v<V>) {
        out = static_cast<V>(std::popcount(x));
    } else {
        constexpr auto ones = static_cast<L>(~L{0});
        V c = x - ((x >> 1) & static_cast<L>(ones / 3));
        c = (c & static_cast<L>(ones / 5)) + ((c >> 2) & static_cast<L>(ones / 5));
        c = (c + (c >> 4)) & static_cast<L>(ones / 17);
        if constexpr (sizeof(L) > 1) c += c >> 8;
        if constexpr (sizeof(L) > 2) c += c >> 16;
        if constexpr (sizeof(L) > 4) c += c >> 32;
        out = c & static_cast<L>(0xFF);
    }
}

// The matches and the transpositions' count of a group of lanes, from the steps of the stepped
// text (matched[j]: all ones where position j matched) and the matched positions of the indexed
// text: at each matched position of the stepped text, its partner against the next matched
// position of the indexed text, in order. masks_at(j, masks) gives the indexed text's positions
// that hold the code point of stepped position j (read only where j matched). The next indexed
// position is taken off by one addition (left & (left - 1) where j matched, left where not), so
// that the chain from step to step is two instructions; the partners that agree are gathered as
// bits (each indexed position is the partner of one stepped position at most) and counted once
// at the end. Per lane, the matches and the ranks at which the two texts' matched code points
// differ are written out (no vector is returned, as none crosses a call).
template <class V, class MasksAt>
QUILLMATCH_LANE_INLINE void count_mismatched_ranks(const V* matched, std::size_t steps, const V& indexed_matched,
                                                   const MasksAt& masks_at, V& matches, V& mismatched) {
    V indexed_left = indexed_matched;
    V agreed{};
    matches = V{};
    for (std::size_t j = 0; j < steps; ++j) {
        const V step = matched[j];
        matches -= step;
        const V rest = indexed_left & (indexed_left + step);
        V masks;
        masks_at(j, masks);
        agreed |= masks & (indexed_left ^ rest);
        indexed_left = rest;
    }
    V agreements;
    count_lane_bits(agreed, agreements);
    mismatched = matches - agreements;
}

// The masks of the stepped text's positions, gathered as they were stepped.
template <class V>
struct MasksByStep {
    const V* masks;

    QUILLMATCH_LANE_INLINE void operator()(std::size_t j, V& pm) const { pm = masks[j]; }
};

// The Jaro matching of jaro_kernel::WindowMatch (jaro_winkler/kernel.hpp) on every lane at once: each text position
// in turn takes the lowest open query position of its byte within the window. Texts of one
// length share the window, so it is one word for all lanes. Then the transpositions: the matched
// text positions in order against the matched query positions in order, where a pair differs
// when the text byte's mask lacks the query position (the query's byte there is another).
template <class V, class T>
QUILLMATCH_LANE_INLINE unsigned jaro_group(const T* table, const unsigned char* const* texts, std::size_t length,
                                           std::size_t window, const JaroLaneOutcome& outcome,
                                           std::size_t used) {
    using L = lane_of<V>;
    V masks[64];
    V matched_steps[64];
    V matched_query{};
    V matched_text{};
    V prefix{};
    V in_prefix = V{} + static_cast<L>(1);
    auto window_mask = static_cast<T>(low_bits(window + 1));  // a window of 63 fills the word
    unsigned seen = 0;
    for (std::size_t i = 0; i < length; ++i) {
        gather_masks<V, T>(table, texts, i, masks[i], seen);
        const V open = masks[i] & ~matched_query & window_mask;
        const V lowest = open & (~open + 1);
        matched_query |= lowest;
        mark_nonzero(matched_steps[i], lowest);
        matched_text |= matched_steps[i] & static_cast<T>(T{1} << i);
        step_prefix(masks[i], i, in_prefix, prefix);
        window_mask = static_cast<T>(window_mask << 1 | T{i < window});
    }
    V matches;
    V mismatched;
    count_mismatched_ranks(matched_steps, length, matched_query, MasksByStep<V>{masks}, matches, mismatched);
    store_match_lanes<V, T>(matched_text, mismatched, prefix, used, outcome);
    return seen;
}

template <class V, class T>
struct JaroGroups {
    const T* table;
    std::size_t length;
    std::size_t window;
    JaroLaneOutcome outcome;

    QUILLMATCH_LANE_INLINE unsigned operator()(const unsigned char* const* group, std::size_t first,
                                               std::size_t used) const {
        return jaro_group<V, T>(table, group, length, window, outcome.from(first), used);
    }
};

template <class V, class T>
QUILLMATCH_LANE_INLINE unsigned jaro_texts(const T* table, std::size_t query_len, const unsigned char* const* texts,
                                           std::size_t count, std::size_t length, const JaroLaneOutcome& outcome) {
    const std::size_t half = (length > query_len ? length : query_len) / 2;
    const JaroGroups<V, T> groups{table, length, half == 0 ? 0 : half - 1, outcome};
    return for_each_group<lanes_of<V>>(texts, count, length, groups);
}

// The matching in lanes of V against the tables' masks of V's lane width.
template <class V>
QUILLMATCH_LANE_INLINE unsigned jaro_lanes(const LaneTables& tables, const unsigned char* const* texts,
                                           std::size_t count, std::size_t length, const JaroLaneOutcome& outcome) {
    using T = lane_of<V>;
    return jaro_texts<V, T>(masks_of<T>(tables), tables.pattern_len, texts, count, length, outcome);
}

// Lanes that hold both the query's and the texts' positions.
template <class V16, class V32, class V64>
QUILLMATCH_LANE_INLINE unsigned jaro_widths(const LaneTables& tables, const unsigned char* const* texts,
                                            std::size_t count, std::size_t length, const JaroLaneOutcome& outcome) {
    const std::size_t q = tables.pattern_len;
    const std::size_t widest = q > length ? q : length;
    if (widest <= 16) return jaro_lanes<V16>(tables, texts, count, length, outcome);
    if (widest <= 32) return jaro_lanes<V32>(tables, texts, count, length, outcome);
    return jaro_lanes<V64>(tables, texts, count, length, outcome);
}

// ---- queries past 64 positions: two words a lane ------------------------------------------------
//
// The same matching against a query's first 128 positions, each lane's query flags and masks in
// two 64-bit words (positions 0 to 63, then 64 to 127). Texts of one length share the window,
// so the window too is two scalar words for all lanes. A text of up to 64 bytes keeps its
// matched positions in one word, as in jaro_group.

// The two mask words of byte `at` of every lane's text; the bytes are ORed into `seen`.
template <class V>
QUILLMATCH_LANE_INLINE void gather_wide_masks(const std::uint64_t* table, const unsigned char* const* texts,
                                              std::size_t at, V& low, V& high, unsigned& seen) {
    constexpr std::size_t lanes = lanes_of<V>;
    std::uint64_t low_lanes[lanes];
    std::uint64_t high_lanes[lanes];
    for (std::size_t k = 0; k < lanes; ++k) {
        const unsigned byte = texts[k][at];
        seen |= byte;
        low_lanes[k] = table[2 * byte];
        high_lanes[k] = table[2 * byte + 1];
    }
    std::memcpy(&low, low_lanes, sizeof low);
    std::memcpy(&high, high_lanes, sizeof high);
}

// The lowest set bit of each lane's two-word value (low, high): the high word's only where the
// low word is zero.
template <class V>
QUILLMATCH_LANE_INLINE void lowest_wide(const V& low, const V& high, V& lowest_low, V& lowest_high) {
    V low_set;
    mark_nonzero(low_set, low);
    lowest_low = low & (~low + 1);
    lowest_high = high & (~high + 1) & ~low_set;
}

template <class V>
QUILLMATCH_LANE_INLINE unsigned jaro_wide_group(const std::uint64_t* table, const unsigned char* const* texts,
                                                std::size_t length, std::size_t window,
                                                const JaroLaneOutcome& outcome, std::size_t used) {
    V low_masks[64];
    V high_masks[64];
    V matched_low{};
    V matched_high{};
    V matched_text{};
    V prefix{};
    V in_prefix = V{} + std::uint64_t{1};
    // Query positions 0 to window, across both words where the window passes 63.
    std::uint64_t window_low = low_bits(window + 1);
    std::uint64_t window_high = window + 1 > 64 ? low_bits(window + 1 - 64) : 0;
    unsigned seen = 0;
    for (std::size_t i = 0; i < length; ++i) {
        gather_wide_masks<V>(table, texts, i, low_masks[i], high_masks[i], seen);
        const V open_low = low_masks[i] & ~matched_low & window_low;
        const V open_high = high_masks[i] & ~matched_high & window_high;
        V lowest_low;
        V lowest_high;
        lowest_wide(open_low, open_high, lowest_low, lowest_high);
        matched_low |= lowest_low;
        matched_high |= lowest_high;
        set_where_nonzero(matched_text, open_low | open_high, std::uint64_t{1} << i);
        // The first four query positions are in the low word.
        step_prefix(low_masks[i], i, in_prefix, prefix);
        window_high = window_high << 1 | window_low >> 63;
        window_low = window_low << 1 | std::uint64_t{i < window};
    }
    V query_low = matched_low;
    V query_high = matched_high;
    V mismatched{};
    for (std::size_t i = 0; i < length; ++i) {
        const V text_matched = V{} - ((matched_text >> i) & std::uint64_t{1});
        V next_low;
        V next_high;
        lowest_wide(query_low, query_high, next_low, next_high);
        V agrees;
        mark_nonzero(agrees, (low_masks[i] & next_low) | (high_masks[i] & next_high));
        mismatched += text_matched & ~agrees & std::uint64_t{1};
        query_low &= ~(next_low & text_matched);
        query_high &= ~(next_high & text_matched);
    }
    store_match_lanes<V, std::uint64_t>(matched_text, mismatched, prefix, used, outcome);
    return seen;
}

template <class V>
struct JaroWideGroups {
    const std::uint64_t* table;
    std::size_t length;
    std::size_t window;
    JaroLaneOutcome outcome;

    QUILLMATCH_LANE_INLINE unsigned operator()(const unsigned char* const* group, std::size_t first,
                                               std::size_t used) const {
        return jaro_wide_group<V>(table, group, length, window, outcome.from(first), used);
    }
};

// V has lanes of 64 bits. Preconditions: length 1 to 64, length - 1 + window at most 127.
template <class V>
QUILLMATCH_LANE_INLINE unsigned jaro_wide_texts(const WideLaneTables& tables, const unsigned char* const* texts,
                                                std::size_t count, std::size_t length,
                                                const JaroLaneOutcome& outcome) {
    const std::size_t query_len = tables.pattern_len;
    const std::size_t half = (length > query_len ? length : query_len) / 2;
    const JaroWideGroups<V> groups{tables.masks.data(), length, half == 0 ? 0 : half - 1, outcome};
    return for_each_group<lanes_of<V>>(texts, count, length, groups);
}

// ---- blocks of candidates in the order they come ------------------------------------------------
//
// The same matching for the candidates of a block of mask_row_block lanes, each of its own length
// (lanes.hpp, JaroRowsKernel): row j holds, in each lane, the query positions of that lane's
// code point j. Each lane has its own window, so the window is a vector, and its positions past
// the lane's end read no mask, so that nothing matches there. The transpositions need, of each
// text position, only whether it matched and which query positions hold its code point: the
// mask of a matched position is kept, that of any other is zero, so that no flags of text
// positions are needed and the lane width is the query's alone.

// All ones in every lane where a is above b, zero elsewhere.
template <class V>
QUILLMATCH_LANE_INLINE void lanes_where_above(const V& a, const V& b, V& out) {
    if constexpr (std::is_integral_v<V>) {
        out = V{0} - static_cast<V>(a > b);
    } else {
        out = reinterpret_cast<V>(a > b);
    }
}

// A group's matches, mismatched ranks and agreeing prefix into the outcome's lanes from `first` on.
template <class V>
QUILLMATCH_LANE_INLINE void write_jaro_outcome(const V& matches, const V& mismatched, const V& prefix,
                                               JaroRowsOutcome& outcome, std::size_t first) {
    using L = lane_of<V>;
    const auto matches_lanes = lanes_as<L>(matches);
    const auto mismatched_lanes = lanes_as<L>(mismatched);
    const auto prefix_lanes = lanes_as<L>(prefix);
    for (std::size_t k = 0; k < lanes_of<V>; ++k) {
        outcome.matches[first + k] = static_cast<std::uint8_t>(matches_lanes[k]);
        outcome.mismatched_ranks[first + k] = static_cast<std::uint8_t>(mismatched_lanes[k]);
        outcome.prefix[first + k] = static_cast<std::uint8_t>(prefix_lanes[k]);
    }
}

// The masks of one row of a block for a group of lanes (a mask as wide as the lane, or one mask
// widened to the scalar word).
template <class V, class T>
QUILLMATCH_LANE_INLINE void load_row(const T* row, V& pm) {
    if constexpr (sizeof(lane_of<V>) == sizeof(T)) {
        std::memcpy(&pm, row, sizeof pm);
    } else {
        static_assert(lanes_of<V> == 1, "a wider lane than its mask only on the scalar target");
        pm = static_cast<V>(*row);
    }
}

// The rows of a block read by the transpositions' count: those of the stepped positions, one
// after another, `stride` masks apart.
template <class V, class T>
struct RowsByStep {
    const T* rows;
    std::size_t stride;

    QUILLMATCH_LANE_INLINE void operator()(std::size_t j, V& pm) const { load_row(rows + j * stride, pm); }
};

// Where every lane's window is the same (a query of at least mask_row_most_length code points,
// no candidate longer: half the query's length minus one for all), the window is one scalar word
// for the group, read for each step from the query's table of them (one load, where growing it by
// a shift took six instructions and a move into the vector a step), rather than a vector built
// from each lane's window; otherwise each lane has its own.
template <class V, class T, bool SameWindows>
QUILLMATCH_LANE_INLINE void jaro_rows_group(const T* rows, const std::uint8_t* lengths, std::size_t max_length,
                                            const JaroRowsQuery& query, JaroRowsOutcome& outcome) {
    using L = lane_of<V>;
    constexpr std::size_t lanes = lanes_of<V>;
    L ends_lanes[lanes];
    L window_lanes[lanes];
    L window_mask_lanes[lanes];
    for (std::size_t k = 0; k < lanes; ++k) {
        const std::size_t length = lengths[k];
        ends_lanes[k] = static_cast<L>(length);
        window_lanes[k] = static_cast<L>(query.windows[length]);
        // Cut to the lane: no position of the query lies above it.
        window_mask_lanes[k] = static_cast<L>(query.first_windows[length]);
    }
    V ends;
    V windows;
    V window_mask;
    std::memcpy(&ends, ends_lanes, sizeof ends);
    std::memcpy(&windows, window_lanes, sizeof windows);
    std::memcpy(&window_mask, window_mask_lanes, sizeof window_mask);
    V matched_steps[mask_row_most_length];
    V matched_query{};
    V prefix{};
    V in_prefix = V{} + static_cast<L>(1);
    V at{};
    for (std::size_t j = 0; j < max_length; ++j) {
        V pm;
        load_row(rows + j * mask_row_block, pm);
        V live;
        lanes_where_above(ends, at, live);
        pm &= live;
        V open;
        if constexpr (SameWindows) {
            open = pm & ~matched_query & static_cast<L>(query.shared_windows[j]);
        } else {
            open = pm & ~matched_query & window_mask;
            V grows;
            lanes_where_above(windows, at, grows);
            window_mask = (window_mask << static_cast<L>(1)) | (grows & static_cast<L>(1));
        }
        const V lowest = open & (~open + 1);
        matched_query |= lowest;
        mark_nonzero(matched_steps[j], lowest);
        if (j < 4) {
            // Position j of the query holds this code point too.
            in_prefix &= pm >> static_cast<L>(j);
            prefix += in_prefix & static_cast<L>(1);
        }
        at += static_cast<L>(1);
    }
    V matches;
    V mismatched;
    count_mismatched_ranks(matched_steps, max_length, matched_query, RowsByStep<V, T>{rows, mask_row_block}, matches,
                           mismatched);
    write_jaro_outcome(matches, mismatched, prefix, outcome, 0);
}

template <class V, class T, bool SameWindows = false>
QUILLMATCH_LANE_INLINE void jaro_rows_as(const T* rows, const std::uint8_t* lengths, std::size_t max_length,
                                         const JaroRowsQuery& query, JaroRowsOutcome& outcome) {
    constexpr std::size_t lanes = lanes_of<V>;
    static_assert(mask_row_block % lanes == 0, "a block holds whole vectors");
    for (std::size_t first = 0; first < mask_row_block; first += lanes) {
        // Each group of lanes steps through its own longest candidate only.
        std::size_t longest = 0;
        for (std::size_t k = 0; k < lanes; ++k) longest = longest > lengths[first + k] ? longest : lengths[first + k];
        if (longest == 0) continue;
        JaroRowsOutcome group;
        jaro_rows_group<V, T, SameWindows>(rows + first, lengths + first, longest < max_length ? longest : max_length,
                                           query, group);
        std::memcpy(outcome.matches + first, group.matches, lanes);
        std::memcpy(outcome.mismatched_ranks + first, group.mismatched_ranks, lanes);
        std::memcpy(outcome.prefix + first, group.prefix, lanes);
    }
}

// The vector of V's size with lanes of 8 bits; the scalar word for the scalar target.
template <class V>
struct ByteLanes {
    typedef std::uint8_t type __attribute__((vector_size(sizeof(V))));
};
template <class V>
    requires std::is_integral_v<V>
struct ByteLanes<V> {
    using type = V;
};

// The narrowest masks that hold the query's positions (its first 64 past 64): of 8 bits for a
// query of up to 8 code points, 16 up to 16, 32 up to 32, 64 beyond.
template <class V16, class V32, class V64>
QUILLMATCH_LANE_INLINE void jaro_rows(const void* rows, const std::uint8_t* lengths, std::size_t max_length,
                                      const JaroRowsQuery& query, JaroRowsOutcome& outcome) {
    if (query.query_len <= 8) {
        // Twice the lanes of 16-bit masks a vector (a block of 32 in one AVX2 vector): half the
        // kernel's work for a short query such as 'Müller'.
        using V8 = typename ByteLanes<V16>::type;
        jaro_rows_as<V8>(static_cast<const std::uint8_t*>(rows), lengths, max_length, query, outcome);
    } else if (query.query_len <= 16) {
        jaro_rows_as<V16>(static_cast<const std::uint16_t*>(rows), lengths, max_length, query, outcome);
    } else if (query.query_len <= 32) {
        jaro_rows_as<V32>(static_cast<const std::uint32_t*>(rows), lengths, max_length, query, outcome);
    } else {
        // Past 32 code points the query is the longer text of every pair: one window for all.
        jaro_rows_as<V64, std::uint64_t, true>(static_cast<const std::uint64_t*>(rows), lengths, max_length, query,
                                               outcome);
    }
}

// ---- the other way round: the candidates indexed, the query stepped through ---------------------
//
// The matching of jaro_rows_group with the texts' parts swapped (JaroQueryRowsKernel): every lane
// steps through the query's positions, the same count for all, each taking the lowest open
// position of its candidate that holds the query's code point there, within the window. The work
// follows the query's length rather than the block's longest candidate, and no lane steps past
// its end, so that no lane needs its end.
// The rows of a block read by the transpositions' count where the query is stepped through: that
// of the query's symbol at each step.
template <class V>
struct QueryRowsByStep {
    const std::uint16_t* rows;
    const std::uint8_t* query_symbols;

    QUILLMATCH_LANE_INLINE void operator()(std::size_t i, V& pm) const {
        load_row(rows + query_symbols[i] * mask_row_block, pm);
    }
};

template <class V>
QUILLMATCH_LANE_INLINE void jaro_query_rows_group(const std::uint16_t* rows, const std::uint8_t* query_symbols,
                                                  const std::uint8_t* lengths, std::size_t first,
                                                  const JaroRowsQuery& query, JaroRowsOutcome& outcome) {
    using L = lane_of<V>;
    constexpr std::size_t lanes = lanes_of<V>;
    L window_lanes[lanes];
    L window_mask_lanes[lanes];
    for (std::size_t k = 0; k < lanes; ++k) {
        const std::size_t length = lengths[first + k];
        window_lanes[k] = static_cast<L>(query.windows[length]);
        // Cut to the lane: no candidate position lies above it.
        window_mask_lanes[k] = static_cast<L>(query.first_windows[length]);
    }
    V windows;
    V window_mask;
    std::memcpy(&windows, window_lanes, sizeof windows);
    std::memcpy(&window_mask, window_mask_lanes, sizeof window_mask);
    const std::size_t query_len = query.query_len;
    V matched_steps[jaro_query_rows_most];
    V matched_candidate{};
    V prefix{};
    V in_prefix = V{} + static_cast<L>(1);
    for (std::size_t i = 0; i < query_len; ++i) {
        V pm;
        load_row(rows + query_symbols[i] * mask_row_block + first, pm);
        const V open = pm & ~matched_candidate & window_mask;
        const V lowest = open & (~open + 1);
        matched_candidate |= lowest;
        mark_nonzero(matched_steps[i], lowest);
        if (i < 4) {
            // Position i of the candidate holds the query's code point there too.
            in_prefix &= pm >> static_cast<L>(i);
            prefix += in_prefix & static_cast<L>(1);
        }
        const V at = V{} + static_cast<L>(i);
        V grows;
        lanes_where_above(windows, at, grows);
        window_mask = (window_mask << static_cast<L>(1)) | (grows & static_cast<L>(1));
    }
    V matches;
    V mismatched;
    count_mismatched_ranks(matched_steps, query_len, matched_candidate,
                           QueryRowsByStep<V>{rows + first, query_symbols}, matches, mismatched);
    write_jaro_outcome(matches, mismatched, prefix, outcome, first);
}

template <class V>
QUILLMATCH_LANE_INLINE void jaro_query_rows(const std::uint16_t* rows, const std::uint8_t* query_symbols,
                                            const std::uint8_t* lengths, const JaroRowsQuery& query,
                                            JaroRowsOutcome& outcome) {
    constexpr std::size_t lanes = lanes_of<V>;
    static_assert(mask_row_block % lanes == 0, "a block holds whole vectors");
    for (std::size_t first = 0; first < mask_row_block; first += lanes) {
        bool used = false;
        for (std::size_t k = 0; k < lanes; ++k) used |= lengths[first + k] != 0;
        if (used) jaro_query_rows_group<V>(rows, query_symbols, lengths, first, query, outcome);
    }
}

}  // namespace quillmatch_core::detail
