// JaroWinklerQuery and jaro_winkler_batch. The query takes one of a closed set of shapes, chosen
// once when it is prepared: the matching of short candidates in SIMD lanes (as their bytes for
// an ASCII query, as symbols of the query's code points for any query they fit; one 64-bit word
// a lane where their windows lie within the query's first 64 positions, two within its first
// 128), the block kernel over the query's bit rows for the others, and the pairwise similarity
// where those rows would exceed their budget. A list of over a thousand candidates mostly not
// ASCII, not folded, is not grouped by length: its candidates are taken in the order they come,
// read from their code units, into blocks of 32 lanes, each written as the query positions of its
// code points down one column and matched with the others at once (score_by_rows, and jaro_rows
// in jaro_winkler/lanes.hpp), their scores written in place.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>

#include "bits.hpp"
#include "distance/candidate_rows.hpp"
#include "text/symbols.hpp"
#include "lanes/lanes.hpp"
#include "jaro_winkler/kernel.hpp"
#include "lanes/length_groups.hpp"
#include "text/lowercase.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core {

namespace {

constexpr std::size_t fast_path_max_len = 64;

// The query positions that the lanes hold: one word a lane, or two.
constexpr std::size_t one_word_positions = 64;
constexpr std::size_t two_word_positions = 128;

// The longest candidate whose windows in a query of `query_len` code points all lie within the
// query's first `positions` positions: its matching needs only those, and pairs the positions
// that the matching over the whole query pairs. Every candidate of up to 64 code points for a
// query of up to `positions`; fewer for a longer query (with a candidate shorter than the query,
// the last window ends at length - 1 + query_len / 2 - 1).
constexpr std::size_t lane_length_limit(std::size_t query_len, std::size_t positions = one_word_positions) noexcept {
    if (query_len <= positions) return fast_path_max_len;
    const std::size_t reach = jaro_kernel::match_window(query_len, 0);
    return reach < positions ? std::min(fast_path_max_len, positions - reach) : 0;
}

// The longest query of which the two-word lanes take some candidates: past it, even the window
// of a candidate of one code point ends past the query's first 128 positions.
constexpr std::size_t long_query_lane_limit = 2 * two_word_positions + 1;
static_assert(lane_length_limit(long_query_lane_limit, two_word_positions) == 1);
static_assert(lane_length_limit(long_query_lane_limit + 1, two_word_positions) == 0);

// What the score of a candidate matched in lanes reads of the query: the query as the lanes'
// texts are written (its folded bytes, or its symbols), its length the query's own.
struct FastQuery {
    std::string_view folded_query;
    double prefix_scale;
};

// The score of a text whose matching the lanes found, with its mismatched ranks and prefix: the
// formula is the fast path's, its terms in its order.
double score_of_flags(const FastQuery& query, std::size_t length, std::uint64_t text_flags,
                      std::uint64_t mismatched_ranks, std::size_t prefix) noexcept {
    if (text_flags == 0) return 0.0;
    const std::size_t matches = bit_count(text_flags);
    return jaro_kernel::jaro_winkler_score(matches, static_cast<std::size_t>(mismatched_ranks),
                                           query.folded_query.size(), length, prefix, query.prefix_scale);
}

// At least the similarity of any candidate of `length` code points to a query of `query_len`
// (both from 1): every code point of the shorter matched, none out of order, the longest prefix
// boosted. The allowance covers the rounding of the few operations of a score, so that a group
// of candidates of one length can be left unscored where even this stays below a floor.
double most_similar(std::size_t query_len, std::size_t length, double prefix_scale) noexcept {
    constexpr double rounding_allowance = 1e-9;
    const std::size_t shorter = std::min(query_len, length);
    const double jaro = (2.0 + static_cast<double>(shorter) / static_cast<double>(std::max(query_len, length))) / 3.0;
    const double prefix = static_cast<double>(std::min<std::size_t>(shorter, 4));
    return jaro + (1.0 - jaro) * prefix_scale * prefix + rounding_allowance;
}

// A floor on the similarities worth scoring, over groups of candidates of one length. The lengths
// of the lanes below it are found once, so that a candidate costs a bit test.
class LengthFloor {
public:
    LengthFloor(std::optional<double> floor, std::size_t query_len, double prefix_scale) noexcept
        : floor_(floor), query_len_(query_len), prefix_scale_(prefix_scale) {
        if (!floor_) return;
        for (std::size_t length = 1; length <= fast_path_max_len; ++length) {
            if (below_at(length)) below_lengths_ |= std::uint64_t{1} << (length - 1);
        }
    }

    // Whether no candidate of `length` code points (1 to 64; none of any other is left out) can
    // reach the floor.
    bool below(std::size_t length) const noexcept {
        return length - 1 < fast_path_max_len && ((below_lengths_ >> (length - 1)) & 1) != 0;
    }

    // Whether no text of `length` bytes can reach it, whatever its code points: from length / 4
    // to `length` of them, folded too (the one code point whose lowercase is two, U+0130, takes
    // two bytes). The bound rises up to the query's length and falls after it.
    bool below_in_any_script(std::size_t length) const noexcept {
        return below_at(std::clamp(query_len_, (length + 3) / 4, length));
    }

private:
    bool below_at(std::size_t length) const noexcept {
        return floor_ && most_similar(query_len_, length, prefix_scale_) < *floor_;
    }

    std::optional<double> floor_;
    std::size_t query_len_;
    double prefix_scale_;
    std::uint64_t below_lengths_ = 0;
};

// The position masks by raw candidate byte, the folding of ASCII letters built in; zero from
// 0x80 on, so that a non-ASCII text matches nothing and is told by its bytes.
detail::LaneTables lane_tables_of(const jaro_kernel::PositionMasks& masks, std::size_t query_len, bool fold) noexcept {
    detail::LaneTables tables{};
    for (unsigned byte = 0; byte < 0x80; ++byte) {
        tables.masks64[byte] = masks[fold ? ascii_lower(static_cast<unsigned char>(byte)) : byte];
    }
    tables.pattern_len = query_len;
    detail::finish_lane_tables(tables);
    return tables;
}

// The two-word masks of a query's first 128 positions, as the query is written for the lanes
// (its folded bytes, or its symbols); with fold_ascii, the entry of each ASCII capital is that of
// its lowercase letter, so that the lanes read a candidate's bytes unfolded.
detail::WideLaneTables wide_lane_tables_of(std::string_view written, bool fold_ascii) noexcept {
    detail::WideLaneTables tables{};
    for (std::size_t j = 0; j < std::min(written.size(), two_word_positions); ++j) {
        const auto byte = static_cast<unsigned char>(written[j]);
        tables.masks[2 * byte + j / 64] |= std::uint64_t{1} << (j % 64);
    }
    if (fold_ascii) {
        for (unsigned byte = 'A'; byte <= 'Z'; ++byte) {
            const unsigned lower = ascii_lower(static_cast<unsigned char>(byte));
            tables.masks[2 * byte] = tables.masks[2 * lower];
            tables.masks[2 * byte + 1] = tables.masks[2 * lower + 1];
        }
    }
    tables.pattern_len = written.size();
    return tables;
}

using BlockQueryHandle = std::unique_ptr<const jaro_kernel::BlockQuery, jaro_kernel::BlockQueryRelease>;

BlockQueryHandle prepare_block_query(std::string_view folded_query) {
    std::optional<jaro_kernel::BlockQuery> prepared = jaro_kernel::BlockQuery::prepare(folded_query);
    if (!prepared) return nullptr;
    using Query = jaro_kernel::BlockQuery;
    return BlockQueryHandle(new (allocate_bytes(sizeof(Query), alignof(Query))) Query(std::move(*prepared)));
}

// A non-empty candidate against a query indexed once; `folded` is room for folding it.
double block_similarity(const jaro_kernel::BlockQuery& query, std::string_view candidate, bool fold,
                        double prefix_scale, String& folded, jaro_kernel::BlockQuery::Scratch& scratch) {
    if (!fold) return query.similarity(candidate, prefix_scale, scratch);
    lowercase_into(candidate, folded);
    return query.similarity(folded, prefix_scale, scratch);
}

// A non-empty candidate against the query's bit rows, or the pairwise call where it has none.
struct AloneScore {
    const jaro_kernel::BlockQuery* block_query;
    std::string_view query;
    double prefix_scale;
    std::optional<bool> case_insensitive;

    double operator()(std::string_view candidate, String& folded, jaro_kernel::BlockQuery::Scratch& scratch) const {
        if (candidate.empty()) return query.empty() ? 1.0 : 0.0;
        if (block_query != nullptr) {
            return block_similarity(*block_query, candidate, case_insensitive.value_or(false), prefix_scale, folded,
                                    scratch);
        }
        // With a validated prefix scale and no length limit the pairwise call cannot fail.
        return jaro_winkler(query, candidate, prefix_scale, std::nullopt, case_insensitive, std::nullopt).value_or(0.0);
    }
};

}  // namespace

namespace detail {

// What the lanes read of a query: the masks of its first 64 positions, in one word a lane, for
// candidates of up to `one_word_limit` bytes or symbols; for a query past 64 code points, those of
// its first 128 positions, in two words a lane, for the longer ones up to `limit`.
struct JaroLaneTables {
    JaroLaneTables(const LaneTables& one_word_tables, std::string_view written, bool fold_ascii)
        : one_word(one_word_tables), one_word_limit(lane_length_limit(written.size())),
          limit(lane_length_limit(written.size(), two_word_positions)) {
        if (one_word_limit < limit) two_words = wide_lane_tables_of(written, fold_ascii);
    }

    LaneTables one_word;
    std::size_t one_word_limit;
    std::size_t limit;
    std::optional<WideLaneTables> two_words;
};

// The lanes' view of a query of up to long_query_lane_limit code points: the symbols of its
// first 128 code points (text/symbols.hpp), the query written so, and the position masks by
// symbol.
struct SymbolLanes {
    explicit SymbolLanes(std::span<const char32_t> code_points)
        : table(code_points.first(std::min(code_points.size(), two_word_positions))),
          query_symbols(symbols_of(table, code_points)),
          tables(symbol_tables(table, code_points.size()), query_symbols, false) {}

    CodePointTable table;
    String query_symbols;
    JaroLaneTables tables;

private:
    static String symbols_of(const CodePointTable& table, std::span<const char32_t> code_points) {
        String symbols;
        for (const char32_t code_point : code_points) symbols.push_back(static_cast<char>(table.symbol(code_point)));
        return symbols;
    }

    // The one-word masks: those of the table's symbols, which cover its first 64 positions.
    static LaneTables symbol_tables(const CodePointTable& table, std::size_t query_len) noexcept {
        LaneTables tables{};
        tables.masks64 = table.symbol_masks();
        tables.pattern_len = query_len;
        finish_lane_tables(tables);
        return tables;
    }
};

// ---- candidates in blocks, in the order they come ------------------------------------------------

// The symbol of every code point below U+10000 by code point, 0 where the query lacks it.
Vector<std::uint8_t> direct_symbols_of(const CodePointTable& table) {
    Vector<std::uint8_t> direct(std::size_t{0x10000}, std::uint8_t{0});
    const std::span<const char32_t> code_points = table.code_points();
    for (std::size_t k = 0; k < code_points.size(); ++k) {
        if (code_points[k] < 0x10000) direct[code_points[k]] = static_cast<std::uint8_t>(k + 1);
    }
    return direct;
}

// The mask of every code unit below U+10000, from the masks by symbol: one look-up for a
// candidate's two-byte unit where the symbols' map and the masks would be two in a row.
template <class T>
Vector<T> masks_by_unit(const CodePointTable& table, const std::array<T, 256>& masks) {
    Vector<T> by_unit(std::size_t{0x10000}, T{0});
    const std::span<const char32_t> code_points = table.code_points();
    for (std::size_t k = 0; k < code_points.size(); ++k) {
        if (code_points[k] < 0x10000) by_unit[code_points[k]] = masks[k + 1];
    }
    return by_unit;
}

// Fetches a candidate's code units into the cache, or its bytes where it has none: the first and
// the last, which for a name of two-byte units often lie in the next cache line after the
// object's header (fetching only the first gave 1.03 to 1.04 of the time at 200,000 names).
// Chosen without a branch: the widths of a list of names mispredict.
[[gnu::always_inline]] inline void prefetch_candidate(std::string_view text, const CodeUnits& units) noexcept {
    const bool has_units = units.units != nullptr;
    const char* const first = has_units ? static_cast<const char*>(units.units) : text.data();
    const std::size_t bytes = has_units ? std::size_t{units.length} * units.width : text.size();
    __builtin_prefetch(first);
    __builtin_prefetch(first + (bytes != 0 ? bytes - 1 : 0));
}

// A column is written in runs of this many positions, and at least this many runs: three (twelve
// positions) rather than four, 0.96 to 0.98 of the time on two-part names (most are shorter), the
// fourth run's branch mispredicting less than its stores cost; two, 0.99 to 1.01.
constexpr std::size_t column_run = 4;
constexpr std::size_t fewest_column_runs = 3;

// The query positions of a candidate's `length` code units of type Unit (at least one), written
// down a column of rows (one row of mask_row_block masks per position) by mask_of(code point).
// From column_run code units on, in runs of column_run, fewest_column_runs of them at least, a
// run that would pass the last code unit ending there instead (so that it writes some positions
// again): up to 12 code units take the same runs whatever their length, where a loop of one
// position a step would mispredict its end at almost every candidate of a list of names. The
// positions past a candidate's end keep what they held, which the blocks never read.
template <class Unit, class T, class MaskOf>
[[gnu::always_inline]] inline void write_position_column(const void* units, std::size_t length, T* __restrict column,
                                                         const MaskOf& mask_of) noexcept {
    const auto* const typed = static_cast<const Unit*>(units);
    if (length < column_run) [[unlikely]] {
        for (std::size_t p = 0; p < length; ++p) column[p * mask_row_block] = mask_of(static_cast<char32_t>(typed[p]));
        return;
    }
    const std::size_t last_run = length - column_run;
    const auto write_run = [&](std::size_t run) {
        const std::size_t from = std::min(run * column_run, last_run);
#pragma GCC unroll 4
        for (std::size_t p = from; p < from + column_run; ++p) {
            column[p * mask_row_block] = mask_of(static_cast<char32_t>(typed[p]));
        }
    };
#pragma GCC unroll 4
    for (std::size_t run = 0; run < fewest_column_runs; ++run) write_run(run);
    for (std::size_t run = fewest_column_runs; run * column_run < length; ++run) write_run(run);
}

// A query of up to long_query_lane_limit code points against the candidates of a list, not
// folded: each candidate of up to mask_row_most_length code points (fewer where a long query's
// windows would pass its first 64 positions) is written, as it comes, as the query positions of
// its code points down one column of a block, and each full block is matched at once
// (JaroRowsKernel) and scored in place. Nothing is grouped by length: no sort, no list of entries,
// no scatter of results. A candidate whose length alone keeps it below the floor gets 0.0
// unread; the others, and those with neither code units nor ASCII, go to `fallback(i)`.
template <class T, class Fallback>
void score_by_rows_as(const SymbolLanes& lanes, JaroRowsKernel kernel, std::span<const std::string_view> candidates,
                      CandidateUnits units, std::span<double> out, const LengthFloor& length_floor,
                      double prefix_scale, Fallback&& fallback) {
    const CodePointTable& table = lanes.table;
    const std::size_t query_len = lanes.query_symbols.size();
    const std::size_t most_length = std::min(mask_row_most_length, lanes.tables.one_word_limit);
    const Vector<std::uint8_t> direct = direct_symbols_of(table);
    const std::uint8_t* const direct_map = direct.data();
    std::array<T, 256> masks{};
    const std::array<std::uint64_t, 256> symbol_masks = table.symbol_masks();
    for (std::size_t b = 0; b < masks.size(); ++b) masks[b] = static_cast<T>(symbol_masks[b]);
    std::array<T, 256> by_byte{};
    for (std::size_t b = 0; b < by_byte.size(); ++b) by_byte[b] = masks[direct[b]];
    // Of masks up to 16 bits only: the table of 64-bit masks (512 KiB) is made and faulted in at
    // every call for less than the look-up saves.
    constexpr bool masks_by_units = sizeof(T) <= 2;
    const Vector<T> by_unit = masks_by_units ? masks_by_unit(table, masks) : Vector<T>();
    const T* const unit_masks = by_unit.data();
    const jaro_kernel::ScoreTerms terms(query_len, most_length, prefix_scale);
    const JaroRowsQuery windows = jaro_rows_query(query_len);
    static_assert(column_run * fewest_column_runs <= mask_row_most_length);
    Vector<T> rows(mask_row_most_length * mask_row_block, T{0});
    std::array<std::uint8_t, mask_row_block> lengths{};
    std::array<std::size_t, mask_row_block> items{};
    JaroRowsOutcome outcome;
    std::size_t used = 0;
    std::size_t longest = 0;
    const auto flush = [&] {
        std::fill(lengths.begin() + static_cast<std::ptrdiff_t>(used), lengths.end(), std::uint8_t{0});
        kernel(rows.data(), lengths.data(), longest, windows, outcome);
        for (std::size_t k = 0; k < used; ++k) {
            out[items[k]] = terms.score(outcome.matches[k], outcome.mismatched_ranks[k], lengths[k], outcome.prefix[k]);
        }
        used = 0;
        longest = 0;
    };
    const std::size_t count = candidates.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + prefetch_distance < count) {
            prefetch_candidate(candidates[i + prefetch_distance], units[i + prefetch_distance]);
        }
        const CodeUnits& own = units[i];
        const void* data = own.units;
        std::size_t length = own.length;
        unsigned width = own.width;
        if (width == 0) {
            // No code units given: an ASCII candidate's bytes are its code units.
            const std::string_view view = candidates[i];
            if (view.size() > most_length || !is_ascii(view)) {
                fallback(i);
                continue;
            }
            data = view.data();
            length = view.size();
            width = 1;
        }
        if (length == 0 || length > most_length) {
            fallback(i);
            continue;
        }
        if (length_floor.below(length)) {
            out[i] = 0.0;
            continue;
        }
        T* const column = rows.data() + used;
        if (width == 1) {
            write_position_column<std::uint8_t>(data, length, column, [&](char32_t unit) { return by_byte[unit]; });
        } else if (width == 2) {
            write_position_column<std::uint16_t>(data, length, column, [&](char32_t unit) {
                if constexpr (masks_by_units) {
                    return unit_masks[unit];
                } else {
                    return masks[direct_map[unit]];
                }
            });
        } else {
            write_position_column<std::uint32_t>(data, length, column, [&](char32_t code_point) {
                return masks[code_point < 0x10000 ? direct_map[code_point] : table.symbol(code_point)];
            });
        }
        lengths[used] = static_cast<std::uint8_t>(length);
        items[used] = i;
        longest = std::max(longest, length);
        if (++used == mask_row_block) flush();
    }
    if (used != 0) flush();
}

template <class Fallback>
void score_by_position_rows(const SymbolLanes& lanes, std::span<const std::string_view> candidates,
                            CandidateUnits units, std::span<double> out, const LengthFloor& length_floor,
                            double prefix_scale, Fallback&& fallback);

// The candidates at `items` of a list, longer than the query's steps through the blocks take, as
// masks by position: gathered into lists of their own, scored, and their scores put in place.
template <class Fallback>
[[gnu::noinline]] void score_longer(const SymbolLanes& lanes, std::span<const std::string_view> candidates,
                                    CandidateUnits units, std::span<const std::size_t> items, std::span<double> out,
                                    const LengthFloor& length_floor, double prefix_scale, Fallback& fallback) {
    Vector<std::string_view> texts(items.size());
    Vector<CodeUnits> their_units(items.size());
    Buffer<double> scores(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        texts[k] = candidates[items[k]];
        their_units[k] = units[items[k]];
    }
    // Those the masks by position do not take after all (no code units, not ASCII) are the
    // caller's, under their own place in the list; their scores are not put back from here.
    Vector<std::uint8_t> elsewhere(items.size(), std::uint8_t{0});
    score_by_position_rows(lanes, texts, their_units, scores, length_floor, prefix_scale, [&](std::size_t k) {
        elsewhere[k] = 1;
        fallback(items[k]);
    });
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (elsewhere[k] == 0) out[items[k]] = scores[k];
    }
}

// A candidate's rows by the writer, everything it calls inlined here and this inlined into the
// loop that fills the blocks: out of line, the writing of a candidate of a few code points is a
// call of its own.
[[gnu::always_inline, gnu::flatten]] inline void write_query_rows(const CandidateRowsWriter& writer, const void* units,
                                                                  unsigned width, std::size_t length,
                                                                  std::uint16_t* column) noexcept {
    writer.write<std::uint16_t>(units, width, length, column);
}

// A query of up to jaro_query_rows_most code points, few enough distinct ones to compare
// (CandidateRowsWriter), against the candidates of a list, not folded: each candidate of up to 16
// code points is written, as it comes, as the positions of each of the query's code points down
// its column of a block (distance/candidate_rows.hpp, found by comparing its units with the
// query's code points, sixteen at a time), and each full block has the query stepped through it
// (JaroQueryRowsKernel) and is scored in place. Every lane takes as many steps as the query has
// code points (six for 'Müller', where the masks by position step to the longest candidate), and
// the writing follows the query's few code points, not the candidate's length. A candidate whose
// length alone keeps it below the floor gets 0.0 unread; the others, and those with neither code
// units nor ASCII, go to `fallback(i)`.
template <class Fallback>
void score_by_query_rows(const SymbolLanes& lanes, std::span<const std::string_view> candidates, CandidateUnits units,
                         std::span<double> out, const LengthFloor& length_floor, double prefix_scale,
                         Fallback&& fallback) {
    const JaroQueryRowsKernel kernel = lane_kernels(active_lane_variant()).jaro_query_rows;
    const CandidateRowsWriter writer(lanes.table);
    const std::size_t query_len = lanes.query_symbols.size();
    std::array<std::uint8_t, jaro_query_rows_most> query_symbols{};
    for (std::size_t j = 0; j < query_len; ++j) {
        // The rows are by symbol - 1: symbol 0 is no code point of the query.
        query_symbols[j] = static_cast<std::uint8_t>(static_cast<unsigned char>(lanes.query_symbols[j]) - 1);
    }
    constexpr std::size_t most_length = jaro_query_rows_most;
    const jaro_kernel::ScoreTerms terms(query_len, most_length, prefix_scale);
    const JaroRowsQuery windows = jaro_rows_query(query_len);
    Vector<std::uint16_t> rows(writer.symbol_count() * mask_row_block, std::uint16_t{0});
    std::array<std::uint8_t, mask_row_block> lengths{};
    std::array<std::size_t, mask_row_block> items{};
    JaroRowsOutcome outcome;
    std::size_t used = 0;
    const auto flush = [&] {
        std::fill(lengths.begin() + static_cast<std::ptrdiff_t>(used), lengths.end(), std::uint8_t{0});
        kernel(rows.data(), query_symbols.data(), lengths.data(), windows, outcome);
        for (std::size_t k = 0; k < used; ++k) {
            out[items[k]] = terms.score(outcome.matches[k], outcome.mismatched_ranks[k], lengths[k], outcome.prefix[k]);
        }
        used = 0;
    };
    // The masks by position take candidates up to this length.
    const std::size_t position_rows_most = std::min(mask_row_most_length, lanes.tables.one_word_limit);
    Vector<std::size_t> longer;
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
            if (view.size() > most_length && view.size() <= position_rows_most) {
                longer.push_back(i);
                continue;
            }
            if (view.size() > most_length || !is_ascii(view)) {
                fallback(i);
                continue;
            }
            data = view.data();
            length = view.size();
            width = 1;
        }
        if (length == 0 || length > most_length) {
            // Longer ones, which the masks by position take, are scored there after this pass.
            if (length > most_length && length <= position_rows_most) {
                longer.push_back(i);
            } else {
                fallback(i);
            }
            continue;
        }
        if (length_floor.below(length)) {
            out[i] = 0.0;
            continue;
        }
        write_query_rows(writer, data, width, length, rows.data() + used);
        lengths[used] = static_cast<std::uint8_t>(length);
        items[used] = i;
        if (++used == mask_row_block) flush();
    }
    if (used != 0) flush();
    if (!longer.empty()) score_longer(lanes, candidates, units, longer, out, length_floor, prefix_scale, fallback);
}

// As score_by_rows_as, in the narrowest masks that hold the query's positions.
template <class Fallback>
void score_by_position_rows(const SymbolLanes& lanes, std::span<const std::string_view> candidates,
                            CandidateUnits units, std::span<double> out, const LengthFloor& length_floor,
                            double prefix_scale, Fallback&& fallback) {
    const JaroRowsKernel kernel = lane_kernels(active_lane_variant()).jaro_rows;
    const std::size_t query_len = lanes.query_symbols.size();
    if (query_len <= 8) {
        score_by_rows_as<std::uint8_t>(lanes, kernel, candidates, units, out, length_floor, prefix_scale, fallback);
    } else if (query_len <= 16) {
        score_by_rows_as<std::uint16_t>(lanes, kernel, candidates, units, out, length_floor, prefix_scale, fallback);
    } else if (query_len <= 32) {
        score_by_rows_as<std::uint32_t>(lanes, kernel, candidates, units, out, length_floor, prefix_scale, fallback);
    } else {
        score_by_rows_as<std::uint64_t>(lanes, kernel, candidates, units, out, length_floor, prefix_scale, fallback);
    }
}

// Whether most of the first candidates are short enough for the query to be stepped through them
// (jaro_query_rows_most code points): the longer ones are scored in a pass of their own, which a
// list mostly of them would take nearly whole.
bool mostly_short_at_start(std::span<const std::string_view> candidates, CandidateUnits units) noexcept {
    constexpr std::size_t sample = 64;
    const std::size_t count = std::min(sample, candidates.size());
    std::size_t short_ones = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = units[i].width != 0 ? units[i].length : candidates[i].size();
        short_ones += length <= jaro_query_rows_most ? 1 : 0;
    }
    return 2 * short_ones >= count;
}

// The candidates of a list in blocks in the order they come: stepped by the query where it is
// short and has few distinct code points and most candidates are short, else as masks by position.
template <class Fallback>
void score_by_rows(const SymbolLanes& lanes, std::span<const std::string_view> candidates, CandidateUnits units,
                   std::span<double> out, const LengthFloor& length_floor, double prefix_scale, Fallback&& fallback) {
    if (lanes.query_symbols.size() <= jaro_query_rows_most && CandidateRowsWriter::takes(lanes.table) &&
        mostly_short_at_start(candidates, units)) {
        score_by_query_rows(lanes, candidates, units, out, length_floor, prefix_scale, fallback);
    } else {
        score_by_position_rows(lanes, candidates, units, out, length_floor, prefix_scale, fallback);
    }
}

// The shapes of a prepared query. Each scoring loop reads its own shape only.
namespace jaro_shapes {

// The empty query: 1.0 for an empty candidate, 0.0 for any other.
struct Empty {};

// An ASCII query of 1 to long_query_lane_limit bytes: ASCII candidates of 1 to the byte tables'
// limit (see lane_length_limit) in lanes as their bytes (the masks by raw byte fold ASCII letters
// where the batch folds), the others as symbols where they fit, and the block kernel for the
// rest.
struct Ascii {
    String folded_query;
    JaroLaneTables byte_tables;
    SymbolLanes symbols;
    BlockQueryHandle block_query;
};

// Any other query of up to long_query_lane_limit code points that has bit rows: candidates in
// lanes as symbols where they fit, the block kernel for the rest.
struct Symbols {
    SymbolLanes symbols;
    BlockQueryHandle block_query;
};

// A longer query: every candidate through the block kernel.
struct Blocks {
    BlockQueryHandle block_query;
};

// A query whose bit rows would exceed the block kernel's budget: the pairwise call for each
// candidate.
struct Pairwise {};

}  // namespace jaro_shapes

class JaroWinklerPrepared {
public:
    using Shape = std::variant<jaro_shapes::Empty, jaro_shapes::Ascii, jaro_shapes::Symbols, jaro_shapes::Blocks,
                               jaro_shapes::Pairwise>;

    JaroWinklerPrepared(std::string_view query, double prefix_scale, std::optional<bool> case_insensitive)
        : query_(query), prefix_scale_(prefix_scale), case_insensitive_(case_insensitive),
          fold_(case_insensitive.value_or(false)), shape_(shape_of(query)) {}

    // With a floor, the candidates of a length at which no similarity reaches it are not scored,
    // and get 0.0; a NaN floor is none.
    void similarities(std::span<const std::string_view> candidates, CandidateUnits units, std::span<double> out,
                      std::optional<double> floor) const {
        if (floor && std::isnan(*floor)) floor.reset();
        std::visit([&](const auto& shape) { score(shape, candidates, units, out, floor); }, shape_);
    }

private:
    Shape shape_of(std::string_view query) const {
        if (query.empty()) return jaro_shapes::Empty{};
        if (is_ascii(query) && query.size() <= long_query_lane_limit) {
            String folded;
            for (const char byte : query) {
                const auto as_byte = static_cast<unsigned char>(byte);
                folded.push_back(static_cast<char>(fold_ ? ascii_lower(as_byte) : as_byte));
            }
            // The lanes hold the query's first 64 or 128 positions: the only ones that the
            // windows of the candidates they take reach.
            jaro_kernel::PositionMasks masks;
            jaro_kernel::fill_position_masks(masks, std::string_view(folded).substr(0, one_word_positions));
            const Vector<char32_t> code_points(folded.begin(), folded.end());
            // An ASCII query's rows never exceed their budget.
            BlockQueryHandle block_query = prepare_block_query(folded);
            check(block_query != nullptr, "an ASCII query has no bit rows");
            const JaroLaneTables byte_tables(lane_tables_of(masks, folded.size(), fold_), folded, fold_);
            return jaro_shapes::Ascii{std::move(folded), byte_tables, SymbolLanes(code_points), std::move(block_query)};
        }
        const String folded = fold_ ? to_lowercase(query) : String(query);
        const Vector<char32_t> code_points = collect_code_points(folded);
        BlockQueryHandle block_query = prepare_block_query(folded);
        if (!block_query) return jaro_shapes::Pairwise{};
        if (code_points.size() <= long_query_lane_limit) {
            return jaro_shapes::Symbols{SymbolLanes(code_points), std::move(block_query)};
        }
        return jaro_shapes::Blocks{std::move(block_query)};
    }

    AloneScore alone_score(const BlockQueryHandle& block_query) const {
        return AloneScore{block_query.get(), query_, prefix_scale_, case_insensitive_};
    }

    // What one call's lanes write: the matched flags, mismatched ranks and prefixes of a group; for
    // a call of many candidates, the quotients of their scores' formula, made once when the lanes
    // first score (jaro_kernel::ScoreTerms), which leave one division a score where the formula has
    // four.
    class LaneRoom {
    public:
        LaneRoom(std::size_t candidates, std::size_t query_len, double prefix_scale)
            : text_flags_(std::min(group_chunk, candidates)), mismatched_ranks_(text_flags_.size()),
              prefixes_(text_flags_.size()), candidates_(candidates), query_len_(query_len),
              prefix_scale_(prefix_scale) {}

        // Scores `count` texts of `length` bytes (at most the tables' limit) against `query`, whose
        // tables are `tables` (their masks fold the texts' bytes where the batch folds); gives the
        // OR of the bytes read.
        unsigned score(const JaroLaneTables& tables, const FastQuery& query, const unsigned char* const* texts,
                       std::size_t count, std::size_t length, double* results) {
            if (!terms_tried_) make_terms();
            const JaroLaneOutcome outcome{text_flags_.data(), mismatched_ranks_.data(), prefixes_.data()};
            const unsigned seen = length <= tables.one_word_limit
                                      ? match_(tables.one_word, texts, count, length, outcome)
                                      : match_two_words_(*tables.two_words, texts, count, length, outcome);
            if (terms_) {
                for (std::size_t k = 0; k < count; ++k) {
                    results[k] = terms_->score(bit_count(text_flags_[k]), static_cast<std::size_t>(mismatched_ranks_[k]),
                                               length, prefixes_[k]);
                }
                return seen;
            }
            for (std::size_t k = 0; k < count; ++k) {
                results[k] = score_of_flags(query, length, text_flags_[k], mismatched_ranks_[k], prefixes_[k]);
            }
            return seen;
        }

    private:
        // The tables' entries cost two or three divisions each, a score scored from them saves
        // three: they are made where the call's candidates are many times their entries (a query of
        // 10 code points from about 6,000 candidates, of 64 from about 34,000), so that a batch of
        // few candidates, or one whose candidates all go to the blocks, does not pay for them.
        void make_terms() {
            terms_tried_ = true;
            const std::size_t entries = (std::min(query_len_, fast_path_max_len) + 1) * (fast_path_max_len + 1);
            if (candidates_ >= 8 * entries) terms_.emplace(query_len_, fast_path_max_len, prefix_scale_);
        }

        JaroLaneKernel match_ = lane_kernels(active_lane_variant()).jaro;
        JaroWideLaneKernel match_two_words_ = lane_kernels(active_lane_variant()).jaro_wide;
        Buffer<std::uint64_t> text_flags_;
        Buffer<std::uint64_t> mismatched_ranks_;
        Buffer<std::uint8_t> prefixes_;
        std::size_t candidates_;
        std::size_t query_len_;
        double prefix_scale_;
        bool terms_tried_ = false;
        std::optional<jaro_kernel::ScoreTerms> terms_;
    };

    // The candidates written as symbols of the query's code points and matched in lanes.
    auto symbol_groups(const SymbolLanes& lanes, LaneRoom& room, std::size_t batch_size, CandidateUnits units,
                       std::optional<double> floor) const {
        const FastQuery query{lanes.query_symbols, prefix_scale_};
        const LengthFloor length_floor(floor, lanes.query_symbols.size(), prefix_scale_);
        const auto group = [&room, &lanes, query, length_floor](const unsigned char* const* texts, std::size_t count,
                                                                std::size_t length, double* results) {
            // A symbol is a code point: the length is the candidates' own.
            if (length_floor.below(length)) {
                std::fill_n(results, count, 0.0);
                return 0u;
            }
            return room.score(lanes.tables, query, texts, count, length, results);
        };
        const std::size_t max_length = lanes.tables.limit;
        auto encode = [writer = CandidateSymbols(lanes.table, fold_, max_length, batch_size), length_floor, max_length,
                       fold = fold_](std::string_view candidate, const CodeUnits* candidate_units,
                                     Buffer<unsigned char>& symbols, std::size_t at) mutable {
            // A candidate whose code units put it below the floor keeps room for its symbols,
            // which its group never reads, and gets none written (not where folding may change its
            // code points).
            if (!fold && candidate_units != nullptr && candidate_units->width != 0) {
                const std::size_t length = candidate_units->length;
                if (length != 0 && length <= max_length && length_floor.below(length)) {
                    if (symbols.size() < at + length) symbols.resize(std::max(at + length, 2 * symbols.size()));
                    return length;
                }
            }
            return writer.write(candidate, candidate_units, symbols, at);
        };
        return SymbolGroups<fast_path_max_len, double, decltype(encode), decltype(group)>(
            std::min(group_chunk, batch_size), units, encode, group);
    }

    void score(const jaro_shapes::Empty&, std::span<const std::string_view> candidates, CandidateUnits,
               std::span<double> out, std::optional<double>) const {
        for (std::size_t k = 0; k < candidates.size(); ++k) out[k] = candidates[k].empty() ? 1.0 : 0.0;
    }

    void score(const jaro_shapes::Pairwise&, std::span<const std::string_view> candidates, CandidateUnits,
               std::span<double> out, std::optional<double>) const {
        score_alone(alone_score(nullptr), nullptr, candidates, out);
    }

    void score(const jaro_shapes::Blocks& shape, std::span<const std::string_view> candidates, CandidateUnits,
               std::span<double> out, std::optional<double>) const {
        score_alone(alone_score(shape.block_query), shape.block_query.get(), candidates, out);
    }

    // Every candidate one at a time, the next ones' bytes fetched ahead.
    static void score_alone(const AloneScore& alone, const jaro_kernel::BlockQuery* block_query,
                            std::span<const std::string_view> candidates, std::span<double> out) {
        String folded;  // room reused by every candidate
        jaro_kernel::BlockQuery::Scratch scratch;
        if (block_query != nullptr) scratch = block_query->make_scratch();
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (k + prefetch_distance < candidates.size()) prefetch_text(candidates[k + prefetch_distance]);
            out[k] = alone(candidates[k], folded, scratch);
        }
    }

    void score(const jaro_shapes::Symbols& shape, std::span<const std::string_view> candidates,
               CandidateUnits units, std::span<double> out, std::optional<double> floor) const {
        with_symbol_lanes(shape.symbols, shape.block_query, candidates, units, floor,
                          [&](LaneRoom&, const auto& alone, auto& symbols) {
                              if (takes_blocks(candidates, units)) {
                                  score_by_blocks(shape.symbols, candidates, units, out, floor, alone, symbols);
                              } else {
                                  score_by_symbols(candidates, out, alone, symbols);
                              }
                          });
    }

    void score(const jaro_shapes::Ascii& shape, std::span<const std::string_view> candidates, CandidateUnits units,
               std::span<double> out, std::optional<double> floor) const {
        const FastQuery query{shape.folded_query, prefix_scale_};
        const LengthFloor length_floor(floor, shape.folded_query.size(), prefix_scale_);
        with_symbol_lanes(shape.symbols, shape.block_query, candidates, units, floor,
                          [&](LaneRoom& room, const auto& alone, auto& symbols) {
                              const auto group = [&](const unsigned char* const* texts, std::size_t count,
                                                     std::size_t length, double* results) {
                                  // The lengths are in bytes: a text that is not ASCII is read
                                  // again (0x80) where its code points may still reach the floor.
                                  if (length_floor.below(length)) {
                                      std::fill_n(results, count, 0.0);
                                      return length_floor.below_in_any_script(length) ? 0u : 0x80u;
                                  }
                                  return room.score(shape.byte_tables, query, texts, count, length, results);
                              };
                              if (takes_blocks(candidates, units) && !mostly_ascii_at_start(candidates, symbols)) {
                                  score_by_blocks(shape.symbols, candidates, units, out, floor, alone, symbols);
                                  return;
                              }
                              // A long query's windows reach past the positions its lanes hold
                              // from the lane limit on.
                              score_by_length<fast_path_max_len>(candidates, out, group, alone, symbols,
                                                                 shape.byte_tables.limit);
                          });
    }

    // Whether the candidates go to blocks in the order they come: read from their code units, which
    // folding may change, and many enough to pay for the direct map of symbols.
    bool takes_blocks(std::span<const std::string_view> candidates, CandidateUnits units) const noexcept {
        return !fold_ && !units.empty() && candidates.size() >= CandidateSymbols::direct_from;
    }

    // Every candidate through the blocks (score_by_rows); those they do not take go to the symbols'
    // groups, scored every group_chunk of them, or alone. Never inlined: inlined beside the byte
    // lanes' loop, it cost that loop 2 to 5% on lists mostly ASCII.
    template <class Alone, class Symbols>
    [[gnu::noinline]] void score_by_blocks(const SymbolLanes& lanes, std::span<const std::string_view> candidates,
                                           CandidateUnits units, std::span<double> out, std::optional<double> floor,
                                           const Alone& alone, Symbols& symbols) const {
        const std::size_t room = std::min(group_chunk, candidates.size());
        const auto place = [out](std::size_t i, double result) { out[i] = result; };
        std::size_t offered = 0;
        const auto fallback = [&](std::size_t i) {
            if (!symbols.add(i, candidates[i])) {
                out[i] = alone(candidates[i]);
            } else if (++offered == room) {
                symbols.score(place);
                offered = 0;
            }
        };
        const LengthFloor length_floor(floor, lanes.query_symbols.size(), prefix_scale_);
        score_by_rows(lanes, candidates, units, out, length_floor, prefix_scale_, fallback);
        symbols.score(place);
    }

    // body(room, alone, symbols) with what a call over the symbol lanes needs: the lanes' room,
    // the block kernel for the candidates scored alone, and the candidates' symbols.
    template <class Body>
    void with_symbol_lanes(const SymbolLanes& lanes, const BlockQueryHandle& block_query,
                           std::span<const std::string_view> candidates, CandidateUnits units,
                           std::optional<double> floor, Body&& body) const {
        LaneRoom room(candidates.size(), lanes.query_symbols.size(), prefix_scale_);
        String folded;
        jaro_kernel::BlockQuery::Scratch scratch = block_query->make_scratch();
        const AloneScore score_alone = alone_score(block_query);
        const auto alone = [&](std::string_view candidate) { return score_alone(candidate, folded, scratch); };
        auto symbols = symbol_groups(lanes, room, candidates.size(), units, floor);
        body(room, alone, symbols);
    }

    String query_;
    double prefix_scale_;
    std::optional<bool> case_insensitive_;
    bool fold_;
    Shape shape_;
};

void JaroWinklerPreparedRelease::operator()(const JaroWinklerPrepared* prepared) const noexcept {
    prepared->~JaroWinklerPrepared();
    release_bytes(const_cast<JaroWinklerPrepared*>(prepared), sizeof(JaroWinklerPrepared), alignof(JaroWinklerPrepared));
}

}  // namespace detail

void jaro_kernel::BlockQueryRelease::operator()(const BlockQuery* query) const noexcept {
    query->~BlockQuery();
    release_bytes(const_cast<BlockQuery*>(query), sizeof(BlockQuery), alignof(BlockQuery));
}

JaroWinklerQuery::JaroWinklerQuery(detail::JaroWinklerHandle prepared) noexcept : prepared_(std::move(prepared)) {}

std::expected<JaroWinklerQuery, MatchError> JaroWinklerQuery::create(std::string_view query, std::optional<double> p,
                                                                     std::optional<bool> case_insensitive) {
    const auto prefix_scale = checked_prefix_scale(p);
    if (!prefix_scale) return std::unexpected(prefix_scale.error());
    using Prepared = detail::JaroWinklerPrepared;
    return JaroWinklerQuery(detail::JaroWinklerHandle(
        new (allocate_bytes(sizeof(Prepared), alignof(Prepared))) Prepared(query, *prefix_scale, case_insensitive)));
}

void JaroWinklerQuery::similarities(std::span<const std::string_view> candidates, CandidateUnits units,
                                    std::span<double> out, std::optional<double> floor) const {
    check(out.size() == candidates.size(), "a batch's results and candidates differ in number");
    prepared_->similarities(candidates, units, out, floor);
    // A NaN floor compares false and leaves every score as it is.
    if (floor) {
        for (double& score : out) score = score < *floor ? 0.0 : score;
    }
}

std::expected<Buffer<double>, MatchError> jaro_winkler_batch(std::string_view query,
                                                             std::span<const std::string_view> candidates,
                                                             std::optional<double> p,
                                                             std::optional<bool> case_insensitive,
                                                             CandidateUnits units) {
    const auto prepared = JaroWinklerQuery::create(query, p, case_insensitive);
    if (!prepared) return std::unexpected(prepared.error());
    Buffer<double> scores(candidates.size());
    prepared->similarities(candidates, units, scores, std::nullopt);
    return scores;
}

}  // namespace quillmatch_core
