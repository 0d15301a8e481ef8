// What the two bit-parallel distances (Levenshtein and optimal string alignment) share,
// written once over their steps:
//
// - the order of work of the pairwise operation: preparation, the length limit, the cutoff
//   shortcut, the empty texts, the choice between the byte path and the code-point path, and
//   the one-word or several-words step that runs over the second text (the batches, in
//   distance_batch.hpp, step their candidates with the same words and blocks).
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
#include <optional>
#include <span>
#include <string_view>

#include "bits.hpp"
#include "pattern_tables.hpp"
#include "prepared_pair.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/memory.hpp"
#include "utf8.hpp"

namespace quillmatch_core {

// The prepared query that the Levenshtein and Damerau batches share: byte-indexed masks built
// once for an ASCII query of 1 to 64 bytes (both cases of a letter when folding), the length
// counted before folding, and an owned unfolded copy for the pairwise path.
struct BatchQuery {
    std::array<std::uint64_t, 256> masks{};
    std::uint64_t last_bit = 0;
    std::size_t query_len = 0;
    String query;
    std::optional<bool> case_insensitive;
    bool ascii_fast = false;

    static BatchQuery prepare(std::string_view query, std::optional<bool> case_insensitive);
};

}  // namespace quillmatch_core

namespace quillmatch_core::detail {

// ---- sources of rows for the several-words steps ---------------------------------------------

// The rows of the bytes of an ASCII second text: each byte indexes the low table directly.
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

// The rows of the code points of any second text, decoded one at a time.
class CodePointRows {
public:
    CodePointRows(const BlockPatternMasks& masks, std::string_view text) noexcept : masks_(masks), text_(text) {}

    bool done() const noexcept { return text_.done(); }
    const std::uint64_t* next() noexcept { return masks_.lookup(text_.next()).data(); }

private:
    const BlockPatternMasks& masks_;
    Utf8Decoder text_;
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

template <class Blocks>
concept BlocksStep = requires(Blocks blocks, ByteRows byte_rows, RowsAhead<CodePointRows> code_point_rows) {
    Blocks(std::size_t{2}, std::size_t{65});
    { blocks.run(byte_rows) } -> std::convertible_to<std::size_t>;
    { blocks.run(code_point_rows) } -> std::convertible_to<std::size_t>;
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

// One-word step over the bytes of an ASCII text, masks indexed by byte.
template <WordStep Word>
std::size_t run_word_over_bytes(const std::array<std::uint64_t, 256>& masks, std::size_t pattern_len,
                                std::string_view text) noexcept {
    Word word(pattern_len);
    for (const char byte : text) {
        word.step(masks[static_cast<unsigned char>(byte)]);
    }
    return word.distance(text.size(), pattern_len);
}

// Both texts ASCII, the pattern of 1 to 64 bytes: nothing is allocated.
template <WordStep Word>
std::size_t ascii_word_distance(std::string_view pattern, std::string_view text) noexcept {
    const AsciiPairMasks masks(pattern, text);
    return run_word_over_bytes<Word>(masks.words(), pattern.size(), text);
}

// A pattern of 1 to 64 code points (pattern_len of them, counted), decoded into the frame,
// against a second text of text_len code points.
template <WordStep Word>
std::size_t short_pattern_distance(std::string_view pattern_text, std::size_t pattern_len, std::string_view text,
                                   std::size_t text_len) {
    check(pattern_len <= word_bits, "a short pattern of more than 64 code points");
    std::array<char32_t, word_bits> pattern;
    std::size_t decoded = 0;
    for (Utf8Decoder decoder(pattern_text); !decoder.done() && decoded < pattern_len;) {
        pattern[decoded++] = decoder.next();
    }
    const ShortPatternMasks masks(std::span<const char32_t>(pattern.data(), decoded));
    Word word(pattern_len);
    for (Utf8Decoder decoder(text); !decoder.done();) {
        word.step(masks.lookup(decoder.next()));
    }
    return word.distance(text_len, pattern_len);
}

// The distance of two non-empty prepared texts, before the cutoff cap.
template <WordStep Word, BlocksStep Blocks>
std::size_t uncapped_distance(const PreparedPair& pair) {
    if (pair.len_1 <= word_bits) {
        if (pair.ascii) return ascii_word_distance<Word>(pair.text_1(), pair.text_2());
        return short_pattern_distance<Word>(pair.text_1(), pair.len_1, pair.text_2(), pair.len_2);
    }
    const Vector<char32_t> pattern = collect_code_points(pair.text_1());
    const BlockPatternMasks masks(pattern);
    Blocks blocks(masks.block_count(), pattern.size());
    // An ASCII second text needs no decoding: its bytes index the table.
    if (pair.ascii) return blocks.run(ByteRows(masks, pair.text_2()));
    return blocks.run(RowsAhead(CodePointRows(masks, pair.text_2())));
}

// The several-words step of a table built once (a batch's long query) over one text.
template <BlocksStep Blocks>
std::size_t prepared_blocks_distance(const BlockPatternMasks& masks, std::size_t pattern_len, std::string_view text) {
    Blocks blocks(masks.block_count(), pattern_len);
    if (is_ascii(text)) return blocks.run(ByteRows(masks, text));
    return blocks.run(RowsAhead(CodePointRows(masks, text)));
}

template <WordStep Word, BlocksStep Blocks>
std::expected<std::size_t, MatchError> bit_parallel_distance(std::string_view str_1, std::string_view str_2,
                                                             std::optional<std::size_t> max_len,
                                                             std::optional<bool> case_insensitive,
                                                             std::optional<std::size_t> score_cutoff) {
    const PreparedPair pair = prepare_pair(str_1, str_2, case_insensitive);
    if (auto within_limit = check_max_len(pair, max_len); !within_limit) {
        return std::unexpected(within_limit.error());
    }
    // The distance is never below the difference of the lengths.
    const std::size_t length_difference = pair.len_1 > pair.len_2 ? pair.len_1 - pair.len_2 : pair.len_2 - pair.len_1;
    if (score_cutoff && length_difference > *score_cutoff) return *score_cutoff + 1;
    if (pair.len_1 == 0) return cap_distance(pair.len_2, score_cutoff);
    if (pair.len_2 == 0) return cap_distance(pair.len_1, score_cutoff);
    return cap_distance(uncapped_distance<Word, Blocks>(pair), score_cutoff);
}

}  // namespace quillmatch_core::detail
