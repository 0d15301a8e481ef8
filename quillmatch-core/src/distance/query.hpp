// One prepared query against many candidates, for the two bit-parallel distances.
//
// The query is folded, decoded and turned into its tables once per batch, whatever its
// alphabet: the pattern masks by code point, and the masks by candidate byte that the
// multi-candidate kernels read (with both cases of a letter when folding, so that ASCII
// candidates are never folded). ASCII candidates are grouped by length and stepped several at a
// time in SIMD lanes, the others written as symbols of the query's code points (text/symbols.hpp)
// and stepped in lanes too where they fit; what is left is folded into one reused text and
// stepped alone against the same masks. A list that is mostly not ASCII, not folded, is taken in
// the order it comes instead: its short candidates in blocks of lanes of any lengths, as the
// patterns of their lanes through which the query is stepped where their units can be compared
// with the query's few code points (score_by_query_rows), or else as the masks of their code
// points (score_by_mask_rows). Patterns of 65 to 128 code points are stepped in lanes of two
// words a candidate; longer ones have their block table built once too.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "distance/candidate_rows.hpp"
#include "distance/pairwise.hpp"
#include "bits.hpp"
#include "text/symbols.hpp"
#include "lanes/lanes.hpp"
#include "lanes/length_groups.hpp"
#include "text/lowercase.hpp"
#include "distance/pattern_tables.hpp"
#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/distance_query.hpp"
#include "quillmatch_core/memory.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core::detail {

struct DistanceQuery {
    std::size_t pattern_len = 0;  // code points after folding
    bool fold = false;
    // By code point of the folded pattern: its masks when short, its symbols in any case.
    std::optional<CodePointTable> code_points;
    std::optional<BlockPatternMasks> blocks;  // the masks past 64 code points
    Vector<unsigned char> long_symbols;  // a pattern past 64 code points as symbols, when they fit
    // With long_symbols: the symbol of each ASCII byte's code point, folded where the batch
    // folds (0 from 0x80 on), so that ASCII candidates reach the long query's lanes as they are.
    std::array<std::uint8_t, 256> byte_symbols{};
    LaneTables lanes{};           // by candidate byte, both cases of a letter when folding
    LaneTables symbol_lanes{};    // by symbol of the pattern's code points (see CodePointTable)
    // A pattern of 65 to 128 code points in two words a lane: its masks by candidate byte (both
    // cases of a letter when folding, zero from 0x80 on) and by symbol. Made only for such a
    // pattern, so that the 8 KiB are not cleared for every other query (a matrix prepares one
    // query a row).
    struct TwoWordTables {
        WideLaneTables by_byte;
        WideLaneTables by_symbol;
    };
    std::optional<TwoWordTables> two_words;

    // The symbol of every code point below U+10000 by code point (64 KiB), 0 where the pattern
    // lacks it: made by the first batch that reads code units through it, and kept for every
    // later one (a search scores its candidates a chunk at a time). The query is shared by the
    // threads of a search, hence the flag.
    const std::uint8_t* direct_symbols() const;

    // Patterns of 1 to 64 code points take the one-word steps, longer ones the several-words steps.
    bool short_pattern() const noexcept { return pattern_len >= 1 && pattern_len <= word_bits; }
    // Patterns of 65 to 128 code points (whose symbols always fit) take the two-word steps in lanes.
    bool two_word_pattern() const noexcept { return pattern_len > word_bits && pattern_len <= 2 * word_bits; }

private:
    mutable std::once_flag direct_made_;
    mutable Vector<std::uint8_t> direct_;
};

// The several-words steps of the pairwise operations over a table built once (levenshtein/ and
// damerau/): the distance of a text, folded already where the batch folds, the step's
// words in `room`, which the batch keeps for every candidate.
using BlocksDistance = std::size_t (*)(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text,
                                       BlocksRoom& room);
std::size_t levenshtein_blocks_distance(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text,
                                        BlocksRoom& room);
std::size_t damerau_blocks_distance(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text,
                                    BlocksRoom& room);

DistanceQueryHandle prepare_distance_query(std::string_view query, std::optional<bool> case_insensitive);

// What a batch reuses from candidate to candidate when it scores them one at a time.
struct AloneRoom {
    String folded;     // a candidate folded
    BlocksRoom blocks;  // the words of a long query's several-words step
};

// One candidate against the prepared query.
template <WordStep Word, BlocksDistance blocks_distance>
std::size_t query_distance(const DistanceQuery& query, std::string_view candidate, AloneRoom& room) {
    String& folded = room.folded;
    if (query.pattern_len == 0) {
        // The distance to the empty query is the candidate's length as the pairwise call
        // counts it: folded, where folding may change it.
        if (!query.fold || is_ascii(candidate)) return count_code_points(candidate);
        lowercase_into(candidate, folded);
        return count_code_points(folded);
    }
    if (!query.short_pattern()) {
        if (!query.fold) return blocks_distance(*query.blocks, query.pattern_len, candidate, room.blocks);
        lowercase_into(candidate, folded);
        return blocks_distance(*query.blocks, query.pattern_len, folded, room.blocks);
    }
    if (is_ascii(candidate)) return run_word_over_bytes<Word>(query.lanes.masks64, query.pattern_len, candidate);
    std::string_view text = candidate;
    if (query.fold) {
        lowercase_into(candidate, folded);
        text = folded;
    }
    Word word(query.pattern_len);
    std::size_t symbols = 0;
    const CodePointTable& table = *query.code_points;
    for_each_code_point(text, [&](char32_t code_point) {
        word.step(table.lookup(code_point));
        ++symbols;
    });
    return word.distance(symbols, query.pattern_len);
}

// Lengths up to this go to the lanes.
inline constexpr std::size_t lane_max_length = 255;

// A pattern past 128 code points (past the two words of score_two_word_pattern) against
// candidates of up to 64: each candidate becomes the pattern of a lane, through which the query
// is stepped. ASCII candidates go to the lanes as
// their bytes (`byte_group`, whose map gives the symbol of each byte); the others are written as
// symbols of the pattern (`symbol_group`) where they fit, and the longer candidates are scored
// alone.
template <class ByteGroup, class SymbolGroup, class Alone>
void score_long_query(const DistanceQuery& query, const ByteGroup& byte_group, const SymbolGroup& symbol_group,
                      std::span<const std::string_view> candidates, CandidateUnits units,
                      std::span<std::size_t> distances, Alone& alone) {
    CandidateSymbols writer(*query.code_points, query.fold, word_bits, candidates.size());
    const auto encode = [&](std::string_view candidate, const CodeUnits* candidate_units, Buffer<unsigned char>& room,
                            std::size_t at) { return writer.write(candidate, candidate_units, room, at); };
    SymbolGroups<word_bits, std::size_t, decltype(encode), SymbolGroup> symbols(std::min(group_chunk, candidates.size()),
                                                                                units, encode, symbol_group);
    score_by_length<word_bits>(candidates, distances, byte_group, alone, symbols);
}

// A group kernel of the lanes under a bound: a group whose length lies wholly outside the bound
// is not stepped, and every distance in it is written as bound + 1. A text that is not ASCII has
// other code points than bytes, so where one of them may still come within the bound, its texts'
// bytes are reported as not ASCII (0x80): score_by_length then reads each of them and takes the
// non-ASCII ones again. Where none can, nothing is read: a text of `length` bytes has at most
// `length` code points, folded too (the one code point whose lowercase is two, U+0130, takes two
// bytes), and at least length / 4. Reading every text of a skipped group again cost more than
// scoring the groups that are stepped.
template <class Kernel>
struct BoundedGroup {
    Kernel kernel;
    std::size_t pattern_len;
    std::optional<std::size_t> bound;

    unsigned operator()(const unsigned char* const* texts, std::size_t count, std::size_t length,
                        std::size_t* results) const {
        if (!skips(length)) return kernel(texts, count, length, results);
        std::fill_n(results, count, *bound + 1);
        return may_come_within(length) ? 0x80 : 0;
    }

    // Whether a group of `length` is not stepped: its texts are never read.
    bool skips(std::size_t length) const noexcept {
        const std::size_t difference = length > pattern_len ? length - pattern_len : pattern_len - length;
        return bound && difference > *bound;
    }

    // Whether a text of `length` bytes that is not ASCII may have code points within the bound
    // of the pattern's, for a length outside it.
    bool may_come_within(std::size_t length) const noexcept {
        if (length < pattern_len) return false;
        const std::size_t fewest_code_points = (length + 3) / 4;
        return fewest_code_points <= pattern_len + *bound;
    }
};

template <class Kernel>
BoundedGroup(Kernel, std::size_t, std::optional<std::size_t>) -> BoundedGroup<Kernel>;

// The code points of a candidate whose symbols `group` would not read, known from its code units
// without reading it (where it is not folded), or 0. Such a candidate is given room for its
// symbols, so that its text lies within the room, but nothing is written there: a search over
// names would otherwise write the symbols of every candidate whose length is out of the bound.
template <class Group>
std::size_t length_skipped(const CodeUnits* units, const Group& group) noexcept {
    if (units == nullptr || units->width == 0) return 0;
    const std::size_t length = units->length;
    if (length == 0 || length > lane_max_length || !group.skips(length)) return 0;
    return length;
}

// The pattern masks of a candidate's `length` code units of type Unit, written down a column of
// rows (one row of mask_row_block masks per position).
template <class Unit, class T>
void write_mask_column(const void* units, std::size_t length, T* column, const std::uint8_t* direct,
                       const CodePointTable& table, const std::array<T, 256>& masks) noexcept {
    const auto* const typed = static_cast<const Unit*>(units);
    for (std::size_t p = 0; p < length; ++p) {
        const auto code_point = static_cast<char32_t>(typed[p]);
        std::uint8_t symbol = 0;
        if constexpr (sizeof(Unit) < 4) {
            symbol = direct[code_point];
        } else {
            symbol = code_point < 0x10000 ? direct[code_point] : table.symbol(code_point);
        }
        column[p * mask_row_block] = masks[symbol];
    }
}

// The same for one- and two-byte units, four positions a step: the loop's count is a quarter,
// and the rows past the candidate's end up to the next multiple of four take the masks of what
// follows its units, which the lanes never read. Where those units would lie past the page of
// the candidate's last one, none is read past its end.
template <class Unit, class T>
[[gnu::no_sanitize_address, gnu::no_sanitize_thread]] inline void write_mask_column_by_fours(
    const void* units, std::size_t length, T* column, const std::uint8_t* direct, const CodePointTable& table,
    const std::array<T, 256>& masks) noexcept {
    constexpr std::size_t page = 4096;
    const auto end = reinterpret_cast<std::uintptr_t>(units) + length * sizeof(Unit);
    if ((end - 1) / page != (end + 3 * sizeof(Unit) - 1) / page) {
        return write_mask_column<Unit>(units, length, column, direct, table, masks);
    }
    const auto* const typed = static_cast<const Unit*>(units);
    for (std::size_t p = 0; p < length; p += 4) {
        for (std::size_t k = 0; k < 4; ++k) column[(p + k) * mask_row_block] = masks[direct[typed[p + k]]];
    }
}

// A short pattern against candidates of a list that is mostly not ASCII, not folded: each
// candidate of up to mask_row_most_length code points is written, as it comes, as the pattern
// masks of its code points down one column of a block, and each full block is scored at once
// (MaskRowsKernel). Nothing is grouped by length, so there is no sort, no list of entries and no
// scatter of results; a lane steps past its end at most to the block's longest candidate. Other
// candidates go to `fallback(i)`. Above a bound a candidate whose length alone puts it out is
// given bound + 1 unread.
// Out of line, as score_by_query_rows is (see there).
template <class T, class Fallback>
[[gnu::noinline]] void score_by_mask_rows_as(const DistanceQuery& query, MaskRowsKernel kernel,
                                             std::span<const std::string_view> candidates, CandidateUnits units,
                                             std::span<std::size_t> distances, std::optional<std::size_t> bound,
                                             Fallback&& fallback) {
    const CodePointTable& table = *query.code_points;
    const std::uint8_t* const direct = query.direct_symbols();
    std::array<T, 256> masks{};
    const std::array<std::uint64_t, 256> symbol_masks = table.symbol_masks();
    for (std::size_t b = 0; b < masks.size(); ++b) masks[b] = static_cast<T>(symbol_masks[b]);
    Vector<T> rows(mask_row_most_length * mask_row_block, T{0});
    std::array<std::uint8_t, mask_row_block> lengths{};
    std::array<std::size_t, mask_row_block> items{};
    std::array<std::size_t, mask_row_block> found{};
    // The block's count and longest candidate, kept here rather than where the lengths' byte
    // stores may alias them.
    std::size_t used = 0;
    std::size_t longest = 0;
    const auto flush = [&rows, &lengths, &items, &found, &distances, kernel, &query](std::size_t filled,
                                                                                      std::size_t block_longest) {
        std::fill(lengths.begin() + static_cast<std::ptrdiff_t>(filled), lengths.end(), std::uint8_t{0});
        kernel(rows.data(), lengths.data(), block_longest, query.pattern_len, found.data());
        for (std::size_t k = 0; k < filled; ++k) distances[items[k]] = found[k];
    };
    const std::size_t count = candidates.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + prefetch_distance < count) {
            // Chosen without a branch: the widths of a list of names mispredict.
            const void* const units_ahead = units[i + prefetch_distance].units;
            const void* const text_ahead = candidates[i + prefetch_distance].data();
            __builtin_prefetch(units_ahead != nullptr ? units_ahead : text_ahead);
        }
        const CodeUnits& own = units[i];
        const void* data = own.units;
        std::size_t length = own.length;
        unsigned width = own.width;
        if (width == 0) {
            // No code units given: an ASCII candidate's bytes are its code units.
            const std::string_view view = candidates[i];
            if (view.size() > mask_row_most_length || !is_ascii(view)) {
                fallback(i);
                continue;
            }
            data = view.data();
            length = view.size();
            width = 1;
        }
        if (length == 0 || length > mask_row_most_length) {
            fallback(i);
            continue;
        }
        if (bound) {
            const std::size_t m = query.pattern_len;
            if ((length > m ? length - m : m - length) > *bound) {
                distances[i] = *bound + 1;
                continue;
            }
        }
        T* const column = rows.data() + used;
        if (width == 1) {
            write_mask_column_by_fours<std::uint8_t>(data, length, column, direct, table, masks);
        } else if (width == 2) {
            write_mask_column_by_fours<std::uint16_t>(data, length, column, direct, table, masks);
        } else {
            write_mask_column<std::uint32_t>(data, length, column, direct, table, masks);
        }
        lengths[used] = static_cast<std::uint8_t>(length);
        items[used] = i;
        longest = std::max(longest, length);
        if (++used == mask_row_block) {
            flush(used, longest);
            used = 0;
            longest = 0;
        }
    }
    if (used != 0) flush(used, longest);
}

template <class Fallback>
void score_by_mask_rows(const DistanceQuery& query, MaskRowsKernel kernel, std::span<const std::string_view> candidates,
                        CandidateUnits units, std::span<std::size_t> distances, std::optional<std::size_t> bound,
                        Fallback&& fallback) {
    if (query.pattern_len <= 16) {
        score_by_mask_rows_as<std::uint16_t>(query, kernel, candidates, units, distances, bound, fallback);
    } else if (query.pattern_len <= 32) {
        score_by_mask_rows_as<std::uint32_t>(query, kernel, candidates, units, distances, bound, fallback);
    } else {
        score_by_mask_rows_as<std::uint64_t>(query, kernel, candidates, units, distances, bound, fallback);
    }
}

// A block of QueryRowsKernel's: the rows of its candidates (T of 16 bits for candidates of up to
// 16 code points, 32 for up to 32), each lane's positions (the low bits of its length) and
// candidate, and the kernel's results.
template <class T>
struct QueryRowsBlock {
    static constexpr std::size_t most_length = 8 * sizeof(T);
    Vector<T> rows;
    std::array<T, mask_row_block> positions{};
    std::array<std::size_t, mask_row_block> items{};
    std::array<std::uint16_t, mask_row_block> found{};
    std::size_t used = 0;

    explicit QueryRowsBlock(std::size_t symbol_count) : rows(std::max<std::size_t>(symbol_count, 1) * mask_row_block, T{0}) {}

    T* column() noexcept { return rows.data() + used; }
    // Takes the candidate just written in column(); true when the block is full.
    bool add(std::size_t item, std::size_t length) noexcept {
        positions[used] = static_cast<T>(low_bits(length));
        items[used] = item;
        return ++used == mask_row_block;
    }
    void score(QueryRowsKernel kernel, const std::uint8_t* query_symbols, std::size_t query_len,
               std::span<std::size_t> distances) {
        if (used == 0) return;
        kernel(rows.data(), 8 * sizeof(T), query_symbols, query_len, positions.data(), used, found.data());
        for (std::size_t k = 0; k < used; ++k) distances[items[k]] = found[k];
        used = 0;
    }
};

// What score_by_query_rows shares between its loops: the query's symbols, the two blocks and
// the kernel.
struct QueryRowsState {
    QueryRowsKernel kernel;
    std::size_t query_len;
    std::array<std::uint8_t, word_bits> query_symbols{};
    QueryRowsBlock<std::uint16_t> narrow;
    QueryRowsBlock<std::uint32_t> wide;

    QueryRowsState(QueryRowsKernel rows_kernel, const DistanceQuery& query, std::size_t symbol_count)
        : kernel(rows_kernel), query_len(query.pattern_len), narrow(symbol_count), wide(symbol_count) {
        // The symbol of each query position, counted from 0 as the rows are.
        const std::array<std::uint64_t, 256> symbol_masks = query.code_points->symbol_masks();
        for (std::size_t s = 1; s <= symbol_count; ++s) {
            for (std::size_t j = 0; j < query_len; ++j) {
                if ((symbol_masks[s] >> j & 1) != 0) query_symbols[j] = static_cast<std::uint8_t>(s - 1);
            }
        }
    }

    template <class T>
    void score(QueryRowsBlock<T>& block, std::span<std::size_t> distances) {
        block.score(kernel, query_symbols.data(), query_len, distances);
    }
};

// Candidate i of score_by_query_rows, whatever its units: written into the block of its length,
// or given its bound + 1 unread, or handed to `fallback(i)`.
template <class Fallback>
void add_query_rows(const DistanceQuery& query, const CandidateRowsWriter& writer, QueryRowsState& state,
                    std::span<const std::string_view> candidates, const CodeUnits& own, std::size_t i,
                    std::span<std::size_t> distances, std::optional<std::size_t> bound, Fallback& fallback) {
    const void* data = own.units;
    std::size_t length = own.length;
    unsigned width = own.width;
    if (width == 0) {
        // No code units given: an ASCII candidate's bytes are its code units.
        const std::string_view view = candidates[i];
        if (view.size() > mask_row_most_length || !is_ascii(view)) {
            fallback(i);
            return;
        }
        data = view.data();
        length = view.size();
        width = 1;
    }
    if (length == 0 || length > mask_row_most_length) {
        fallback(i);
        return;
    }
    if (bound) {
        const std::size_t m = query.pattern_len;
        if ((length > m ? length - m : m - length) > *bound) {
            distances[i] = *bound + 1;
            return;
        }
    }
    if (length <= QueryRowsBlock<std::uint16_t>::most_length) {
        writer.write(data, width, length, state.narrow.column());
        if (state.narrow.add(i, length)) state.score(state.narrow, distances);
    } else {
        writer.write(data, width, length, state.wide.column());
        if (state.wide.add(i, length)) state.score(state.wide, distances);
    }
}

// The lengths a candidate of one-byte units may have to take the quick way of
// score_by_query_rows_of: 1 to 16, within the bound of the query's length where there is one.
struct QuickLengths {
    std::size_t shortest;
    std::size_t span;  // the longest less the shortest

    QuickLengths(std::size_t query_len, std::optional<std::size_t> bound) noexcept {
        std::size_t lowest = 1;
        std::size_t highest = QueryRowsBlock<std::uint16_t>::most_length;
        if (bound) {
            if (query_len > *bound) lowest = std::max(lowest, query_len - *bound);
            if (*bound < highest && query_len + *bound < highest) highest = query_len + *bound;
        }
        if (lowest <= highest) {
            shortest = lowest;
            span = highest - lowest;
        } else {
            // None: every length less the widest unsigned wraps to its length + 1, above 0.
            shortest = std::numeric_limits<std::size_t>::max();
            span = 0;
        }
    }

    bool take(std::size_t length) const noexcept { return length - shortest <= span; }
};

// score_by_query_rows for a query of Count distinct code points: the candidates of one-byte units
// and of up to 16 of them within the bound, which most lists of names are made of, take a loop of
// their own whose state stays in registers; every other candidate takes add_query_rows.
template <std::size_t Count, bool AllFit, class Fallback>
void score_by_query_rows_of(const DistanceQuery& query, const CandidateRowsWriter& writer, QueryRowsState& state,
                            std::span<const std::string_view> candidates, CandidateUnits units,
                            std::span<std::size_t> distances, std::optional<std::size_t> bound, Fallback& fallback) {
    // Further ahead than the other loops: this one takes fewer instructions a candidate.
    constexpr std::size_t ahead = 2 * prefetch_distance;
#if defined(__SSE2__)
    const ByteRowsOf<Count, AllFit> bytes(writer.compared());
    const QuickLengths quick(query.pattern_len, bound);
#endif
    QueryRowsBlock<std::uint16_t>& narrow = state.narrow;
    // Read by the quick way alone, which needs SSE2.
    [[maybe_unused]] std::uint16_t* const rows = narrow.rows.data();
    [[maybe_unused]] std::uint16_t* const positions = narrow.positions.data();
    [[maybe_unused]] std::size_t* const items = narrow.items.data();
    // The block's count, kept here (in a register) and in the block only across the calls.
    std::size_t used = narrow.used;
    const std::size_t count = candidates.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + ahead < count) {
            // Chosen without a branch: the widths of a list of names mispredict.
            const void* const units_ahead = units[i + ahead].units;
            const void* const text_ahead = candidates[i + ahead].data();
            __builtin_prefetch(units_ahead != nullptr ? units_ahead : text_ahead);
        }
        const CodeUnits& own = units[i];
#if defined(__SSE2__)
        if (own.width == 1 && quick.take(own.length)) {
            bytes.write(own.units, own.length, rows + used);
            // The low `length` bits of 1 to 16.
            positions[used] = static_cast<std::uint16_t>((std::uint32_t{2} << (own.length - 1)) - 1);
            items[used] = i;
            if (++used == mask_row_block) {
                narrow.used = used;
                state.score(narrow, distances);
                used = 0;
            }
            continue;
        }
#endif
        narrow.used = used;
        add_query_rows(query, writer, state, candidates, own, i, distances, bound, fallback);
        used = narrow.used;
    }
    narrow.used = used;
    state.score(state.narrow, distances);
    state.score(state.wide, distances);
}

// A short pattern against candidates of a list that is mostly not ASCII, not folded: each
// candidate of up to mask_row_most_length code points becomes, as it comes, the pattern of one
// lane of a block (its positions by query code point: CandidateRowsWriter), and each full block
// has the query stepped through it at once (QueryRowsKernel). Candidates of up to 16 code points
// fill blocks of 16-bit lanes, longer ones blocks of 32. Nothing is grouped by length, so there
// is no sort, no list of entries and no scatter of results, and every lane takes as many steps as
// the query has code points. Other candidates go to `fallback(i)`. Above a bound a candidate
// whose length alone puts it out is given bound + 1 unread.
// Out of line, as the masks by position are: inlined into the function that chooses between
// them, its loops, one per count of code points, made the masks' loop 4 to 10% slower.
template <class Fallback>
[[gnu::noinline]] void score_by_query_rows(const DistanceQuery& query, QueryRowsKernel kernel,
                                           std::span<const std::string_view> candidates, CandidateUnits units,
                                           std::span<std::size_t> distances, std::optional<std::size_t> bound,
                                           Fallback&& fallback) {
    const CandidateRowsWriter writer(*query.code_points);
    QueryRowsState state(kernel, query, writer.symbol_count());
    const auto run = [&]<std::size_t Count>() {
#if defined(__SSE2__)
        const auto& fits = writer.compared().fits_byte;
        if (std::all_of(fits.begin(), fits.begin() + Count, [](std::uint32_t fit) { return fit != 0; })) {
            return score_by_query_rows_of<Count, true>(query, writer, state, candidates, units, distances, bound,
                                                       fallback);
        }
#endif
        score_by_query_rows_of<Count, false>(query, writer, state, candidates, units, distances, bound, fallback);
    };
    check(writer.symbol_count() >= 1 && writer.symbol_count() <= compared_symbols_most,
          "a query's code points are compared only when they are few");
    switch (writer.symbol_count()) {
        case 1: return run.template operator()<1>();
        case 2: return run.template operator()<2>();
        case 3: return run.template operator()<3>();
        case 4: return run.template operator()<4>();
        case 5: return run.template operator()<5>();
        case 6: return run.template operator()<6>();
        case 7: return run.template operator()<7>();
        default: return run.template operator()<8>();
    }
}

// How the symbols' groups write a candidate: as symbols of the query, or, where its code units
// show that the group would not read it (length_skipped), as room of its length left unwritten.
template <class Bounded>
auto symbol_encoder(const DistanceQuery& query, CandidateSymbols& writer, const Bounded& bounded_symbols) {
    return [&query, &writer, &bounded_symbols](std::string_view candidate, const CodeUnits* candidate_units,
                                               Buffer<unsigned char>& symbols_room, std::size_t at) {
        // Folding may change the code points: a folded candidate is written.
        const std::size_t skipped = query.fold ? 0 : length_skipped(candidate_units, bounded_symbols);
        if (skipped == 0) return writer.write(candidate, candidate_units, symbols_room, at);
        if (symbols_room.size() < at + skipped) symbols_room.resize(std::max(at + skipped, 2 * symbols_room.size()));
        return skipped;
    };
}

// A pattern of 65 to 128 code points against candidates of up to lane_max_length: each candidate
// the text of a lane, stepped through the pattern's two words. ASCII candidates go to the lanes as
// their bytes, the others written as symbols of the pattern where they fit, and the rest alone.
template <class Alone>
void score_two_word_pattern(const DistanceQuery& query, TwoWordLaneKernel kernel,
                            std::span<const std::string_view> candidates, CandidateUnits units,
                            std::span<std::size_t> distances, std::optional<std::size_t> bound, Alone& alone) {
    const auto byte_group = [&](const unsigned char* const* texts, std::size_t count, std::size_t length,
                                std::size_t* results) {
        return kernel(query.two_words->by_byte, texts, count, length, results);
    };
    const auto symbol_group = [&](const unsigned char* const* texts, std::size_t count, std::size_t length,
                                  std::size_t* results) {
        return kernel(query.two_words->by_symbol, texts, count, length, results);
    };
    const BoundedGroup bounded_symbols{symbol_group, query.pattern_len, bound};
    CandidateSymbols writer(*query.code_points, query.fold, lane_max_length, candidates.size());
    const auto encode = symbol_encoder(query, writer, bounded_symbols);
    SymbolGroups<lane_max_length, std::size_t, decltype(encode), decltype(bounded_symbols)> symbols(
        std::min(group_chunk, candidates.size()), units, encode, bounded_symbols);
    score_by_length<lane_max_length>(candidates, distances, BoundedGroup{byte_group, query.pattern_len, bound}, alone,
                                     symbols);
}

// Every candidate's distance, in candidate order, into `distances`; above a bound, bound + 1.
template <WordStep Word, BlocksDistance blocks_distance, LaneKernel LaneKernels::* kernel,
          LongQueryKernel LaneKernels::* long_kernel, MaskRowsKernel LaneKernels::* rows_kernel,
          QueryRowsKernel LaneKernels::* query_rows_kernel, TwoWordLaneKernel LaneKernels::* two_word_kernel>
void query_distances(const DistanceQuery& query, std::span<const std::string_view> candidates, CandidateUnits units,
                     std::span<std::size_t> distances, std::optional<std::size_t> bound) {
    check(distances.size() == candidates.size(), "a batch's results and candidates differ in number");
    // No text has as many code points as a size can count, so the widest bound bounds nothing;
    // it is dropped here, where bound + 1 would wrap to 0.
    if (bound == std::numeric_limits<std::size_t>::max()) bound.reset();
    AloneRoom room;
    const auto alone = [&](std::string_view candidate) {
        return query_distance<Word, blocks_distance>(query, candidate, room);
    };
    if (query.two_words) {
        score_two_word_pattern(query, lane_kernels(active_lane_variant()).*two_word_kernel, candidates, units,
                               distances, bound, alone);
    } else if (!query.long_symbols.empty()) {
        const LongQueryKernel long_lanes = lane_kernels(active_lane_variant()).*long_kernel;
        const auto long_group = [&](const std::uint8_t* text_symbols) {
            return [&, text_symbols](const unsigned char* const* texts, std::size_t count, std::size_t length,
                                     std::size_t* results) {
                const LongQuery long_query{query.long_symbols.data(), query.long_symbols.size(),
                                           query.code_points->symbol_count(), text_symbols};
                return long_lanes(long_query, texts, count, length, results);
            };
        };
        score_long_query(query, BoundedGroup{long_group(query.byte_symbols.data()), query.pattern_len, bound},
                         BoundedGroup{long_group(nullptr), query.pattern_len, bound}, candidates,
                         units, distances, alone);
    } else if (query.short_pattern()) {
        const LaneKernel lanes = lane_kernels(active_lane_variant()).*kernel;
        const auto byte_group = [&](const unsigned char* const* texts, std::size_t count, std::size_t length,
                                    std::size_t* results) { return lanes(query.lanes, texts, count, length, results); };
        const auto symbol_group = [&](const unsigned char* const* texts, std::size_t count, std::size_t length,
                                      std::size_t* results) {
            return lanes(query.symbol_lanes, texts, count, length, results);
        };
        const BoundedGroup bounded_symbols{symbol_group, query.pattern_len, bound};
        CandidateSymbols writer(*query.code_points, query.fold, lane_max_length, candidates.size());
        const auto encode = symbol_encoder(query, writer, bounded_symbols);
        const std::size_t room = std::min(group_chunk, candidates.size());
        SymbolGroups<lane_max_length, std::size_t, decltype(encode), decltype(bounded_symbols)> symbols(room, units, encode,
                                                                                                  bounded_symbols);
        if (!query.fold && !units.empty() && candidates.size() >= CandidateSymbols::direct_from &&
            !mostly_ascii_at_start(candidates, symbols)) {
            // What the blocks do not take goes to the symbols' groups, scored every `room` of them.
            const auto place = [distances](std::size_t i, std::size_t result) { distances[i] = result; };
            std::size_t offered = 0;
            const auto fallback = [&](std::size_t i) {
                if (!symbols.add(i, candidates[i])) {
                    distances[i] = alone(candidates[i]);
                } else if (++offered == room) {
                    symbols.score(place);
                    offered = 0;
                }
            };
            if (CandidateRowsWriter::takes(*query.code_points)) {
                score_by_query_rows(query, lane_kernels(active_lane_variant()).*query_rows_kernel, candidates, units,
                                    distances, bound, fallback);
            } else {
                score_by_mask_rows(query, lane_kernels(active_lane_variant()).*rows_kernel, candidates, units,
                                   distances, bound, fallback);
            }
            symbols.score(place);
        } else {
            score_by_length<lane_max_length>(candidates, distances, BoundedGroup{byte_group, query.pattern_len, bound},
                                             alone, symbols);
        }
    } else {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i + prefetch_distance < candidates.size()) prefetch_text(candidates[i + prefetch_distance]);
            distances[i] = alone(candidates[i]);
        }
    }
    if (bound) {
        for (std::size_t& distance : distances) distance = std::min(distance, *bound + 1);
    }
}

}  // namespace quillmatch_core::detail
