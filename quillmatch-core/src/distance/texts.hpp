// The part of a pair that decides its Levenshtein and damerau distance, and
// which of its texts is the pattern.
//
// A common prefix or suffix never changes either distance: an optimal alignment matches it
// symbol for symbol. For the Levenshtein distance that holds for any common affix. For the
// damerau distance it holds because the prefix taken is the longest one (and the suffix
// the longest one of what is left): a transposition can only reach across the border of a
// common affix when the symbols on both sides of the border are equal, and then the affix
// would have been one symbol longer.
//
// Both distances are symmetric, so the shorter text becomes the pattern: the pattern tables
// and the working words then follow the shorter text, and the longer one is only read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "quillmatch_core/memory.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core::detail {

// What is left of a prepared pair once its common affixes are gone, the shorter text first: as
// UTF-8, or as bytes that are code points each (ASCII, or Latin-1 code units).
struct DistanceTexts {
    std::string_view pattern;
    std::string_view text;
    std::size_t pattern_len = 0;  // code points
    std::size_t text_len = 0;
    bool bytes = false;  // every code point one byte
};

// The same for texts of code points.
struct CodePointTexts {
    std::span<const char32_t> pattern;
    std::span<const char32_t> text;
    std::size_t pattern_len = 0;
    std::size_t text_len = 0;
};

namespace affix_detail {

// Number of leading bytes the two texts share, eight bytes at a time.
inline std::size_t common_prefix_bytes(std::string_view a, std::string_view b) noexcept {
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t at = 0;
    for (; at + 8 <= limit; at += 8) {
        const std::uint64_t differ = eight_bytes_at(a.data() + at) ^ eight_bytes_at(b.data() + at);
        if (differ != 0) return at + static_cast<std::size_t>(std::countr_zero(differ)) / 8;
    }
    while (at < limit && a[at] == b[at]) ++at;
    return at;
}

// Number of trailing bytes the two texts share, at most `limit`, eight bytes at a time.
inline std::size_t common_suffix_bytes(std::string_view a, std::string_view b, std::size_t limit) noexcept {
    const char* const end_a = a.data() + a.size();
    const char* const end_b = b.data() + b.size();
    std::size_t at = 0;
    for (; at + 8 <= limit; at += 8) {
        const std::uint64_t differ = eight_bytes_at(end_a - at - 8) ^ eight_bytes_at(end_b - at - 8);
        // The last byte is the highest one.
        if (differ != 0) return at + static_cast<std::size_t>(std::countl_zero(differ)) / 8;
    }
    while (at < limit && end_a[-1 - static_cast<std::ptrdiff_t>(at)] == end_b[-1 - static_cast<std::ptrdiff_t>(at)]) {
        ++at;
    }
    return at;
}

inline bool is_continuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }

}  // namespace affix_detail

// The pair without its longest common prefix and then its longest common suffix (whole code
// points; the shared bytes of a code point that differs later on stay), the shorter text first.
inline DistanceTexts distance_texts(std::string_view text_1, std::size_t len_1, std::string_view text_2,
                                    std::size_t len_2, bool bytes) noexcept {
    using namespace affix_detail;
    std::size_t prefix = common_prefix_bytes(text_1, text_2);
    // A code point that differs only in a later byte starts before `prefix`: its bytes stay.
    // Equal bytes before it mean that it starts at the same place in both texts.
    if (!bytes) {
        while (prefix < text_1.size() && prefix < text_2.size() && is_continuation(text_1[prefix])) --prefix;
    }
    std::string_view rest_1 = text_1.substr(prefix);
    std::string_view rest_2 = text_2.substr(prefix);
    std::size_t suffix = common_suffix_bytes(rest_1, rest_2, std::min(rest_1.size(), rest_2.size()));
    // The suffix starts at the start of a code point, the same one in both texts.
    if (!bytes) {
        while (suffix > 0 && is_continuation(rest_1[rest_1.size() - suffix])) --suffix;
    }
    const std::string_view prefix_text = text_1.substr(0, prefix);
    const std::string_view suffix_text = rest_1.substr(rest_1.size() - suffix);
    rest_1.remove_suffix(suffix);
    rest_2.remove_suffix(suffix);
    const std::size_t stripped = bytes ? prefix + suffix : count_code_points(prefix_text) + count_code_points(suffix_text);

    // Chosen before the pair is built: a swap of the built pair's views went through the stack,
    // two narrow stores read back in one wide load, a stalled store forwarding on every call.
    const bool first_shorter = len_1 - stripped <= len_2 - stripped;
    return first_shorter ? DistanceTexts{rest_1, rest_2, len_1 - stripped, len_2 - stripped, bytes}
                         : DistanceTexts{rest_2, rest_1, len_2 - stripped, len_1 - stripped, bytes};
}

// Two texts of symbols that are code points each (of any one width) without their common
// prefix and suffix, the shorter first.
template <class Symbol>
std::pair<std::span<const Symbol>, std::span<const Symbol>> without_common_affixes(std::span<const Symbol> text_1,
                                                                                  std::span<const Symbol> text_2) noexcept {
    const std::size_t shorter = std::min(text_1.size(), text_2.size());
    std::size_t prefix = 0;
    while (prefix < shorter && text_1[prefix] == text_2[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && text_1[text_1.size() - 1 - suffix] == text_2[text_2.size() - 1 - suffix]) {
        ++suffix;
    }
    const auto rest = [prefix, suffix](std::span<const Symbol> text) {
        return text.subspan(prefix, text.size() - prefix - suffix);
    };
    if (text_2.size() < text_1.size()) return {rest(text_2), rest(text_1)};
    return {rest(text_1), rest(text_2)};
}

// The same for two texts of code points.
inline CodePointTexts distance_texts(std::span<const char32_t> text_1, std::span<const char32_t> text_2) noexcept {
    const auto [pattern, text] = without_common_affixes(text_1, text_2);
    return {pattern, text, pattern.size(), text.size()};
}

}  // namespace quillmatch_core::detail
