// Several candidates of one length stepped at once, one candidate per SIMD lane: the
// interface of the lane kernels, and the choice of their target.
//
// The kernels are written once (lanes/kernels.hpp, jaro_winkler/lanes.hpp) and compiled once per
// target (lanes/target_*.cpp through lanes/target_kernels.inc): a scalar one everywhere, SSE2 and
// AVX2 on x86-64, NEON on 32-bit ARM. The variant is chosen once per process from what the
// processor offers; the environment variable QUILLMATCH_SIMD (scalar, sse2, avx2 or neon) forces
// one for tests and diagnosis, and a forced variant the processor lacks is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmatch_core::detail {

enum class LaneVariant : unsigned char { scalar, sse2, avx2, neon };

// The pattern masks of a prepared query of 1 to 64 code points, indexed by candidate byte, in
// each lane width. Bytes from 0x80 on have zero masks: a candidate holding one is not ASCII and
// is scored elsewhere.
struct LaneTables {
    std::array<std::uint64_t, 256> masks64;
    std::array<std::uint32_t, 256> masks32;
    std::array<std::uint16_t, 256> masks16;
    std::size_t pattern_len;
};

// Fills the narrower tables from masks64 (already set, zero from 0x80 on).
void finish_lane_tables(LaneTables& tables) noexcept;

// The position masks of a query's first 128 positions by candidate byte, in two words a byte:
// masks[2 * b] for positions 0 to 63, masks[2 * b + 1] for positions 64 to 127 (zero for a byte
// of no such position). pattern_len is the query's whole length, which may be longer.
struct WideLaneTables {
    std::array<std::uint64_t, 2 * 256> masks;
    std::size_t pattern_len;
};

// Scores `count` texts of exactly `length` bytes each (length >= 1) against the tables:
// distances[k] for texts[k]. Returns the OR of every byte read, so that a value of 0x80 or more
// tells that some text was not ASCII and its distance must be taken elsewhere.
using LaneKernel = unsigned (*)(const LaneTables& tables, const unsigned char* const* texts, std::size_t count,
                                std::size_t length, std::size_t* distances) noexcept;

// Where the Jaro matching in lanes writes the outcome of texts[k]: bit i of text_flags[k] marks a
// matched position of the text, mismatched_ranks[k] counts the ranks at which the text's matched
// byte and the query's differ (twice the transpositions), and prefixes[k] is the number of
// leading positions at which the text agrees with the query, at most 4.
struct JaroLaneOutcome {
    std::uint64_t* text_flags;
    std::uint64_t* mismatched_ranks;
    std::uint8_t* prefixes;

    JaroLaneOutcome from(std::size_t first) const noexcept {
        return {text_flags + first, mismatched_ranks + first, prefixes + first};
    }
};

// The greedy Jaro matching of texts of one length against an ASCII query of 1 to 64 bytes, the
// integer half of Jaro-Winkler: the masks hold the query's positions of each candidate byte
// (the byte folded first where the batch folds), and pattern_len is the query's length. Texts of
// 1 to 64 bytes, their outcomes written to `outcome`; the OR of the bytes read is returned.
using JaroLaneKernel = unsigned (*)(const LaneTables& tables, const unsigned char* const* texts, std::size_t count,
                                    std::size_t length, const JaroLaneOutcome& outcome) noexcept;

// A query past 128 code points (those of 65 to 128 take the two-word kernels, TwoWordLaneKernel)
// as the multi-candidate kernels of long queries read it: its code
// points as symbols, below `symbol_count` (at most 256). A candidate's byte b stands for symbol
// text_symbols[b]: null (the identity) for candidates written as symbols, the symbol of the code point
// (folded where the batch folds) for the bytes of ASCII candidates, which are then stepped as
// they are, with no symbols written.
struct LongQuery {
    const unsigned char* symbols;
    std::size_t length;
    std::size_t symbol_count;
    const std::uint8_t* text_symbols;  // null, or 256 entries, each below symbol_count
};

// Scores `count` candidates of `length` (1 to 64) bytes each against a long query: each
// candidate is the pattern of its lane, and the query the text that every lane steps through.
// The Levenshtein and the damerau distances are symmetric, so distances[k] is that of the query
// to texts[k]. Returns the OR of every byte read, as LaneKernel does.
using LongQueryKernel = unsigned (*)(const LongQuery& query, const unsigned char* const* texts, std::size_t count,
                                     std::size_t length, std::size_t* distances) noexcept;

// Scores `count` texts of exactly `length` bytes each (length >= 1) against a pattern of 65 to
// 128 code points in two words a lane: tables.masks by text byte (or by symbol, for texts written
// as symbols), tables.pattern_len the pattern's length. distances[k] for texts[k]; returns the OR
// of every byte read, as LaneKernel does.
using TwoWordLaneKernel = unsigned (*)(const WideLaneTables& tables, const unsigned char* const* texts,
                                       std::size_t count, std::size_t length, std::size_t* distances) noexcept;

// The same matching against a query past 64 positions, in two words a lane: texts of 1 to 64
// bytes whose windows end within the query's first 128 positions (length - 1 plus the window,
// half the query's length minus one, is at most 127).
using JaroWideLaneKernel = unsigned (*)(const WideLaneTables& tables, const unsigned char* const* texts,
                                        std::size_t count, std::size_t length,
                                        const JaroLaneOutcome& outcome) noexcept;

// Candidates of a block taken in the order they come, of any lengths up to mask_row_most_length:
// rows[j * mask_row_block + k] holds the pattern mask of position j of candidate k (any value past
// its end), of 16 bits for a pattern of up to 16 code points, 32 up to 32, 64 up to 64;
// lengths[k] is the candidate's length, 0 for an unused lane; max_length the largest of them.
// Writes distances[k] for every used lane.
using MaskRowsKernel = void (*)(const void* rows, const std::uint8_t* lengths, std::size_t max_length,
                                std::size_t pattern_len, std::size_t* distances) noexcept;

// Candidates of a block taken in the order they come, of any lengths up to mask_row_most_length,
// each the pattern of its lane, through which the query is stepped (the Levenshtein and the
// damerau distances are symmetric): rows[s * mask_row_block + k] holds the positions of candidate
// k that hold the query's code point of symbol s (anything past its end), in lanes of `lane_bits`
// bits (16 for candidates of up to 16 code points, 32 for up to 32); query_symbols[j] is the symbol
// of query position j, for `query_len` positions (1 to 64); positions[k], in the lanes' width, has
// the low bits of candidate k's length set. The candidates are the first `used` lanes (1 to
// mask_row_block); the lanes after them up to the next multiple of the vectors' lanes are stepped
// too and must have rows and positions of some value. Writes distances[k] for the lanes stepped.
inline constexpr std::size_t mask_row_block = 32;
inline constexpr std::size_t mask_row_most_length = 32;
using QueryRowsKernel = void (*)(const void* rows, unsigned lane_bits, const std::uint8_t* query_symbols,
                                 std::size_t query_len, const void* positions, std::size_t used,
                                 std::uint16_t* distances) noexcept;

// The Jaro matching of a block of candidates taken in the order they come, as MaskRowsKernel takes
// them: rows[j * mask_row_block + k] holds the query positions of code point j of candidate k
// (any value past its end), of 8 bits for a query of up to 8 code points, 16 up to 16, 32 up to
// 32, 64 beyond (its first 64 positions); lengths[k] is the candidate's length, 0 for an unused
// lane; max_length the largest of them; `query` what the windows of a query need
// (jaro_rows_query). A candidate of a query past 64 code points has windows that end within its
// first 64 positions (length - 1 plus the window at most 63). For every used lane: the matched
// pairs, the ranks at which the matched code points of the two differ, and the leading positions
// at which they agree (at most 4).
struct JaroRowsQuery {
    std::size_t query_len;
    // By candidate length: the window (half the longer length minus one, 0 for a half of 0), and
    // the query positions of the first window, 0 to that.
    std::array<std::uint8_t, mask_row_most_length + 1> windows;
    std::array<std::uint64_t, mask_row_most_length + 1> first_windows;
    // Where the query is at least mask_row_most_length code points long, so that every candidate of
    // a block shares its window (that of length 0): the query positions of that window at each
    // candidate position, grown from the first and then slid.
    std::array<std::uint64_t, mask_row_most_length> shared_windows;
};

inline JaroRowsQuery jaro_rows_query(std::size_t query_len) noexcept {
    JaroRowsQuery query{query_len, {}, {}, {}};
    for (std::size_t length = 0; length <= mask_row_most_length; ++length) {
        const std::size_t half = (length > query_len ? length : query_len) / 2;
        const std::size_t window = half == 0 ? 0 : half - 1;
        // A query of up to 64 code points has a window of at most 31, so this stays in range;
        // past 64, the positions past 63 are not held.
        query.windows[length] = static_cast<std::uint8_t>(window < 64 ? window : 64);
        query.first_windows[length] = window + 1 >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (window + 1)) - 1;
    }
    std::uint64_t shared = query.first_windows[0];
    for (std::size_t at = 0; at < mask_row_most_length; ++at) {
        query.shared_windows[at] = shared;
        shared = shared << 1 | std::uint64_t{at < query.windows[0]};
    }
    return query;
}

struct JaroRowsOutcome {
    std::uint8_t matches[mask_row_block];
    std::uint8_t mismatched_ranks[mask_row_block];
    std::uint8_t prefix[mask_row_block];
};
using JaroRowsKernel = void (*)(const void* rows, const std::uint8_t* lengths, std::size_t max_length,
                                const JaroRowsQuery& query, JaroRowsOutcome& outcome) noexcept;

// The Jaro matching the other way round, for a query of up to jaro_query_rows_most code points
// of few distinct ones: rows as QueryRowsKernel's (the positions of candidate k that hold the
// query's code point of symbol s at rows[s * mask_row_block + k], nothing past its end) in 16-bit
// lanes, candidates of up to 16 code points; query_symbols[j] is the symbol of query position j,
// for query.query_len positions; lengths[k] the candidate's length, 0 for an unused lane. The
// query is the text that every lane steps through and each candidate the indexed text of its
// lane: the matching pairs the same positions whichever text is indexed, so that the outcome is
// JaroRowsKernel's, its windows by candidate length from `query` (jaro_rows_query).
inline constexpr std::size_t jaro_query_rows_most = 16;
using JaroQueryRowsKernel = void (*)(const void* rows, const std::uint8_t* query_symbols, const std::uint8_t* lengths,
                                     const JaroRowsQuery& query, JaroRowsOutcome& outcome) noexcept;

struct LaneKernels {
    LaneKernel levenshtein;
    LaneKernel damerau;
    JaroLaneKernel jaro;
    JaroWideLaneKernel jaro_wide;
    LongQueryKernel levenshtein_long;
    LongQueryKernel damerau_long;
    MaskRowsKernel levenshtein_rows;
    MaskRowsKernel damerau_rows;
    QueryRowsKernel levenshtein_query_rows;
    QueryRowsKernel damerau_query_rows;
    JaroRowsKernel jaro_rows;
    JaroQueryRowsKernel jaro_query_rows;
    TwoWordLaneKernel levenshtein_two_words;
    TwoWordLaneKernel damerau_two_words;
};

// The kernels of each target, from its own translation unit.
namespace scalar_lanes {
LaneKernels kernels() noexcept;
}
#if defined(__x86_64__)
namespace sse2_lanes {
LaneKernels kernels() noexcept;
}
namespace avx2_lanes {
LaneKernels kernels() noexcept;
}
#endif
#if defined(__arm__)
namespace neon_lanes {
LaneKernels kernels() noexcept;
}
#endif

bool lane_variant_available(LaneVariant variant) noexcept;

// The kernels of an available variant.
LaneKernels lane_kernels(LaneVariant variant) noexcept;

// The variant every batch uses, chosen on first use.
LaneVariant active_lane_variant() noexcept;

std::string_view lane_variant_name(LaneVariant variant) noexcept;

}  // namespace quillmatch_core::detail
