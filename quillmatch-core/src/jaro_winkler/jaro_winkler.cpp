#include "quillmatch_core/jaro_winkler.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "distance/pairwise_target.hpp"
#include "jaro_winkler/kernel.hpp"
#include "text/code_point_maps.hpp"
#include "text/code_unit_texts.hpp"
#include "text/compared_masks.hpp"
#include "prepared_pair.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core {

namespace {

using jaro_kernel::jaro_winkler_score;
using jaro_kernel::match_window;

// ---- texts of at most 64 characters -------------------------------------------------------------

constexpr std::size_t short_text_limit = 64;

// Both texts ASCII and at most 64 bytes: text_2 becomes a position-mask table in this frame and
// text_1 is matched against it a word at a time. Masks is ShortPositionMasks for texts of at
// most 16 bytes, PositionMasks otherwise.
template <class Masks>
double score_bit_parallel_ascii(std::string_view text_1, std::string_view text_2, double prefix_scale) noexcept {
    Masks masks;
    jaro_kernel::fill_position_masks(masks, text_2);
    const std::size_t window = match_window(text_1.size(), text_2.size());
    const auto match = jaro_kernel::match_in_window<false>(masks, text_1, window);
    if (match.matches() == 0) return 0.0;

    const std::size_t mismatched = jaro_kernel::count_mismatched_ranks(match, text_2);
    const std::size_t prefix = jaro_kernel::common_prefix_bytes<false>(text_1, text_2);
    return jaro_winkler_score(match.matches(), mismatched, text_1.size(), text_2.size(), prefix, prefix_scale);
}

// Both texts of at most 64 code points, as keys (the sequence keys of UTF-8, or the code points
// themselves: equal keys mean equal code points either way): text_2's positions as masks by
// key, text_1 matched against them a word at a time. Nothing is allocated.
template <class Key, class Masks>
double score_short_keys(std::span<const Key> keys_1, std::span<const Key> keys_2, const Masks& masks,
                        double prefix_scale) {
    const std::size_t len_1 = keys_1.size();
    const std::size_t len_2 = keys_2.size();
    jaro_kernel::WindowMatch<std::uint64_t, Key> match(match_window(len_1, len_2));
    for (std::size_t i = 0; i < len_1; ++i) match.step(masks.lookup(keys_1[i]), keys_1[i]);
    if (match.matches() == 0) return 0.0;

    const std::size_t mismatched = match.mismatched_ranks([&](std::size_t j) { return keys_2[j]; });
    const std::size_t prefix_limit = std::min({len_1, len_2, std::size_t{4}});
    std::size_t prefix = 0;
    while (prefix < prefix_limit && keys_1[prefix] == keys_2[prefix]) ++prefix;
    return jaro_winkler_score(match.matches(), mismatched, len_1, len_2, prefix, prefix_scale);
}

template <class Key>
double score_short_keys(std::span<const Key> keys_1, std::span<const Key> keys_2, double prefix_scale) {
    // Code points of one byte (Latin-1 code units) are compared in one-byte lanes, where they
    // serve.
    if constexpr (std::is_same_v<Key, std::uint8_t>) {
        if (detail::compared_masks_serve<std::uint8_t>(keys_2.size(), keys_1.size())) {
            return detail::with_compared_masks<std::uint8_t>(keys_2, [&](const auto& masks) {
                return score_short_keys(keys_1, keys_2, masks, prefix_scale);
            });
        }
    }
    // Code points below U+10000, the common case, are compared in two-byte lanes (sequence keys
    // are not code points and take the table).
    if constexpr (std::is_same_v<Key, char32_t> || std::is_same_v<Key, std::uint16_t>) {
        if (detail::compared_masks_serve<std::uint16_t>(keys_2.size(), keys_1.size()) &&
            detail::fits_lanes_of<std::uint16_t>(keys_2)) {
            return detail::with_compared_masks<std::uint16_t>(keys_2, [&](const auto& masks) {
                return score_short_keys(keys_1, keys_2, masks, prefix_scale);
            });
        }
    }
    return score_short_keys(keys_1, keys_2, detail::ShortTextMasks(keys_2), prefix_scale);
}

// A UTF-8 text with a non-ASCII code point, both at most 64 code points: their sequence keys in
// arrays in this frame.
double score_short_code_points(std::string_view text_1, std::string_view text_2, std::size_t len_1,
                               std::size_t len_2, double prefix_scale) {
    std::array<std::uint32_t, short_text_limit> keys_1;
    std::array<std::uint32_t, short_text_limit> keys_2;
    read_sequence_keys(text_1, std::span(keys_1.data(), len_1));
    read_sequence_keys(text_2, std::span(keys_2.data(), len_2));
    return score_short_keys(std::span<const std::uint32_t>(keys_1.data(), len_1),
                            std::span<const std::uint32_t>(keys_2.data(), len_2), prefix_scale);
}

// Beyond this, a short first text's windows in the second are long enough to cost the general
// kernel more than the tables cost the block kernel.
constexpr std::size_t general_scan_limit = 256;

// Whether a pair with a non-ASCII text, one of them past 64 code points, is better served by the
// general kernel: with a short first text (against a second one that is not long) it scans
// little more than it reads, and with a short second text its windows are short, while the
// block kernel's tables cost more.
constexpr bool general_serves_better(std::size_t len_1, std::size_t len_2) noexcept {
    return (len_1 <= 24 && len_2 <= general_scan_limit) || len_2 <= 8;
}

// Both texts non-empty; len_1 and len_2 their code points (bytes when both are ASCII).
double score_pair(std::string_view text_1, std::string_view text_2, std::size_t len_1, std::size_t len_2, bool ascii,
                  double prefix_scale) {
    const std::size_t longer = std::max(len_1, len_2);
    if (ascii && longer <= 16) {
        return score_bit_parallel_ascii<jaro_kernel::ShortPositionMasks>(text_1, text_2, prefix_scale);
    }
    if (ascii && longer <= short_text_limit) {
        return score_bit_parallel_ascii<jaro_kernel::PositionMasks>(text_1, text_2, prefix_scale);
    }
    if (!ascii && longer <= short_text_limit) {
        return score_short_code_points(text_1, text_2, len_1, len_2, prefix_scale);
    }
    if (ascii) {
        if (const auto score = jaro_kernel::score_blocks_ascii(text_1, text_2, prefix_scale)) return *score;
    } else if (!general_serves_better(len_1, len_2)) {
        return jaro_kernel::score_blocks_code_points(text_1, text_2, len_1, len_2, prefix_scale);
    }
    return jaro_kernel::score_general(text_1, text_2, len_1, len_2, prefix_scale);
}

// The same for two non-empty texts of code points.
double score_code_points(std::span<const char32_t> code_points_1, std::span<const char32_t> code_points_2,
                         double prefix_scale) {
    const std::size_t len_1 = code_points_1.size();
    const std::size_t len_2 = code_points_2.size();
    if (std::max(len_1, len_2) <= short_text_limit) return score_short_keys(code_points_1, code_points_2, prefix_scale);
    if (!general_serves_better(len_1, len_2)) {
        return jaro_kernel::score_blocks_code_points(code_points_1, code_points_2, prefix_scale);
    }
    return jaro_kernel::score_general(code_points_1, code_points_2, prefix_scale);
}

// The order of the pairwise call once a pair is prepared: the length limit, the empty texts,
// then score() and the cutoff.
template <class Pair, class Score>
std::expected<double, MatchError> prepared_similarity(const Pair& pair, std::optional<std::size_t> max_len,
                                                      std::optional<double> score_cutoff, Score score_of) {
    if (auto within_limit = check_max_len(pair, max_len); !within_limit) {
        return std::unexpected(within_limit.error());
    }
    // The results of empty texts are final: the cutoff does not apply to them.
    if (pair.len_1 == 0 && pair.len_2 == 0) return 1.0;
    if (pair.len_1 == 0 || pair.len_2 == 0) return 0.0;

    const double score = score_of();
    // A NaN cutoff compares false and leaves the score as it is.
    if (score_cutoff && score < *score_cutoff) return 0.0;
    return score;
}

}  // namespace

std::expected<double, MatchError> checked_prefix_scale(std::optional<double> p) {
    const double value = p.value_or(default_prefix_scale);
    // Written so that NaN fails both comparisons; -0.0 compares equal to 0.0 and passes.
    if (!(value >= 0.0 && value <= 0.25)) return std::unexpected(MatchError{InvalidPrefixScale{value}});
    return value;
}

std::expected<double, MatchError> jaro_winkler(std::string_view str_1, std::string_view str_2,
                                               std::optional<double> p, std::optional<std::size_t> max_len,
                                               std::optional<bool> case_insensitive,
                                               std::optional<double> score_cutoff) {
    const auto prefix_scale = checked_prefix_scale(p);
    if (!prefix_scale) return std::unexpected(prefix_scale.error());

    const PreparedPair pair = prepare_pair(str_1, str_2, case_insensitive);
    return prepared_similarity(pair, max_len, score_cutoff, [&pair, prefix_scale] {
        return score_pair(pair.text_1(), pair.text_2(), pair.len_1, pair.len_2, pair.ascii, *prefix_scale);
    });
}

std::expected<double, MatchError> jaro_winkler(const CodeUnits& str_1, const CodeUnits& str_2,
                                               std::optional<double> p, std::optional<std::size_t> max_len,
                                               std::optional<bool> case_insensitive,
                                               std::optional<double> score_cutoff) {
    const auto prefix_scale = checked_prefix_scale(p);
    if (!prefix_scale) return std::unexpected(prefix_scale.error());

    const CodeUnitsPair pair(str_1, str_2, case_insensitive, false);
    return prepared_similarity(pair, max_len, score_cutoff, [&pair, prefix_scale] {
        return score_code_points(pair.code_points_1(), pair.code_points_2(), *prefix_scale);
    });
}

namespace {

// The two-str calls' scores, for both the baseline entries and their copies for AVX2.
[[gnu::always_inline]] inline double units_score(const CodeUnits& str_1, const CodeUnits& str_2) {
    if (str_1.length == 0 || str_2.length == 0) return str_1.length == 0 && str_2.length == 0 ? 1.0 : 0.0;
    // Two short texts of one-byte code units are read as they are, where one-byte lanes serve
    // them: nothing is widened.
    if (str_1.width == 1 && str_2.width == 1 &&
        detail::compared_masks_serve<std::uint8_t>(str_2.length, str_1.length)) {
        const auto bytes = [](const CodeUnits& text) {
            return std::span(static_cast<const std::uint8_t*>(text.units), text.length);
        };
        return score_short_keys(bytes(str_1), bytes(str_2), default_prefix_scale);
    }
    // Short texts of one- and two-byte code units are read as two-byte symbols: no code points
    // are written.
    if (str_1.width <= 2 && str_2.width <= 2 && std::max(str_1.length, str_2.length) <= short_text_limit) {
        std::array<std::uint16_t, short_text_limit> room_1;
        std::array<std::uint16_t, short_text_limit> room_2;
        return score_short_keys(detail::two_byte_symbols(str_1, room_1), detail::two_byte_symbols(str_2, room_2),
                                default_prefix_scale);
    }
    detail::TextRoom<char32_t, short_text_limit> room_1;
    detail::TextRoom<char32_t, short_text_limit> room_2;
    return score_code_points(detail::widened(str_1, room_1), detail::widened(str_2, room_2), default_prefix_scale);
}

[[gnu::always_inline]] inline double ascii_score(std::string_view str_1, std::string_view str_2) {
    if (str_1.empty() || str_2.empty()) return str_1.empty() && str_2.empty() ? 1.0 : 0.0;
    return score_pair(str_1, str_2, str_1.size(), str_2.size(), true, default_prefix_scale);
}

#if QUILLMATCH_PAIRWISE_AVX2
// (No FMA among the targets: the scores' arithmetic rounds as the baseline's does, double for
// double.)
QUILLMATCH_PAIRWISE_AVX2_ENTRY double units_avx2(const CodeUnits& str_1, const CodeUnits& str_2) {
    return units_score(str_1, str_2);
}

QUILLMATCH_PAIRWISE_AVX2_ENTRY double ascii_avx2(std::string_view str_1, std::string_view str_2) {
    return ascii_score(str_1, str_2);
}
#endif

}  // namespace

double jaro_winkler_units(const CodeUnits& str_1, const CodeUnits& str_2) {
#if QUILLMATCH_PAIRWISE_AVX2
    if (detail::pairwise_avx2) return units_avx2(str_1, str_2);
#endif
    return units_score(str_1, str_2);
}

double jaro_winkler_ascii(std::string_view str_1, std::string_view str_2) {
#if QUILLMATCH_PAIRWISE_AVX2
    if (detail::pairwise_avx2) return ascii_avx2(str_1, str_2);
#endif
    return ascii_score(str_1, str_2);
}

}  // namespace quillmatch_core
