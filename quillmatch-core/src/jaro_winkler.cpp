#include "quillmatch_core/jaro_winkler.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

namespace quillmatch_core {

namespace {

using jaro_kernel::jaro_winkler_score;
using jaro_kernel::match_window;

// Both texts ASCII and at most 16 bytes: the window scan runs directly on the bytes, with one
// flag word per text.
double score_short_ascii(std::string_view text_1, std::string_view text_2, double prefix_scale) noexcept {
    const std::size_t len_1 = text_1.size();
    const std::size_t len_2 = text_2.size();
    const std::size_t window = match_window(len_1, len_2);
    std::uint64_t matched_1 = 0;
    std::uint64_t matched_2 = 0;
    for (std::size_t i = 0; i < len_1; ++i) {
        const std::size_t first = i > window ? i - window : 0;
        const std::size_t last = std::min(len_2 - 1, i + window);
        for (std::size_t j = first; j <= last; ++j) {
            const std::uint64_t bit = std::uint64_t{1} << j;
            if ((matched_2 & bit) == 0 && text_1[i] == text_2[j]) {
                matched_1 |= std::uint64_t{1} << i;
                matched_2 |= bit;
                break;
            }
        }
    }
    if (matched_1 == 0) return 0.0;

    // Pair the k-th matched position of text_1 with the k-th of text_2 by a cursor walk.
    std::size_t mismatched = 0;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < len_1; ++i) {
        if ((matched_1 >> i & 1) == 0) continue;
        while ((matched_2 >> cursor & 1) == 0) ++cursor;
        if (text_1[i] != text_2[cursor]) ++mismatched;
        ++cursor;
    }
    const auto matches = static_cast<std::size_t>(std::popcount(matched_1));
    const std::size_t prefix = jaro_kernel::common_prefix_bytes<false>(text_1, text_2);
    return jaro_winkler_score(matches, mismatched, len_1, len_2, prefix, prefix_scale);
}

// Both texts ASCII and at most 64 bytes: text_2 becomes a position-mask table in this frame
// and text_1 is matched against it a word at a time.
double score_bit_parallel_ascii(std::string_view text_1, std::string_view text_2, double prefix_scale) noexcept {
    jaro_kernel::PositionMasks masks;
    jaro_kernel::fill_position_masks(masks, text_2);
    const std::size_t window = match_window(text_1.size(), text_2.size());
    const jaro_kernel::MatchFlags flags = jaro_kernel::match_in_window<false>(masks, text_1, window);
    if (flags.scanned == 0) return 0.0;

    const auto matches = static_cast<std::size_t>(std::popcount(flags.scanned));
    const std::size_t mismatched = jaro_kernel::count_mismatched_ranks<false>(flags, text_1, text_2);
    const std::size_t prefix = jaro_kernel::common_prefix_bytes<false>(text_1, text_2);
    return jaro_winkler_score(matches, mismatched, text_1.size(), text_2.size(), prefix, prefix_scale);
}

// Any length, any code points: both texts as code-point lists, one flag byte per position.
double score_general(std::string_view text_1, std::string_view text_2, std::size_t len_1, std::size_t len_2,
                     double prefix_scale) {
    const Vector<char32_t> points_1 = collect_code_points(text_1);
    const Vector<char32_t> points_2 = collect_code_points(text_2);
    check(points_1.size() == len_1 && points_2.size() == len_2, "code-point lists disagree with the counts");
    Vector<unsigned char> matched_1(len_1, 0);
    Vector<unsigned char> matched_2(len_2, 0);

    const std::size_t window = match_window(len_1, len_2);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < len_1; ++i) {
        const std::size_t first = i > window ? i - window : 0;
        // min(len_2 - 1, i + window), written so that i + window cannot wrap around.
        const std::size_t last = (window < len_2 - 1 && i < len_2 - 1 - window) ? i + window : len_2 - 1;
        for (std::size_t j = first; j <= last; ++j) {
            if (matched_2[j] == 0 && points_1[i] == points_2[j]) {
                matched_1[i] = 1;
                matched_2[j] = 1;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;

    std::size_t mismatched = 0;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < len_1; ++i) {
        if (matched_1[i] == 0) continue;
        while (matched_2[cursor] == 0) ++cursor;
        if (points_1[i] != points_2[cursor]) ++mismatched;
        ++cursor;
    }

    const std::size_t prefix_limit = std::min({len_1, len_2, std::size_t{4}});
    std::size_t prefix = 0;
    while (prefix < prefix_limit && points_1[prefix] == points_2[prefix]) ++prefix;
    return jaro_winkler_score(matches, mismatched, len_1, len_2, prefix, prefix_scale);
}

double score_pair(const PreparedPair& pair, double prefix_scale) {
    const std::size_t longer = std::max(pair.len_1, pair.len_2);
    if (pair.ascii && longer <= 16) return score_short_ascii(pair.text_1(), pair.text_2(), prefix_scale);
    if (pair.ascii && longer <= 64) return score_bit_parallel_ascii(pair.text_1(), pair.text_2(), prefix_scale);
    return score_general(pair.text_1(), pair.text_2(), pair.len_1, pair.len_2, prefix_scale);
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
    if (auto within_limit = check_max_len(pair, max_len); !within_limit) {
        return std::unexpected(within_limit.error());
    }

    // The results of empty texts are final: the cutoff does not apply to them.
    if (pair.len_1 == 0 && pair.len_2 == 0) return 1.0;
    if (pair.len_1 == 0 || pair.len_2 == 0) return 0.0;

    const double score = score_pair(pair, *prefix_scale);
    // A NaN cutoff compares false and leaves the score as it is.
    if (score_cutoff && score < *score_cutoff) return 0.0;
    return score;
}

}  // namespace quillmatch_core
