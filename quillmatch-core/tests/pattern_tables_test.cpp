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

#include "pattern_tables.hpp"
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

TEST(ShortPatternMasks, EveryLookupMatchesThePlainDefinition) {
    RandomTexts random(11);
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
