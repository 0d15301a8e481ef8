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

#include "text/symbols.hpp"
#include "distance/pattern_tables.hpp"
#include "text/code_point_maps.hpp"
#include "text/compared_masks.hpp"
#include "quillmatch_core/fault.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::decode_utf8;
using quillmatch_test::RandomTexts;
using quillmatch_test::size_max;

// ---- pattern masks ----------------------------------------------------------------------------

namespace {

// Rows of the block masks as the plain definition gives them: position j sets bit j % 64 of
// word j / 64 of its code point's row.
std::map<char32_t, std::vector<std::uint64_t>> naive_rows(std::span<const char32_t> pattern, std::size_t blocks) {
    std::map<char32_t, std::vector<std::uint64_t>> rows;
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        auto& row = rows.try_emplace(pattern[j], blocks, 0).first->second;
        row[j / 64] |= std::uint64_t{1} << (j % 64);
    }
    return rows;
}

// Code points to look up: those of the pattern, every code point below 512 and a few far ones.
std::vector<char32_t> probes(std::span<const char32_t> pattern) {
    std::vector<char32_t> result(pattern.begin(), pattern.end());
    for (char32_t u = 0; u < 512; ++u) result.push_back(u);
    for (const char32_t u : {U'\u4E00', U'\u4E01', U'\U0001F600', U'\U0010FFFF'}) result.push_back(u);
    return result;
}

const char32_t mask_symbols[] = {U'a', U'b', U'\u00FF', U'\u00E9', U'\u0100', U'\u0101', U'\u03A3',
                                 U'\u4E00', U'\U0001F600', U'\U00010400', U'\0', U'\u00FE'};

}  // namespace

TEST(ShortTextMasks, EveryLookupMatchesThePlainDefinition) {
    RandomTexts random(11);
    for (std::size_t length = 0; length <= 64; ++length) {
        const qc::Vector<char32_t> pattern = decode_utf8(random.text(length, mask_symbols));
        const qc::detail::ShortTextMasks masks{std::span<const char32_t>(pattern)};
        const auto rows = naive_rows(pattern, 1);
        for (const char32_t u : probes(pattern)) {
            const auto found = rows.find(u);
            EXPECT_EQ(masks.lookup(u), found == rows.end() ? 0 : found->second[0]) << length << " U+" << std::hex << static_cast<std::uint32_t>(u);
        }
    }
}

TEST(ShortTextMasks, CodePointsThatShareALowByteStayApart) {
    const qc::Vector<char32_t> pattern = {U'\u00FF', U'\u0100', U'\u00FF'};
    const qc::detail::ShortTextMasks masks{std::span<const char32_t>(pattern)};
    EXPECT_EQ(masks.lookup(U'\u00FF'), 0b101u);
    EXPECT_EQ(masks.lookup(U'\u0100'), 0b010u);
    // U+0100 leaves no trace under U+0000, which shares its low byte.
    EXPECT_EQ(masks.lookup(U'\u0000'), 0u);
    EXPECT_EQ(masks.lookup(U'\u0101'), 0u);
}

// Compared masks of every length against the plain definition, in bytes and in two-byte lanes,
// each wherever the byte load splits a text (1 to 3, 4 to 7, 8 to 16 bytes a group). The text
// holds zero, the highest symbol a lane takes and, for the bytes, no symbol past a byte; the
// probes include symbols wider than a lane, which hold no position.
TEST(ComparedMasks, EveryLookupMatchesThePlainDefinition) {
    RandomTexts random(17);
    const char32_t byte_symbols[] = {U'a', U'b', U'\0', U'\u00FF', U'\u00E9', U'\u007F', U'\u0080'};
    const char32_t wide_symbols[] = {U'a', U'\0', U'\u00FF', U'\u0100', U'\u03A3', U'\u4E00', U'\uFFFF', U'\u8000'};
    for (std::size_t length = 1; length <= 64; ++length) {
        for (int round = 0; round < 4; ++round) {
            const qc::Vector<char32_t> pattern = decode_utf8(round % 2 ? random.text(length, byte_symbols) : random.text(length, wide_symbols));
            const auto rows = naive_rows(pattern, 1);
            const auto expected = [&rows](char32_t u) {
                const auto found = rows.find(u);
                return found == rows.end() ? std::uint64_t{0} : found->second[0];
            };
            std::vector<char32_t> targets = probes(pattern);
            targets.push_back(U'\U00010000');
            const auto check = [&](const auto& masks, const char* kind) {
                for (const char32_t u : targets) {
                    EXPECT_EQ(masks.lookup(u), expected(u)) << kind << " length " << length << " U+" << std::hex << static_cast<std::uint32_t>(u);
                }
            };
            qc::detail::with_compared_masks<std::uint16_t>(std::span<const char32_t>(pattern), [&](const auto& masks) { check(masks, "two-byte lanes"); });
            if (round % 2 == 1) {
                std::vector<std::uint8_t> bytes(pattern.begin(), pattern.end());
                qc::detail::with_compared_masks<std::uint8_t>(std::span<const std::uint8_t>(bytes), [&](const auto& masks) { check(masks, "bytes"); });
            }
        }
    }
}

TEST(BlockPatternMasks, EveryRowMatchesThePlainDefinition) {
    RandomTexts random(13);
    for (const std::size_t length : {65u, 66u, 100u, 127u, 128u, 129u, 200u, 640u, 641u}) {
        const qc::Vector<char32_t> pattern = decode_utf8(random.text(length, mask_symbols));
        const qc::BlockPatternMasks masks(pattern);
        const std::size_t blocks = (length + 63) / 64;
        ASSERT_EQ(masks.block_count(), blocks);
        const auto rows = naive_rows(pattern, blocks);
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
    EXPECT_EQ(row[0], ~std::uint64_t{0});
    EXPECT_EQ(row[1], 1u);
    const auto absent = masks.lookup(U'a');
    EXPECT_EQ(absent.size(), 2u);
    EXPECT_EQ(absent[0] | absent[1], 0u);
}

TEST(BlockPatternMasks, TablesBeyondTheByteLimitAreNotRepresentable) {
    // 256 rows of one 8-byte word per block of 64 code points.
    constexpr std::size_t max_blocks = qc::block_masks_byte_limit / (256 * 8);
    constexpr std::size_t longest = max_blocks * 64;
    EXPECT_TRUE(qc::block_masks_fit(65));
    EXPECT_TRUE(qc::block_masks_fit(longest));
    EXPECT_FALSE(qc::block_masks_fit(longest + 1));
    EXPECT_FALSE(qc::block_masks_fit(size_max));
    if constexpr (sizeof(std::size_t) == 4) {
        EXPECT_EQ(longest, 67'108'800u);
    }
}

// ---- candidates written as symbols --------------------------------------------------------------

namespace {

// The symbol of each code point as the plain definition gives it: 1 + the place of its first
// occurrence among the pattern's distinct code points, 0 for one the pattern lacks (and for every
// one past the 255th distinct).
std::vector<std::uint8_t> naive_symbols(std::span<const char32_t> pattern, std::span<const char32_t> text) {
    std::vector<char32_t> distinct;
    for (const char32_t u : pattern) {
        if (std::find(distinct.begin(), distinct.end(), u) == distinct.end()) distinct.push_back(u);
    }
    std::vector<std::uint8_t> symbols;
    for (const char32_t u : text) {
        const auto found = std::find(distinct.begin(), distinct.end(), u);
        const std::size_t place = static_cast<std::size_t>(found - distinct.begin());
        symbols.push_back(found == distinct.end() || place >= 255 ? 0 : static_cast<std::uint8_t>(place + 1));
    }
    return symbols;
}

// `text` stored as the interpreter would store it in `width` bytes a code point.
template <class Unit>
std::vector<Unit> units_of(std::span<const char32_t> text) {
    return std::vector<Unit>(text.begin(), text.end());
}

// Code points that need one, two and four bytes, and some of them the patterns lack.
const char32_t unit_symbols[] = {U'a', U'\u00E9', U'\u00FF', U'\u0100', U'\u0416', U'\u03A3', U'\u4E00',
                                 U'\uFFFF', U'\U00010000', U'\U0001F600', U'\u0000', U'\u00FE', U'\u4E01'};

}  // namespace

// A large batch writes candidates stored in one or two bytes a code point through its direct map,
// a small one through the hashed table, the UTF-8 form through the decoder: each gives the plain
// definition's symbols, also for a pattern with more distinct code points than symbols.
TEST(CandidateSymbols, EveryWayOfWritingGivesThePlainSymbols) {
    RandomTexts random(17);
    std::vector<qc::Vector<char32_t>> patterns;
    for (const std::size_t length : {1u, 7u, 64u, 80u, 300u}) patterns.push_back(decode_utf8(random.text(length, unit_symbols)));
    qc::Vector<char32_t> many_distinct;
    for (char32_t u = 0x4E00; u < 0x4E00 + 300; ++u) many_distinct.push_back(u);
    many_distinct.push_back(U'\u00E9');
    patterns.push_back(many_distinct);
    for (const auto& pattern : patterns) {
        const qc::detail::CodePointTable table(pattern);
        qc::detail::CandidateSymbols small(table, false, 255, 1);
        qc::detail::CandidateSymbols large(table, false, 255, qc::detail::CandidateSymbols::direct_from);
        for (std::size_t trial = 0; trial < 60; ++trial) {
            // Texts of the pattern's own code points and of others, every other one within the
            // code points that fit two bytes.
            std::vector<char32_t> text;
            const std::size_t length = 1 + random.below(40);
            for (std::size_t k = 0; k < length; ++k) {
                const char32_t u = random.below(2) == 0 ? pattern[random.below(pattern.size())] : random.symbol(unit_symbols);
                text.push_back(trial % 2 == 1 && u > 0xFFFF ? U'\u4E01' : u);
            }
            const std::size_t widest = std::ranges::max(text) > 0xFFFF ? 4 : std::ranges::max(text) > 0xFF ? 2 : 1;
            const auto units1 = units_of<std::uint8_t>(text);
            const auto units2 = units_of<std::uint16_t>(text);
            const auto units4 = units_of<std::uint32_t>(text);
            const std::uint32_t count = static_cast<std::uint32_t>(text.size());
            std::vector<qc::CodeUnits> stored = {{units4.data(), count, 4}};
            if (widest <= 2) stored.push_back({units2.data(), count, 2});
            if (widest == 1) stored.push_back({units1.data(), count, 1});
            const std::vector<std::uint8_t> expected = naive_symbols(pattern, text);
            qc::String utf8;
            for (const char32_t u : text) quillmatch_test::append_utf8(utf8, u);
            for (qc::detail::CandidateSymbols* writer : {&small, &large}) {
                for (const qc::CodeUnits* units : std::initializer_list<const qc::CodeUnits*>{nullptr, &stored[0], &stored.back()}) {
                    qc::Buffer<unsigned char> room;
                    const std::size_t written = writer->write(utf8, units, room, 3);
                    ASSERT_EQ(written, text.size());
                    EXPECT_EQ(std::vector<std::uint8_t>(room.begin() + 3, room.begin() + 3 + static_cast<std::ptrdiff_t>(written)), expected)
                        << "pattern of " << pattern.size() << ", width " << (units ? int{units->width} : 0);
                }
            }
        }
        EXPECT_FALSE(small.has_direct_map());
        EXPECT_TRUE(large.has_direct_map());
    }
}

TEST(CandidateSymbols, CandidatesPastTheMostTakenOrEmptyAreNotWritten) {
    const qc::Vector<char32_t> pattern = {U'\u0416', U'a'};
    const qc::detail::CodePointTable table(pattern);
    qc::detail::CandidateSymbols writer(table, false, 4, qc::detail::CandidateSymbols::direct_from);
    const std::uint16_t five[] = {0x416, 0x416, 0x61, 0x62, 0x416};
    qc::Buffer<unsigned char> room;
    EXPECT_EQ(writer.write("\u0416\u0416abЖ", nullptr, room, 0), 0u);
    const qc::CodeUnits stored_five{five, 5, 2};
    EXPECT_EQ(writer.write("\u0416\u0416ab\u0416", &stored_five, room, 0), 0u);
    const qc::CodeUnits stored_four{five, 4, 2};
    ASSERT_EQ(writer.write("\u0416\u0416ab", &stored_four, room, 0), 4u);
    EXPECT_EQ(std::vector<unsigned char>(room.begin(), room.begin() + 4), (std::vector<unsigned char>{1, 1, 2, 0}));
    EXPECT_EQ(writer.write("", nullptr, room, 0), 0u);
    const qc::CodeUnits stored_empty{five, 0, 2};
    EXPECT_EQ(writer.write("", &stored_empty, room, 0), 0u);
}
