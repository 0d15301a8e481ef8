// Jaro-Winkler similarity with a prefix scale p.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>

#include "quillmatch_core/common.hpp"

namespace quillmatch_core {

inline constexpr double default_prefix_scale = 0.1;

// The prefix scale to use, or InvalidPrefixScale unless 0.0 <= p <= 0.25 (NaN fails).
std::expected<double, MatchError> checked_prefix_scale(std::optional<double> p);

std::expected<double, MatchError> jaro_winkler(std::string_view str_1, std::string_view str_2,
                                               std::optional<double> p, std::optional<std::size_t> max_len,
                                               std::optional<bool> case_insensitive,
                                               std::optional<double> score_cutoff);

// Whether a pair past 64 characters may take the block kernel, whose bit rows of the shorter
// text (one row of ceil(length / 64) words per symbol of that text, `row_count` of them) stay
// within their budget: 32 MiB, or 16 bytes per character of the two texts where that is more,
// which no ASCII pair exceeds; and whose words can be allocated at all. Other pairs take the
// general kernel.
bool jaro_block_rows_fit(std::size_t row_count, std::size_t len_1, std::size_t len_2) noexcept;

// ---- kernel pieces shared by the pairwise bit-parallel kernel and the batch fast path --------
//
// One ASCII text of at most 64 bytes is "indexed" (turned into a position-mask table), the
// other is "scanned" byte by byte against it. Scanning either text gives the same matches,
// because the greedy earliest-position matching is symmetric in the two texts.
namespace jaro_kernel {

// Half the longer length minus one; 0 when half the longer length is 0.
constexpr std::size_t match_window(std::size_t len_1, std::size_t len_2) noexcept {
    const std::size_t half = std::max(len_1, len_2) / 2;
    return half == 0 ? 0 : half - 1;
}

// Entry b has bit j set when byte j of the indexed text is b. Only ASCII bytes index it. Texts
// of at most 16 bytes take 16-bit entries, so that there is less of the table to clear.
using PositionMasks = std::array<std::uint64_t, 128>;
using ShortPositionMasks = std::array<std::uint16_t, 128>;

// Each of 'A' to 'Z' becomes its lower-case letter; every other byte stays as it is.
constexpr unsigned char fold_ascii_letter(unsigned char byte) noexcept {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte | 0x20u) : byte;
}

template <bool Fold>
constexpr unsigned char byte_at(const char* text, std::size_t index) noexcept {
    const auto byte = static_cast<unsigned char>(text[index]);
    if constexpr (Fold) {
        return fold_ascii_letter(byte);
    } else {
        return byte;
    }
}

// Precondition: `indexed` is ASCII and has no more bytes than an entry has bits.
template <class Masks>
void fill_position_masks(Masks& masks, std::string_view indexed) noexcept {
    using Mask = typename Masks::value_type;
    masks.fill(0);
    for (std::size_t j = 0; j < indexed.size(); ++j) {
        masks[static_cast<unsigned char>(indexed[j])] |= static_cast<Mask>(Mask{1} << j);
    }
}

// Bit i of `scanned` / bit j of `indexed` marks a matched position of that text. Texts of at
// most 32 symbols use 32-bit words, which 32-bit targets handle in one register.
template <class Word = std::uint64_t>
struct MatchFlags {
    Word scanned = 0;
    Word indexed = 0;
    std::size_t matches = 0;
};

// The word that holds the flags of texts with entries of type Mask.
template <class Mask>
using FlagWord = std::conditional_t<(sizeof(Mask) <= 4), std::uint32_t, std::uint64_t>;

// Matches scanned positions 0 to count - 1, in order, each with the lowest unmatched position of
// the indexed text within the window [i - window, i + window] that holds the same symbol;
// mask_of(i) gives those positions of the indexed text as bits. No branch depends on the data.
// Preconditions: count and the indexed length at most the bits of Word, window <= 31. Window
// bits shifted out past the top of Word stand for positions beyond the indexed text.
template <class Word, class MaskOf>
MatchFlags<Word> match_in_window(std::size_t count, std::size_t window, MaskOf mask_of) noexcept {
    MatchFlags<Word> flags;
    Word window_mask = static_cast<Word>((std::uint64_t{1} << (window + 1)) - 1);
    Word position = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const Word open = static_cast<Word>(mask_of(i)) & ~flags.indexed & window_mask;
        const Word lowest = open & (~open + 1);
        const Word taken = Word{0} - Word{lowest != 0};
        flags.indexed |= lowest;
        flags.scanned |= position & taken;
        flags.matches += taken & 1;
        window_mask = static_cast<Word>(window_mask << 1 | Word{i < window});
        position <<= 1;
    }
    return flags;
}

// The same for a scanned ASCII text against the position masks of the indexed one. With Fold,
// scanned bytes are folded by fold_ascii_letter before the lookup (the indexed text is folded
// already).
template <bool Fold, class Masks>
MatchFlags<FlagWord<typename Masks::value_type>> match_in_window(const Masks& masks, std::string_view scanned,
                                                                 std::size_t window) noexcept {
    const char* const bytes = scanned.data();
    return match_in_window<FlagWord<typename Masks::value_type>>(
        scanned.size(), window, [&masks, bytes](std::size_t i) { return masks[byte_at<Fold>(bytes, i)]; });
}

// Ranks at which the k-th matched symbol of the one text differs from the k-th of the other;
// symbol_1(i) / symbol_2(j) give the symbols at matched positions.
template <class Word, class Symbol1, class Symbol2>
std::size_t count_mismatched_ranks(MatchFlags<Word> flags, Symbol1 symbol_1, Symbol2 symbol_2) noexcept {
    std::size_t mismatched = 0;
    for (; flags.scanned != 0; flags.scanned &= flags.scanned - 1, flags.indexed &= flags.indexed - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(flags.scanned));
        const auto j = static_cast<std::size_t>(std::countr_zero(flags.indexed));
        mismatched += symbol_1(i) != symbol_2(j) ? 1 : 0;
    }
    return mismatched;
}

template <bool Fold, class Word>
std::size_t count_mismatched_ranks(MatchFlags<Word> flags, std::string_view scanned, std::string_view indexed) noexcept {
    const char* const bytes_1 = scanned.data();
    const char* const bytes_2 = indexed.data();
    return count_mismatched_ranks(
        flags, [bytes_1](std::size_t i) { return byte_at<Fold>(bytes_1, i); },
        [bytes_2](std::size_t j) { return static_cast<unsigned char>(bytes_2[j]); });
}

// Leading equal positions, at most 4 and at most the shorter length.
template <bool Fold>
std::size_t common_prefix_bytes(std::string_view scanned, std::string_view indexed) noexcept {
    const std::size_t limit = std::min({scanned.size(), indexed.size(), std::size_t{4}});
    std::size_t prefix = 0;
    while (prefix < limit && byte_at<Fold>(scanned.data(), prefix) == static_cast<unsigned char>(indexed[prefix])) {
        ++prefix;
    }
    return prefix;
}

// The Jaro similarity of `matches` matched pairs with `mismatched_ranks` differing ranks, and
// the Winkler boost above 0.7. Each operation is rounded on its own, in a fixed order, so that
// every kernel and every caller obtains the same double. Precondition: matches >= 1.
inline double jaro_winkler_score(std::size_t matches, std::size_t mismatched_ranks, std::size_t len_1,
                                 std::size_t len_2, std::size_t prefix, double prefix_scale) noexcept {
    const double m = static_cast<double>(matches);
    const double unswapped = static_cast<double>(matches - mismatched_ranks / 2);
    const double length_terms = m / static_cast<double>(len_1) + m / static_cast<double>(len_2);
    const double jaro = (length_terms + unswapped / m) / 3.0;
    if (!(jaro > 0.7)) return jaro;
    const double scaled_prefix = prefix_scale * static_cast<double>(prefix);
    const double boost = (1.0 - jaro) * scaled_prefix;
    return jaro + boost;
}

}  // namespace jaro_kernel

}  // namespace quillmatch_core
