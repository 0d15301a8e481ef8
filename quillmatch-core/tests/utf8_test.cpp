/*
 * Checks the UTF-8 scans and decoders against simpler ways of getting the same answer. The ASCII
 * test and the code point count are compared with one-byte-at-a-time versions over slices of three
 * buffers, then the ASCII test alone is given a single high byte at each position. Whole-text
 * decoding is compared with the reference decoder and with the step-by-step one.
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

#include "reference.hpp"
#include "text/utf8.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::decode_utf8;
using quillmatch_test::RandomTexts;

// ---- word-at-a-time scans ---------------------------------------------------------------------

namespace {

// The cast matters where char is signed: 0xC3 would be negative there and pass as below 0x80.
// Empty text counts as ASCII.
bool naive_is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Counts the bytes that are not of the form 10xxxxxx. U+00E9 is C3 A9: C3 & C0 is C0 and counts,
// A9 & C0 is 80 and does not, giving one.
std::size_t naive_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Every start offset (so every alignment) and every length up to a few words.
TEST(TextScans, AgreeWithAByteByByteScanAtEveryAlignment) {
    RandomTexts random(99);
    // These symbols take one, two, three and four bytes in UTF-8.
    const char32_t symbols[] = {U'a', U'Z', U'\u00E9', U'\u0436', U'\u4E00', U'\U0001F600'};
    const qc::String mixed = random.text(120, symbols);
    std::string ascii(200, 'a');
    for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char>(' ' + random.below(95));
    // Arbitrary bytes need not be valid UTF-8, so the count must agree on malformed input too.
    std::string bytes(200, '\0');
    for (char& c : bytes) c = static_cast<char>(random.below(256));

    for (const std::string_view buffer : {std::string_view(mixed), std::string_view(ascii), std::string_view(bytes)}) {
        for (std::size_t start = 0; start < 17; ++start) {
            // Slices may begin or end inside a code point; length 0 covers the empty text.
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
            // Catches a wrong count that both decoders might share.
            EXPECT_EQ(code_points.size(), length);
            // The decoder, one code point at a time, yields the same.
            qc::Vector<char32_t> decoded;
            // Testing done() first means next() is not called on empty text.
            for (qc::Utf8Decoder decoder(text); !decoder.done();) decoded.push_back(decoder.next());
            EXPECT_EQ(decoded, code_points);
        }
    }
}
