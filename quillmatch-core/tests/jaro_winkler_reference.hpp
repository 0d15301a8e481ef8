// A plain Jaro-Winkler written straight from its definition, for the tests to compare with:
// texts as code-point lists, an O(len_1 * len_2) match scan, the matched characters collected
// and compared rank by rank. It evaluates the score in the same order as the core, so the two
// must agree double for double.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jaro_winkler_reference {

// Decodes valid UTF-8 by the length bits of each lead byte.
inline std::u32string decode_utf8(std::string_view text) {
    std::u32string points;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
        }
        points.push_back(point);
        at += length;
    }
    return points;
}

// UTF-8 of one code point (any scalar value).
inline std::string encode_utf8(char32_t point) {
    std::string bytes;
    if (point < 0x80) {
        bytes += static_cast<char>(point);
    } else if (point < 0x800) {
        bytes += static_cast<char>(0xC0 | (point >> 6));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        bytes += static_cast<char>(0xE0 | (point >> 12));
        bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (point >> 18));
        bytes += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (point & 0x3F));
    }
    return bytes;
}

inline double jaro_winkler(std::string_view str_1, std::string_view str_2, double p = 0.1) {
    const std::u32string a = decode_utf8(str_1);
    const std::u32string b = decode_utf8(str_2);
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;

    const long long longer = static_cast<long long>(std::max(a.size(), b.size()));
    const long long window = longer / 2 == 0 ? 0 : longer / 2 - 1;
    std::vector<bool> taken_a(a.size(), false);
    std::vector<bool> taken_b(b.size(), false);
    for (long long i = 0; i < static_cast<long long>(a.size()); ++i) {
        for (long long j = 0; j < static_cast<long long>(b.size()); ++j) {
            const bool in_window = j >= i - window && j <= i + window;
            if (in_window && !taken_b[j] && a[i] == b[j]) {
                taken_a[i] = true;
                taken_b[j] = true;
                break;
            }
        }
    }

    std::u32string matched_a;
    std::u32string matched_b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (taken_a[i]) matched_a.push_back(a[i]);
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
        if (taken_b[j]) matched_b.push_back(b[j]);
    }
    const std::size_t m = matched_a.size();
    if (m == 0) return 0.0;

    std::size_t differing = 0;
    for (std::size_t k = 0; k < m; ++k) {
        if (matched_a[k] != matched_b[k]) ++differing;
    }
    const std::size_t t = differing / 2;

    const double md = static_cast<double>(m);
    const double first = md / static_cast<double>(a.size());
    const double second = md / static_cast<double>(b.size());
    const double third = static_cast<double>(m - t) / md;
    const double jaro = ((first + second) + third) / 3.0;
    if (!(jaro > 0.7)) return jaro;

    std::size_t prefix = 0;
    while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    const double scaled = p * static_cast<double>(prefix);
    const double boost = (1.0 - jaro) * scaled;
    return jaro + boost;
}

// Random texts over a small alphabet of UTF-8 pieces, so that matches and transpositions are
// frequent.
class TextSource {
public:
    explicit TextSource(std::uint64_t seed) : engine_(seed) {}

    using Pieces = std::vector<std::string_view>;

    Pieces pieces(std::span<const std::string_view> alphabet, std::size_t length) {
        Pieces result;
        for (std::size_t k = 0; k < length; ++k) result.push_back(alphabet[below(alphabet.size())]);
        return result;
    }

    std::string text(std::span<const std::string_view> alphabet, std::size_t length) {
        return join(pieces(alphabet, length));
    }

    // A near copy: a few adjacent swaps, substitutions, insertions and deletions, so that the
    // pair scores high (the prefix boost applies) and has transpositions.
    Pieces mutated(Pieces pieces, std::span<const std::string_view> alphabet) {
        const std::size_t edits = below(4);
        for (std::size_t e = 0; e < edits; ++e) {
            const std::size_t kind = below(4);
            if (kind == 0 && pieces.size() >= 2) {
                const std::size_t at = below(pieces.size() - 1);
                std::swap(pieces[at], pieces[at + 1]);
            } else if (kind == 1 && !pieces.empty()) {
                pieces[below(pieces.size())] = alphabet[below(alphabet.size())];
            } else if (kind == 2) {
                pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(below(pieces.size() + 1)),
                              alphabet[below(alphabet.size())]);
            } else if (!pieces.empty()) {
                pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(below(pieces.size())));
            }
        }
        return pieces;
    }

    static std::string join(const Pieces& pieces) {
        std::string result;
        for (const std::string_view piece : pieces) result += piece;
        return result;
    }

    // Lengths around the borders between the kernels (16/17, 64/65), with some spread.
    std::size_t length() {
        static constexpr std::size_t borders[] = {0, 1, 2, 3, 4, 5, 8, 15, 16, 17, 18, 31, 32, 33, 63, 64, 65, 66, 100, 130};
        std::uniform_int_distribution<std::size_t> pick(0, std::size(borders) - 1);
        return borders[pick(engine_)];
    }

    std::size_t below(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine_);
    }

    double prefix_scale() {
        static constexpr double scales[] = {0.0, 0.1, 0.25, 0.05, 0.2, 0.123456789};
        return scales[below(std::size(scales))];
    }

private:
    std::mt19937_64 engine_;
};

// The greedy Jaro matching over bytes written plainly, for the lane tests: each text position in
// order takes the lowest unmatched query position of the same byte within the window. Gives the
// matched pairs, the text's matched positions as bits (of its first 64), the ranks at which the
// matched bytes of the two differ, and the common prefix of at most 4.
struct PlainByteMatch {
    std::size_t matches = 0;
    std::uint64_t text_flags = 0;
    std::size_t mismatched_ranks = 0;
    std::size_t prefix = 0;
};

inline PlainByteMatch plain_byte_match(std::string_view query, std::string_view text) {
    const std::size_t longer = std::max(query.size(), text.size());
    const std::size_t window = longer / 2 == 0 ? 0 : longer / 2 - 1;
    std::vector<bool> query_matched(query.size(), false);
    std::string text_matched;
    PlainByteMatch match;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t from = i > window ? i - window : 0;
        for (std::size_t j = from; j < query.size() && j <= i + window; ++j) {
            if (query_matched[j] || query[j] != text[i]) continue;
            query_matched[j] = true;
            text_matched.push_back(text[i]);
            if (i < 64) match.text_flags |= std::uint64_t{1} << i;
            break;
        }
    }
    match.matches = text_matched.size();
    std::size_t rank = 0;
    for (std::size_t j = 0; j < query.size(); ++j) {
        if (query_matched[j]) match.mismatched_ranks += query[j] != text_matched[rank++] ? 1 : 0;
    }
    while (match.prefix < std::min({std::size_t{4}, query.size(), text.size()}) &&
           query[match.prefix] == text[match.prefix]) {
        ++match.prefix;
    }
    return match;
}

}  // namespace jaro_winkler_reference
