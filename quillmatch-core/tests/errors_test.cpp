/*
 * Checks the exact text that match errors and the floats inside them are written as. Two tables
 * pair inputs with literal strings; the float table sends each double through format_float alone
 * and through to_text of the error that wraps it, so both routes must agree. A seeded random test
 * then checks properties of the text against the standard library instead of fixed strings.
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

#include "quillmatch_core/errors.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::size_max;
using quillmatch_test::to_std;

// ---- text form of MatchError ----------------------------------------------------------------

TEST(MatchErrorText, InputTooLongNamesTheTextAndBothNumbers) {
    // The last row takes its digits from std::to_string, so the expected text follows size_max
    // whatever its width.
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

TEST(MatchErrorText, InvalidPrefixScaleWritesTheShortestFloat) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The rows pin the edges of the layout: 0.0001 is still positional while 9.9e-5 has an
    // exponent, and 9999999999999998.0 is positional while 1e16 is not. Zero keeps its sign, NaN
    // loses it.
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
        // Random bits reach every exponent, subnormals included. About one pattern in 2048 is an
        // infinity or NaN and is skipped, since NaN never equals itself.
        const double value = std::bit_cast<double>(engine());
        if (!std::isfinite(value)) continue;
        const std::string text = to_std(qc::format_float(value));
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;

        const double magnitude = std::fabs(value);
        const bool positional = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
        EXPECT_EQ(text.find('e') == std::string::npos, positional) << text;
        if (positional) {
            EXPECT_NE(text.find('.'), std::string::npos) << text;
            EXPECT_NE(text.back(), '.') << text;
        } else {
            // Exponents are bare, as in 1e16, where std::to_chars would write 1e+16.
            EXPECT_EQ(text.find('+'), std::string::npos) << text;
            EXPECT_NE(text[text.find('e') + 1], '0') << text;
        }

        // Significant digits: those of the shortest scientific form of the standard library.
        char shortest[40];
        // Without a precision, to_chars gives the fewest digits that read back exactly. It adds no
        // NUL, so the search for 'e' is bounded by end.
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
        // Zeros at either end only place the point: 0.00012 and 1.2e-04 both reduce to 12. For
        // zero itself, min clamps npos to the size and npos + 1 wraps to 0, leaving an empty
        // string on both sides.
        const auto trimmed = [](std::string s) {
            s.erase(0, std::min(s.find_first_not_of('0'), s.size()));
            s.erase(s.find_last_not_of('0') + 1);
            return s;
        };
        EXPECT_EQ(trimmed(ours), trimmed(digits)) << text;
    }
}
