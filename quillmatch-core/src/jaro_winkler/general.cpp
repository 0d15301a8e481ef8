// The general kernel of the Jaro-Winkler similarity: any length, any code points.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "jaro_winkler/kernel.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core::jaro_kernel {

namespace {

// Both texts as keys (the sequence keys of UTF-8, or the code points).
template <class Key>
double score_general_keys(std::span<const Key> keys_1, std::span<const Key> keys_2, double prefix_scale) {
    const std::size_t len_1 = keys_1.size();
    const std::size_t len_2 = keys_2.size();
    Vector<unsigned char> matched(len_1 + len_2, 0);
    const std::span<unsigned char> matched_1(matched.data(), len_1);
    const std::span<unsigned char> matched_2(matched.data() + len_1, len_2);

    const std::size_t window = match_window(len_1, len_2);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < len_1; ++i) {
        const std::size_t first = i > window ? i - window : 0;
        if (first >= len_2) break;  // this window and all later ones lie past text_2
        // min(len_2 - 1, i + window), written so that i + window cannot wrap around.
        const std::size_t last = (window < len_2 - 1 && i < len_2 - 1 - window) ? i + window : len_2 - 1;
        for (std::size_t j = first; j <= last; ++j) {
            if (matched_2[j] == 0 && keys_1[i] == keys_2[j]) {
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
        if (keys_1[i] != keys_2[cursor]) ++mismatched;
        ++cursor;
    }
    const std::size_t prefix_limit = std::min({len_1, len_2, std::size_t{4}});
    std::size_t prefix = 0;
    while (prefix < prefix_limit && keys_1[prefix] == keys_2[prefix]) ++prefix;
    return jaro_winkler_score(matches, mismatched, len_1, len_2, prefix, prefix_scale);
}

}  // namespace

double score_general(std::string_view text_1, std::string_view text_2, std::size_t len_1, std::size_t len_2,
                     double prefix_scale) {
    // Both texts are in memory at once, so their lengths add up without wrapping around.
    check(len_1 <= std::numeric_limits<std::size_t>::max() - len_2, "text lengths overflow");
    Vector<std::uint32_t> keys(len_1 + len_2);
    read_sequence_keys(text_1, std::span(keys.data(), len_1));
    read_sequence_keys(text_2, std::span(keys.data() + len_1, len_2));
    return score_general_keys(std::span<const std::uint32_t>(keys.data(), len_1),
                              std::span<const std::uint32_t>(keys.data() + len_1, len_2), prefix_scale);
}

double score_general(std::span<const char32_t> code_points_1, std::span<const char32_t> code_points_2,
                     double prefix_scale) {
    return score_general_keys(code_points_1, code_points_2, prefix_scale);
}

}  // namespace quillmatch_core::jaro_kernel
