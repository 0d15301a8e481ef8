/*
 * Tests levenshtein_bp through tables of known distances and limits, through relations that need
 * no known answer, and through agreement with reference_levenshtein. The helpers take the function
 * under test as an argument, so a test here mostly chooses the inputs and the reference. Two
 * options change the outcome in different ways: a cutoff caps the distance, while a maximum length
 * replaces it with an InputTooLong error.
 */
#include "quillmatch_core/levenshtein.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "reference.hpp"

namespace {

namespace qc = quillmatch_core;
using namespace quillmatch_test;

std::size_t levenshtein(std::string_view str_1, std::string_view str_2) {
    return plain_distance(qc::levenshtein_bp, str_1, str_2);
}

TEST(LevenshteinBp, GivesTheKnownDistances) {
    // Mixes code points of two, three, four and one UTF-8 bytes. Its 154 code points (3 * 50 + 4)
    // would need three 64-bit words.
    const String long_mixed = repeat(U'\u00E9', 50) + repeat(U'\u4E00', 50) + repeat(U'\U0001F600', 50) + "tail";
    // After the expected distance come the optional fold flag and the optional cutoff. A distance
    // above the cutoff is expected as cutoff + 1: 65 substitutions under cutoff 10 give 11. A
    // distance equal to the cutoff stays exact, as in kitten and sitting with 3.
    const DistanceCase cases[] = {
        {"both empty", "", "", 0},
        {"empty pattern", "", "h\u00E9llo", 5},
        {"empty second text", "abc", "", 3},
        {"empty second text, non-ASCII pattern", "\u65E5\u672C\u8A9E", "", 3},
        {"saturday and sunday", "saturday", "sunday", 3},
        {"flaw and lawn", "flaw", "lawn", 2},
        {"a and aba", "a", "aba", 2},
        {"a transposition is two edits", "ab", "ba", 2},
        {"case kept", "ABC", "abc", 3},
        {"case kept when folding is false", "ABC", "abc", 3, false},
        {"case folded", "ABC", "abc", 0, true},
        {"accent", "caf\u00E9", "cafe", 1},
        {"ASCII pattern, non-ASCII text", "cafe", "caf\u00E9", 1},
        {"U+00FF from the byte table against U+0100 from the map", "\u00FF", "\u0100", 1},
        {"identical, ASCII path", "kitten", "kitten", 0},
        {"identical, code points", "na\u00EFve \u0133 \u65E5\u672C", "na\u00EFve \u0133 \u65E5\u672C", 0},
        {"identical, several words of ASCII", repeat('x', 70) + "ab", repeat('x', 70) + "ab", 0},
        {"identical, several words of code points", long_mixed, long_mixed, 0},
        {"64 a against 64 b: one word, last bit 63", repeat('a', 64), repeat('b', 64), 64},
        {"65 a against 65 b: two words", repeat('a', 65), repeat('b', 65), 65},
        {"130 a against 65 a", repeat('a', 130), repeat('a', 65), 65},
        {"200 code points against themselves", repeat(U'\u0436', 100) + repeat('q', 100),
         repeat(U'\u0436', 100) + repeat('q', 100), 0},
        {"long pattern, short second text", repeat('x', 100), "xxy", 98},
        {"long non-ASCII pattern, short second text", repeat(U'\u00E9', 70), "\u00E9\u00E9", 68},
        {"cutoff 2 caps 3", "saturday", "sunday", 3, std::nullopt, 2},
        {"cutoff 2 from the length difference", "abc", "abcdef", 3, std::nullopt, 2},
        {"cutoff 2, equal texts", "saturday", "saturday", 0, std::nullopt, 2},
        {"cutoff 2 against an empty pattern", "", "abcde", 3, std::nullopt, 2},
        {"cutoff 0, equal texts", "flaw", "flaw", 0, std::nullopt, 0},
        {"cutoff 0, any difference", "flaw", "flew", 1, std::nullopt, 0},
        {"cutoff equal to the distance", "kitten", "sitting", 3, std::nullopt, 3},
        {"cutoff on several words", repeat('a', 65), repeat('b', 65), 11, std::nullopt, 10},
    };
    expect_known_distances(qc::levenshtein_bp, cases);
}

TEST(LevenshteinBp, CodePointsOfTheOrderedMapBehaveLikeTheirAsciiEquivalents) {
    // The last pair has 78 letters against 20, so its first text does not fit in one 64-bit word.
    const std::string_view pairs[][2] = {
        {"saturday", "sunday"},
        {"kitten", "sitting"},
        {"flaw", "lawn"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", "zyxwvutsrqponmlkjihg"},
    };
    for (const auto& [ascii_1, ascii_2] : pairs) {
        // Edit distance depends only on which code points are equal, so replacing letters one for
        // one must not change it. The expected value comes from the ASCII run, so this proves
        // agreement between scripts; the absolute values are pinned by the known-distance table.
        const std::size_t expected = levenshtein(ascii_1, ascii_2);
        EXPECT_EQ(levenshtein(transliterate(ascii_1, U'\u0430'), transliterate(ascii_2, U'\u0430')), expected)
            << ascii_1 << " / " << ascii_2 << " in Cyrillic";
        EXPECT_EQ(levenshtein(transliterate(ascii_1, U'\u4E00'), transliterate(ascii_2, U'\u4E00')), expected)
            << ascii_1 << " / " << ascii_2 << " in CJK";
    }
}

TEST(LevenshteinBp, RejectsTextsLongerThanMaxLen) {
    // InputTooLong carries the name of the text, its length and the limit. The limit is inclusive,
    // and the first text is reported when both exceed it. Lengths count code points after folding:
    // U+0130 passes limit 1 unfolded but fails with length 2 once folded.
    const LimitCase cases[] = {
        {"second text too long", "sunday", "saturday", 7, qc::InputTooLong{"str_2", 8, 7}},
        {"first text too long", "saturday", "sunday", 7, qc::InputTooLong{"str_1", 8, 7}},
        {"both at most the limit", "saturday", "sunday", 8, std::nullopt},
        {"both too long names the first", "abcd", "abcdefgh", 3, qc::InputTooLong{"str_1", 4, 3}},
        {"first text at the limit passes", "abc", "abcd", 3, qc::InputTooLong{"str_2", 4, 3}},
        {"limit 0 with both empty", "", "", 0, std::nullopt},
        {"lengths are code points, not bytes", "\u00E9", "\U0001F600", 1, std::nullopt},
        {"several words against a limit", repeat(U'\u0436', 70), "", 64, qc::InputTooLong{"str_1", 70, 64}},
        {"U+0130 unfolded is one code point", "\u0130", "", 1, std::nullopt},
        {"U+0130 folded is two code points", "\u0130", "", 1, qc::InputTooLong{"str_1", 2, 1}, true},
        {"the second text is counted after folding", "a", "\u0130", 1, qc::InputTooLong{"str_2", 2, 1}, true},
    };
    expect_limit_cases(qc::levenshtein_bp, cases);
}

TEST(LevenshteinBp, EqualsThePlainDynamicProgrammingDistanceOnEveryPath) {
    expect_reference_distances(qc::levenshtein_bp, reference_levenshtein, 0x1e7e);
}

TEST(LevenshteinBp, LiesBetweenTheLengthDifferenceAndTheLongerLength) {
    // Each insertion or deletion changes the length by one, which gives the lower bound.
    // Substituting along the shorter text and inserting the rest gives the upper one, so lengths 3
    // and 6 allow distances from 3 to 6.
    expect_between_length_difference_and_longer_length(qc::levenshtein_bp, 0xb0b);
}

TEST(LevenshteinBp, CutoffReportsDistancesAboveItAsCutoffPlusOne) {
    // A result of cutoff + 1 means only that the distance is larger than the cutoff, so callers
    // must not read it as the distance itself.
    expect_cutoff_caps(qc::levenshtein_bp, reference_levenshtein, 0xc0ff);
}

TEST(LevenshteinBp, MaxLenChecksTheFirstTextBeforeTheSecond) {
    expect_max_len_checks(qc::levenshtein_bp, reference_levenshtein, 0x11e);
}

TEST(LevenshteinBp, CommonAffixesNextToTranspositionsLeaveEverySmallPairsDistance) {
    // Shared ends add nothing to the distance, and swapping two neighbours costs two edits because
    // transposition is no operation here: xaby and xbay are 2 apart.
    expect_all_small_pairs(qc::levenshtein_bp, reference_levenshtein);
}

TEST(LevenshteinBp, CutoffsAtAndNextToTheDistanceOfLongNearEqualTexts) {
    // Around the true distance an error of one is easy to miss. With distance 3, cutoff 3 gives 3
    // exactly, cutoff 2 also gives 3 but as the cap, and cutoff 1 gives 2.
    expect_cutoffs_near_the_distance(qc::levenshtein_bp, reference_levenshtein, 1311);
}

TEST(LevenshteinBp, BandsOfTheCutoffStopOnlyPastIt) {
    // An alignment that strays further from the main diagonal than the cutoff already costs more
    // than the cutoff, so cells out there can be ignored without changing a result within it.
    expect_bands_of_the_cutoff(qc::levenshtein_bp, reference_levenshtein, 4242);
}

TEST(LevenshteinBp, AsciiEntryEqualsTheOperationWithoutOptions) {
    expect_ascii_entry_equals_the_operation(qc::levenshtein_bp, qc::levenshtein_bp_ascii, 0xa5c1);
}

TEST(LevenshteinBp, LongTextsEqualThePlainDynamicProgrammingDistance) {
    expect_long_pairs_equal_reference(qc::levenshtein_bp, reference_levenshtein, 0x10a9);
}

TEST(LevenshteinBp, LongTextsWhoseEndsMisleadEqualThePlainDynamicProgrammingDistance) {
    expect_misleading_ends_equal_reference(qc::levenshtein_bp, reference_levenshtein, 0xe2d5);
}

}  // namespace
