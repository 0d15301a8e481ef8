/*
 * Checks what happens to two strings before and after a distance is computed. prepare_pair folds
 * case on request and records each text's length in code points and whether the pair is ASCII.
 * check_max_len then reads those recorded lengths, so its verdict depends on the folding chosen
 * earlier, and cap_distance bounds a finished result. Most tests walk a table of rows, and a
 * failed check prints its row's name or distance.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "prepared_pair.hpp"
#include "quillmatch_core/errors.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::size_max;
using quillmatch_test::utf8_of;

// ---- pair preparation -----------------------------------------------------------------------

TEST(PreparePair, WithoutFoldingTheTextsAreViewsOfTheCallers) {
    // Both texts hold capitals, so folding by mistake would change their contents as well as their
    // addresses.
    const std::string str_1 = "Hello";
    const std::string str_2 = utf8_of({U'W', U'\u00D6', U'R', U'L', U'D'});
    for (const std::optional<bool> fold : {std::optional<bool>{}, std::optional<bool>{false}}) {
        const qc::PreparedPair pair = qc::prepare_pair(str_1, str_2, fold);
        // Equal contents would also pass for a copy; equal addresses show that the pair points
        // into the caller's strings, which must therefore outlive it.
        EXPECT_EQ(pair.text_1().data(), str_1.data());
        EXPECT_EQ(pair.text_2().data(), str_2.data());
        EXPECT_EQ(pair.text_1(), str_1);
        EXPECT_EQ(pair.text_2(), str_2);
    }
}

// Lengths and the ASCII flag describe the texts after folding. U+0130 becomes i plus U+0307, so
// one code point counts as two, while the Kelvin sign becomes a plain k and the pair turns ASCII.
// One non-ASCII text is enough to clear the flag.
TEST(PreparePair, AsciiTestAndLengths) {
    const std::string eacute = utf8_of({U'\u00E9'});
    const std::string emoji = utf8_of({U'\U0001F600'});
    const std::string dotted = utf8_of({U'\u0130'});
    const std::string kelvin = utf8_of({U'\u212A'});
    const struct {
        const char* name;
        std::string str_1;
        std::string str_2;
        std::optional<bool> fold;
        std::string text_1, text_2;
        std::size_t len_1, len_2;
        bool ascii;
    } cases[] = {
        {"both empty", "", "", std::nullopt, "", "", 0, 0, true},
        {"both ascii", "abc", "abcd", std::nullopt, "abc", "abcd", 3, 4, true},
        {"ascii folded", "ABC", "aBcD", true, "abc", "abcd", 3, 4, true},
        {"folding off keeps case", "ABC", "abc", false, "ABC", "abc", 3, 3, true},
        {"two-byte code point counts once", eacute, "e", std::nullopt, eacute, "e", 1, 1, false},
        {"four-byte code point counts once", "ab", emoji, std::nullopt, "ab", emoji, 2, 1, false},
        {"non-ascii first text", emoji + "x", "xyz", std::nullopt, emoji + "x", "xyz", 2, 3, false},
        {"dotted I folds to two", dotted, "", true, "i" + utf8_of({U'\u0307'}), "", 2, 0, false},
        {"dotted I unfolded is one", dotted, "", std::nullopt, dotted, "", 1, 0, false},
        {"kelvin sign folds to ascii", kelvin, "K", true, "k", "k", 1, 1, true},
    };
    for (const auto& row : cases) {
        const qc::PreparedPair pair = qc::prepare_pair(row.str_1, row.str_2, row.fold);
        EXPECT_EQ(pair.text_1(), row.text_1) << row.name;
        EXPECT_EQ(pair.text_2(), row.text_2) << row.name;
        EXPECT_EQ(pair.len_1, row.len_1) << row.name;
        EXPECT_EQ(pair.len_2, row.len_2) << row.name;
        EXPECT_EQ(pair.ascii, row.ascii) << row.name;
    }
}

// Two characters may sit inside a string object and change address when it moves, while a hundred
// usually stay put on the heap; the moved pair must read correctly either way.
TEST(PreparePair, FoldedTextsSurviveAMove) {
    const std::string long_text(100, 'Q');
    qc::PreparedPair pair = qc::prepare_pair("AB", long_text, true);
    const qc::PreparedPair moved = std::move(pair);
    EXPECT_EQ(moved.text_1(), "ab");
    EXPECT_EQ(moved.text_2(), std::string(100, 'q'));
}

// The limit is inclusive and the first text is tested first: with a limit of 3, lengths 4 and 8
// report str_1 with 4, not the longer str_2.
TEST(CheckMaxLen, NamesTheFirstTextThatIsTooLong) {
    const std::string dotted = utf8_of({U'\u0130'});
    const std::string big(1000, 'x');
    const struct {
        const char* name;
        std::string str_1, str_2;
        std::optional<bool> fold;
        // No value means no limit, unlike 0, which lets only empty texts through.
        std::optional<std::size_t> max_len;
        std::optional<qc::InputTooLong> expected;
    } cases[] = {
        {"no limit", big, big, std::nullopt, std::nullopt, std::nullopt},
        {"first too long", "abcd", "abcdefgh", std::nullopt, 3, qc::InputTooLong{"str_1", 4, 3}},
        {"second too long", "abc", "abcd", std::nullopt, 3, qc::InputTooLong{"str_2", 4, 3}},
        {"both at the limit", "abc", "xyz", std::nullopt, 3, std::nullopt},
        {"zero limit, empty texts", "", "", std::nullopt, 0, std::nullopt},
        {"zero limit, second not empty", "", "a", std::nullopt, 0, qc::InputTooLong{"str_2", 1, 0}},
        {"code points, not bytes", utf8_of({U'\u00E9', U'\U0001F600'}), "", std::nullopt, 2, std::nullopt},
        {"folded length counts", dotted, "", true, 1, qc::InputTooLong{"str_1", 2, 1}},
        {"unfolded length counts", dotted, "", std::nullopt, 1, std::nullopt},
        {"largest limit", big, big, std::nullopt, size_max, std::nullopt},
    };
    for (const auto& row : cases) {
        const qc::PreparedPair pair = qc::prepare_pair(row.str_1, row.str_2, row.fold);
        const auto result = qc::check_max_len(pair, row.max_len);
        // A row without an expected error must succeed, and it ends here because there is no error
        // to read.
        if (!row.expected) {
            EXPECT_TRUE(result.has_value()) << row.name;
            continue;
        }
        ASSERT_FALSE(result.has_value()) << row.name;
        // The error is a variant, so get_if gives null if it holds another kind; the assertion
        // below stops before the dereference.
        const auto* error = std::get_if<qc::InputTooLong>(&result.error());
        ASSERT_NE(error, nullptr) << row.name;
        EXPECT_EQ(*error, *row.expected) << row.name;
    }
}

// A distance above the cutoff becomes cutoff + 1: 5 with cutoff 2 gives 3, while 2 stays 2. With a
// cutoff of size_max that sum would wrap to 0, yet the distance must come back unchanged.
TEST(CapDistance, CapsAtOneAboveTheCutoff) {
    const struct {
        std::size_t distance;
        std::optional<std::size_t> cutoff;
        std::size_t expected;
    } cases[] = {
        {5, 2, 3}, {2, 2, 2}, {0, 0, 0}, {1, 0, 1}, {7, std::nullopt, 7}, {3, 2, 3},
        {size_max, std::nullopt, size_max}, {size_max, size_max - 1, size_max}, {size_max, size_max, size_max},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(qc::cap_distance(row.distance, row.cutoff), row.expected) << row.distance;
    }
}
