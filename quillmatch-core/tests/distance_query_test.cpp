#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "distance/query.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::utf8_of;

// An ASCII candidate byte reads the mask of its query letter under both cases when folding, so
// that ASCII candidates are never folded themselves.
TEST(DistanceQuery, AsciiQueryMasksEachLetterUnderBothCases) {
    const std::string query = "aZ@[`{1 z";
    const auto folded = qc::detail::prepare_distance_query(query, true);
    const auto exact = qc::detail::prepare_distance_query(query, std::nullopt);
    std::array<std::uint64_t, 256> expected_folded{};
    std::array<std::uint64_t, 256> expected_exact{};
    for (std::size_t j = 0; j < query.size(); ++j) {
        const auto byte = static_cast<unsigned char>(query[j]);
        expected_exact[byte] |= std::uint64_t{1} << j;
        expected_folded[byte] |= std::uint64_t{1} << j;
        if (std::isalpha(byte)) expected_folded[byte ^ 0x20] |= std::uint64_t{1} << j;
    }
    EXPECT_EQ(folded->lanes.masks64, expected_folded);
    EXPECT_EQ(exact->lanes.masks64, expected_exact);
    for (const auto* prepared : {folded.get(), exact.get()}) {
        EXPECT_TRUE(prepared->short_pattern());
        EXPECT_EQ(prepared->pattern_len, query.size());
        EXPECT_EQ(prepared->lanes.pattern_len, query.size());
    }
    EXPECT_TRUE(folded->fold);
    EXPECT_FALSE(exact->fold);
}

// Patterns of 1 to 64 code points after folding take the one-word steps and longer ones the
// block table, and the symbols of the lanes of long queries while they have at most 255 distinct
// code points.
TEST(DistanceQuery, PatternsOfOneToSixtyFourCodePointsAreShort) {
    const std::string dotted = utf8_of({U'\u0130', U'x'});  // folds to three code points
    std::string distinct_255;  // 255 distinct CJK code points, then one more
    for (char32_t point = 0x4E00; point < 0x4E00 + 255; ++point) distinct_255 += utf8_of({point});
    const std::string distinct_256 = distinct_255 + utf8_of({U'\u4E00' + 255});
    const struct {
        const char* name;
        std::string query;
        std::optional<bool> fold;
        bool short_pattern;
        std::size_t pattern_len;
        bool long_symbols = false;
    } cases[] = {
        {"empty", "", true, false, 0},
        {"one byte", "A", true, true, 1},
        {"64 bytes", std::string(64, 'Q'), true, true, 64},
        {"65 bytes", std::string(65, 'Q'), true, false, 65, true},
        {"non-ascii folded", dotted, true, true, 3},
        {"non-ascii unfolded", dotted, std::nullopt, true, 2},
        {"255 distinct code points", distinct_255, std::nullopt, false, 255, true},
        {"256 distinct code points", distinct_256, std::nullopt, false, 256, false},
    };
    for (const auto& row : cases) {
        const auto prepared = qc::detail::prepare_distance_query(row.query, row.fold);
        EXPECT_EQ(prepared->short_pattern(), row.short_pattern) << row.name;
        EXPECT_EQ(prepared->pattern_len, row.pattern_len) << row.name;
        EXPECT_EQ(prepared->code_points.has_value(), row.pattern_len > 0) << row.name;
        EXPECT_EQ(prepared->blocks.has_value(), row.pattern_len > 64) << row.name;
        EXPECT_EQ(prepared->long_symbols.size(), row.long_symbols ? row.pattern_len : 0) << row.name;
    }
}
