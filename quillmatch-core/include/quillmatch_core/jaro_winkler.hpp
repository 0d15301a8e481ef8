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

// Entry b has bit j set when byte j of the indexed text is b. Only ASCII bytes index it.
using PositionMasks = std::array<std::uint64_t, 128>;

// Each of 'A' to 'Z' becomes its lower-case letter; every other byte stays as it is.
constexpr unsigned char fold_ascii_letter(unsigned char byte) noexcept {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte | 0x20u) : byte;
}

template <bool Fold>
constexpr unsigned char byte_at(std::string_view text, std::size_t index) noexcept {
    const auto byte = static_cast<unsigned char>(text[index]);
    if constexpr (Fold) {
        return fold_ascii_letter(byte);
    } else {
        return byte;
    }
}

// Precondition: `indexed` is ASCII and at most 64 bytes long.
inline void fill_position_masks(PositionMasks& masks, std::string_view indexed) noexcept {
    masks.fill(0);
    for (std::size_t j = 0; j < indexed.size(); ++j) {
        masks[static_cast<unsigned char>(indexed[j])] |= std::uint64_t{1} << j;
    }
}

// Bit i of `scanned` / bit j of `indexed` marks a matched position of that text.
struct MatchFlags {
    std::uint64_t scanned = 0;
    std::uint64_t indexed = 0;
};

// Matches each scanned byte with the lowest unmatched equal position of the indexed text
// within the window [i - window, i + window]. Preconditions: `scanned` is ASCII and at most 64
// bytes long, window <= 31 (both texts at most 64 bytes). With Fold, scanned bytes are folded
// by fold_ascii_letter before the lookup (the indexed text is folded already).
template <bool Fold>
MatchFlags match_in_window(const PositionMasks& masks, std::string_view scanned, std::size_t window) noexcept {
    MatchFlags flags;
    std::uint64_t window_mask = (std::uint64_t{1} << (window + 1)) - 1;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const std::uint64_t open = masks[byte_at<Fold>(scanned, i)] & ~flags.indexed & window_mask;
        if (open != 0) {
            flags.scanned |= std::uint64_t{1} << i;
            flags.indexed |= open & (~open + 1);
        }
        window_mask <<= 1;
        if (i < window) window_mask |= 1;
    }
    return flags;
}

// Ranks at which the k-th matched byte of the one text differs from the k-th of the other.
template <bool Fold>
std::size_t count_mismatched_ranks(MatchFlags flags, std::string_view scanned, std::string_view indexed) noexcept {
    std::size_t mismatched = 0;
    while (flags.scanned != 0) {
        const auto i = static_cast<std::size_t>(std::countr_zero(flags.scanned));
        const auto j = static_cast<std::size_t>(std::countr_zero(flags.indexed));
        if (byte_at<Fold>(scanned, i) != static_cast<unsigned char>(indexed[j])) ++mismatched;
        flags.scanned &= flags.scanned - 1;
        flags.indexed &= flags.indexed - 1;
    }
    return mismatched;
}

// Leading equal positions, at most 4 and at most the shorter length.
template <bool Fold>
std::size_t common_prefix_bytes(std::string_view scanned, std::string_view indexed) noexcept {
    const std::size_t limit = std::min({scanned.size(), indexed.size(), std::size_t{4}});
    std::size_t prefix = 0;
    while (prefix < limit && byte_at<Fold>(scanned, prefix) == static_cast<unsigned char>(indexed[prefix])) {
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
