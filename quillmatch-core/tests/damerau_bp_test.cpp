/*
 * Tests damerau_bp, an edit distance that also counts a swap of two neighbouring code points as
 * one edit. Fixed tables cover known distances and the length limit, and later tests compare with
 * reference_damerau or with bounds that hold for any two texts. Several tests just pass the
 * operation to shared helpers, while the transposition test builds its own texts and the
 * Levenshtein comparison makes its own calls.
 */
#include "quillmatch_core/damerau.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "quillmatch_core/levenshtein.hpp"
#include "reference.hpp"

namespace {

namespace qc = quillmatch_core;
using namespace quillmatch_test;

std::size_t damerau(std::string_view str_1, std::string_view str_2) {
    return plain_distance(qc::damerau_bp, str_1, str_2);
}

TEST(DamerauBp, GivesTheKnownDistances) {
    // 154 code points of two, three and four UTF-8 bytes plus ASCII, enough to need three 64-bit
    // words.
    const String long_mixed = repeat(U'\u00E9', 50) + repeat(U'\u4E00', 50) + repeat(U'\U0001F600', 50) + "tail";
    // After the expected distance come the optional folding and cutoff. The distance is the
    // restricted one, where a swapped pair may not be edited again: "ca" to "abc" is 3, although
    // swapping to "ac" and then inserting b would take 2. A distance above the cutoff is expected
    // as cutoff plus one, so "abcd" and "badc" with cutoff 1 give 2.
    const DistanceCase cases[] = {
        {"both empty", "", "", 0},
        {"empty pattern", "", "h\u00E9llo", 5},
        {"empty second text", "abc", "", 3},
        {"ab and ba: one transposition", "ab", "ba", 1},
        {"abc and acb", "abc", "acb", 1},
        {"abcdef and abdcef", "abcdef", "abdcef", 1},
        {"abcd and badc: two transpositions", "abcd", "badc", 2},
        {"abc and cba", "abc", "cba", 2},
        {"ca and abc: nothing is edited twice", "ca", "abc", 3},
        {"CA and ABC", "CA", "ABC", 3},
        {"a and aba", "a", "aba", 2},
        {"ab and aab", "ab", "aab", 1},
        {"kitten and sitting", "kitten", "sitting", 3},
        {"saturday and sunday", "saturday", "sunday", 3},
        {"flaw and lawn", "flaw", "lawn", 2},
        {"identical, ASCII path", "kitten", "kitten", 0},
        {"identical, code points", "na\u00EFve \u65E5\u672C", "na\u00EFve \u65E5\u672C", 0},
        {"identical, several words", long_mixed, long_mixed, 0},
        {"transposition across the word border, positions 63 and 64", repeat('x', 63) + "ab" + repeat('y', 5),
         repeat('x', 63) + "ba" + repeat('y', 5), 1},
        {"transposition below the word border, positions 62 and 63", repeat('x', 62) + "ab" + repeat('y', 5),
         repeat('x', 62) + "ba" + repeat('y', 5), 1},
        {"transposition across the second word border, positions 127 and 128",
         repeat('x', 127) + "ab" + repeat('y', 5), repeat('x', 127) + "ba" + repeat('y', 5), 1},
        {"transposition below the second word border, positions 126 and 127",
         repeat('x', 126) + "ab" + repeat('y', 5), repeat('x', 126) + "ba" + repeat('y', 5), 1},
        {"transposition at the end of a long text", repeat('x', 100) + "ab", repeat('x', 100) + "ba", 1},
        {"transposition after code points of the byte table", repeat(U'\u00E9', 70) + repeat('x', 100) + "ab",
         repeat(U'\u00E9', 70) + repeat('x', 100) + "ba", 1},
        {"transposition after code points of the map", repeat(U'\u4E00', 70) + repeat('x', 100) + "ab",
         repeat(U'\u4E00', 70) + repeat('x', 100) + "ba", 1},
        {"case kept", "AB", "ba", 2},
        {"case folded", "AB", "ba", 1, true},
        {"non-ASCII case folded", "\u00C4B", "b\u00E4", 1, true},
        {"Cyrillic transposition", "\u0436\u0443", "\u0443\u0436", 1},
        {"64 a against 64 b: one word, last bit 63", repeat('a', 64), repeat('b', 64), 64},
        {"65 a against 65 b: two words", repeat('a', 65), repeat('b', 65), 65},
        {"130 a against 65 a", repeat('a', 130), repeat('a', 65), 65},
        {"long pattern, short second text", repeat('x', 100), "xxy", 98},
        {"cutoff 1 caps 2", "abcd", "badc", 2, std::nullopt, 1},
        {"cutoff 0, one transposition", "ab", "ba", 1, std::nullopt, 0},
        {"cutoff 2 from the length difference", "abc", "abcdef", 3, std::nullopt, 2},
        {"cutoff 0, equal texts", "ab", "ab", 0, std::nullopt, 0},
    };
    expect_known_distances(qc::damerau_bp, cases);
}

TEST(DamerauBp, RejectsTextsLongerThanMaxLen) {
    // The limit is inclusive and counts code points, not bytes: two Cyrillic letters take four
    // bytes yet pass a limit of 2. In the first row both texts exceed the limit and the error
    // names str_1, so the first text is reported ahead of the second.
    const LimitCase cases[] = {
        {"first text too long", "ab", "ba", 1, qc::InputTooLong{"str_1", 2, 1}},
        {"second text too long", "a", "ba", 1, qc::InputTooLong{"str_2", 2, 1}},
        {"limit 0 with both empty", "", "", 0, std::nullopt},
        {"code points at the limit", "\u0436\u0443", "\u0443\u0436", 2, std::nullopt},
    };
    expect_limit_cases(qc::damerau_bp, cases);
}

TEST(DamerauBp, EqualsThePlainDynamicProgrammingDistanceOnEveryPath) {
    // The reference must use the same restricted distance as the table above; an unrestricted one
    // would give 2 for "ca" and "abc" and disagree.
    expect_reference_distances(qc::damerau_bp, reference_damerau, 0xda3e);
}

// Every adjacent pair of a text swapped in turn, so that the transposition term is seen at
// each position of each word and across every word border.
TEST(DamerauBp, FindsATranspositionAtEveryPosition) {
    RandomTexts random(0x7a05);
    for (const NamedAlphabet& own : all_alphabets) {
        // With 64 positions a word, these lengths need one, two, three and four words; at 65 the
        // last swap joins positions 63 and 64, one in each word.
        for (const std::size_t length : {std::size_t{64}, std::size_t{65}, std::size_t{130}, std::size_t{200}}) {
            // Decoded first so that the swap moves whole code points; swapping UTF-8 bytes would
            // tear multi-byte sequences apart.
            const Vector<char32_t> pattern = decode_utf8(random.text(length, own.symbols));
            const String pattern_text = encode_utf8(pattern);
            for (std::size_t position = 0; position + 1 < length; ++position) {
                // Swapping two equal neighbours leaves the text unchanged, and the distance would
                // be 0 instead of 1.
                if (pattern[position] == pattern[position + 1]) continue;
                // A fresh copy each time keeps the pair to a single swap.
                Vector<char32_t> swapped = pattern;
                std::swap(swapped[position], swapped[position + 1]);
                EXPECT_EQ(damerau(pattern_text, encode_utf8(swapped)), 1u)
                    << own.name << ", length " << length << ", positions " << position << " and " << position + 1;
            }
        }
    }
}

TEST(DamerauBp, IsNeverAboveTheLevenshteinDistance) {
    // Every Levenshtein edit is allowed here too, and the extra swap can only shorten the way:
    // "ab" to "ba" costs 1 instead of 2.
    for_each_random_pair(0x05a, [](std::string_view a, std::string_view b) {
        for (const std::optional<bool> folding : {std::optional<bool>{}, std::optional<bool>{true}}) {
            EXPECT_LE(plain_distance(qc::damerau_bp, a, b, folding),
                      plain_distance(qc::levenshtein_bp, a, b, folding))
                << "folding " << folding.has_value() << ", str_1: " << a << "\nstr_2: " << b;
        }
    });
}

TEST(DamerauBp, LiesBetweenTheLengthDifferenceAndTheLongerLength) {
    // One edit changes the length by at most one, which gives the lower bound; substituting over
    // the shorter length and inserting or deleting the rest gives the upper one. For 100 x against
    // "xxy" the bounds are 97 and 100, and the distance is 98.
    expect_between_length_difference_and_longer_length(qc::damerau_bp, 0xb0c);
}

TEST(DamerauBp, CutoffReportsDistancesAboveItAsCutoffPlusOne) {
    expect_cutoff_caps(qc::damerau_bp, reference_damerau, 0xc0fe);
}

TEST(DamerauBp, MaxLenChecksTheFirstTextBeforeTheSecond) {
    expect_max_len_checks(qc::damerau_bp, reference_damerau, 0x11f);
}

TEST(DamerauBp, CommonAffixesNextToTranspositionsLeaveEverySmallPairsDistance) {
    // A shared prefix or suffix must not change the distance, even beside a swap: "aab" and "aba"
    // share their first a, and what remains, "ab" against "ba", still costs 1.
    expect_all_small_pairs(qc::damerau_bp, reference_damerau);
}

TEST(DamerauBp, CutoffsAtAndNextToTheDistanceOfLongNearEqualTexts) {
    expect_cutoffs_near_the_distance(qc::damerau_bp, reference_damerau, 1311);
}

TEST(DamerauBp, BandsOfTheCutoffStopOnlyPastIt) {
    expect_bands_of_the_cutoff(qc::damerau_bp, reference_damerau, 4242);
}

TEST(DamerauBp, AsciiEntryEqualsTheOperationWithoutOptions) {
    expect_ascii_entry_equals_the_operation(qc::damerau_bp, qc::damerau_bp_ascii, 0xa5c1);
}

TEST(DamerauBp, LongTextsEqualThePlainDynamicProgrammingDistance) {
    expect_long_pairs_equal_reference(qc::damerau_bp, reference_damerau, 0x10a9);
}

TEST(DamerauBp, LongTextsWhoseEndsMisleadEqualThePlainDynamicProgrammingDistance) {
    expect_misleading_ends_equal_reference(qc::damerau_bp, reference_damerau, 0xe2d5);
}

}  // namespace
