// What the two bit-parallel distances (Levenshtein and damerau) share,
// written once over their steps:
//
// - the order of work of the pairwise operation: preparation, the length limit, the cutoff
//   shortcut, the empty texts, the choice between the byte path and the code-point path, and
//   the one-word or several-words step that runs over the second text (the prepared queries, in
//   distance/query.hpp, step their candidates with the same words and blocks).
//
// A measure brings two steps. Its one-word step (patterns of 1 to 64 code points) is built
// from the pattern length, advanced with one 64-bit mask per symbol, and gives the distance
// from its last column once every symbol is in; its several-words step (65 code points or
// more) is built from the block count and the pattern length, runs over a source of rows of
// block_count words, one row per symbol, and keeps the running score.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "distance/banded.hpp"
#include "distance/strips.hpp"
#include "bits.hpp"
#include "distance/texts.hpp"
#include "distance/pattern_tables.hpp"
#include "distance/pairwise_target.hpp"
#include "prepared_pair.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/memory.hpp"
#include "quillmatch_core/code_units.hpp"
#include "text/code_point_maps.hpp"
#include "text/compared_masks.hpp"
#include "text/code_unit_texts.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core::detail {

// ---- sources of rows for the several-words steps ---------------------------------------------

// The rows of a second text of bytes that are code points (ASCII, or Latin-1 code units): each
// byte indexes the low table directly.
class ByteRows {
public:
    ByteRows(const BlockPatternMasks& masks, std::string_view text) noexcept
        : low_rows_(masks.low_rows()),
          block_count_(masks.block_count()),
          cursor_(reinterpret_cast<const unsigned char*>(text.data())),
          end_(cursor_ + text.size()) {}

    bool done() const noexcept { return cursor_ == end_; }
    const std::uint64_t* next() noexcept { return low_rows_ + *cursor_++ * block_count_; }

private:
    const std::uint64_t* low_rows_;
    std::size_t block_count_;
    const unsigned char* cursor_;
    const unsigned char* end_;
};

// The rows of the code points of any second text, one at a time from `CodePoints` (a
// Utf8Decoder, or a CodePointCursor over a list).
template <class CodePoints>
class CodePointRows {
public:
    CodePointRows(const BlockPatternMasks& masks, CodePoints text) noexcept : masks_(masks), text_(text) {}

    bool done() const noexcept { return text_.done(); }
    const std::uint64_t* next() noexcept { return masks_.lookup(text_.next()).data(); }

private:
    const BlockPatternMasks& masks_;
    CodePoints text_;
};

// Any source of rows with each row fetched one symbol ahead: finding the next symbol's row
// (decoding it, searching the map) then comes before the work on the current one, and the
// two overlap.
template <class Rows>
class RowsAhead {
public:
    explicit RowsAhead(Rows rows) noexcept : rows_(rows), ahead_(fetch()) {}

    bool done() const noexcept { return ahead_ == nullptr; }
    const std::uint64_t* next() noexcept {
        const std::uint64_t* const row = ahead_;
        ahead_ = fetch();
        return row;
    }

private:
    // Rows are never null: null stands for the end.
    const std::uint64_t* fetch() noexcept { return rows_.done() ? nullptr : rows_.next(); }

    Rows rows_;
    const std::uint64_t* ahead_;
};

// ---- the steps a measure brings --------------------------------------------------------------

template <class Word>
concept WordStep = requires(Word word, std::uint64_t mask) {
    Word(std::size_t{1});
    word.step(mask);
    { word.distance(std::size_t{0}, std::size_t{1}) } -> std::convertible_to<std::size_t>;
};

// When a several-words step may stop: after j of the text's n symbols the distance is at least
// the score less n - j (each symbol moves the last row by one at most), so a score above
// k + n - j settles that the distance exceeds the cutoff k. Without a cutoff it never stops.
class GiveUp {
public:
    GiveUp(std::size_t text_len, std::optional<std::size_t> cutoff) noexcept
        : above_(cutoff && *cutoff <= never - text_len ? *cutoff + text_len : never) {}

    // After `symbols` symbols, with the running score.
    bool now(std::size_t score, std::size_t symbols) const noexcept { return score + symbols > above_; }

private:
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max() / 2;
    std::size_t above_;
};

// The words of a several-words step that meet the band of diagonals of a limit k (see
// distance/banded.hpp: every alignment of cost k or less keeps within it), column by column.
// Pattern of m code points, text of n >= m, n - m <= k.
class WordBand {
public:
    // With `final`, the limit is the cutoff, so that any value above it will do as the result.
    WordBand(std::size_t pattern_len, std::size_t text_len, std::size_t limit, bool final = false) noexcept
        : pattern_len_(pattern_len),
          spare_((limit - (text_len - pattern_len)) / 2),
          highest_diagonal_(text_len - pattern_len + spare_),
          stop_above_(final ? std::optional<std::size_t>(limit) : std::nullopt) {}

    std::size_t pattern_len() const noexcept { return pattern_len_; }

    // How often a band's run checks whether it may stop (see column_past_cutoff): every so many
    // symbols.
    static constexpr std::size_t check_stop_every = 256;

    // The cutoff, for a band of its cutoff: a run may then stop with cutoff + 1.
    std::optional<std::size_t> stop_above() const noexcept { return stop_above_; }

    // After `symbols` symbols (1 to n): the first and the last word holding a row of the band.
    std::size_t first_word(std::size_t symbols) const noexcept {
        const std::size_t first_row = symbols > highest_diagonal_ ? symbols - highest_diagonal_ : 1;
        return (first_row - 1) / 64;
    }
    std::size_t last_word(std::size_t symbols) const noexcept {
        const std::size_t last_row = std::min(pattern_len_, symbols + spare_);
        return (last_row - 1) / 64;
    }

    // Words per symbol, about: the band's rows and a word at either end.
    static std::size_t words_for(std::size_t limit) noexcept { return (limit + 1) / 64 + 2; }

private:
    std::size_t pattern_len_;
    std::size_t spare_;
    std::size_t highest_diagonal_;  // of the band, j - i
    std::optional<std::size_t> stop_above_;
};

// The rows of pattern positions in the top word of a pattern of `pattern_len` (65 or more).
constexpr std::uint64_t low_bits_of_top_word(std::size_t pattern_len) noexcept {
    const std::size_t in_top = pattern_len % 64;
    return in_top == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << in_top) - 1;
}

// The sum of the vertical differences of a word's rows in `rows`, modulo the size type: added to
// the value of the row above the word, it gives the value of the word's last row.
template <class Vertical>
constexpr std::size_t vertical_sum(const Vertical& word, std::uint64_t rows) noexcept {
    return bit_count(word.vp & rows) - bit_count(word.vn & rows);
}

// At most the least value of words first_word to last_word of a column, given the value of the
// row above first_word: each word's values are at least the value above it less its -1
// differences (of the top word, only its rows of the pattern count).
template <class Vertical>
std::size_t column_least_bound(std::span<const Vertical> words, std::size_t first_word, std::size_t last_word,
                               std::size_t above_first, std::size_t pattern_len) noexcept {
    std::size_t above = above_first;
    std::size_t least = above_first;
    for (std::size_t k = first_word; k <= last_word; ++k) {
        const std::uint64_t rows = k + 1 == words.size() ? low_bits_of_top_word(pattern_len) : ~std::uint64_t{0};
        const std::size_t falls = bit_count(words[k].vn & rows);
        least = std::min(least, above > falls ? above - falls : 0);
        above += bit_count(words[k].vp & rows) - falls;
    }
    return least;
}

// Whether every value of the column's words in use is past a band's cutoff (false for a band
// that is not its cutoff's), after `symbols` symbols. An alignment of cost up to the cutoff keeps
// within the band, and its values are the distances, which never decrease along it: once it
// cannot cross the columns left, a band may stop. Levenshtein's alignments cross every column;
// a transposition crosses two at once, so that damerau's cross one of any two next to each other.
// (Out of line: the band's loop around the rare call stays as lean as without it.)
template <class Vertical>
[[gnu::noinline]] bool column_past_cutoff(const WordBand& band, std::size_t symbols, std::span<const Vertical> words,
                                          std::size_t first_word, std::size_t above_first) noexcept {
    if (!band.stop_above()) return false;
    return column_least_bound(words, first_word, band.last_word(symbols), above_first, band.pattern_len()) >
           *band.stop_above();
}

// D[m][n] once a band's run is over: the value of the row above word first_word, and the
// differences of every word from there up (of the top word, only its rows of the pattern).
template <class Vertical>
std::size_t band_result(std::span<const Vertical> words, std::size_t first_word, std::size_t above_first,
                        std::size_t pattern_len) noexcept {
    for (std::size_t k = first_word; k + 1 < words.size(); ++k) above_first += vertical_sum(words[k], ~std::uint64_t{0});
    return above_first + vertical_sum(words.back(), low_bits_of_top_word(pattern_len));
}

// Where the words of a several-words step live: room that a caller keeps from text to text (a
// batch's long query, or the two bands of one pair), so that once it has grown to the pattern a
// text costs no allocation. take() makes `count` fresh objects of T in it, ending those of the
// text before.
class BlocksRoom {
public:
    template <class T>
    std::span<T> take(std::size_t count) {
        static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= alignof(std::max_align_t));
        if (bytes_.size() < count * sizeof(T)) bytes_.resize(count * sizeof(T));
        std::uninitialized_default_construct_n(reinterpret_cast<T*>(bytes_.data()), count);
        return {std::launder(reinterpret_cast<T*>(bytes_.data())), count};
    }

    // `count` words of zero, never written.
    std::span<const std::uint64_t> zeros(std::size_t count) {
        if (zeros_.size() < count) zeros_.resize(count, 0);
        return {zeros_.data(), count};
    }

    // `count` symbols for the strips (distance/strips.hpp), fresh.
    std::span<StripSymbol> strip_symbols(std::size_t count) {
        if (strip_symbols_.size() < count) strip_symbols_.resize(count);
        std::fill_n(strip_symbols_.begin(), count, StripSymbol{});
        return {strip_symbols_.data(), count};
    }

private:
    Buffer<unsigned char> bytes_;  // the heap's blocks are aligned for any T
    Vector<std::uint64_t> zeros_;
    Vector<StripSymbol> strip_symbols_;
};

template <class Blocks>
concept BlocksStep = requires(Blocks blocks, ByteRows byte_rows, RowsAhead<CodePointRows<Utf8Decoder>> code_point_rows,
                              GiveUp give_up, BlocksRoom& room) {
    Blocks(std::size_t{2}, std::size_t{65}, room);
    { blocks.run(byte_rows, give_up) } -> std::convertible_to<std::size_t>;
    { blocks.run(code_point_rows, give_up) } -> std::convertible_to<std::size_t>;
    { Blocks::transpositions } -> std::convertible_to<bool>;
    { Blocks::bands } -> std::convertible_to<bool>;
    { Blocks::strips(std::span<StripSymbol>(), std::size_t{2}, std::size_t{65}) } -> std::convertible_to<std::size_t>;
};

using PairwiseDistance = std::expected<std::size_t, MatchError> (*)(std::string_view, std::string_view,
                                                                    std::optional<std::size_t>,
                                                                    std::optional<bool>,
                                                                    std::optional<std::size_t>);

// ---- pieces of the several-words steps ------------------------------------------------------

// The bit of pattern position m - 1 within the top word of a row.
constexpr std::uint64_t top_word_last_bit(std::size_t pattern_len) noexcept {
    return std::uint64_t{1} << ((pattern_len - 1) % 64);
}

// The score moves with the horizontal difference at the last pattern position. HP and HN never
// share a bit, so adding one test and subtracting the other is "+1 on HP, else -1 on HN".
constexpr std::size_t next_score(std::size_t score, std::uint64_t hp, std::uint64_t hn,
                                 std::uint64_t last_bit) noexcept {
    return score + static_cast<std::size_t>((hp & last_bit) != 0) - static_cast<std::size_t>((hn & last_bit) != 0);
}

// ---- the pairwise order -----------------------------------------------------------------------

// How many band cells cost about as much as one word of a several-words step.
inline constexpr std::size_t band_cells_per_word = 2;

// One-word step over the bytes of a text, masks indexed by byte.
template <WordStep Word>
std::size_t run_word_over_bytes(const std::array<std::uint64_t, 256>& masks, std::size_t pattern_len,
                                std::string_view text) noexcept {
    Word word(pattern_len);
    for (const char byte : text) {
        word.step(masks[static_cast<unsigned char>(byte)]);
    }
    return word.distance(text.size(), pattern_len);
}

// One-word step over the symbols of a second text, masks looked up by symbol.
template <WordStep Word, class Masks, class Symbol>
std::size_t run_word_over(const Masks& masks, std::size_t pattern_len, std::span<const Symbol> text) noexcept {
    Word word(pattern_len);
    for (const Symbol symbol : text) word.step(masks.lookup(symbol));
    return word.distance(text.size(), pattern_len);
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Both texts of bytes that are code points (ASCII, or Latin-1 code units), the pattern of 1 to 64
// bytes: nothing is allocated. A short pair compares its bytes, any other indexes a table.
template <WordStep Word>
std::size_t byte_word_distance(std::string_view pattern, std::string_view text) noexcept {
    if (compared_masks_serve<std::uint8_t>(pattern.size(), text.size())) {
        return with_compared_masks<std::uint8_t>(bytes_of(pattern), [&](const auto& masks) {
            return run_word_over<Word>(masks, pattern.size(), bytes_of(text));
        });
    }
    const BytePairMasks masks(pattern, text);
    return run_word_over_bytes<Word>(masks.words(), pattern.size(), text);
}

// A pattern of 1 to 64 code points against a second text of text_len code points, given one at
// a time by `text` (a Utf8Decoder or a CodePointCursor).
template <WordStep Word, class CodePoints>
std::size_t short_pattern_distance(std::span<const char32_t> pattern, CodePoints text, std::size_t text_len) {
    if constexpr (std::is_same_v<CodePoints, CodePointCursor>) {
        // Code points below U+10000, the common case, compare in two-byte lanes.
        if (compared_masks_serve<std::uint16_t>(pattern.size(), text_len) && fits_lanes_of<std::uint16_t>(pattern)) {
            return with_compared_masks<std::uint16_t>(pattern, [&](const auto& masks) {
                return run_word_over<Word>(masks, pattern.size(), text.rest());
            });
        }
    }
    const ShortTextMasks masks(pattern);
    Word word(pattern.size());
    while (!text.done()) word.step(masks.lookup(text.next()));
    return word.distance(text_len, pattern.size());
}

// The same with a UTF-8 pattern (pattern_len code points, counted), decoded into the frame.
template <WordStep Word>
std::size_t short_pattern_distance(std::string_view pattern_text, std::size_t pattern_len, std::string_view text,
                                   std::size_t text_len) {
    check(pattern_len <= word_bits, "a short pattern of more than 64 code points");
    std::array<char32_t, word_bits> pattern;
    std::size_t decoded = 0;
    for (Utf8Decoder decoder(pattern_text); !decoder.done() && decoded < pattern_len;) {
        pattern[decoded++] = decoder.next();
    }
    return short_pattern_distance<Word>(std::span<const char32_t>(pattern.data(), decoded), Utf8Decoder(text),
                                        text_len);
}

// The first and the last `count` code points of one of the texts of a pair (all of it when it
// has fewer): of bytes that are code points, or of valid UTF-8.
inline std::string_view first_code_points(const DistanceTexts& texts, std::string_view text, std::size_t count) noexcept {
    if (texts.bytes) return text.substr(0, count);
    std::size_t at = 0;
    for (std::size_t started = 0; at < text.size(); ++at) {
        if (!affix_detail::is_continuation(text[at]) && started++ == count) break;
    }
    return text.substr(0, at);
}

inline std::string_view last_code_points(const DistanceTexts& texts, std::string_view text, std::size_t count) noexcept {
    if (texts.bytes) return text.substr(text.size() - std::min(count, text.size()));
    std::size_t at = text.size();
    for (std::size_t started = 0; at > 0 && started < count;) {
        --at;
        if (!affix_detail::is_continuation(text[at])) ++started;
    }
    return text.substr(at);
}

// The same of a text of code points.
inline std::span<const char32_t> first_code_points(const CodePointTexts&, std::span<const char32_t> text,
                                                   std::size_t count) noexcept {
    return text.first(std::min(count, text.size()));
}

inline std::span<const char32_t> last_code_points(const CodePointTexts&, std::span<const char32_t> text,
                                                  std::size_t count) noexcept {
    return text.last(std::min(count, text.size()));
}

// The distance of a window of each text (at most 64 code points of the pattern).
template <WordStep Word>
std::size_t window_distance(const DistanceTexts& texts, std::string_view pattern, std::string_view text) {
    if (texts.bytes) return byte_word_distance<Word>(pattern, text);
    return short_pattern_distance<Word>(pattern, count_code_points(pattern), text, count_code_points(text));
}

template <WordStep Word>
std::size_t window_distance(const CodePointTexts&, std::span<const char32_t> pattern, std::span<const char32_t> text) {
    return short_pattern_distance<Word>(pattern, CodePointCursor(text), text.size());
}

// Whether the distance of a long pair is likely to exceed `limit`, from the distances of its
// first and of its last 64 code points (one-word steps, far less than one symbol's pass over
// the words of a long pattern), scaled to the longer text. Without their common affixes, the two
// ends of a pair are aligned, so that a near copy has few edits there and unrelated texts have
// many. The last ones are read only when the first ones say so, so that a near copy pays for
// one window. Only a guess, which chooses whether a band is tried: it never changes a distance.
template <WordStep Word, class Texts>
bool sampled_distance_exceeds(const Texts& texts, std::size_t limit) {
    const auto window = [&texts](auto pattern, auto text) { return window_distance<Word>(texts, pattern, text); };
    const auto scaled = [&texts](std::size_t distance, std::size_t windows) {
        return distance * texts.text_len / (windows * word_bits);
    };
    const std::size_t front =
        window(first_code_points(texts, texts.pattern, word_bits), first_code_points(texts, texts.text, word_bits));
    if (scaled(front, 1) <= limit) return false;
    const std::size_t back =
        window(last_code_points(texts, texts.pattern, word_bits), last_code_points(texts, texts.text, word_bits));
    return scaled(front + back, 2) > limit;
}

// The several-words step within bands of diagonals, where they save words: first a narrow
// band, about a sixteenth of the words, whose result is the cost of an alignment and so bounds
// the distance; when it is not within the band's own limit, a band of that bound (or of the
// cutoff, if lower) gives the distance, or a value above the cutoff. Nothing when a band would
// take too large a share of the words of the whole step.
//
// Neither band is tried where the pair's sampled distance (`exceeds(limit)`, see
// sampled_distance_exceeds) is half as much again as the widest band worth its words: unrelated texts then pay for no band
// that fails (a near copy's sample is within about twice its distance, an unrelated pair's
// within a few hundredths).
// (Out of line, as the strips' call beside it would otherwise draw it into blocks_distance, where
// its loops come out slower.)
template <class Texts, class Run, class Exceeds>
[[gnu::noinline]] std::optional<std::size_t> banded_blocks_distance(const Texts& texts, std::size_t block_count,
                                                                    std::optional<std::size_t> score_cutoff, Run run,
                                                                    Exceeds exceeds) {
    const std::size_t difference = texts.text_len - texts.pattern_len;
    // A band of the cutoff may stop early: any value above the cutoff is then the result.
    const auto run_band = [&](std::size_t limit) {
        const bool final = score_cutoff && limit == *score_cutoff;
        const WordBand band(texts.pattern_len, texts.text_len, limit, final);
        if (final) return run([&band](auto& blocks, auto rows) { return blocks.template run_band<true>(rows, band); });
        return run([&band](auto& blocks, auto rows) { return blocks.template run_band<false>(rows, band); });
    };
    // A share of the words: the first band is spent in vain on texts far apart, so it is kept
    // to a fifth of the words at most; the second one is worth it up to half of them.
    const auto takes_at_most = [block_count](std::size_t limit, std::size_t share) {
        return share * WordBand::words_for(limit) <= block_count;
    };
    std::size_t limit = std::max(difference, (block_count / 16) * word_bits);
    if (score_cutoff) limit = std::min(limit, *score_cutoff);
    if (!takes_at_most(limit, 5)) return std::nullopt;
    // The widest limit of a band of half the words (block_count >= 15 here).
    const std::size_t widest = (block_count / 2 - 2) * word_bits;
    if ((!score_cutoff || *score_cutoff > widest) && exceeds(widest + widest / 2)) return std::nullopt;
    // A pair whose sample is well past the cutoff (half as much again: a near copy's sample may be
    // twice its distance) goes straight to the cutoff's band, where the narrow band would only
    // lead, its bound past the cutoff; the cutoff's band is exact all the same.
    if (score_cutoff && limit < *score_cutoff && takes_at_most(*score_cutoff, 2) &&
        exceeds(*score_cutoff + *score_cutoff / 2)) {
        return run_band(*score_cutoff);
    }
    const std::size_t bound = run_band(limit);
    if (bound <= limit || (score_cutoff && limit == *score_cutoff)) return bound;
    limit = score_cutoff ? std::min(bound, *score_cutoff) : bound;
    if (!takes_at_most(limit, 2)) return std::nullopt;
    return run_band(limit);
}

// Whether a cutoff k leaves the row loop little to gain by giving up: the score after j <= m
// symbols is at most the pattern's length m, so the row loop cannot give up (GiveUp) before
// k + n - m of the text's n symbols (or m), and the strips take less than half its time for the
// whole text. Only a choice of the faster way: both give the same result.
inline bool gives_up_late(std::size_t text_len, std::size_t pattern_len,
                          std::optional<std::size_t> score_cutoff) noexcept {
    if (!score_cutoff) return true;
    const std::size_t half = text_len / 2;
    return *score_cutoff >= half || *score_cutoff + (text_len - pattern_len) >= half;
}

// Whether the whole several-words step of a second text of text_len symbols (pattern_len or more)
// goes in strips (distance/strips.hpp): where the row loop would not give up early for the
// cutoff, on a text long enough that the strips' start and end cost little, and short enough
// that its symbols' room (a row address and the carries, 40 bytes a symbol) stays within a few
// times the pattern table's (8 bytes a word of 256 rows), or 2.6 MB: a long text against a much
// shorter pattern keeps the row loop, which needs no room per symbol.
inline bool strips_serve(std::size_t text_len, std::size_t pattern_len,
                         std::optional<std::size_t> score_cutoff) noexcept {
    constexpr std::size_t symbols_always_served = std::size_t{1} << 16;
    const bool room_in_proportion = text_len <= symbols_always_served || text_len / 4 <= pattern_len;
    return text_len >= strips_min_text && room_in_proportion && gives_up_late(text_len, pattern_len, score_cutoff) &&
           strips_available();
}

// The several-words step in strips over every row of `rows`, a second text of text_len symbols.
template <BlocksStep Blocks, class Rows>
std::size_t strips_distance(Rows rows, std::size_t text_len, const BlockPatternMasks& masks, std::size_t pattern_len,
                            BlocksRoom& room) {
    const std::span<StripSymbol> symbols = room.strip_symbols(text_len + 2 * strip_padding);
    std::size_t at = strip_padding;
    for (; !rows.done() && at < strip_padding + text_len; ++at) symbols[at].row = rows.next();
    check(at == strip_padding + text_len && rows.done(), "a text of another length than counted");
    // The padding's lanes are idle: any row of the table serves.
    for (std::size_t pad = 0; pad < strip_padding; ++pad) {
        symbols[pad].row = masks.low_rows();
        symbols[symbols.size() - 1 - pad].row = masks.low_rows();
    }
    return Blocks::strips(symbols, masks.block_count(), pattern_len);
}

// The several-words step of a table built once (a batch's long query) over one text, its words in
// the batch's `room`.
template <BlocksStep Blocks>
std::size_t prepared_blocks_distance(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text,
                                     BlocksRoom& room) {
    const bool ascii = is_ascii(text);
    if (strips_serve(text.size(), pattern_len, std::nullopt)) {
        if (ascii) return strips_distance<Blocks>(ByteRows(masks, text), text.size(), masks, pattern_len, room);
        return strips_distance<Blocks>(RowsAhead(CodePointRows(masks, Utf8Decoder(text))), count_code_points(text),
                                       masks, pattern_len, room);
    }
    Blocks blocks(masks.block_count(), pattern_len, room);
    const GiveUp never(text.size(), std::nullopt);
    if (ascii) return blocks.run(ByteRows(masks, text), never);
    return blocks.run(RowsAhead(CodePointRows(masks, Utf8Decoder(text))), never);
}

// The several-words step of a pattern past 64 code points over a second text whose rows
// with_rows(masks, go) gives to go(rows), within bands where they pay, else whole.
template <WordStep Word, BlocksStep Blocks, class Texts, class WithRows>
std::size_t blocks_distance(const Texts& texts, std::span<const char32_t> pattern,
                            std::optional<std::size_t> score_cutoff, WithRows with_rows) {
    const BlockPatternMasks masks(pattern);
    BlocksRoom room;
    const auto run = [&](auto&& step) {
        Blocks blocks(masks.block_count(), pattern.size(), room);
        return with_rows(masks, [&](auto rows) { return step(blocks, rows); });
    };
    if constexpr (Blocks::bands) {
        const auto exceeds = [&texts](std::size_t limit) { return sampled_distance_exceeds<Word>(texts, limit); };
        if (const auto banded = banded_blocks_distance(texts, masks.block_count(), score_cutoff, run, exceeds)) {
            return *banded;
        }
    }
    if (strips_serve(texts.text_len, texts.pattern_len, score_cutoff)) {
        return with_rows(masks, [&](auto rows) {
            return strips_distance<Blocks>(rows, texts.text_len, masks, pattern.size(), room);
        });
    }
    const GiveUp give_up(texts.text_len, score_cutoff);
    return run([&](Blocks& blocks, auto rows) { return blocks.run(rows, give_up); });
}

// The distance of two non-empty texts, the pattern the shorter, before the cutoff cap. The
// several-words step gives up (with a value above the cutoff) once the distance must exceed it.
template <WordStep Word, BlocksStep Blocks>
// (Out of line, while texts_distance is always inlined: a short pair's call then pays for one
// call and none of the long pairs' setup.)
[[gnu::noinline]] std::size_t uncapped_distance(const DistanceTexts& texts, std::optional<std::size_t> score_cutoff) {
    if (texts.pattern_len <= word_bits) {
        if (texts.bytes) return byte_word_distance<Word>(texts.pattern, texts.text);
        return short_pattern_distance<Word>(texts.pattern, texts.pattern_len, texts.text, texts.text_len);
    }
    const auto* const pattern_bytes = reinterpret_cast<const unsigned char*>(texts.pattern.data());
    const Vector<char32_t> pattern = texts.bytes ? Vector<char32_t>(pattern_bytes, pattern_bytes + texts.pattern.size())
                                                 : collect_code_points(texts.pattern);
    // A second text of bytes needs no decoding: its bytes index the table.
    const auto with_rows = [&texts](const BlockPatternMasks& masks, auto&& go) {
        if (texts.bytes) return go(ByteRows(masks, texts.text));
        return go(RowsAhead(CodePointRows(masks, Utf8Decoder(texts.text))));
    };
    return blocks_distance<Word, Blocks>(texts, pattern, score_cutoff, with_rows);
}

template <WordStep Word, BlocksStep Blocks>
std::size_t uncapped_distance(const CodePointTexts& texts, std::optional<std::size_t> score_cutoff) {
    if (texts.pattern_len <= word_bits) {
        return short_pattern_distance<Word>(texts.pattern, CodePointCursor(texts.text), texts.text_len);
    }
    const auto with_rows = [&texts](const BlockPatternMasks& masks, auto&& go) {
        return go(RowsAhead(CodePointRows(masks, CodePointCursor(texts.text))));
    };
    return blocks_distance<Word, Blocks>(texts, texts.pattern, score_cutoff, with_rows);
}

// Whether the band of a cutoff is narrow enough to beat the several-words step: a band cell
// costs a few operations, a word of the step about as many for 64 cells.
template <class Texts>
constexpr bool band_serves(const Texts& texts, std::size_t cutoff) noexcept {
    if (texts.pattern_len <= word_bits) return false;
    const std::size_t words = texts.pattern_len / word_bits + 1;
    return band_width(texts.pattern_len, texts.text_len, cutoff) <= words * band_cells_per_word;
}

template <bool transpositions>
std::size_t banded_texts_distance(const DistanceTexts& texts, std::size_t cutoff) {
    if (texts.bytes) {
        const auto bytes = [](std::string_view text) {
            return std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        };
        return banded_distance<transpositions>(bytes(texts.pattern), bytes(texts.text), cutoff);
    }
    const Vector<char32_t> pattern = collect_code_points(texts.pattern);
    const Vector<char32_t> text = collect_code_points(texts.text);
    return banded_distance<transpositions>(std::span<const char32_t>(pattern), std::span<const char32_t>(text),
                                           cutoff);
}

template <bool transpositions>
std::size_t banded_texts_distance(const CodePointTexts& texts, std::size_t cutoff) {
    return banded_distance<transpositions>(texts.pattern, texts.text, cutoff);
}

// The capped distance of a pair without its common affixes: under a cutoff a narrow band, else
// the bit-parallel steps.
template <WordStep Word, BlocksStep Blocks, class Texts>
[[gnu::always_inline]] inline std::size_t texts_distance(const Texts& texts, std::optional<std::size_t> score_cutoff) {
    if (texts.pattern_len == 0) return cap_distance(texts.text_len, score_cutoff);
    if (score_cutoff) {
        // The distance is never above the longer text's length, so a cutoff past it bounds
        // nothing; held to that length, the band's sizes and its "above" value cannot overflow.
        const std::size_t cutoff = std::min(*score_cutoff, texts.text_len);
        if (band_serves(texts, cutoff)) {
            return cap_distance(banded_texts_distance<Blocks::transpositions>(texts, cutoff), score_cutoff);
        }
    }
    // A short pair of bytes, the commonest, is stepped here, its texts never leaving registers.
    if constexpr (std::is_same_v<Texts, DistanceTexts>) {
        if (texts.bytes && texts.pattern_len <= word_bits) {
            return cap_distance(byte_word_distance<Word>(texts.pattern, texts.text), score_cutoff);
        }
    }
    return cap_distance(uncapped_distance<Word, Blocks>(texts, score_cutoff), score_cutoff);
}

// The pairwise order once a pair is prepared: the length limit, the cutoff's length test, then
// the pair without its common affixes (texts_of() gives them), the shorter text as the pattern.
template <WordStep Word, BlocksStep Blocks, class Pair, class TextsOf>
std::expected<std::size_t, MatchError> prepared_distance(const Pair& pair, std::optional<std::size_t> max_len,
                                                         std::optional<std::size_t> score_cutoff, TextsOf texts_of) {
    if (auto within_limit = check_max_len(pair, max_len); !within_limit) {
        return std::unexpected(within_limit.error());
    }
    // The distance is never below the difference of the lengths.
    const std::size_t length_difference = pair.len_1 > pair.len_2 ? pair.len_1 - pair.len_2 : pair.len_2 - pair.len_1;
    if (score_cutoff && length_difference > *score_cutoff) return *score_cutoff + 1;
    return texts_distance<Word, Blocks>(texts_of(), score_cutoff);
}

// The pairwise operation on UTF-8 texts.
template <WordStep Word, BlocksStep Blocks>
std::expected<std::size_t, MatchError> bit_parallel_distance(std::string_view str_1, std::string_view str_2,
                                                             std::optional<std::size_t> max_len,
                                                             std::optional<bool> case_insensitive,
                                                             std::optional<std::size_t> score_cutoff) {
    const PreparedPair pair = prepare_pair(str_1, str_2, case_insensitive);
    return prepared_distance<Word, Blocks>(pair, max_len, score_cutoff, [&pair] {
        return distance_texts(pair.text_1(), pair.len_1, pair.text_2(), pair.len_2, pair.ascii);
    });
}

// The pairwise operation on code units: the same steps, read from the code units alone.
template <WordStep Word, BlocksStep Blocks>
std::expected<std::size_t, MatchError> bit_parallel_distance(const CodeUnits& str_1, const CodeUnits& str_2,
                                                             std::optional<std::size_t> max_len,
                                                             std::optional<bool> case_insensitive,
                                                             std::optional<std::size_t> score_cutoff) {
    const CodeUnitsPair pair(str_1, str_2, case_insensitive, true);
    if (pair.bytes()) {
        return prepared_distance<Word, Blocks>(pair, max_len, score_cutoff, [&pair] {
            return distance_texts(pair.bytes_1(), pair.len_1, pair.bytes_2(), pair.len_2, true);
        });
    }
    return prepared_distance<Word, Blocks>(pair, max_len, score_cutoff, [&pair] {
        return distance_texts(pair.code_points_1(), pair.code_points_2());
    });
}

// Whether a pair of texts of len_1 and len_2 symbols (lanes of Unit) is stepped whole, its
// common affixes left in, with compared masks: a pair short enough for them even with its
// affixes, and not empty. Taking the affixes off saves a symbol or two of a
// pair of names, but what it does depends on the characters, which are often still on their way
// from memory: its branches, guessed wrong, hold up the interpreter's next call until they
// arrive. A whole pair's branches depend on its lengths alone, known before its characters are.
// (Only a choice of the faster way: a common affix never changes either distance.)
template <class Unit>
constexpr bool stepped_whole(std::size_t len_1, std::size_t len_2) noexcept {
    return len_1 != 0 && len_2 != 0 && compared_masks_serve<Unit>(std::min(len_1, len_2), std::max(len_1, len_2));
}

// The distance of a pair stepped whole (stepped_whole). Its symbols are stepped one after the
// other, each on the one before, while the masks are looked up beside that chain: the longer text
// is the pattern where compared masks serve it, so that the chain is as long as the shorter one.
// (Both distances are symmetric, and the steps take a pattern longer than the text as well.)
template <WordStep Word, class Unit, class Symbol>
std::size_t whole_pair_distance(std::span<const Symbol> text_1, std::span<const Symbol> text_2) {
    const bool first_shorter = text_1.size() <= text_2.size();
    const std::span<const Symbol> shorter = first_shorter ? text_1 : text_2;
    const std::span<const Symbol> longer = first_shorter ? text_2 : text_1;
    const bool longer_pattern = compared_masks_serve<Unit>(longer.size(), shorter.size());
    const std::span<const Symbol> pattern = longer_pattern ? longer : shorter;
    const std::span<const Symbol> text = longer_pattern ? shorter : longer;
    return with_compared_masks<Unit>(pattern, [&](const auto& masks) {
        // The first symbol apart: its step starts from the fixed first column, which the
        // compiler folds in, so that the chain starts an operation or two later. The steps'
        // bits of the pattern's positions never depend on higher bits (they carry and shift
        // upwards only) and the distance reads only those, so the masks keep what a zero symbol
        // finds past the pattern.
        Word word(pattern.size());
        word.step(masks.lookup_with_past(text.front()));
        for (const Symbol symbol : text.subspan(1)) word.step(masks.lookup_with_past(symbol));
        return word.distance(text.size(), pattern.size());
    });
}

// The same for two ASCII texts without options (nothing to fold, no limit, no cutoff); a short
// pair stepped whole apart, as whole_byte_units below.
inline bool whole_ascii(std::string_view str_1, std::string_view str_2) noexcept {
    return stepped_whole<std::uint8_t>(str_1.size(), str_2.size());
}

template <WordStep Word>
std::size_t whole_ascii_distance(std::string_view str_1, std::string_view str_2) {
    return whole_pair_distance<Word, std::uint8_t>(bytes_of(str_1), bytes_of(str_2));
}

template <WordStep Word, BlocksStep Blocks>
std::size_t ascii_distance(std::string_view str_1, std::string_view str_2) {
    if (whole_ascii(str_1, str_2)) return whole_ascii_distance<Word>(str_1, str_2);
    return texts_distance<Word, Blocks>(distance_texts(str_1, str_1.size(), str_2, str_2.size(), true), std::nullopt);
}

// One- and two-byte texts read as two-byte symbols: a one-byte text of up to this many code
// units widened in the frame.
inline constexpr std::size_t widened_in_frame = 128;

// A pair of one- and two-byte texts stepped whole as two-byte symbols (a pair of one-byte texts
// takes whole_byte_units first), apart from two_byte_distance as whole_byte_units is.
inline bool whole_two_byte_units(const CodeUnits& str_1, const CodeUnits& str_2) noexcept {
    return str_1.width <= 2 && str_2.width <= 2 && str_1.length <= widened_in_frame &&
           str_2.length <= widened_in_frame && stepped_whole<std::uint16_t>(str_1.length, str_2.length);
}

template <WordStep Word>
std::size_t whole_two_byte_units_distance(const CodeUnits& str_1, const CodeUnits& str_2) {
    std::array<std::uint16_t, widened_in_frame> room_1;
    std::array<std::uint16_t, widened_in_frame> room_2;
    return whole_pair_distance<Word, std::uint16_t>(two_byte_symbols(str_1, room_1), two_byte_symbols(str_2, room_2));
}

// A pair of texts of one- and two-byte code units stepped whole, or whose pattern, once the
// common affixes are gone, is short enough for compared masks: read as two-byte symbols (a
// one-byte text of up to 128 widened in the frame), with no code points written at all. False
// for any other pair. The distance goes out through `distance`: an optional returned here was
// built on the stack in two narrow stores and read back in one wide load, a stalled store
// forwarding on every call.
template <WordStep Word>
bool two_byte_distance(const CodeUnits& str_1, const CodeUnits& str_2, std::size_t& distance) {
    if (whole_two_byte_units(str_1, str_2)) {
        distance = whole_two_byte_units_distance<Word>(str_1, str_2);
        return true;
    }
    if (str_1.width > 2 || str_2.width > 2) return false;
    if ((str_1.width == 1 && str_1.length > widened_in_frame) || (str_2.width == 1 && str_2.length > widened_in_frame)) {
        return false;
    }
    std::array<std::uint16_t, widened_in_frame> room_1;
    std::array<std::uint16_t, widened_in_frame> room_2;
    const auto [pattern, text] =
        without_common_affixes(two_byte_symbols(str_1, room_1), two_byte_symbols(str_2, room_2));
    if (pattern.empty()) {
        distance = text.size();
        return true;
    }
    if (!compared_masks_serve<std::uint16_t>(pattern.size(), text.size())) return false;
    distance = with_compared_masks<std::uint16_t>(pattern, [&](const auto& masks) {
        return run_word_over<Word>(masks, pattern.size(), text);
    });
    return true;
}

// A pair of one-byte texts without options stepped whole, the commonest short pair of names
// stored as code units: apart from plain_units_distance, so that a caller may step it in a frame
// of its own, small, and call the rest for the other pairs.
inline bool whole_byte_units(const CodeUnits& str_1, const CodeUnits& str_2) noexcept {
    return str_1.width == 1 && str_2.width == 1 && stepped_whole<std::uint8_t>(str_1.length, str_2.length);
}

template <WordStep Word>
std::size_t whole_byte_units_distance(const CodeUnits& str_1, const CodeUnits& str_2) {
    const auto bytes = [](const CodeUnits& text) {
        return std::span(static_cast<const std::uint8_t*>(text.units), text.length);
    };
    return whole_pair_distance<Word, std::uint8_t>(bytes(str_1), bytes(str_2));
}

// The same for two texts of code units without options: two one-byte texts as bytes, a pair of
// one- and two-byte texts with a short pattern as two-byte symbols, any other pair widened to
// code points in the frame (on the heap past 64 code points).
template <WordStep Word, BlocksStep Blocks>
std::size_t plain_units_distance(const CodeUnits& str_1, const CodeUnits& str_2) {
    if (str_1.width == 1 && str_2.width == 1) {
        const auto bytes = [](const CodeUnits& text) {
            return std::string_view(static_cast<const char*>(text.units), text.length);
        };
        if (whole_byte_units(str_1, str_2)) return whole_byte_units_distance<Word>(str_1, str_2);
        return texts_distance<Word, Blocks>(distance_texts(bytes(str_1), str_1.length, bytes(str_2), str_2.length, true),
                                            std::nullopt);
    }
    if constexpr (compared_masks_available) {
        std::size_t distance = 0;
        if (two_byte_distance<Word>(str_1, str_2, distance)) return distance;
    }
    TextRoom<char32_t, 64> room_1;
    TextRoom<char32_t, 64> room_2;
    return texts_distance<Word, Blocks>(distance_texts(widened(str_1, room_1), widened(str_2, room_2)), std::nullopt);
}

// ---- the entries of the two-str calls -----------------------------------------------------------

#if QUILLMATCH_PAIRWISE_AVX2
// The copies for AVX2 (distance/pairwise_target.hpp). The commonest pairs, short ones of bytes
// stepped whole, run in a frame of their own: the others' frame is large and aligned for vectors,
// which costs a short pair more than its steps gain.
template <WordStep Word, BlocksStep Blocks>
QUILLMATCH_PAIRWISE_AVX2_ENTRY [[gnu::noinline]] std::size_t other_ascii_avx2(std::string_view str_1,
                                                                             std::string_view str_2) {
    return ascii_distance<Word, Blocks>(str_1, str_2);
}

template <WordStep Word, BlocksStep Blocks>
QUILLMATCH_PAIRWISE_AVX2_ENTRY std::size_t ascii_avx2(std::string_view str_1, std::string_view str_2) {
    if (whole_ascii(str_1, str_2)) return whole_ascii_distance<Word>(str_1, str_2);
    return other_ascii_avx2<Word, Blocks>(str_1, str_2);
}

template <WordStep Word, BlocksStep Blocks>
QUILLMATCH_PAIRWISE_AVX2_ENTRY [[gnu::noinline]] std::size_t other_units_avx2(const CodeUnits& str_1,
                                                                             const CodeUnits& str_2) {
    return plain_units_distance<Word, Blocks>(str_1, str_2);
}

// A pair widened to two-byte symbols in the frame: in a frame of its own, aligned for the
// widened texts, which the pairs of one-byte texts then do not set up.
template <WordStep Word>
QUILLMATCH_PAIRWISE_AVX2_ENTRY [[gnu::noinline]] std::size_t whole_two_byte_units_avx2(const CodeUnits& str_1,
                                                                                      const CodeUnits& str_2) {
    return whole_two_byte_units_distance<Word>(str_1, str_2);
}

template <WordStep Word, BlocksStep Blocks>
QUILLMATCH_PAIRWISE_AVX2_ENTRY std::size_t units_avx2(const CodeUnits& str_1, const CodeUnits& str_2) {
    if (whole_byte_units(str_1, str_2)) return whole_byte_units_distance<Word>(str_1, str_2);
    if (whole_two_byte_units(str_1, str_2)) return whole_two_byte_units_avx2<Word>(str_1, str_2);
    return other_units_avx2<Word, Blocks>(str_1, str_2);
}
#endif

// The baseline copies of the entries, out of line where a copy for AVX2 exists: inlined into the
// entry that chooses, they made it save registers and set up a frame before choosing, which
// the copy for AVX2, reached by a jump, never needs.
template <WordStep Word, BlocksStep Blocks>
[[gnu::noinline]] std::size_t baseline_ascii_distance(std::string_view str_1, std::string_view str_2) {
    return ascii_distance<Word, Blocks>(str_1, str_2);
}

template <WordStep Word, BlocksStep Blocks>
[[gnu::noinline]] std::size_t baseline_units_distance(const CodeUnits& str_1, const CodeUnits& str_2) {
    return plain_units_distance<Word, Blocks>(str_1, str_2);
}

// A measure's two-str calls on two ASCII texts and on code units, in the copy chosen once.
template <WordStep Word, BlocksStep Blocks>
std::size_t chosen_ascii_distance(std::string_view str_1, std::string_view str_2) {
#if QUILLMATCH_PAIRWISE_AVX2
    if (pairwise_avx2) return ascii_avx2<Word, Blocks>(str_1, str_2);
    return baseline_ascii_distance<Word, Blocks>(str_1, str_2);
#else
    return ascii_distance<Word, Blocks>(str_1, str_2);
#endif
}

template <WordStep Word, BlocksStep Blocks>
std::size_t chosen_units_distance(const CodeUnits& str_1, const CodeUnits& str_2) {
#if QUILLMATCH_PAIRWISE_AVX2
    if (pairwise_avx2) return units_avx2<Word, Blocks>(str_1, str_2);
    return baseline_units_distance<Word, Blocks>(str_1, str_2);
#else
    return plain_units_distance<Word, Blocks>(str_1, str_2);
#endif
}

}  // namespace quillmatch_core::detail
