// The pairwise entries on code units against the same entries on UTF-8: the same texts stored at
// each width (and at the narrowest width that holds them), pairs of different widths, with and
// without folding, with a length limit and a cutoff, across the kernels' lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::decode_utf8;
using quillmatch_test::RandomTexts;

namespace {

// A text's code points stored at one width, as an interpreter would hold them.
class StoredUnits {
public:
    // The casts drop high bits, so the width must be at least narrowest_width of the text: U+0416
    // stored at width 1 would become 0x16.
    StoredUnits(std::span<const char32_t> code_points, std::uint8_t width) : width_(width) {
        for (const char32_t code_point : code_points) {
            if (width == 1) bytes_.push_back(static_cast<std::uint8_t>(code_point));
            if (width == 2) halves_.push_back(static_cast<std::uint16_t>(code_point));
            if (width == 4) words_.push_back(static_cast<std::uint32_t>(code_point));
        }
        length_ = code_points.size();
    }

    // The result points into this object's vectors and owns nothing, so the object must outlive
    // each use of it.
    qc::CodeUnits units() const {
        const void* data = width_ == 1 ? static_cast<const void*>(bytes_.data())
                           : width_ == 2 ? static_cast<const void*>(halves_.data())
                                         : static_cast<const void*>(words_.data());
        return {data, static_cast<std::uint32_t>(length_), width_};
    }

private:
    std::uint8_t width_;
    std::size_t length_ = 0;
    // Only the vector that matches width_ is filled; the other two stay empty.
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint16_t> halves_;
    std::vector<std::uint32_t> words_;
};

// An empty text counts as width 1, and the test for it must come first because max_element has
// nothing to point at there. U+00FF still fits width 1, U+0100 needs 2 and U+10000 needs 4.
std::uint8_t narrowest_width(std::span<const char32_t> code_points) {
    const char32_t widest = code_points.empty() ? 0 : *std::ranges::max_element(code_points);
    return widest < 0x100 ? 1 : widest < 0x10000 ? 2 : 4;
}

// The widths a text can be stored at: the narrowest and every wider one.
std::vector<std::uint8_t> widths_for(std::span<const char32_t> code_points) {
    // A text whose widest code point is U+0416 gives {2, 4}; pure ASCII gives {1, 2, 4}.
    std::vector<std::uint8_t> widths;
    for (const std::uint8_t width : {1, 2, 4}) {
        if (width >= narrowest_width(code_points)) widths.push_back(width);
    }
    return widths;
}

// A result as text, so that values and errors compare alike: a double in hexadecimal, exact.
template <class T>
std::string outcome(const std::expected<T, qc::MatchError>& result) {
    // An error becomes its message, so two calls agree only if they fail for the same reason with
    // the same numbers. The hexadecimal format affects doubles only; a distance prints as a plain
    // decimal.
    if (!result) return std::string(qc::to_text(result.error()));
    std::ostringstream text;
    text << std::hexfloat << *result;
    return text.str();
}

struct Alphabet {
    const char* name;
    std::vector<char32_t> symbols;
};

// Each alphabet has upper and lower forms of one letter, such as U+03A3 and U+03C3 or U+10400 and
// U+10428, so that folding changes results. U+0130 also makes a text longer when lowered. A random
// text may miss the wide symbols, which is why widths are worked out from the text and not from
// its alphabet.
const Alphabet alphabets[] = {
    {"ascii", {U'a', U'b', U'c', U'A', U'B', U' '}},
    {"latin1", {U'a', U'b', U'\u00e9', U'\u00c9', U'\u00df', U'\u00ff', U'\u00c0'}},
    {"two bytes", {U'a', U'\u03a3', U'\u03c3', U'\u0130', U'\u0416', U'\u0436', U'\u4e00', U'\u00e9'}},
    {"four bytes", {U'a', U'\U0001f600', U'\U00010400', U'\U00010428', U'\u0436'}},
};

// 63, 64 and 65 lie around the number of bits in a 64-bit word, and 130 is more than two such
// words.
const std::size_t lengths[] = {0, 1, 3, 8, 16, 17, 63, 64, 65, 70, 130};

struct Options {
    std::optional<std::size_t> max_len;
    std::optional<bool> fold;
    std::optional<std::size_t> cutoff;
};

// Limits of 64 and 65 fall inside the list of lengths, so some pairs yield a value and others an
// error, and both must agree between the entries.
const Options option_rows[] = {
    {std::nullopt, std::nullopt, std::nullopt},
    {std::nullopt, true, std::nullopt},
    {64, std::nullopt, std::nullopt},
    {std::nullopt, std::nullopt, 3},
    {65, true, 10},
};

// Calls check(utf8_1, units_1, utf8_2, units_2, options, where) for pairs of random texts over every
// alphabet, each text stored at every width that holds it.
template <class Check>
void for_each_stored_pair(std::uint64_t seed, Check check) {
    RandomTexts random(seed);
    for (const Alphabet& alphabet : alphabets) {
        for (const std::size_t length_1 : lengths) {
            const std::size_t length_2 = lengths[random.below(std::size(lengths))];
            const qc::String text_1 = random.text(length_1, alphabet.symbols);
            // Unrelated texts are mostly far apart, while a text edited from the first stays close
            // to it, so the cutoffs of 3 and 10 meet distances on either side.
            const qc::String text_2 =
                random.below(2) == 0 ? random.text(length_2, alphabet.symbols) : random.edited(text_1, 3, alphabet.symbols);
            const qc::Vector<char32_t> code_points_1 = decode_utf8(text_1);
            const qc::Vector<char32_t> code_points_2 = decode_utf8(text_2);
            // Two ASCII texts fit every width, which makes 9 combinations, each run with the 5
            // option rows: 45 checks for one pair.
            for (const std::uint8_t width_1 : widths_for(code_points_1)) {
                for (const std::uint8_t width_2 : widths_for(code_points_2)) {
                    // Both objects live through the whole options loop, since the views given to
                    // check point into them.
                    const StoredUnits units_1(code_points_1, width_1);
                    const StoredUnits units_2(code_points_2, width_2);
                    for (const Options& options : option_rows) {
                        // The second length is taken from the decoded text, because an edited text
                        // need not have length_2 code points.
                        const auto where = ::testing::Message() << alphabet.name << " " << length_1 << "/"
                                                                << code_points_2.size() << " widths " << int{width_1}
                                                                << "/" << int{width_2};
                        check(std::string_view(text_1), units_1.units(), std::string_view(text_2), units_2.units(),
                              options, where);
                    }
                }
            }
        }
    }
}

}  // namespace

TEST(CodeUnitsPairwise, DistancesEqualThoseOfTheUtf8Entries) {
    for_each_stored_pair(31, [](std::string_view utf8_1, const qc::CodeUnits& units_1, std::string_view utf8_2,
                                const qc::CodeUnits& units_2, const Options& options, const auto& where) {
        // The UTF-8 entry supplies the expected result, so this shows that the two agree, errors
        // included, and not that either is right by itself.
        EXPECT_EQ(outcome(qc::levenshtein_bp(units_1, units_2, options.max_len, options.fold, options.cutoff)),
                  outcome(qc::levenshtein_bp(utf8_1, utf8_2, options.max_len, options.fold, options.cutoff)))
            << where;
        EXPECT_EQ(outcome(qc::damerau_bp(units_1, units_2, options.max_len, options.fold, options.cutoff)),
                  outcome(qc::damerau_bp(utf8_1, utf8_2, options.max_len, options.fold, options.cutoff)))
            << where;
    });
}

TEST(CodeUnitsPairwise, SimilaritiesEqualThoseOfTheUtf8Entries) {
    for_each_stored_pair(37, [](std::string_view utf8_1, const qc::CodeUnits& units_1, std::string_view utf8_2,
                                const qc::CodeUnits& units_2, const Options& options, const auto& where) {
        // The similarity floor is derived from the distance cutoff to reuse the same rows: 3
        // becomes about 0.3 and 10 becomes 1.0.
        const std::optional<double> floor =
            options.cutoff ? std::optional<double>(0.1 * static_cast<double>(*options.cutoff)) : std::nullopt;
        // Through outcome the doubles are compared exactly, with no tolerance, so both entries
        // have to arrive at the same bits.
        EXPECT_EQ(outcome(qc::jaro_winkler(units_1, units_2, 0.15, options.max_len, options.fold, floor)),
                  outcome(qc::jaro_winkler(utf8_1, utf8_2, 0.15, options.max_len, options.fold, floor)))
            << where;
    });
}

// The two-str calls' entries (no options), which step short pairs whole and long ones without
// their affixes, each in the copy chosen for this processor, against the general entries: texts of
// every length up to two groups of compared masks and around one word, stored at every width.
TEST(CodeUnitsPairwise, EntriesWithoutOptionsEqualTheGeneralOnes) {
    RandomTexts random(41);
    const auto none = std::nullopt;
    const auto is_ascii = [](std::string_view text) {
        return std::ranges::all_of(text, [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
    };
    for (const Alphabet& alphabet : alphabets) {
        // The conditional applies to the step, not the length: lengths go 0 to 36 one by one, then
        // 48 and 60, then one by one to 70.
        for (std::size_t length_1 = 0; length_1 <= 70; length_1 += length_1 < 36 || length_1 >= 60 ? 1 : 12) {
            for (int round = 0; round < 4; ++round) {
                const qc::String text_1 = random.text(length_1, alphabet.symbols);
                // Even rounds pair unrelated texts, the second of 0 to 71 code points; odd rounds
                // edit the first text, which leaves long shared stretches at the ends for the
                // affix handling.
                const qc::String text_2 = round % 2 == 0 ? random.text(random.below(72), alphabet.symbols)
                                                         : random.edited(text_1, 1 + random.below(3), alphabet.symbols);
                const std::string_view utf8_1(text_1);
                const std::string_view utf8_2(text_2);
                const qc::Vector<char32_t> code_points_1 = decode_utf8(text_1);
                const qc::Vector<char32_t> code_points_2 = decode_utf8(text_2);
                // Without options no error is expected here; value() would throw on one and so
                // fail the test.
                const std::size_t levenshtein = qc::levenshtein_bp(utf8_1, utf8_2, none, none, none).value();
                const std::size_t damerau = qc::damerau_bp(utf8_1, utf8_2, none, none, none).value();
                const std::string jaro_winkler = outcome(qc::jaro_winkler(utf8_1, utf8_2, none, none, none, none));
                for (const std::uint8_t width_1 : widths_for(code_points_1)) {
                    for (const std::uint8_t width_2 : widths_for(code_points_2)) {
                        const StoredUnits stored_1(code_points_1, width_1);
                        const StoredUnits stored_2(code_points_2, width_2);
                        const auto where = ::testing::Message() << alphabet.name << " " << utf8_1 << " / " << utf8_2
                                                                << " widths " << int{width_1} << "/" << int{width_2};
                        EXPECT_EQ(qc::levenshtein_bp_units(stored_1.units(), stored_2.units()), levenshtein) << where;
                        EXPECT_EQ(qc::damerau_bp_units(stored_1.units(), stored_2.units()), damerau) << where;
                        // One-byte units reach past ASCII: U+00E9 is the single byte 0xE9 here but
                        // two bytes in UTF-8. The byte entries must therefore count each byte as
                        // one symbol to match the UTF-8 result.
                        if (width_1 == 1 && width_2 == 1) {
                            // The byte entries take one-byte code units as their bytes.
                            const auto bytes = [](const StoredUnits& stored) {
                                const qc::CodeUnits units = stored.units();
                                // The view refers to the storage inside stored, not to the local
                                // units, so it stays valid after the lambda returns.
                                return std::string_view(static_cast<const char*>(units.units), units.length);
                            };
                            EXPECT_EQ(qc::levenshtein_bp_ascii(bytes(stored_1), bytes(stored_2)), levenshtein) << where;
                            EXPECT_EQ(qc::damerau_bp_ascii(bytes(stored_1), bytes(stored_2)), damerau) << where;
                        }
                        // This entry gives a bare double; wrapping it in an expected lets outcome
                        // print it in the same form as the general result.
                        EXPECT_EQ(outcome(std::expected<double, qc::MatchError>(
                                      qc::jaro_winkler_units(stored_1.units(), stored_2.units()))),
                                  jaro_winkler)
                            << where;
                    }
                }
                // UTF-8 text can go to the byte entries only when each code point is one byte.
                // This does not depend on the stored width, so it runs once per pair, outside the
                // width loops.
                if (is_ascii(utf8_1) && is_ascii(utf8_2)) {
                    EXPECT_EQ(qc::levenshtein_bp_ascii(utf8_1, utf8_2), levenshtein) << utf8_1 << " / " << utf8_2;
                    EXPECT_EQ(qc::damerau_bp_ascii(utf8_1, utf8_2), damerau) << utf8_1 << " / " << utf8_2;
                    EXPECT_EQ(outcome(std::expected<double, qc::MatchError>(qc::jaro_winkler_ascii(utf8_1, utf8_2))),
                              jaro_winkler)
                        << utf8_1 << " / " << utf8_2;
                }
            }
        }
    }
}

// The one error that options can raise, on the folded lengths, in the order of the texts.
TEST(CodeUnitsPairwise, TheLengthLimitCountsFoldedCodePoints) {
    const std::vector<char32_t> capital_i = {U'\u0130', U'\u0130'};  // each lowers to two code points
    const std::vector<char32_t> short_text = {U'a'};
    const StoredUnits wide(capital_i, 2);
    const StoredUnits narrow(short_text, 1);
    // Unfolded, the first text has two code points, which a limit of 2 still admits. The distance
    // is 2: one substitution and one deletion.
    EXPECT_EQ(outcome(qc::levenshtein_bp(wide.units(), narrow.units(), 2, std::nullopt, std::nullopt)), "2");
    // Folding doubles the first text to four code points, over the limit of 3, although only two
    // are stored. The message must report the folded length.
    const auto folded = qc::levenshtein_bp(wide.units(), narrow.units(), 3, true, std::nullopt);
    ASSERT_FALSE(folded.has_value());
    EXPECT_EQ(qc::to_text(folded.error()), R"(InputTooLong { which: "str_1", len: 4, limit: 3 })");
    // With the texts swapped, the short one passes and the error has to name the second.
    const auto second = qc::jaro_winkler(narrow.units(), wide.units(), std::nullopt, 3, true, std::nullopt);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(qc::to_text(second.error()), R"(InputTooLong { which: "str_2", len: 4, limit: 3 })");
}
