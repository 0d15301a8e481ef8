/*
 * Checks the shared parts of the matching core: error texts, pair preparation, text scans, pattern
 * masks, batch queries, fault reports and raw allocation. Most tests walk a table of worked cases.
 * The scans and masks are instead compared with slow, plain versions defined here, fed by
 * generators with fixed seeds so that a failure repeats. Tests that expect a fault capture stderr
 * around the call and must end that capture before they finish. Those that end the process, or
 * need one that has not yet reported a fault, run as death tests in a child process.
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

#include "bit_parallel_distance.hpp"
#include "pattern_tables.hpp"
#include "prepared_pair.hpp"
#include "quillmatch_core/errors.hpp"
#include "reference.hpp"
#include "utf8.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::decode_utf8;
using quillmatch_test::encode_utf8;
using quillmatch_test::RandomTexts;

namespace {

// Serves as the largest possible limit and as a size no allocation can meet, so expected values
// built from it vary with the platform's word size.
constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

std::string to_std(std::string_view text) { return std::string(text); }

// Spelling texts as code points keeps their bytes independent of the encoding the compiler assumes
// for narrow string literals.
std::string utf8_of(std::initializer_list<char32_t> code_points) {
    return to_std(encode_utf8(std::vector<char32_t>(code_points)));
}

}  // namespace

// ---- text form of MatchError ----------------------------------------------------------------

TEST(MatchErrorText, InputTooLongNamesTheTextAndBothNumbers) {
    // The last row builds its expected text from size_max because the number of digits differs
    // between 32-bit and 64-bit platforms.
    const struct {
        qc::InputTooLong error;
        std::string expected;
    } cases[] = {
        {{"str_1", 70, 64}, R"(InputTooLong { which: "str_1", len: 70, limit: 64 })"},
        {{"str_2", 4, 3}, R"(InputTooLong { which: "str_2", len: 4, limit: 3 })"},
        {{"str_1", 1, 0}, R"(InputTooLong { which: "str_1", len: 1, limit: 0 })"},
        {{"str_2", size_max, size_max - 1},
         "InputTooLong { which: \"str_2\", len: " + std::to_string(size_max) + ", limit: " +
             std::to_string(size_max - 1) + " }"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(to_std(qc::to_text(row.error)), row.expected);
    }
}

// Zero and magnitudes from 1e-4 up to, but not including, 1e16 are written positionally with at
// least one digit after the point. Everything else finite takes an exponent.
TEST(MatchErrorText, InvalidPrefixScaleWritesTheShortestFloat) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The rows sit on both sides of each switch of layout: 0.0001 stays positional while 9.9e-5
    // does not, and 9999999999999998.0 is the last double below 1e16. The sign is dropped for NaN
    // but kept for zero and infinity.
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {1.0, "1.0"},
        {nan, "NaN"},
        {-nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
        {1e-5, "1e-5"},
        {0.0001, "0.0001"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.5, "0.5"},
        {-0.5, "-0.5"},
        {1e16, "1e16"},
        {1.5e-5, "1.5e-5"},
        {-2.5e20, "-2.5e20"},
        {0.3, "0.3"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.26, "0.26"},
        {-1.0, "-1.0"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.00012, "0.00012"},
        {9.9e-5, "9.9e-5"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {-1e-7, "-1e-7"},
        {1.25e100, "1.25e100"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(to_std(qc::format_float(row.value)), row.expected) << row.expected;
        EXPECT_EQ(to_std(qc::to_text(qc::InvalidPrefixScale{row.value})),
                  std::string("InvalidPrefixScale { value: ") + row.expected + " }");
    }
}

// Any double reads back exactly from its text, in the layout its magnitude calls for, with no
// more digits than the shortest form needs.
TEST(MatchErrorText, RandomFloatsReadBackExactly) {
    std::mt19937_64 engine(7);
    for (int round = 0; round < 20000; ++round) {
        // Reinterpreting random bits spreads the values over the whole exponent range, subnormals
        // included. Only about 66 of the 2048 binary exponents fall in the positional range, so
        // roughly 650 of the 20000 rounds test that layout.
        const double value = std::bit_cast<double>(engine());
        // NaN would fail the comparison below even if its text were right, because it is unequal
        // to itself; the table above covers it and the infinities.
        if (!std::isfinite(value)) continue;
        const std::string text = to_std(qc::format_float(value));
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;

        const double magnitude = std::fabs(value);
        const bool positional = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
        EXPECT_EQ(text.find('e') == std::string::npos, positional) << text;
        if (positional) {
            // A whole number still needs its point and a digit after it: "100.0" passes, "100" and
            // "100." fail.
            EXPECT_NE(text.find('.'), std::string::npos) << text;
            EXPECT_NE(text.back(), '.') << text;
        } else {
            // A positive exponent is written as bare digits: "1e16" passes, while "1e+16" and
            // "1e016" fail.
            EXPECT_EQ(text.find('+'), std::string::npos) << text;
            EXPECT_NE(text[text.find('e') + 1], '0') << text;
        }

        // Significant digits: those of the shortest scientific form of the standard library.
        char shortest[40];
        // Without a precision argument, to_chars writes the fewest digits that read back to the
        // same double. It adds no terminating null, so the returned pointer is the only mark of
        // the end. Passing the magnitude keeps a minus sign out of the digits.
        const auto end = std::to_chars(shortest, shortest + sizeof shortest, magnitude, std::chars_format::scientific).ptr;
        const std::string mantissa(shortest, static_cast<std::size_t>(std::find(shortest, end, 'e') - shortest));
        std::string digits;
        for (const char c : mantissa) {
            if (c != '.') digits += c;
        }
        std::string ours;
        for (const char c : text.substr(0, text.find('e'))) {
            if (c >= '0' && c <= '9') ours += c;
        }
        // Zeros at either end depend on the layout, not on precision, so both sides drop them. For
        // 0.00012 our digits "000012" and the library's "12" both become "12"; for 100.0, "1000"
        // and "1" both become "1".
        const auto trimmed = [](std::string s) {
            // For zero there is no other digit, so the search returns npos and std::min turns that
            // into the full length, which empties the string. The next line then computes npos +
            // 1, which is 0, and erases nothing.
            s.erase(0, std::min(s.find_first_not_of('0'), s.size()));
            s.erase(s.find_last_not_of('0') + 1);
            return s;
        };
        EXPECT_EQ(trimmed(ours), trimmed(digits)) << text;
    }
}

// ---- pair preparation -----------------------------------------------------------------------

TEST(PreparePair, WithoutFoldingTheTextsAreViewsOfTheCallers) {
    const std::string str_1 = "Hello";
    const std::string str_2 = utf8_of({U'W', U'\u00D6', U'R', U'L', U'D'});
    // An absent flag and an explicit false must behave alike: no folding and no copy.
    for (const std::optional<bool> fold : {std::optional<bool>{}, std::optional<bool>{false}}) {
        const qc::PreparedPair pair = qc::prepare_pair(str_1, str_2, fold);
        // Comparing addresses, not just contents, proves that nothing was copied. It also means
        // that the caller's strings must outlive the pair.
        EXPECT_EQ(pair.text_1().data(), str_1.data());
        EXPECT_EQ(pair.text_2().data(), str_2.data());
        EXPECT_EQ(pair.text_1(), str_1);
        EXPECT_EQ(pair.text_2(), str_2);
    }
}

TEST(PreparePair, AsciiTestAndLengths) {
    const std::string eacute = utf8_of({U'\u00E9'});
    const std::string emoji = utf8_of({U'\U0001F600'});
    const std::string dotted = utf8_of({U'\u0130'});
    const std::string kelvin = utf8_of({U'\u212A'});
    // Lengths count code points of the prepared texts, and the ASCII flag describes those texts
    // too, not the input. U+0130 folds to "i" plus U+0307, so its length goes from 1 to 2, while
    // U+212A folds to a plain "k" and turns the flag true.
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

TEST(PreparePair, FoldedTextsSurviveAMove) {
    // The two texts differ in size on purpose of storage: a short string may sit inside its owner,
    // where a move changes its address, while a long one usually keeps its heap buffer. Views must
    // be right after the move in both cases.
    const std::string long_text(100, 'Q');
    qc::PreparedPair pair = qc::prepare_pair("AB", long_text, true);
    const qc::PreparedPair moved = std::move(pair);
    EXPECT_EQ(moved.text_1(), "ab");
    EXPECT_EQ(moved.text_2(), std::string(100, 'q'));
}

TEST(CheckMaxLen, NamesTheFirstTextThatIsTooLong) {
    const std::string dotted = utf8_of({U'\u0130'});
    const std::string big(1000, 'x');
    // The first text is checked first, so lengths 4 and 8 against a limit of 3 report "str_1" with
    // 4. A length equal to the limit passes, and a limit of 0 is a real limit, unlike an absent
    // one. Lengths are taken after folding, which is why U+0130 exceeds a limit of 1 only when
    // folded.
    const struct {
        const char* name;
        std::string str_1, str_2;
        std::optional<bool> fold;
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
        if (!row.expected) {
            EXPECT_TRUE(result.has_value()) << row.name;
            continue;
        }
        // This has to stop the test rather than just record a failure, since reading error() from
        // a result that holds a value is undefined.
        ASSERT_FALSE(result.has_value()) << row.name;
        // get_if yields null when the error holds another alternative, so a wrong kind of error
        // fails at the assertion below instead of being dereferenced.
        const auto* error = std::get_if<qc::InputTooLong>(&result.error());
        ASSERT_NE(error, nullptr) << row.name;
        EXPECT_EQ(*error, *row.expected) << row.name;
    }
}

TEST(CapDistance, CapsAtOneAboveTheCutoff) {
    // A distance above the cutoff becomes cutoff + 1: with a cutoff of 2, a distance of 5 gives 3
    // and a distance of 2 stays 2. With a cutoff of size_max that sum would wrap to 0, so the last
    // row demands size_max unchanged.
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

// ---- word-at-a-time scans ---------------------------------------------------------------------

namespace {

bool naive_is_ascii(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t naive_count(std::string_view text) {
    // Counts the bytes that are not of the continuation form 10xxxxxx. U+00E9 is C3 A9 and counts
    // once, for C3. The rule needs no valid UTF-8, so it also gives a definite answer for a slice
    // that starts inside a code point.
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Every start offset (so every alignment) and every length up to a few words.
TEST(TextScans, AgreeWithAByteByByteScanAtEveryAlignment) {
    RandomTexts random(99);
    // The symbols take one, two, three and four bytes in UTF-8, so slices of the mixed text begin
    // and end at every kind of position within a code point.
    const char32_t symbols[] = {U'a', U'Z', U'\u00E9', U'\u0436', U'\u4E00', U'\U0001F600'};
    const qc::String mixed = random.text(120, symbols);
    std::string ascii(200, 'a');
    for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char>(' ' + random.below(95));
    std::string bytes(200, '\0');
    // These bytes are mostly not valid UTF-8; the scans must still agree with the plain versions
    // on them.
    for (char& c : bytes) c = static_cast<char>(random.below(256));

    for (const std::string_view buffer : {std::string_view(mixed), std::string_view(ascii), std::string_view(bytes)}) {
        // Offsets 0 to 16 reach every alignment modulo 8 and modulo 16 whatever address the buffer
        // starts at. Lengths up to 69 cover texts shorter than a word as well as several whole
        // words with a remainder.
        for (std::size_t start = 0; start < 17; ++start) {
            for (std::size_t length = 0; start + length <= buffer.size() && length < 70; ++length) {
                const std::string_view text = buffer.substr(start, length);
                EXPECT_EQ(qc::is_ascii(text), naive_is_ascii(text)) << start << "+" << length;
                EXPECT_EQ(qc::count_code_points(text), naive_count(text)) << start << "+" << length;
            }
        }
    }
}

// One byte of 0x80 or above anywhere in ASCII text fails the test, whatever word it falls in.
TEST(TextScans, OneHighByteAnywhereFailsTheAsciiTest) {
    // 0x80 has only the high bit set and 0xFF has all of them, so neither a test on the low bits
    // nor one on the whole byte value can pass by chance.
    for (const unsigned char high : {0x80, 0xC3, 0xFF}) {
        for (std::size_t length = 1; length < 40; ++length) {
            for (std::size_t position = 0; position < length; ++position) {
                std::string text(length, 'x');
                text[position] = static_cast<char>(high);
                EXPECT_FALSE(qc::is_ascii(text)) << length << " " << position;
            }
        }
    }
}

TEST(TextScans, CollectCodePointsDecodesEveryLength) {
    RandomTexts random(5);
    for (const auto& named : quillmatch_test::all_alphabets) {
        for (const std::size_t length : quillmatch_test::boundary_lengths) {
            const qc::String text = random.text(length, named.symbols);
            const qc::Vector<char32_t> code_points = qc::collect_code_points(text);
            EXPECT_EQ(code_points, decode_utf8(text)) << named.name << " " << length;
            // The generator's length is in code points, not bytes, so the decoded size must equal
            // it for multi-byte alphabets too.
            EXPECT_EQ(code_points.size(), length);
            // The decoder, one code point at a time, yields the same.
            qc::Vector<char32_t> decoded;
            // done() is asked before each next(), so an empty text, where there is nothing to
            // decode, never reaches next().
            for (qc::Utf8Decoder decoder(text); !decoder.done();) decoded.push_back(decoder.next());
            EXPECT_EQ(decoded, code_points);
        }
    }
}

// ---- pattern masks ----------------------------------------------------------------------------

namespace {

// Rows of the block masks as the plain definition gives them: position j sets bit j % 64 of
// word j / 64 of its code point's row.
std::map<char32_t, std::vector<std::uint64_t>> naive_rows(std::span<const char32_t> pattern, std::size_t blocks) {
    std::map<char32_t, std::vector<std::uint64_t>> rows;
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        // try_emplace creates a zeroed row only at the first sight of a code point; repeats return
        // the same row and add bits to it. A code point at positions 0 and 65 ends with bit 0 of
        // word 0 and bit 1 of word 1.
        auto& row = rows.try_emplace(pattern[j], blocks, 0).first->second;
        row[j / 64] |= std::uint64_t{1} << (j % 64);
    }
    return rows;
}

// Code points to look up: those of the pattern, every code point below 512 and a few far ones.
std::vector<char32_t> probes(std::span<const char32_t> pattern) {
    std::vector<char32_t> result(pattern.begin(), pattern.end());
    // The range spans both sides of 256, so a code point is looked up along with the one that
    // shares its low byte, such as U+0000 and U+0100.
    for (char32_t u = 0; u < 512; ++u) result.push_back(u);
    for (const char32_t u : {U'\u4E00', U'\u4E01', U'\U0001F600', U'\U0010FFFF'}) result.push_back(u);
    return result;
}

// U+0000, U+0100, U+4E00, U+1F600 and U+10400 all have the low byte 0x00, so a table that kept
// only the low byte would mix up their masks. U+00FE to U+0101 surround the border between
// byte-sized code points and larger ones.
const char32_t mask_symbols[] = {U'a', U'b', U'\u00FF', U'\u00E9', U'\u0100', U'\u0101', U'\u03A3',
                                 U'\u4E00', U'\U0001F600', U'\U00010400', U'\0', U'\u00FE'};

}  // namespace

TEST(ShortPatternMasks, EveryLookupMatchesThePlainDefinition) {
    RandomTexts random(11);
    // 64 positions are all that one word holds, and the single block passed to naive_rows is
    // enough only for that reason. Length 0 must give a zero mask for every probe.
    for (std::size_t length = 0; length <= 64; ++length) {
        const qc::Vector<char32_t> pattern = decode_utf8(random.text(length, mask_symbols));
        const qc::ShortPatternMasks masks(pattern);
        const auto rows = naive_rows(pattern, 1);
        for (const char32_t u : probes(pattern)) {
            const auto found = rows.find(u);
            EXPECT_EQ(masks.lookup(u), found == rows.end() ? 0 : found->second[0]) << length << " U+" << std::hex << static_cast<std::uint32_t>(u);
        }
    }
}

TEST(ShortPatternMasks, LatinOneEndsWhereTheMapBegins) {
    // U+00FF stands at positions 0 and 2, which sets bits 0 and 2, and U+0100 at position 1 sets
    // bit 1.
    const qc::Vector<char32_t> pattern = {U'\u00FF', U'\u0100', U'\u00FF'};
    const qc::ShortPatternMasks masks(pattern);
    EXPECT_EQ(masks.lookup(U'\u00FF'), 0b101u);
    EXPECT_EQ(masks.lookup(U'\u0100'), 0b010u);
    // U+0100 leaves no trace in the byte table (its low byte is 0x00).
    EXPECT_EQ(masks.lookup(U'\u0000'), 0u);
    EXPECT_EQ(masks.lookup(U'\u0101'), 0u);
}

TEST(BlockPatternMasks, EveryRowMatchesThePlainDefinition) {
    RandomTexts random(13);
    // The lengths lie on and around multiples of 64, where the last block is full, nearly full or
    // holds a single position.
    for (const std::size_t length : {65u, 66u, 100u, 127u, 128u, 129u, 200u, 640u, 641u}) {
        const qc::Vector<char32_t> pattern = decode_utf8(random.text(length, mask_symbols));
        const qc::BlockPatternMasks masks(pattern);
        // Rounds up to whole blocks: 128 gives 191 / 64 = 2, and 129 gives 192 / 64 = 3.
        const std::size_t blocks = (length + 63) / 64;
        ASSERT_EQ(masks.block_count(), blocks);
        const auto rows = naive_rows(pattern, blocks);
        // A code point absent from the pattern must still yield a row of full width, so that
        // callers can read one word per block without a special case.
        const std::vector<std::uint64_t> zero(blocks, 0);
        for (const char32_t u : probes(pattern)) {
            const auto row = masks.lookup(u);
            const auto found = rows.find(u);
            const std::vector<std::uint64_t>& expected = found == rows.end() ? zero : found->second;
            EXPECT_EQ(std::vector<std::uint64_t>(row.begin(), row.end()), expected) << length << " U+" << std::hex << static_cast<std::uint32_t>(u);
        }
    }
}

TEST(BlockPatternMasks, SixtyFiveCodePointsMakeTwoBlocks) {
    const qc::Vector<char32_t> pattern(65, U'\u0416');
    const qc::BlockPatternMasks masks(pattern);
    ASSERT_EQ(masks.block_count(), 2u);
    const auto row = masks.lookup(U'\u0416');
    // Positions 0 to 63 fill the first word completely; position 64 is bit 0 of the second.
    EXPECT_EQ(row[0], ~std::uint64_t{0});
    EXPECT_EQ(row[1], 1u);
    const auto absent = masks.lookup(U'a');
    EXPECT_EQ(absent.size(), 2u);
    EXPECT_EQ(absent[0] | absent[1], 0u);
}

TEST(BlockPatternMasks, TablesBeyondTheByteLimitAreNotRepresentable) {
    // 256 rows of one 8-byte word per block of 64 code points.
    constexpr std::size_t max_blocks = qc::block_masks_byte_limit / (256 * 8);
    // The last length whose blocks still fit; one more code point opens another block and goes
    // over the limit.
    constexpr std::size_t longest = max_blocks * 64;
    EXPECT_TRUE(qc::block_masks_fit(65));
    EXPECT_TRUE(qc::block_masks_fit(longest));
    EXPECT_FALSE(qc::block_masks_fit(longest + 1));
    // Rounding this length up with length + 63 would wrap to 62 and give 0 blocks, which would
    // seem to fit, so it must be refused all the same.
    EXPECT_FALSE(qc::block_masks_fit(size_max));
    if constexpr (sizeof(std::size_t) == 4) {
        // That is 1,048,575 blocks, whose tables take 2,147,481,600 bytes, one block's 2048 bytes
        // short of 2^31.
        EXPECT_EQ(longest, 67'108'800u);
    }
}

// ---- batch query ------------------------------------------------------------------------------

TEST(BatchQuery, AsciiQueryMasksEachLetterUnderBothCases) {
    // '@', '[', '`' and '{' are the neighbours of the letter ranges. Flipping bit 0x20 turns '@'
    // into '`' and '[' into '{', so folding that did not check for letters would merge their
    // masks. 'Z' at position 1 and 'z' at 8 share the mask 0x102 when folded, but have 0x2 and
    // 0x100 when exact.
    const std::string query = "aZ@[`{1 z";
    const qc::BatchQuery folded = qc::BatchQuery::prepare(query, true);
    const qc::BatchQuery exact = qc::BatchQuery::prepare(query, std::nullopt);
    std::array<std::uint64_t, 256> expected_folded{};
    std::array<std::uint64_t, 256> expected_exact{};
    for (std::size_t j = 0; j < query.size(); ++j) {
        const auto byte = static_cast<unsigned char>(query[j]);
        expected_exact[byte] |= std::uint64_t{1} << j;
        expected_folded[byte] |= std::uint64_t{1} << j;
        // Flipping bit 0x20 swaps the case of an ASCII letter, so a folded query can be matched by
        // looking up the other text's bytes as they are.
        if (std::isalpha(byte)) expected_folded[byte ^ 0x20] |= std::uint64_t{1} << j;
    }
    EXPECT_EQ(folded.masks, expected_folded);
    EXPECT_EQ(exact.masks, expected_exact);
    for (const qc::BatchQuery* prepared : {&folded, &exact}) {
        EXPECT_TRUE(prepared->ascii_fast);
        EXPECT_EQ(prepared->last_bit, std::uint64_t{1} << (query.size() - 1));
        EXPECT_EQ(prepared->query_len, query.size());
        // The stored query keeps its original case even when folding is on; only the masks carry
        // the folding.
        EXPECT_EQ(to_std(prepared->query), query);
    }
    EXPECT_EQ(folded.case_insensitive, std::optional<bool>(true));
    EXPECT_EQ(exact.case_insensitive, std::nullopt);
}

TEST(BatchQuery, OnlyQueriesOfOneToSixtyFourAsciiBytesAreFast) {
    const std::string dotted = utf8_of({U'\u0130', U'x'});
    // One mask word has 64 bits, hence the limit of 64 bytes for the fast form. query_len counts
    // the query before folding: U+0130 and "x" make 2, although folding would make them 3.
    const struct {
        const char* name;
        std::string query;
        std::optional<bool> fold;
        bool fast;
        std::size_t query_len;
    } cases[] = {
        {"empty", "", true, false, 0},
        {"one byte", "A", true, true, 1},
        {"64 bytes", std::string(64, 'Q'), true, true, 64},
        {"65 bytes", std::string(65, 'Q'), true, false, 65},
        {"non-ascii counted before folding", dotted, true, false, 2},
        {"non-ascii unfolded", dotted, std::nullopt, false, 2},
    };
    for (const auto& row : cases) {
        const qc::BatchQuery prepared = qc::BatchQuery::prepare(row.query, row.fold);
        EXPECT_EQ(prepared.ascii_fast, row.fast) << row.name;
        EXPECT_EQ(prepared.query_len, row.query_len) << row.name;
        EXPECT_EQ(to_std(prepared.query), row.query) << row.name;
        EXPECT_EQ(prepared.case_insensitive, row.fold) << row.name;
        if (row.fast) {
            // Evaluated only for fast rows, which are never empty; for a length of 0 the shift
            // count would wrap to a huge, undefined one.
            EXPECT_EQ(prepared.last_bit, std::uint64_t{1} << (row.query_len - 1)) << row.name;
        } else {
            EXPECT_EQ(prepared.last_bit, 0u) << row.name;
            EXPECT_EQ(prepared.masks, (std::array<std::uint64_t, 256>{})) << row.name;
        }
    }
}

// ---- faults -------------------------------------------------------------------------------------

TEST(Fault, KeepsItsMessageAndCutsLongOnesAtACodePoint) {
    EXPECT_STREQ(qc::Fault("bounds check failed").what(), "bounds check failed");
    const std::string long_ascii(600, 'x');
    // A message keeps at most 511 bytes.
    EXPECT_EQ(qc::Fault(long_ascii).message(), std::string(511, 'x'));
    // 510 ASCII bytes, then a two-byte code point that would straddle the end of the buffer.
    const std::string straddling = std::string(510, 'x') + utf8_of({U'\u00E9'}) + "tail";
    // The two-byte code point would take bytes 511 and 512, counted from 1. Only its first byte
    // would fit, so the cut moves back to 510 rather than leave half a code point.
    EXPECT_EQ(qc::Fault(straddling).message(), std::string(510, 'x'));
}

TEST(Fault, RaiseReportsAndThrows) {
    testing::internal::CaptureStderr();
    std::string caught;
    try {
        qc::raise_fault("the message of the check");
    } catch (const qc::Fault& fault) {
        caught = fault.what();
    }
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(caught, "the message of the check");
    // The newlines on both sides check that the message has a line to itself.
    EXPECT_NE(report.find("\nthe message of the check\n"), std::string::npos) << report;
    // The report has to name the place that called raise_fault, which is this file.
    EXPECT_NE(report.find("common_test.cpp:"), std::string::npos) << report;
}

TEST(Fault, EmptyMessageGetsTheGenericOne) {
    testing::internal::CaptureStderr();
    // EXPECT_THROW checks only the type of the exception. The inner handler therefore looks at the
    // message and rethrows, so that the macro still sees the fault.
    EXPECT_THROW(
        {
            try {
                qc::raise_fault("");
            } catch (const qc::Fault& fault) {
                EXPECT_EQ(fault.message(), qc::generic_fault_message);
                throw;
            }
        },
        qc::Fault);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(qc::generic_fault_message), std::string::npos);
}

TEST(Fault, CheckAndValueOrFault) {
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(qc::check(true, "never"));
    EXPECT_THROW(qc::check(false, "always"), qc::Fault);
    EXPECT_EQ(qc::value_or_fault(std::expected<int, qc::MatchError>(3)), 3);
    try {
        // The fault's message is the text form of the error that the expected held, as checked
        // below.
        qc::value_or_fault(std::expected<int, qc::MatchError>(std::unexpected(qc::InputTooLong{"str_1", 5, 4})));
        ADD_FAILURE() << "no fault";
    } catch (const qc::Fault& fault) {
        EXPECT_EQ(fault.message(), R"(InputTooLong { which: "str_1", len: 5, limit: 4 })");
    }
    // Ends the capture and drops the text. GoogleTest allows only one stderr capture at a time, so
    // leaving this one open would abort the next test that starts one.
    testing::internal::GetCapturedStderr();
}

namespace {

// Two reports in a fresh process, so that the first is the first of the process.
[[noreturn]] void write_two_reports(bool backtraces) {
    // The variable is set or removed explicitly, so the environment the tests are started from
    // does not affect the result.
    if (backtraces) {
        setenv("QUILLMATCH_BACKTRACE", "1", 1);
    } else {
        unsetenv("QUILLMATCH_BACKTRACE");
    }
    qc::write_fault_report("first message", std::source_location::current());
    qc::write_fault_report("second message", std::source_location::current());
    // Leaves at once without running destructors or exit handlers, which could add output to the
    // stderr that the caller matches.
    std::_Exit(0);
}

}  // namespace

TEST(FaultReportDeathTest, FirstReportOfTheProcessCarriesTheBacktraceNote) {
    // Empty line, thread line, message; the note after the first report only.
    EXPECT_EXIT(write_two_reports(false), testing::ExitedWithCode(0),
                "^\nthread '<unnamed>' \\([0-9]+\\) faulted at [^\n]*common_test\\.cpp:[0-9]+:[0-9]+:\n"
                "first message\n"
                "note: set the environment variable QUILLMATCH_BACKTRACE=1 to print a backtrace\n"
                "\nthread '<unnamed>' \\([0-9]+\\) faulted at [^\n]*common_test\\.cpp:[0-9]+:[0-9]+:\n"
                "second message\n$");
}

TEST(FaultReportDeathTest, BacktraceReplacesTheNoteWhenAskedFor) {
    // Unlike the note, the backtrace must follow both reports. Its frames depend on the build, so
    // ".*" stands for them and the pattern has no end anchor.
    EXPECT_EXIT(write_two_reports(true), testing::ExitedWithCode(0),
                "^\nthread '<unnamed>' [^\n]*\nfirst message\nbacktrace:\n.*"
                "\nthread '<unnamed>' [^\n]*\nsecond message\nbacktrace:\n");
}

// ---- memory -------------------------------------------------------------------------------------

TEST(Memory, AllocationsHonourTheirAlignment) {
    for (const std::size_t alignment : {1u, 8u, 16u, 64u, 4096u}) {
        // A request for 0 bytes must also return a non-null, aligned pointer that can be released.
        for (const std::size_t bytes : {0u, 1u, 100u, 5000u}) {
            void* memory = qc::allocate_bytes(bytes, alignment);
            ASSERT_NE(memory, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % alignment, 0u);
            // Writes the whole block, so one that is too small can show up under a memory checker.
            std::memset(memory, 0xAB, bytes);
            // The release is given the same size and alignment as the allocation.
            qc::release_bytes(memory, bytes, alignment);
        }
    }
}

TEST(Memory, CountsThatOverflowTheByteSizeAreAFault) {
    testing::internal::CaptureStderr();
    // size_max / 4 items of 8 bytes need about twice size_max; the product would wrap to size_max
    // - 7. Such a count raises a fault that can be caught, whereas an allocation that fails ends
    // the process.
    EXPECT_THROW(qc::Allocator<std::uint64_t>{}.allocate(size_max / 4), qc::Fault);
    testing::internal::GetCapturedStderr();
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature. That question
// sits in its own #if because a preprocessor without __has_feature could not parse the call on the
// #elif line.
#define QUILLMATCH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMATCH_TEST_ASAN 1
#endif
#endif

TEST(MemoryDeathTest, FailedAllocationEndsTheProcessWithItsSize) {
#if defined(QUILLMATCH_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer reports the oversized request itself";
#else
    // No address space has room for all of it, on 32 bits or 64.
    const std::string line = "^quillmatch: memory allocation of " + std::to_string(size_max) + " bytes failed\n";
    // An ordinary and a larger alignment must fail alike and report the size exactly as requested.
    // Rounding size_max up to a multiple of either alignment would wrap to 0.
    EXPECT_DEATH(qc::allocate_bytes(size_max, 8), line);
    EXPECT_DEATH(qc::allocate_bytes(size_max, 64), line);
#endif
}
