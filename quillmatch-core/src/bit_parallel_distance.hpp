// What the two bit-parallel distances (Levenshtein and optimal string alignment) share,
// written once over their steps:
//
// - the order of work of the pairwise operation: preparation, the length limit, the cutoff
//   shortcut, the empty texts, the choice between the byte path and the code-point path, and
//   the one-word or several-words step that runs over the second text;
// - the shape of the batch: the empty query, the fast path for ASCII candidates against a
//   short ASCII query, the pairwise operation for every other candidate, and the result list.
//
// A measure brings two steps. Its one-word step (patterns of 1 to 64 code points) is built
// from the pattern length and advanced with one 64-bit mask per symbol; its several-words
// step (65 code points or more) is built from the block count and the pattern length and
// advanced with one row of block_count words per symbol. Both keep the running score.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/common.hpp"

namespace quillmatch_core::detail {

template <class Word>
concept WordStep = requires(Word word, std::uint64_t mask) {
    Word(std::size_t{1});
    word.step(mask);
    { word.score } -> std::convertible_to<std::size_t>;
};

template <class Blocks>
concept BlocksStep = requires(Blocks blocks, std::span<const std::uint64_t> row) {
    Blocks(std::size_t{2}, std::size_t{65});
    blocks.step(row);
    { blocks.score() } -> std::convertible_to<std::size_t>;
};

using PairwiseDistance = std::expected<std::size_t, MatchError> (*)(std::string_view, std::string_view,
                                                                    std::optional<std::size_t>,
                                                                    std::optional<bool>,
                                                                    std::optional<std::size_t>);

// ---- pieces of the several-words steps ------------------------------------------------------

// a + b + carry on 65 bits: returns the low 64 bits and leaves the 65th bit in carry.
constexpr std::uint64_t add_with_carry(std::uint64_t a, std::uint64_t b, std::uint64_t& carry) noexcept {
    const std::uint64_t partial = a + b;
    const std::uint64_t sum = partial + carry;
    carry = static_cast<std::uint64_t>(partial < a) | static_cast<std::uint64_t>(sum < partial);
    return sum;
}

// Shifts one word of a row left by one, taking bit 0 from `carry` and leaving the word's old
// bit 63 in `carry` for the word above.
constexpr std::uint64_t shift_with_carry(std::uint64_t word, std::uint64_t& carry) noexcept {
    const std::uint64_t shifted = (word << 1) | carry;
    carry = word >> 63;
    return shifted;
}

// The bit of pattern position m - 1 within the top word of a row.
constexpr std::uint64_t top_word_last_bit(std::size_t pattern_len) noexcept {
    return std::uint64_t{1} << ((pattern_len - 1) % 64);
}

// The score moves with the horizontal difference at the last pattern position.
constexpr std::size_t next_score(std::size_t score, std::uint64_t hp, std::uint64_t hn,
                                 std::uint64_t last_bit) noexcept {
    if (hp & last_bit) return score + 1;
    if (hn & last_bit) return score - 1;
    return score;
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
    return word.score;
}

// The distance of two non-empty prepared texts, before the cutoff cap.
template <WordStep Word, BlocksStep Blocks>
std::size_t uncapped_distance(const PreparedPair& pair) {
    if (pair.ascii && pair.len_1 <= 64) {
        const PatternMasks masks = PatternMasks::from_bytes(pair.text_1());
        return run_word_over_bytes<Word>(masks.low, pair.len_1, pair.text_2());
    }
    const Vector<char32_t> pattern = collect_code_points(pair.text_1());
    Utf8Decoder text(pair.text_2());
    if (pattern.size() <= 64) {
        const PatternMasks masks(pattern);
        Word word(pattern.size());
        while (!text.done()) {
            word.step(masks.lookup(text.next()));
        }
        return word.score;
    }
    const BlockPatternMasks masks(pattern);
    Blocks blocks(masks.block_count(), pattern.size());
    while (!text.done()) {
        blocks.step(masks.lookup(text.next()));
    }
    return blocks.score();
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

// ---- the batch shape --------------------------------------------------------------------------

template <WordStep Word, PairwiseDistance pairwise>
std::size_t batch_distance(const BatchQuery& query, std::string_view candidate) {
    // The empty query counts the candidate as given, folded or not.
    if (query.query_len == 0) return count_code_points(candidate);
    // The masks already mark both cases of each letter when folding, so an ASCII candidate is
    // read as it is: no folding, no copy, no allocation. An empty one leaves the score at
    // query_len.
    if (query.ascii_fast && is_ascii(candidate)) {
        return run_word_over_bytes<Word>(query.masks, query.query_len, candidate);
    }
    // Without a length limit the pairwise operation has no error to give.
    return value_or_fault(pairwise(query.query, candidate, std::nullopt, query.case_insensitive, std::nullopt));
}

template <class Batch>
Vector<std::size_t> batch_distances(std::string_view query, std::span<const std::string_view> candidates,
                                    std::optional<bool> case_insensitive) {
    const Batch batch = Batch::create(query, case_insensitive);
    Vector<std::size_t> distances;
    distances.reserve(candidates.size());
    for (const std::string_view candidate : candidates) {
        distances.push_back(batch.distance(candidate));
    }
    return distances;
}

}  // namespace quillmatch_core::detail
