// Several queries against one candidate at once, one query per lane: the other way round from the
// kernels of lanes/kernels.hpp, for a matrix of many queries against many candidates. Each lane's
// pattern is its query (of up to the lane's width in code points), and every candidate is the
// text that all lanes step through together, so that the masks of a step are one row of a table
// built once for the group of queries, and nothing is gathered lane by lane. Candidates of any
// length share the lanes; the queries of a group share only a lane width.
//
// The table is indexed by candidate byte: ASCII candidates are read in place, the others written
// once as symbols of the queries' non-ASCII code points (bytes from 0x80 on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bits.hpp"
#include "lanes/kernels.hpp"
#include "lanes/lanes.hpp"
#include "jaro_winkler/kernel.hpp"

namespace quillmatch_core::detail {

// A candidate as the query lanes read it: `length` bytes from `text`.
struct LaneText {
    const unsigned char* text;
    std::size_t length;
};

// One group of queries in the lanes of one width. `masks` holds 256 rows (one per candidate
// byte) of one mask per lane; `positions` one mask per lane, the low bits of its query's length.
// Both are laid out as the lanes' vector (aligned to 64 bytes). `rows[k]` is where lane k's
// distances go (entry `first + i` for candidate i), null for a lane without a query; each
// distance is written capped at `cap`.
struct QueryLaneGroup {
    const void* masks;
    const void* positions;
    std::uint32_t* const* rows;
    std::uint32_t cap;
};

// Scores `count` candidates (each of at most UINT32_MAX - 64 bytes, so that every distance fits
// 32 bits) against every lane of the group.
using QueryLanesKernel = void (*)(const QueryLaneGroup& group, const LaneText* texts, std::size_t count,
                                  std::size_t first) noexcept;

// The terms of the Jaro similarity that depend on the counts alone, each computed as
// jaro_kernel::jaro_winkler_score computes it, so that a score from them is its double: a length
// table of a query of q code points holds m / q + m / length at `length * jaro_table_row + m`,
// for candidates of up to 64 code points (0.0 where m is 0); `unswapped_terms[m * jaro_swaps_row
// + t]` is (m - t) / m (0.0 where m is 0), and `scaled_prefixes[n]` the prefix scale times n.
inline constexpr std::size_t jaro_table_row = 65;
inline constexpr std::size_t jaro_swaps_row = 33;

struct JaroTerms {
    const double* unswapped_terms;
    double scaled_prefixes[5];
};

// One group of queries in the lanes of one width, for the Jaro-Winkler similarity: `masks` as
// above; `rows[k]` is where lane k's similarities go. The match window depends on both lengths
// through half the longer, so queries of 2j and 2j + 1 code points share every candidate's
// window: a group holds queries of one such pair of lengths, `window_len` either of them. Lane k
// reads the length table of its query, of `query_lens[k]` code points (that of another lane
// where it has no query).
struct JaroQueryLaneGroup {
    const void* masks;
    double* const* rows;
    std::size_t window_len;
    const std::size_t* query_lens;
    const double* const* length_terms;
    const JaroTerms* terms;
    bool has_cutoff;
    double cutoff;  // a similarity below it is written as 0.0 where has_cutoff
};

using JaroQueryLanesKernel = void (*)(const JaroQueryLaneGroup& group, const LaneText* texts, std::size_t count,
                                      std::size_t first) noexcept;

// By lane width: 16, 32 and 64 bits.
inline constexpr std::size_t query_lane_widths = 3;

struct QueryLaneKernels {
    QueryLanesKernel levenshtein[query_lane_widths];
    QueryLanesKernel damerau[query_lane_widths];
    JaroQueryLanesKernel jaro[query_lane_widths];
    std::size_t lanes[query_lane_widths];       // queries per group
    std::size_t lane_bytes[query_lane_widths];  // the size of one lane (the scalar word's is 8 at every width)
};

// The bits of each width, and the width a query of `length` (1 to 64) code points needs.
inline constexpr std::size_t query_lane_bits[query_lane_widths] = {16, 32, 64};
constexpr std::size_t query_lane_width_for(std::size_t length) noexcept {
    return length <= 16 ? 0 : length <= 32 ? 1 : 2;
}

namespace scalar_lanes {
QueryLaneKernels query_kernels() noexcept;
}
#if defined(__x86_64__)
namespace sse2_lanes {
QueryLaneKernels query_kernels() noexcept;
}
namespace avx2_lanes {
QueryLaneKernels query_kernels() noexcept;
}
#endif
#if defined(__arm__)
namespace neon_lanes {
QueryLaneKernels query_kernels() noexcept;
}
#endif

// The query kernels of an available variant.
QueryLaneKernels query_lane_kernels(LaneVariant variant) noexcept;

// The distance of every lane to each candidate in turn.
template <class V, template <class> class State>
QUILLMATCH_LANE_INLINE void run_query_lanes(const QueryLaneGroup& group, const LaneText* texts, std::size_t count,
                                            std::size_t first) {
    using T = lane_of<V>;
    constexpr std::size_t lanes = lanes_of<V>;
    const auto* const masks = static_cast<const V*>(__builtin_assume_aligned(group.masks, 64));
    T positions[lanes];
    std::memcpy(positions, group.positions, sizeof positions);
    std::uint32_t* rows[lanes];
    for (std::size_t k = 0; k < lanes; ++k) rows[k] = group.rows[k];
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* const text = texts[i].text;
        const std::size_t length = texts[i].length;
        State<V> state;
        for (std::size_t j = 0; j < length; ++j) state.step(masks[text[j]]);
        T vp[lanes];
        T vn[lanes];
        std::memcpy(vp, &state.vp, sizeof vp);
        std::memcpy(vn, &state.vn, sizeof vn);
        for (std::size_t k = 0; k < lanes; ++k) {
            if (rows[k] == nullptr) continue;
            const std::size_t distance = length + bit_count(vp[k] & positions[k]) - bit_count(vn[k] & positions[k]);
            rows[k][first + i] = distance < group.cap ? static_cast<std::uint32_t>(distance) : group.cap;
        }
    }
}

// The greedy Jaro matching of each lane's query against one candidate: each candidate position in
// turn takes the lowest open query position of its symbol within the window (the matching of
// jaro_kernel::WindowMatch, which pairs the same positions whichever text is scanned).
template <class V>
class JaroLaneMatching {
public:
    using T = lane_of<V>;

    QUILLMATCH_LANE_INLINE JaroLaneMatching(std::size_t window) noexcept
        : window_(window),
          window_mask_(static_cast<T>(window + 1 >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (window + 1)) - 1)) {}

    // The query position that candidate position `i` (the positions taken in order) takes in each
    // lane, zero where none (written, not returned: no vector crosses a call).
    QUILLMATCH_LANE_INLINE void take(const V& masks, std::size_t i, V& lowest) noexcept {
        const V open = masks & ~matched_query & window_mask_;
        lowest = open & (~open + 1);
        matched_query |= lowest;
        window_mask_ = static_cast<T>(window_mask_ << 1 | T{i < window_});
    }

    V matched_query{};

private:
    std::size_t window_;
    T window_mask_;
};

// The transpositions: the matched candidate positions in order against the matched query
// positions in order. Where `Kept`, `taken` holds the query position each candidate position
// took; otherwise the matching runs again alongside, so that nothing grows with the length.
template <class V, bool Kept>
QUILLMATCH_LANE_INLINE void jaro_mismatched(const V* masks, const unsigned char* text, std::size_t length,
                                            std::size_t window, const V* taken, const V& matched_query,
                                            V& mismatched) {
    using T = lane_of<V>;
    JaroLaneMatching<V> again(window);
    V query_left = matched_query;
    mismatched = V{};
    for (std::size_t i = 0; i < length; ++i) {
        const V symbol_masks = masks[text[i]];
        V text_matched;
        if constexpr (Kept) {
            mark_nonzero(text_matched, taken[i]);
        } else {
            V lowest;
            again.take(symbol_masks, i, lowest);
            mark_nonzero(text_matched, lowest);
        }
        const V next_query = query_left & (~query_left + 1);
        V agrees;
        mark_nonzero(agrees, symbol_masks & next_query);
        mismatched += text_matched & ~agrees & static_cast<T>(1);
        query_left &= ~(next_query & text_matched);
    }
}

// The matching of one candidate in every lane, its transpositions and its common prefix with
// each lane's query. A candidate of up to 64 code points keeps the query position each of its
// positions took; a longer one is matched a second time for the transpositions.
template <class V>
QUILLMATCH_LANE_INLINE void jaro_query_lanes_text(const V* masks, const unsigned char* text, std::size_t length,
                                                  std::size_t query_len, V& matched_query, V& mismatched,
                                                  V& prefix) {
    using T = lane_of<V>;
    constexpr std::size_t kept = 64;
    const std::size_t window = jaro_kernel::match_window(query_len, length);
    JaroLaneMatching<V> matching(window);
    V taken[kept];
    if (length <= kept) {
        for (std::size_t i = 0; i < length; ++i) matching.take(masks[text[i]], i, taken[i]);
        matched_query = matching.matched_query;
        jaro_mismatched<V, true>(masks, text, length, window, taken, matched_query, mismatched);
    } else {
        V lowest;
        for (std::size_t i = 0; i < length; ++i) matching.take(masks[text[i]], i, lowest);
        matched_query = matching.matched_query;
        jaro_mismatched<V, false>(masks, text, length, window, taken, matched_query, mismatched);
    }
    // The common prefix of up to four: position j of the query holds the candidate's symbol j.
    prefix = V{};
    V run = V{} + static_cast<T>(1);
    const std::size_t prefix_limit = length < 4 ? length : 4;
    for (std::size_t j = 0; j < prefix_limit; ++j) {
        run &= masks[text[j]] >> j;
        prefix += run;
    }
}

// The length term of a candidate past 64 code points, which the tables leave out.
inline double long_length_term(std::size_t matches, std::size_t query_len, std::size_t length) noexcept {
    if (matches == 0) return 0.0;
    const double m = static_cast<double>(matches);
    return m / static_cast<double>(query_len) + m / static_cast<double>(length);
}

// The similarity of every lane to each candidate in turn: jaro_kernel::jaro_winkler_score's
// operations in its order, its divisions by the lengths and by the matches read from the tables.
template <class V>
QUILLMATCH_LANE_INLINE void run_jaro_query_lanes(const JaroQueryLaneGroup& group, const LaneText* texts,
                                                 std::size_t count, std::size_t first) {
    using T = lane_of<V>;
    constexpr std::size_t lanes = lanes_of<V>;
    const auto* const masks = static_cast<const V*>(__builtin_assume_aligned(group.masks, 64));
    const JaroTerms& terms = *group.terms;
    double* rows[lanes];
    const double* length_terms[lanes];
    for (std::size_t k = 0; k < lanes; ++k) {
        rows[k] = group.rows[k];
        length_terms[k] = group.length_terms[k];
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = texts[i].length;
        V matched_query;
        V mismatched;
        V prefix;
        jaro_query_lanes_text<V>(masks, texts[i].text, length, group.window_len, matched_query, mismatched, prefix);
        const auto query_lanes = lanes_as<T>(matched_query);
        const auto mismatched_lanes = lanes_as<T>(mismatched);
        const auto prefix_lanes = lanes_as<T>(prefix);
        double jaro[lanes];
        if (length < jaro_table_row) [[likely]] {
            const std::size_t row = length * jaro_table_row;
            for (std::size_t k = 0; k < lanes; ++k) {
                const std::size_t matches = bit_count(query_lanes[k]);
                const std::size_t swaps = static_cast<std::size_t>(mismatched_lanes[k]) / 2;
                jaro[k] = length_terms[k][row + matches] + terms.unswapped_terms[matches * jaro_swaps_row + swaps];
            }
        } else {
            for (std::size_t k = 0; k < lanes; ++k) {
                const std::size_t matches = bit_count(query_lanes[k]);
                const std::size_t swaps = static_cast<std::size_t>(mismatched_lanes[k]) / 2;
                jaro[k] = long_length_term(matches, group.query_lens[k], length) +
                          terms.unswapped_terms[matches * jaro_swaps_row + swaps];
            }
        }
        for (std::size_t k = 0; k < lanes; ++k) jaro[k] /= 3.0;
        for (std::size_t k = 0; k < lanes; ++k) {
            double score = jaro[k];
            if (score > 0.7) score = score + (1.0 - score) * terms.scaled_prefixes[prefix_lanes[k]];
            if (group.has_cutoff && score < group.cutoff) score = 0.0;
            if (rows[k] != nullptr) rows[k][first + i] = score;
        }
    }
}

}  // namespace quillmatch_core::detail
