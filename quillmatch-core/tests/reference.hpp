// Test helpers shared by the core's tests: plain dynamic-programming references written
// independently of the kernels, a UTF-8 decoder and encoder of their own, and seeded random
// texts that mix ASCII with 2-, 3- and 4-byte code points.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <variant>

#include "text/lowercase.hpp"
#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_test {

using quillmatch_core::String;
using quillmatch_core::Vector;

// ---- UTF-8 --------------------------------------------------------------------------------

// Code points of valid UTF-8, decoded by the length each lead byte announces.
inline Vector<char32_t> decode_utf8(std::string_view text) {
    Vector<char32_t> code_points;
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const char32_t lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        char32_t value = lead & lead_bits[length];
        for (std::size_t follow = 1; follow < length; ++follow) {
            value = (value << 6) | (static_cast<unsigned char>(text[index + follow]) & 0x3F);
        }
        code_points.push_back(value);
        index += length;
    }
    return code_points;
}

inline void append_utf8(String& text, char32_t code_point) {
    const auto put = [&text](std::uint32_t byte) { text.push_back(static_cast<char>(byte)); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

inline String encode_utf8(std::span<const char32_t> code_points) {
    String text;
    for (const char32_t code_point : code_points) append_utf8(text, code_point);
    return text;
}

inline constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

inline std::string to_std(std::string_view text) { return std::string(text); }

// The UTF-8 form of a few code points, as a std::string.
inline std::string utf8_of(std::initializer_list<char32_t> code_points) {
    return to_std(encode_utf8(std::vector<char32_t>(code_points)));
}

// `count` copies of one code point.
inline String repeat(char32_t code_point, std::size_t count) {
    String text;
    for (std::size_t i = 0; i < count; ++i) append_utf8(text, code_point);
    return text;
}

// Concatenation of texts.
inline String join(std::initializer_list<std::string_view> parts) {
    String text;
    for (const std::string_view part : parts) text.append(part);
    return text;
}

// The letters a to z of an ASCII text moved to the code points from `base` on, letter by letter
// (base U+0430 gives Cyrillic, all at 256 and above); other bytes stay.
inline String transliterate(std::string_view ascii, char32_t base) {
    String text;
    for (const char byte : ascii) {
        append_utf8(text, byte >= 'a' && byte <= 'z' ? base + static_cast<char32_t>(byte - 'a') : char32_t(byte));
    }
    return text;
}

// ---- plain dynamic-programming distances over code points ----------------------------------

// Levenshtein distance, one row of the matrix at a time.
inline std::size_t reference_levenshtein(std::string_view text_1, std::string_view text_2) {
    const Vector<char32_t> a = decode_utf8(text_1);
    const Vector<char32_t> b = decode_utf8(text_2);
    Vector<std::size_t> previous(b.size() + 1);
    Vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// Optimal string alignment distance (adjacent transpositions, nothing edited twice): the full
// matrix, since a transposition looks two rows back.
inline std::size_t reference_damerau(std::string_view text_1, std::string_view text_2) {
    const Vector<char32_t> a = decode_utf8(text_1);
    const Vector<char32_t> b = decode_utf8(text_2);
    const std::size_t width = b.size() + 1;
    Vector<std::size_t> d((a.size() + 1) * width);
    const auto at = [&d, width](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1);
            std::size_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, substitution});
            if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                best = std::min(best, at(i - 2, j - 2) + 1);
            }
            at(i, j) = best;
        }
    }
    return at(a.size(), b.size());
}

// ---- seeded random texts -------------------------------------------------------------------

// Small alphabets, so that random texts share symbols and the distances are not trivial.
// Upper-case letters are there so that folding changes something.
namespace alphabet {
// Bytes only, including both cases of letters.
inline constexpr char32_t ascii[] = {U'a', U'b', U'c', U'x', U'A', U'B', U'X', U'-', U' '};
// 2-byte code points below 256 (the byte-indexed table), with ASCII.
inline constexpr char32_t latin1[] = {U'a', U'e', U'E', U'\u00E9', U'\u00C9', U'\u00E4', U'\u00C4', U'\u00FF'};
// 2-byte code points of 256 and above only (the ordered map): Latin Extended, Greek, Cyrillic.
inline constexpr char32_t two_byte_high[] = {U'\u0100', U'\u0101', U'\u03A3', U'\u03C3',
                                             U'\u0416', U'\u0436', U'\u0443'};
// 3-byte code points only.
inline constexpr char32_t three_byte[] = {U'\u4E00', U'\u4E8C', U'\u20AC', U'\u1E9E', U'\u2C00', U'\u2C30'};
// 4-byte code points only.
inline constexpr char32_t four_byte[] = {U'\U0001F600', U'\U0001F601', U'\U00010400', U'\U00010428'};
// Everything above, with U+0130, which folds to two code points.
inline constexpr char32_t mixed[] = {U'a', U'B', U'\u00E9', U'\u00C4', U'\u0130', U'\u0436', U'\u0416',
                                     U'\u03A3', U'\u4E00', U'\u1E9E', U'\U0001F600', U'\U00010400'};
}  // namespace alphabet

struct NamedAlphabet {
    std::string_view name;
    std::span<const char32_t> symbols;
};

inline constexpr NamedAlphabet all_alphabets[] = {
    {"ascii", alphabet::ascii},
    {"latin1", alphabet::latin1},
    {"two_byte_high", alphabet::two_byte_high},
    {"three_byte", alphabet::three_byte},
    {"four_byte", alphabet::four_byte},
    {"mixed", alphabet::mixed},
};

// Lengths on both sides of the one-word limit and of the two- and three-word borders.
inline constexpr std::size_t boundary_lengths[] = {0, 1, 2, 7, 63, 64, 65, 66, 127, 128, 129, 130, 200};

class RandomTexts {
public:
    explicit RandomTexts(std::uint64_t seed) : engine_(seed) {}

    // A number in [0, bound).
    std::size_t below(std::size_t bound) {
        return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(engine_));
    }

    char32_t symbol(std::span<const char32_t> symbols) { return symbols[below(symbols.size())]; }

    // `length` code points drawn from `symbols`.
    String text(std::size_t length, std::span<const char32_t> symbols) {
        String result;
        for (std::size_t i = 0; i < length; ++i) append_utf8(result, symbol(symbols));
        return result;
    }

    // `text` after `edits` random insertions, deletions, substitutions and adjacent
    // transpositions, so that long texts are near each other and not only far apart.
    String edited(std::string_view text, std::size_t edits, std::span<const char32_t> symbols) {
        Vector<char32_t> code_points = decode_utf8(text);
        for (std::size_t e = 0; e < edits; ++e) {
            const std::size_t kind = below(4);
            if (kind == 0 || code_points.empty()) {
                code_points.insert(code_points.begin() + static_cast<std::ptrdiff_t>(below(code_points.size() + 1)),
                                   symbol(symbols));
                continue;
            }
            const std::size_t position = below(code_points.size());
            if (kind == 1) {
                code_points.erase(code_points.begin() + static_cast<std::ptrdiff_t>(position));
            } else if (kind == 2) {
                code_points[position] = symbol(symbols);
            } else if (position + 1 < code_points.size()) {
                std::swap(code_points[position], code_points[position + 1]);
            }
        }
        return encode_utf8(code_points);
    }

private:
    std::mt19937_64 engine_;
};

// Pairs of texts that reach every path of the bit-parallel kernels: patterns of each
// alphabet at lengths around the word borders, against near copies (a few edits, some with
// symbols of another alphabet, so that an ASCII pattern meets non-ASCII text) and against
// unrelated texts; each pair in both orders, since the first text is the pattern.
template <class Visit>
void for_each_random_pair(std::uint64_t seed, Visit&& visit) {
    RandomTexts random(seed);
    for (const NamedAlphabet& own : all_alphabets) {
        for (const std::size_t length : boundary_lengths) {
            const String pattern = random.text(length, own.symbols);
            const NamedAlphabet& other = all_alphabets[random.below(std::size(all_alphabets))];
            const String partners[] = {
                random.edited(pattern, 1 + random.below(6), own.symbols),
                random.edited(pattern, 1 + random.below(3), other.symbols),
                random.text(boundary_lengths[random.below(std::size(boundary_lengths))], own.symbols),
                random.text(length, other.symbols),
            };
            for (const String& partner : partners) {
                visit(std::string_view(pattern), std::string_view(partner));
                visit(std::string_view(partner), std::string_view(pattern));
            }
        }
    }
}

// ---- properties every distance operation has ---------------------------------------------

using DistanceOperation = std::expected<std::size_t, quillmatch_core::MatchError> (*)(
    std::string_view, std::string_view, std::optional<std::size_t>, std::optional<bool>, std::optional<std::size_t>);
using ReferenceDistance = std::size_t (*)(std::string_view, std::string_view);

inline std::size_t plain_distance(DistanceOperation operation, std::string_view a, std::string_view b,
                                  std::optional<bool> case_insensitive = std::nullopt,
                                  std::optional<std::size_t> score_cutoff = std::nullopt) {
    return operation(a, b, std::nullopt, case_insensitive, score_cutoff).value();
}

inline std::size_t length_difference(std::string_view a, std::string_view b) {
    const std::size_t len_a = decode_utf8(a).size();
    const std::size_t len_b = decode_utf8(b).size();
    return std::max(len_a, len_b) - std::min(len_a, len_b);
}

// A table row: two texts and their distance under the given options.
struct DistanceCase {
    std::string_view name;
    String str_1;
    String str_2;
    std::size_t expected;
    std::optional<bool> case_insensitive = std::nullopt;
    std::optional<std::size_t> score_cutoff = std::nullopt;
};

inline void expect_known_distances(DistanceOperation operation, std::span<const DistanceCase> cases) {
    for (const DistanceCase& c : cases) {
        EXPECT_EQ(plain_distance(operation, c.str_1, c.str_2, c.case_insensitive, c.score_cutoff), c.expected)
            << c.name;
    }
}

// A table row for the length limit: the error expected, or none when both texts pass.
struct LimitCase {
    std::string_view name;
    String str_1;
    String str_2;
    std::size_t max_len;
    std::optional<quillmatch_core::InputTooLong> error;
    std::optional<bool> case_insensitive = std::nullopt;
};

inline void expect_limit_cases(DistanceOperation operation, std::span<const LimitCase> cases) {
    for (const LimitCase& c : cases) {
        const auto result = operation(c.str_1, c.str_2, c.max_len, c.case_insensitive, std::nullopt);
        if (!c.error) {
            EXPECT_TRUE(result.has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.name;
        const auto* error = std::get_if<quillmatch_core::InputTooLong>(&result.error());
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(*error, *c.error) << c.name;
    }
}

// Equal to the reference, and with folding equal to the reference on the lower-cased texts.
inline void expect_reference_distances(DistanceOperation operation, ReferenceDistance reference, std::uint64_t seed) {
    for_each_random_pair(seed, [&](std::string_view a, std::string_view b) {
        EXPECT_EQ(plain_distance(operation, a, b), reference(a, b)) << "str_1: " << a << "\nstr_2: " << b;
        EXPECT_EQ(plain_distance(operation, a, b, true),
                  reference(quillmatch_core::to_lowercase(a), quillmatch_core::to_lowercase(b)))
            << "folded, str_1: " << a << "\nstr_2: " << b;
    });
}

inline void expect_between_length_difference_and_longer_length(DistanceOperation operation, std::uint64_t seed) {
    for_each_random_pair(seed, [&](std::string_view a, std::string_view b) {
        const std::size_t distance = plain_distance(operation, a, b);
        const std::size_t longer = std::max(decode_utf8(a).size(), decode_utf8(b).size());
        EXPECT_LE(distance, longer) << "str_1: " << a << "\nstr_2: " << b;
        EXPECT_GE(distance, length_difference(a, b)) << "str_1: " << a << "\nstr_2: " << b;
    });
}

// A distance above the cutoff k comes back as k + 1, one within it unchanged; cutoffs around
// the distance and at the length difference, where the shortcut begins.
inline void expect_cutoff_caps(DistanceOperation operation, ReferenceDistance reference, std::uint64_t seed) {
    for_each_random_pair(seed, [&](std::string_view a, std::string_view b) {
        const std::size_t expected = reference(a, b);
        const std::size_t difference = length_difference(a, b);
        for (const std::size_t cutoff : {std::size_t{0}, expected / 2, expected > 0 ? expected - 1 : 0, expected,
                                         expected + 1, difference, difference > 0 ? difference - 1 : 0}) {
            const std::size_t capped = expected <= cutoff ? expected : cutoff + 1;
            EXPECT_EQ(plain_distance(operation, a, b, std::nullopt, cutoff), capped)
                << "cutoff " << cutoff << ", str_1: " << a << "\nstr_2: " << b;
        }
    });
}

// Every pair of texts of up to `longest` symbols over a small alphabet, in both orders, with
// and without cutoffs: short texts over two or three symbols are where common affixes border on
// transpositions most often. The alphabets include code points that share their first UTF-8
// byte (U+00E8, U+00E9) or their last one (U+00E9, U+0129), so that an affix found byte by byte
// would end inside a code point.
inline void expect_all_small_pairs(DistanceOperation operation, ReferenceDistance reference) {
    const Vector<char32_t> alphabets[] = {{U'a', U'b'}, {U'a', U'b', U'c'}, {U'\u00E8', U'\u00E9', U'\u0129'}};
    for (const Vector<char32_t>& symbols : alphabets) {
        const std::size_t longest = symbols.size() == 2 ? 6 : 4;
        Vector<String> texts{String()};
        for (std::size_t first = 0, length = 1; length <= longest; ++length) {
            const std::size_t last = texts.size();
            for (std::size_t at = first; at < last; ++at) {
                for (const char32_t symbol : symbols) {
                    String longer = texts[at];
                    append_utf8(longer, symbol);
                    texts.push_back(std::move(longer));
                }
            }
            first = last;
        }
        for (const String& a : texts) {
            for (const String& b : texts) {
                const std::size_t expected = reference(a, b);
                ASSERT_EQ(plain_distance(operation, a, b), expected) << "str_1: " << a << "\nstr_2: " << b;
                for (const std::size_t cutoff : {expected, expected > 0 ? expected - 1 : 0}) {
                    ASSERT_EQ(plain_distance(operation, a, b, std::nullopt, cutoff), std::min(expected, cutoff + 1))
                        << "cutoff " << cutoff << ", str_1: " << a << "\nstr_2: " << b;
                }
            }
        }
    }
}

// Long texts (bands of many words) near each other, one of them with adjacent transpositions
// every few symbols, under cutoffs below, at and above their distance: the band of the cutoff may
// stop once a column is past it, and must not where the distance is within it.
inline void expect_bands_of_the_cutoff(DistanceOperation operation, ReferenceDistance reference, std::uint64_t seed) {
    RandomTexts random(seed);
    for (const std::size_t length : {1500u, 2600u}) {
        const String a = random.text(length, alphabet::ascii);
        Vector<char32_t> swapped = decode_utf8(a);
        for (std::size_t at = random.below(5); at + 1 < swapped.size(); at += 3 + random.below(9)) {
            std::swap(swapped[at], swapped[at + 1]);
        }
        for (const String& b : {random.edited(a, length / 20, alphabet::ascii), random.edited(a, length / 8, alphabet::ascii),
                                encode_utf8(swapped)}) {
            const std::size_t expected = reference(a, b);
            for (const std::size_t cutoff : {expected / 2, expected - 1, expected, expected + 1}) {
                EXPECT_EQ(plain_distance(operation, a, b, std::nullopt, cutoff), std::min(expected, cutoff + 1))
                    << "length " << length << ", cutoff " << cutoff;
                EXPECT_EQ(plain_distance(operation, b, a, std::nullopt, cutoff), std::min(expected, cutoff + 1))
                    << "length " << length << ", cutoff " << cutoff << ", swapped";
            }
        }
    }
}

// Long near-equal texts (several words of pattern) under cutoffs at the distance and next to
// it, where a band of diagonals and the early end decide the result: the cutoff's band then
// just holds or just misses the optimal path. The texts share a prefix and a suffix, with
// edits (transpositions among them) right at both borders, over ASCII, non-ASCII and mixed
// alphabets; each pair in both orders.
inline void expect_cutoffs_near_the_distance(DistanceOperation operation, ReferenceDistance reference,
                                             std::uint64_t seed) {
    RandomTexts random(seed);
    const std::size_t lengths[] = {70, 130, 200, 400, 1100};
    const NamedAlphabet alphabets[] = {all_alphabets[0], all_alphabets[2], all_alphabets[5]};
    for (const NamedAlphabet& own : alphabets) {
        for (const std::size_t length : lengths) {
            for (const std::size_t edits : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{20}}) {
                const Vector<char32_t> middle = decode_utf8(random.text(length, own.symbols));
                const auto slice = [&middle](std::size_t from, std::size_t to) {
                    return encode_utf8(std::span(middle.data() + from, to - from));
                };
                const String prefix = random.text(random.below(40), own.symbols);
                const String suffix = random.text(random.below(40), own.symbols);
                // Edits at the middle's start and end, next to the shared prefix and suffix.
                const String head = random.edited(slice(0, 12), 1 + random.below(2), own.symbols);
                const String tail = random.edited(slice(length - 12, length), 1, own.symbols);
                const String inside = random.edited(slice(12, length - 12), edits, own.symbols);
                const String a = prefix + slice(0, length) + suffix;
                const String b = prefix + head + inside + tail + suffix;
                const std::size_t expected = reference(a, b);
                for (const std::size_t offset : {0, 1, 2, 3, 4}) {
                    if (expected + 2 < offset) continue;
                    const std::size_t cutoff = expected + 2 - offset;
                    const std::size_t capped = std::min(expected, cutoff + 1);
                    EXPECT_EQ(plain_distance(operation, a, b, std::nullopt, cutoff), capped)
                        << "cutoff " << cutoff << ", str_1: " << a << "\nstr_2: " << b;
                    EXPECT_EQ(plain_distance(operation, b, a, std::nullopt, cutoff), capped)
                        << "cutoff " << cutoff << ", str_1: " << b << "\nstr_2: " << a;
                }
                EXPECT_EQ(plain_distance(operation, a, b), expected) << "str_1: " << a << "\nstr_2: " << b;
                EXPECT_EQ(plain_distance(operation, b, a), expected) << "str_1: " << b << "\nstr_2: " << a;
            }
        }
    }
}

// Long texts (hundreds to thousands of code points, so many words of pattern) against copies
// with few to very many edits and against unrelated texts, with and without cutoffs: where
// bands of diagonals hold the optimal alignment, just hold it or miss it.
inline void expect_long_pairs_equal_reference(DistanceOperation operation, ReferenceDistance reference,
                                              std::uint64_t seed) {
    RandomTexts random(seed);
    const NamedAlphabet alphabets[] = {all_alphabets[0], all_alphabets[1], all_alphabets[5]};
    for (const NamedAlphabet& own : alphabets) {
        for (const std::size_t length : {300u, 700u, 1100u, 2300u}) {
            for (const std::size_t edits : {length / 100, length / 20, length / 6, length / 2}) {
                const String a = random.text(length, own.symbols);
                const String b = random.below(5) == 0 ? random.text(length - random.below(length / 4), own.symbols)
                                                      : random.edited(a, edits, own.symbols);
                const std::size_t expected = reference(a, b);
                EXPECT_EQ(plain_distance(operation, a, b), expected) << "str_1: " << a << "\nstr_2: " << b;
                EXPECT_EQ(plain_distance(operation, b, a), expected) << "str_1: " << b << "\nstr_2: " << a;
                for (const std::size_t cutoff : {expected / 2, expected, expected + 1 + random.below(length)}) {
                    EXPECT_EQ(plain_distance(operation, a, b, std::nullopt, cutoff), std::min(expected, cutoff + 1))
                        << "cutoff " << cutoff << ", str_1: " << a << "\nstr_2: " << b;
                }
            }
        }
    }
}

// Long pairs whose two ends mislead a guess drawn from them: unrelated ends around a shared
// middle (a small distance that looks large), near-equal ends around unrelated middles (a large
// distance that looks small), and both ends shared but one; each equals the reference, with
// and without cutoffs at and around the distance.
inline void expect_misleading_ends_equal_reference(DistanceOperation operation, ReferenceDistance reference,
                                                   std::uint64_t seed) {
    RandomTexts random(seed);
    for (const NamedAlphabet& own : {all_alphabets[0], all_alphabets[5]}) {
        for (const std::size_t length : {1000u, 2200u}) {
            const String middle = random.text(length, own.symbols);
            const String end_1 = random.text(100, own.symbols);
            const String end_2 = random.text(100, own.symbols);
            const String far_ends_1 = end_1 + middle + end_2;
            const String far_ends_2 = random.text(100, own.symbols) + random.edited(middle, length / 50, own.symbols) +
                                      random.text(90, own.symbols);
            const String near_ends_1 = end_1 + middle + end_2;
            const String near_ends_2 = random.edited(end_1, 3, own.symbols) + random.text(length, own.symbols) +
                                       random.edited(end_2, 3, own.symbols);
            const String one_end_1 = end_1 + middle;
            const String one_end_2 = end_2 + random.edited(middle, length / 30, own.symbols);
            const std::pair<const String&, const String&> pairs[] = {
                {far_ends_1, far_ends_2}, {near_ends_1, near_ends_2}, {one_end_1, one_end_2}};
            for (const auto& [a, b] : pairs) {
                const std::size_t expected = reference(a, b);
                EXPECT_EQ(plain_distance(operation, a, b), expected) << "str_1: " << a << "\nstr_2: " << b;
                EXPECT_EQ(plain_distance(operation, b, a), expected) << "str_1: " << b << "\nstr_2: " << a;
                for (const std::size_t cutoff : {expected - 1, expected, expected + 1, 2 * expected}) {
                    EXPECT_EQ(plain_distance(operation, a, b, std::nullopt, cutoff), std::min(expected, cutoff + 1))
                        << "cutoff " << cutoff << ", str_1: " << a << "\nstr_2: " << b;
                }
            }
        }
    }
}

// The entry for two ASCII texts without options gives what the full operation gives them.
inline void expect_ascii_entry_equals_the_operation(DistanceOperation operation,
                                                    std::size_t (*ascii_entry)(std::string_view, std::string_view),
                                                    std::uint64_t seed) {
    std::size_t ascii_pairs = 0;
    for_each_random_pair(seed, [&](std::string_view a, std::string_view b) {
        const auto ascii = [](std::string_view text) {
            return std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
        };
        if (!ascii(a) || !ascii(b)) return;
        ++ascii_pairs;
        EXPECT_EQ(ascii_entry(a, b), plain_distance(operation, a, b)) << "str_1: " << a << "\nstr_2: " << b;
    });
    EXPECT_GT(ascii_pairs, 20u);
}

// A text longer than max_len is an error naming it, the first text checked first; texts
// within the limit give the reference distance.
inline void expect_max_len_checks(DistanceOperation operation, ReferenceDistance reference, std::uint64_t seed) {
    using quillmatch_core::InputTooLong;
    for_each_random_pair(seed, [&](std::string_view a, std::string_view b) {
        const std::size_t len_a = decode_utf8(a).size();
        const std::size_t len_b = decode_utf8(b).size();
        for (const std::size_t limit : {std::min(len_a, len_b), std::max(len_a, len_b), len_a > 0 ? len_a - 1 : 0}) {
            const auto result = operation(a, b, limit, std::nullopt, std::nullopt);
            if (len_a > limit || len_b > limit) {
                ASSERT_FALSE(result.has_value()) << "limit " << limit << ", str_1: " << a << "\nstr_2: " << b;
                const InputTooLong expected = len_a > limit ? InputTooLong{"str_1", len_a, limit}
                                                            : InputTooLong{"str_2", len_b, limit};
                EXPECT_EQ(std::get<InputTooLong>(result.error()), expected)
                    << "limit " << limit << ", str_1: " << a << "\nstr_2: " << b;
            } else {
                ASSERT_TRUE(result.has_value()) << "limit " << limit << ", str_1: " << a << "\nstr_2: " << b;
                EXPECT_EQ(*result, reference(a, b));
            }
        }
    });
}

// One query with its candidates.
struct BatchSample {
    String query;
    Vector<String> candidates;

    Vector<std::string_view> candidate_views() const {
        Vector<std::string_view> views;
        for (const String& candidate : candidates) views.emplace_back(candidate);
        return views;
    }
};

// Batches whose queries are empty, ASCII of 1 to 64 bytes (the fast path), ASCII of 65 bytes
// or more, or non-ASCII, each against candidates that mix empty texts, ASCII texts of 64 and
// 65 bytes, non-ASCII texts and near copies of the query.
inline Vector<BatchSample> random_batches(std::uint64_t seed) {
    RandomTexts random(seed);
    const std::size_t query_lengths[] = {0, 1, 5, 63, 64, 65, 100, 129};
    Vector<BatchSample> samples;
    for (const NamedAlphabet& own : all_alphabets) {
        for (const std::size_t length : query_lengths) {
            BatchSample sample{random.text(length, own.symbols), {}};
            sample.candidates.push_back(String());
            sample.candidates.push_back(sample.query);
            for (std::size_t i = 0; i < 12; ++i) {
                const NamedAlphabet& other = all_alphabets[random.below(std::size(all_alphabets))];
                switch (random.below(4)) {
                case 0:
                    sample.candidates.push_back(random.edited(sample.query, 1 + random.below(4), other.symbols));
                    break;
                case 1:
                    sample.candidates.push_back(random.text(64 + random.below(2), alphabet::ascii));
                    break;
                case 2:
                    sample.candidates.push_back(random.text(random.below(70), other.symbols));
                    break;
                default:
                    sample.candidates.push_back(random.text(random.below(10), alphabet::ascii));
                    break;
                }
            }
            samples.push_back(std::move(sample));
        }
    }
    return samples;
}

// ---- properties every batch has -------------------------------------------------------------

using BatchOperation = quillmatch_core::Buffer<std::size_t> (*)(std::string_view, std::span<const std::string_view>,
                                               std::optional<bool>, quillmatch_core::CandidateUnits);

// The code units of texts as an interpreter holds them: each text in the narrowest width that
// holds its largest code point (1, 2 or 4 bytes), as arrays owned here.
class UnitsOf {
public:
    explicit UnitsOf(std::span<const std::string_view> texts) {
        for (const std::string_view text : texts) {
            const Vector<char32_t> code_points = decode_utf8(text);
            char32_t largest = 0;
            for (const char32_t code_point : code_points) largest = std::max(largest, code_point);
            const auto length = static_cast<std::uint32_t>(code_points.size());
            if (largest <= 0xFF) {
                units_.push_back({store<std::uint8_t>(narrow_, code_points), length, 1});
            } else if (largest <= 0xFFFF) {
                units_.push_back({store<std::uint16_t>(middle_, code_points), length, 2});
            } else {
                units_.push_back({store<std::uint32_t>(wide_, code_points), length, 4});
            }
        }
    }

    quillmatch_core::CandidateUnits units() const noexcept { return units_; }

private:
    template <class Unit>
    static const void* store(Vector<Vector<Unit>>& texts, const Vector<char32_t>& code_points) {
        Vector<Unit>& text = texts.emplace_back(code_points.begin(), code_points.end());
        return text.data();
    }

    Vector<Vector<std::uint8_t>> narrow_;
    Vector<Vector<std::uint16_t>> middle_;
    Vector<Vector<std::uint32_t>> wide_;
    Vector<quillmatch_core::CodeUnits> units_;
};

// A table row: one query, its candidates and the distances expected, in order.
struct BatchCase {
    std::string_view name;
    String query;
    Vector<String> candidates;
    std::optional<bool> case_insensitive;
    quillmatch_core::Buffer<std::size_t> expected;
};

inline void expect_batch_cases(BatchOperation operation, std::span<const BatchCase> cases) {
    for (const BatchCase& c : cases) {
        Vector<std::string_view> views;
        for (const String& candidate : c.candidates) views.emplace_back(candidate);
        EXPECT_EQ(operation(c.query, views, c.case_insensitive, {}), c.expected) << c.name;
        EXPECT_EQ(operation(c.query, views, c.case_insensitive, UnitsOf(views).units()), c.expected) << c.name;
    }
}

// Each result, from the batch function and from the prepared query (also under a bound, and a
// chunk at a time), is the pairwise distance with the same folding; an empty query's distance is
// the length of the folded candidate, as the pairwise call counts it.
template <class Query>
void expect_batch_equals_pairwise(BatchOperation operation, DistanceOperation pairwise, std::uint64_t seed) {
    const std::optional<bool> foldings[] = {std::nullopt, false, true};
    for (const BatchSample& sample : random_batches(seed)) {
        const Vector<std::string_view> candidates = sample.candidate_views();
        for (const std::optional<bool> folding : foldings) {
            const auto distances = operation(sample.query, candidates, folding, {});
            const auto from_units = operation(sample.query, candidates, folding, UnitsOf(candidates).units());
            EXPECT_EQ(from_units, distances) << "folding " << folding.value_or(false) << ", query: " << sample.query;
            const Query query = Query::create(sample.query, folding);
            const std::size_t bound = sample.query.size() / 3;
            Vector<std::size_t> bounded(candidates.size());
            query.distances(candidates, {}, bounded, bound);
            ASSERT_EQ(distances.size(), candidates.size());
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                const std::size_t expected = plain_distance(pairwise, sample.query, candidates[i], folding);
                EXPECT_EQ(distances[i], expected) << "folding " << folding.value_or(false) << ", query: "
                                                  << sample.query << "\ncandidate: " << candidates[i];
                EXPECT_EQ(bounded[i], std::min(expected, bound + 1)) << "bound " << bound << ", query: " << sample.query
                                                                      << "\ncandidate: " << candidates[i];
                std::size_t alone = 0;
                query.distances(std::span(candidates).subspan(i, 1), {}, std::span(&alone, 1));
                EXPECT_EQ(alone, expected);
            }
        }
    }
}

}  // namespace quillmatch_test
