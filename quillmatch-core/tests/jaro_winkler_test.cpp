/*
 * Checks the core's jaro_winkler, its ASCII entry point, its prefix-scale check and its row
 * budget. Small tables pin known scores, errors and limits, while the larger tests draw random
 * texts from seeded TextSource objects and demand exactly the double that the plain reference
 * gives. Most tests go through score(), which turns an unexpected error into a test failure and a
 * NaN. Tests of errors call the core directly and unpack the returned MatchError. Each random test
 * builds its own source, so no test depends on the draws or the order of another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "jaro_winkler/kernel.hpp"
#include "jaro_winkler_reference.hpp"
#include "text/lowercase.hpp"
#include "quillmatch_core/jaro_winkler.hpp"

namespace {

using quillmatch_core::InputTooLong;
using quillmatch_core::InvalidPrefixScale;
using quillmatch_core::jaro_winkler;
using quillmatch_core::MatchError;
using jaro_winkler_reference::TextSource;

// NaN equals nothing, itself included, so a NaN returned by score() also fails the caller's
// EXPECT_EQ. Tests that expect a NaN back compare bit patterns instead.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Scores a pair with no length limit and expects success. Arguments left out reach the core as
// nullopt, so its own defaults are what gets tested.
double score(std::string_view str_1, std::string_view str_2, std::optional<double> p = std::nullopt,
             std::optional<bool> case_insensitive = std::nullopt, std::optional<double> score_cutoff = std::nullopt) {
    const auto result = jaro_winkler(str_1, str_2, p, std::nullopt, case_insensitive, score_cutoff);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
    // used in a function that returns a double.
    EXPECT_TRUE(result.has_value()) << "unexpected error for '" << str_1 << "', '" << str_2 << "'";
    return result.value_or(nan);
}

// The rejected prefix scale carried by an error, bit for bit; fails the test for any other error.
std::uint64_t rejected_scale_bits(const std::expected<double, MatchError>& result) {
    if (result.has_value()) {
        ADD_FAILURE() << "expected InvalidPrefixScale, got the score " << *result;
        // 0 is the bit pattern of +0.0, an accepted scale, so it matches none of the rejected
        // values and the caller's comparison fails as well.
        return 0;
    }
    const auto* invalid = std::get_if<InvalidPrefixScale>(&result.error());
    if (invalid == nullptr) {
        ADD_FAILURE() << "expected InvalidPrefixScale, got another error";
        return 0;
    }
    // Bits are compared because a rejected NaN would not equal itself as a double, and because the
    // sign of a NaN or a zero would otherwise go unnoticed.
    return std::bit_cast<std::uint64_t>(invalid->value);
}

// ---- known values ------------------------------------------------------------------------------

struct KnownScore {
    // Names the row in the failure output through SCOPED_TRACE.
    const char* shows;
    std::string str_1;
    std::string str_2;
    // An empty optional here and in the two fields below means the argument is absent, which is
    // not the same case as passing 0.0 or false.
    std::optional<double> p;
    std::optional<bool> case_insensitive;
    std::optional<double> score_cutoff;
    double expected;
};

TEST(JaroWinkler, GivesTheKnownScoresToSixPlaces) {
    // MARTHA against MARHTA, worked through: 6 matches, 2 differing ranks, so 1 transposition, and
    // Jaro is (6/6 + 6/6 + 5/6) / 3 = 0.944444. The prefix of 3 adds 0.055556 * 0.3, giving
    // 0.961111. For abcdxxxxxx against abcdyyyyyy Jaro is (0.4 + 0.4 + 1) / 3 = 0.6, so its prefix
    // of 4 adds nothing.
    const KnownScore cases[] = {
        {"one transposition and a prefix of 3", "MARTHA", "MARHTA", {}, {}, {}, 0.961111},
        {"different lengths", "DWAYNE", "DUANE", {}, {}, {}, 0.840000},
        {"unmatched tail", "DIXON", "DICKSONX", {}, {}, {}, 0.813333},
        {"no common prefix, no boost", "HEART", "EARTH", {}, {}, {}, 0.866667},
        {"anagram with two transpositions", "LISTEN", "SILENT", {}, {}, {}, 0.888889},
        {"one character added", "a", "ab", {}, {}, {}, 0.850000},
        {"window 0 leaves swapped pairs unmatched", "ab", "ba", {}, {}, {}, 0.0},
        {"different first letter", "jellyfish", "smellyfish", {}, {}, {}, 0.896296},
        {"no boost at or below 0.7", "abcdxxxxxx", "abcdyyyyyy", {}, {}, {}, 0.6},
        {"boost with the default scale", "abcdx", "abcdy", {}, {}, {}, 0.92},
        {"boost with the largest scale", "abcdx", "abcdy", 0.25, {}, {}, 1.0},
        {"no boost with scale 0", "abcdx", "abcdy", 0.0, {}, {}, 13.0 / 15.0},
        {"folding finds the matches", "MARTHA", "marhta", {}, true, {}, 0.961111},
        {"without folding cases differ", "MARTHA", "marhta", {}, {}, {}, 0.0},
        {"folding off when false", "MARTHA", "marhta", {}, false, {}, 0.0},
        {"below the cutoff", "MARTHA", "MARHTA", {}, {}, 0.97, 0.0},
        {"equal texts reach a cutoff of 1", "MARTHA", "MARTHA", {}, {}, 1.0, 1.0},
        {"bit-parallel kernel", "the quick brown fox", "the quick brown fax", {}, {}, {}, 0.978947},
        {"bit-parallel kernel against the reverse", "abcdefghijklmnopq", "qponmlkjihgfedcba", {}, {}, {}, 0.464986},
        {"general kernel past 64", std::string(65, 'a'), std::string(64, 'a') + "b", {}, {}, {}, 0.993846},
        {"general kernel with non-ASCII", "M\u00fcller", "Mueller", {}, {}, {}, 0.804286},
    };
    for (const KnownScore& row : cases) {
        SCOPED_TRACE(row.shows);
        // Half a unit in the sixth decimal place, the largest error that rounding the expected
        // values can bring in.
        EXPECT_NEAR(score(row.str_1, row.str_2, row.p, row.case_insensitive, row.score_cutoff), row.expected, 5e-7);
    }
}

TEST(JaroWinkler, ExactValuesAtTheEnds) {
    // Four prefix characters at scale 0.25 multiply to exactly 1, so the boost fills the whole gap
    // between the Jaro score and 1, with no rounding left over.
    EXPECT_EQ(score("abcdx", "abcdy", 0.25), 1.0);
    EXPECT_EQ(score("MARTHA", "MARTHA"), 1.0);
    EXPECT_EQ(score(std::string(100, 'z'), std::string(100, 'z')), 1.0);
    EXPECT_EQ(score("abc", "xyz"), 0.0);
    // The two letters share their first UTF-8 byte and differ in the second. A comparison by bytes
    // would find matches here; one by code points finds none.
    EXPECT_EQ(score("\u00e9\u00e9", "\u00e8\u00e8"), 0.0);
}

TEST(JaroWinkler, EmptyTextsHaveFixedScoresThatTheCutoffLeavesAlone) {
    EXPECT_EQ(score("", ""), 1.0);
    // A cutoff of 2 would bring down the score of any pair of non-empty texts, yet two empty texts
    // keep their 1.
    EXPECT_EQ(score("", "", {}, {}, 2.0), 1.0);
    EXPECT_EQ(score("", "a"), 0.0);
    EXPECT_EQ(score("a", ""), 0.0);
    EXPECT_EQ(score("", "\u00e9"), 0.0);
    EXPECT_EQ(score("", "a", {}, {}, nan), 0.0);
    EXPECT_EQ(score("", "", {}, true, {}), 1.0);
}

// ---- prefix scale ------------------------------------------------------------------------------

TEST(JaroWinklerPrefixScale, AcceptsTheClosedRangeFromZeroToAQuarter) {
    // Both ends belong to the range. Negative zero compares equal to zero and so passes, and the
    // list also holds the nearest doubles inside each end.
    const double accepted[] = {0.0, -0.0, 0.25, 0.1, 0.125, std::nextafter(0.25, 0.0),
                               std::numeric_limits<double>::denorm_min()};
    for (const double p : accepted) {
        SCOPED_TRACE(p);
        const auto checked = quillmatch_core::checked_prefix_scale(p);
        ASSERT_TRUE(checked.has_value());
        // Compared as bits so that -0.0 has to come back with its sign; as doubles, 0.0 and -0.0
        // would be equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*checked), std::bit_cast<std::uint64_t>(p));
        EXPECT_TRUE(jaro_winkler("abcdx", "abcdy", p, {}, {}, {}).has_value());
    }
}

TEST(JaroWinklerPrefixScale, DefaultsToTheDoubleNearestOneTenth) {
    EXPECT_EQ(quillmatch_core::checked_prefix_scale(std::nullopt).value(), 0.1);
    EXPECT_EQ(score("abcdx", "abcdy"), score("abcdx", "abcdy", 0.1));
}

TEST(JaroWinklerPrefixScale, RejectsEverythingElseWithTheGivenValue) {
    // Holds the first double beyond each end of the range, besides the infinities and NaNs of both
    // signs. A NaN fails every ordered comparison, so a check written as "reject if below 0 or
    // above 0.25" would let it through.
    const double rejected[] = {0.2500001, -0.01, nan, -nan, 0.3, 1.0, inf, -inf, std::nextafter(0.25, 1.0),
                               -std::numeric_limits<double>::denorm_min()};
    for (const double p : rejected) {
        SCOPED_TRACE(p);
        EXPECT_EQ(rejected_scale_bits(quillmatch_core::checked_prefix_scale(p)), std::bit_cast<std::uint64_t>(p));
        EXPECT_EQ(rejected_scale_bits(jaro_winkler("abc", "abd", p, {}, {}, {})), std::bit_cast<std::uint64_t>(p));
        // Two empty texts have a fixed score, but a bad scale must still be reported, so the scale
        // check has to come before that shortcut.
        EXPECT_EQ(rejected_scale_bits(jaro_winkler("", "", p, {}, true, 0.5)), std::bit_cast<std::uint64_t>(p));
    }
}

TEST(JaroWinklerPrefixScale, IsCheckedBeforeTheLengthLimit) {
    // The first text also breaks the limit of 1, so two errors are possible and the scale must
    // win. In the next call both texts are over the limit of 0.
    EXPECT_EQ(rejected_scale_bits(jaro_winkler("abc", "a", 0.3, 1, {}, {})), std::bit_cast<std::uint64_t>(0.3));
    EXPECT_EQ(rejected_scale_bits(jaro_winkler("abc", "abcdef", nan, 0, true, {})), std::bit_cast<std::uint64_t>(nan));
}

// ---- length limit ------------------------------------------------------------------------------

struct LimitCase {
    const char* shows;
    std::string_view str_1;
    std::string_view str_2;
    // Counted in code points, after folding when folding is on. A text of exactly this length
    // passes.
    std::size_t max_len;
    std::optional<bool> case_insensitive;
    std::optional<InputTooLong> expected;  // nullopt: the pair passes
};

TEST(JaroWinklerLengthLimit, NamesTheFirstTextThatIsTooLong) {
    // The expected errors hold the parameter name, the length found and the limit. U+0130 lowers
    // to an i followed by the combining dot U+0307, so with folding its length is 2 and it breaks
    // a limit of 1.
    const LimitCase cases[] = {
        {"first text too long", "abcd", "abc", 3, {}, InputTooLong{"str_1", 4, 3}},
        {"second text too long", "abc", "abcde", 3, {}, InputTooLong{"str_2", 5, 3}},
        {"both too long: the first is named", "abcd", "abcde", 3, {}, InputTooLong{"str_1", 4, 3}},
        {"lengths equal to the limit pass", "abc", "xyz", 3, {}, std::nullopt},
        {"limit 0 with empty texts", "", "", 0, {}, std::nullopt},
        {"code points, not bytes", "\u00e9\u00e9", "\U0001F600", 2, {}, std::nullopt},
        {"non-ASCII too long", "a", "\u00e9\u00e9\u00e9", 2, {}, InputTooLong{"str_2", 3, 2}},
        {"folding makes two code points of U+0130", "\u0130", "i", 1, true, InputTooLong{"str_1", 2, 1}},
        {"without folding U+0130 is one code point", "\u0130", "i", 1, {}, std::nullopt},
    };
    for (const LimitCase& row : cases) {
        SCOPED_TRACE(row.shows);
        const auto result = jaro_winkler(row.str_1, row.str_2, {}, row.max_len, row.case_insensitive, {});
        if (!row.expected) {
            // Only acceptance is checked for a passing row; its score is left to other tests.
            EXPECT_TRUE(result.has_value());
            continue;
        }
        ASSERT_FALSE(result.has_value());
        const auto* too_long = std::get_if<InputTooLong>(&result.error());
        // ASSERT stops the test here if the error is of another kind, since the next line
        // dereferences the pointer.
        ASSERT_NE(too_long, nullptr);
        EXPECT_EQ(*too_long, *row.expected);
    }
}

TEST(JaroWinklerLengthLimit, AbsentMeansNoLimit) {
    const std::string long_text(5000, 'q');
    EXPECT_EQ(jaro_winkler(long_text, long_text, {}, std::nullopt, {}, {}).value(), 1.0);
}

// ---- cutoff ------------------------------------------------------------------------------------

TEST(JaroWinklerCutoff, IsAFloorOnTheFinalScore) {
    // The cutoffs below are built from the computed score itself, so the border is tested to the
    // last bit: a cutoff equal to the score keeps it, and the next double above gives 0.
    const double full = score("MARTHA", "MARHTA");
    EXPECT_EQ(score("MARTHA", "MARHTA", {}, {}, full), full);
    EXPECT_EQ(score("MARTHA", "MARHTA", {}, {}, std::nextafter(full, 0.0)), full);
    EXPECT_EQ(score("MARTHA", "MARHTA", {}, {}, std::nextafter(full, 1.0)), 0.0);
    EXPECT_EQ(score("MARTHA", "MARHTA", {}, {}, 0.0), full);
    EXPECT_EQ(score("MARTHA", "MARHTA", {}, {}, -inf), full);
    // No number is less than NaN, so a NaN cutoff drops nothing.
    EXPECT_EQ(score("MARTHA", "MARHTA", {}, {}, nan), full);
    // A cutoff above 1 cannot be reached, so even equal texts score 0, unlike the pair of empty
    // texts.
    EXPECT_EQ(score("MARTHA", "MARTHA", {}, {}, 1.5), 0.0);
    // The cutoff applies to the boosted score, not to the Jaro part.
    EXPECT_EQ(score("abcdx", "abcdy", {}, {}, 0.9), score("abcdx", "abcdy"));
}

// ---- agreement with the plain reference -----------------------------------------------------------

constexpr std::string_view ascii_two[] = {"a", "b"};
constexpr std::string_view ascii_three[] = {"a", "b", "c"};
constexpr std::string_view ascii_six[] = {"a", "b", "c", "d", "e", " "};
constexpr std::string_view latin[] = {"a", "\u00e9", "b"};
// Pieces of one, three, four and two UTF-8 bytes, so byte offsets and code-point positions drift
// apart quickly.
constexpr std::string_view wide[] = {"a", "\u20ac", "\U0001F600", "\u00fc"};
// Each alphabet contains "a", so texts drawn from two different ones can still match.
constexpr std::span<const std::string_view> alphabets[] = {ascii_two, ascii_three, ascii_six, latin, wide};

// Pairs every alphabet with every other and itself, 25 combinations of 150 draws, so ASCII texts
// also meet non-ASCII ones in both argument positions.
TEST(JaroWinkler, EqualsThePlainReferenceAcrossTheKernelBorders) {
    TextSource source(0x5eed'1234);
    for (const auto alphabet_1 : alphabets) {
        for (const auto alphabet_2 : alphabets) {
            for (int draw = 0; draw < 150; ++draw) {
                const std::string str_1 = source.text(alphabet_1, source.length());
                const std::string str_2 = source.text(alphabet_2, source.length());
                const double p = source.prefix_scale();
                // Exact equality is intended: the reference evaluates in the same order as the
                // core, so a mere reordering of the core's floating-point sums can fail here.
                ASSERT_EQ(score(str_1, str_2, p), jaro_winkler_reference::jaro_winkler(str_1, str_2, p))
                    << "'" << str_1 << "' against '" << str_2 << "', p = " << p;
            }
        }
    }
}

TEST(JaroWinkler, AsciiEntryEqualsTheReferenceWithTheDefaultPrefixScale) {
    TextSource source(0x5eed'a5c1);
    for (int draw = 0; draw < 400; ++draw) {
        // Every fifth draw gives a length from 65 to 364; the others use the border lengths, which
        // include 0.
        const std::string str_1 = source.text(ascii_three, draw % 5 == 0 ? 65 + source.below(300) : source.length());
        const std::string str_2 = TextSource::join(source.mutated(source.pieces(ascii_three, source.length()), ascii_three));
        // Both argument orders are scored, since the greedy matching walks one text and searches
        // the other. The text against itself covers the full match.
        for (const auto& [a, b] : {std::pair{str_1, str_2}, std::pair{str_2, str_1}, std::pair{str_1, str_1}}) {
            // This entry takes no scale, so the reference is given 0.1 explicitly.
            ASSERT_EQ(quillmatch_core::jaro_winkler_ascii(a, b), jaro_winkler_reference::jaro_winkler(a, b, 0.1))
                << "'" << a << "' against '" << b << "'";
        }
    }
    EXPECT_EQ(quillmatch_core::jaro_winkler_ascii("", ""), 1.0);
    EXPECT_EQ(quillmatch_core::jaro_winkler_ascii("", "a"), 0.0);
    EXPECT_EQ(quillmatch_core::jaro_winkler_ascii("a", ""), 0.0);
}

TEST(JaroWinkler, EqualsThePlainReferenceOnNearCopies) {
    TextSource source(0x5eed'5678);
    for (const auto alphabet : alphabets) {
        for (int draw = 0; draw < 600; ++draw) {
            const auto pieces = source.pieces(alphabet, source.length());
            const std::string str_1 = TextSource::join(pieces);
            // mutated() works on its own copy, so pieces still describes str_1. With at most three
            // edits the pair stays close and usually reaches the prefix boost.
            const std::string str_2 = TextSource::join(source.mutated(pieces, alphabet));
            const double p = source.prefix_scale();
            ASSERT_EQ(score(str_1, str_2, p), jaro_winkler_reference::jaro_winkler(str_1, str_2, p))
                << "'" << str_1 << "' against '" << str_2 << "', p = " << p;
        }
    }
}

TEST(JaroWinkler, CutoffAgreesWithTheReferenceScore) {
    TextSource source(0x5eed'9abc);
    for (int draw = 0; draw < 500; ++draw) {
        const auto pieces = source.pieces(ascii_three, source.length());
        const std::string str_1 = TextSource::join(pieces);
        const std::string str_2 = TextSource::join(source.mutated(pieces, ascii_three));
        const double expected = jaro_winkler_reference::jaro_winkler(str_1, str_2);
        // The last two cutoffs are the score itself, which must be kept, and the next double above
        // it, which must drop it. Stepping toward 2.0 still moves upward when the score is 1.
        const double cutoffs[] = {0.5, 0.8, 0.95, expected, std::nextafter(expected, 2.0)};
        for (const double cutoff : cutoffs) {
            // A pair with an empty text skips the cutoff: "" against "" stays 1 even when the
            // cutoff is just above 1.
            const bool empty = str_1.empty() || str_2.empty();
            const double floored = (!empty && expected < cutoff) ? 0.0 : expected;
            ASSERT_EQ(score(str_1, str_2, {}, {}, cutoff), floored)
                << "'" << str_1 << "' against '" << str_2 << "', cutoff " << cutoff;
        }
    }
}

// ---- long texts ------------------------------------------------------------------------------------

// Code point 0 (which the kernels' tables must tell from an empty entry), the two sides of 255/256
// and a four-byte code point.
constexpr std::string_view borders[] = {std::string_view("\0", 1), "a", "\u00ff", "\u0100", "\U0001F600"};
constexpr std::span<const std::string_view> long_alphabets[] = {ascii_two, ascii_three, latin, wide, borders};

// Hundreds of code points from every UTF-8 length, so that the code-point map holds many keys.
std::vector<std::string> many_code_points() {
    std::vector<std::string> pieces;
    // Both ends of each range are included and the ranges do not overlap: 95 + 224 + 57 + 512 + 80
    // = 968 different code points, one to four bytes long.
    const std::pair<char32_t, char32_t> ranges[] = {{0x20, 0x7E}, {0xA0, 0x17F}, {0x391, 0x3C9}, {0x4E00, 0x4FFF},
                                                    {0x1F600, 0x1F64F}};
    for (const auto& [from, to] : ranges) {
        for (char32_t point = from; point <= to; ++point) pieces.push_back(jaro_winkler_reference::encode_utf8(point));
    }
    return pieces;
}

// A length past 64, or now and then one of at most 64, so that a short text meets a long one.
std::size_t long_or_short(TextSource& source) {
    // One time in five the length is 1 to 64, otherwise 65 to 700. It is never 0.
    return source.below(5) == 0 ? 1 + source.below(64) : 65 + source.below(636);
}

// A failed ASSERT leaves only this helper, so the calling test goes on with its next pair. The
// function must return void for ASSERT to compile.
void expect_reference_score(const std::string& str_1, const std::string& str_2, double p) {
    ASSERT_EQ(score(str_1, str_2, p), jaro_winkler_reference::jaro_winkler(str_1, str_2, p))
        << "'" << str_1 << "' against '" << str_2 << "', p = " << p;
}

TEST(JaroWinklerLongTexts, EqualThePlainReference) {
    TextSource source(0x5eed'1001);
    for (const auto alphabet : long_alphabets) {
        SCOPED_TRACE(alphabet.size());
        for (int draw = 0; draw < 30; ++draw) {
            const auto pieces = source.pieces(alphabet, long_or_short(source));
            const std::string str_1 = TextSource::join(pieces);
            const double p = source.prefix_scale();
            expect_reference_score(str_1, source.text(alphabet, long_or_short(source)), p);
            expect_reference_score(str_1, TextSource::join(source.mutated(pieces, alphabet)), p);
            // A fresh mutation, not the one scored above, with the near copy now as the first
            // argument.
            expect_reference_score(TextSource::join(source.mutated(pieces, alphabet)), str_1, p);
        }
    }
}

TEST(JaroWinklerLongTexts, LengthsAroundWordBordersEqualThePlainReference) {
    // One below, at and one above 64, 128, 192 and 256, where the number of 64-bit words per row
    // changes. All 144 combinations run for each alphabet.
    constexpr std::size_t lengths[] = {63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 256, 257};
    TextSource source(0x5eed'1002);
    for (const auto alphabet : {std::span<const std::string_view>(ascii_two), std::span<const std::string_view>(latin)}) {
        for (const std::size_t len_1 : lengths) {
            for (const std::size_t len_2 : lengths) {
                const double p = source.prefix_scale();
                expect_reference_score(source.text(alphabet, len_1), source.text(alphabet, len_2), p);
            }
        }
    }
}

TEST(JaroWinklerLongTexts, ManyDistinctCodePointsEqualThePlainReference) {
    const std::vector<std::string> owned = many_code_points();
    // The views point into the strings of owned, which must therefore stay alive and unchanged
    // while the alphabet is in use.
    const std::vector<std::string_view> alphabet(owned.begin(), owned.end());
    ASSERT_GT(alphabet.size(), 900u);
    TextSource source(0x5eed'1003);
    for (int draw = 0; draw < 40; ++draw) {
        // Texts over a part of the alphabet, so that random pairs still share many code points.
        const std::size_t width = 2 + source.below(alphabet.size() - 1);
        // Keeps from + width within the alphabet: at full width the only possible start is 0.
        const std::size_t from = source.below(alphabet.size() - width + 1);
        const std::span<const std::string_view> part(alphabet.data() + from, width);
        const auto pieces = source.pieces(part, long_or_short(source));
        const std::string str_1 = TextSource::join(pieces);
        const double p = source.prefix_scale();
        expect_reference_score(str_1, source.text(part, long_or_short(source)), p);
        expect_reference_score(str_1, TextSource::join(source.mutated(pieces, part)), p);
    }
}

// Texts of a thousand code points and more over many distinct ones, on both sides of the row
// budget: the bit rows of the shorter text's code points where they fit, its positions grouped
// by code point where they do not. Both sides are reached.
TEST(JaroWinklerLongTexts, ManyDistinctCodePointsOnBothSidesOfTheRowBudgetEqualThePlainReference) {
    const std::vector<std::string> owned = many_code_points();
    const std::vector<std::string_view> alphabet(owned.begin(), owned.end());
    TextSource source(0x5eed'1007);
    bool fitting = false;
    bool past = false;
    for (int draw = 0; draw < 24; ++draw) {
        // From 100 code points up to the whole alphabet. Narrow parts keep the number of rows low
        // enough to fit; wide parts with long texts exceed the budget.
        const std::size_t width = 100 + source.below(alphabet.size() - 99);
        const std::size_t from = source.below(alphabet.size() - width + 1);
        const std::span<const std::string_view> part(alphabet.data() + from, width);
        const std::size_t length = 1'000 + source.below(3'000);
        const auto pieces = source.pieces(part, length);
        const std::string str_1 = TextSource::join(pieces);
        const auto copy = source.mutated(pieces, part);
        const std::string str_2 = TextSource::join(copy);
        // The views compare by content, so repeated pieces collapse and the size is the number of
        // different code points.
        const std::set<std::string_view> distinct(pieces.begin(), pieces.end());
        const std::set<std::string_view> distinct_copy(copy.begin(), copy.end());
        // Rows belong to the shorter text, so its count of distinct code points is the one passed;
        // at equal lengths the first text's count is used.
        const bool fits = quillmatch_core::jaro_block_rows_fit(
            pieces.size() <= copy.size() ? distinct.size() : distinct_copy.size(), pieces.size(), copy.size());
        (fits ? fitting : past) = true;
        const double p = source.prefix_scale();
        expect_reference_score(str_1, str_2, p);
        expect_reference_score(str_2, str_1, p);
        expect_reference_score(str_1, source.text(part, 1'000 + source.below(3'000)), p);
    }
    // Guards the test itself: if a changed seed, range or budget leaves all draws on one side,
    // these checks fail instead of letting half the coverage vanish quietly.
    EXPECT_TRUE(fitting);
    EXPECT_TRUE(past);
}

// Texts of at most 64 code points, nearly all distinct: the table of positions by code point
// fills to half and its probes wrap around.
TEST(JaroWinkler, ShortTextsOfDistinctCodePointsEqualThePlainReference) {
    const std::vector<std::string> owned = many_code_points();
    std::vector<std::string_view> alphabet(owned.begin(), owned.end());
    // The explicit length is needed: built from the literal alone, the view would end at the zero
    // byte and be empty.
    alphabet.push_back(std::string_view("\0", 1));
    TextSource source(0x5eed'1006);
    for (int draw = 0; draw < 300; ++draw) {
        const std::size_t width = 1 + source.below(alphabet.size());
        const std::size_t from = source.below(alphabet.size() - width + 1);
        const std::span<const std::string_view> part(alphabet.data() + from, width);
        const auto pieces = source.pieces(part, 1 + source.below(64));
        const std::string str_1 = TextSource::join(pieces);
        const double p = source.prefix_scale();
        expect_reference_score(str_1, source.text(part, 1 + source.below(64)), p);
        auto copy = source.mutated(pieces, part);
        // Up to three insertions can stretch a text of 64 to 67, which would take it out of the
        // short range under test.
        if (copy.size() > 64) copy.resize(64);
        expect_reference_score(str_1, TextSource::join(copy), p);
    }
}

TEST(JaroWinklerLongTexts, RowBudgetHoldsEveryAsciiPairButNotHugeAlphabets) {
    using quillmatch_core::jaro_block_rows_fit;
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    struct Budget {
        std::size_t rows, len_1, len_2;
        bool fits;
    };
    // The arithmetic behind the borders: 1424 code points need 23 words a row, and 1424 * 23 =
    // 32,752 words is within the 32,768 of 256 KiB, while 1425 * 23 = 32,775 is not. For 20,000
    // code points a row takes 313 words: 128 rows make 40,064, under the 40,128 allowed, and 129
    // make 40,377, over it.
    const Budget cases[] = {
        // At most 128 rows for ASCII: never more than 16 bytes per character and a word per row.
        {128, 65, 65, true},
        {128, 3'000'000, 3'000'001, true},
        {128, 3'000'001, 3'000'001, true},
        {128, 64, 3'000'000, true},
        {0, 1, 1, true},
        // Rows of the shorter text: 1424 rows of 23 words are just within 256 KiB, 1425 are not,
        // whatever the longer text.
        {1'424, 1'424, 1'424, true},
        {1'424, 1'424, 1'000'000'000, true},
        {1'425, 1'425, 1'425, false},
        {1'425, 1'425, 2'000'000, false},
        // Past 256 KiB, up to 16 bytes per character of the shorter text and a word per row:
        // 2 * (20,000 + 64) words.
        {128, 20'000, 20'000, true},
        {128, 20'000, 5'000'000, true},
        {129, 20'000, 20'000, false},
        {129, 20'000, 5'000'000, false},
        {most, 1, most, false},
    };
    for (const Budget& row : cases) {
        SCOPED_TRACE(testing::Message() << row.rows << " rows, lengths " << row.len_1 << " and " << row.len_2);
        EXPECT_EQ(jaro_block_rows_fit(row.rows, row.len_1, row.len_2), row.fits);
        // The lengths swapped: the answer must depend on which text is shorter, not on which comes
        // first.
        EXPECT_EQ(jaro_block_rows_fit(row.rows, row.len_2, row.len_1), row.fits);
    }
}

// Texts of n distinct code points against the same code points with each adjacent pair swapped
// (the last one left alone when n is odd): every code point matches, the ranks differ at every
// swapped pair and there is no common prefix, so the score is known exactly. Just within the row
// budget the bit rows score them, just past it the positions grouped by code point, and far
// past it too (where the kernel of before took O(n * window) time).
TEST(JaroWinklerLongTexts, KernelsOnBothSidesOfTheRowBudgetScoreDistinctCodePoints) {
    for (const std::size_t n : {1'424u, 1'425u, 40'000u}) {
        SCOPED_TRACE(n);
        // Ties the chosen lengths to the budget. If the budget moves, this fails first, and the
        // lengths have to move with it to stay on both sides.
        ASSERT_EQ(quillmatch_core::jaro_block_rows_fit(n, n, n), n == 1'424u);
        std::string in_order;
        std::string swapped;
        for (std::size_t k = 0; k < n; ++k) {
            // For n = 5 the partners of 0, 1, 2, 3, 4 are 1, 0, 3, 2, 4.
            const std::size_t partner = k % 2 == 0 ? (k + 1 < n ? k + 1 : k) : k - 1;
            // Starting at 0x10000 gives each k its own four-byte code point, clear of the
            // surrogates; the largest, for k = 39,999, is 0x19C3F.
            in_order += jaro_winkler_reference::encode_utf8(static_cast<char32_t>(0x10000 + k));
            swapped += jaro_winkler_reference::encode_utf8(static_cast<char32_t>(0x10000 + partner));
        }
        const double matches = static_cast<double>(n);
        // Each swapped pair gives two differing ranks, and transpositions are half of those, so n
        // / 2 rounded down holds for odd n too: 1425 has 1424 differing ranks and 712
        // transpositions.
        const double transpositions = static_cast<double>(n / 2);
        // Written in the same order of operations as the reference so that exact comparison works.
        // For n = 1424 it is (1 + 1 + 0.5) / 3, about 0.833; this is above 0.7, but with no common
        // prefix the boost is zero.
        const double expected = ((matches / matches + matches / matches) + (matches - transpositions) / matches) / 3.0;
        EXPECT_EQ(score(in_order, swapped), expected);
        EXPECT_EQ(score(swapped, in_order), expected);
        EXPECT_EQ(score(in_order, in_order), 1.0);
    }
}

// ---- case folding --------------------------------------------------------------------------------

constexpr std::string_view ascii_cased[] = {"a", "A", "b", "B", "@", "["};
// In Unicode a capital sigma lowers to U+03C2 at the end of a word and to U+03C3 elsewhere; the
// space gives the drawn texts word ends in the middle.
constexpr std::string_view greek_cased[] = {"\u03a3", "\u03c3", "\u03c2", "\u039f", "o", " "};
// U+0130 lowers to i and U+0307, which are also pieces of their own here, so an expanded letter
// can match separately drawn ones and shift every later position.
constexpr std::string_view expanding[] = {"\u0130", "i", "I", "\u0307", "\u00c4", "\u00e4"};
constexpr std::span<const std::string_view> cased_alphabets[] = {ascii_cased, greek_cased, expanding};

TEST(JaroWinkler, FoldingEqualsTheReferenceOnLowerCasedTexts) {
    TextSource source(0x5eed'def0);
    for (const auto alphabet : cased_alphabets) {
        for (int draw = 0; draw < 600; ++draw) {
            const auto pieces = source.pieces(alphabet, source.length());
            const std::string str_1 = TextSource::join(pieces);
            const std::string str_2 = TextSource::join(source.mutated(pieces, alphabet));
            const double p = source.prefix_scale();
            // The reference does not fold, so it is given texts already lowered by the core's own
            // to_lowercase. This checks that folding comes before lengths, window and prefix are
            // taken, not that the case mapping itself is right.
            const std::string lower_1(quillmatch_core::to_lowercase(str_1));
            const std::string lower_2(quillmatch_core::to_lowercase(str_2));
            ASSERT_EQ(score(str_1, str_2, p, true), jaro_winkler_reference::jaro_winkler(lower_1, lower_2, p))
                << "'" << str_1 << "' against '" << str_2 << "', p = " << p;
        }
    }
}

}  // namespace
