/*
 * Checks the fields that BatchQuery::prepare fills in from a query and an optional case flag. One
 * test rebuilds the 256 position masks byte by byte from their definition and compares whole
 * tables. The other walks queries around the limits of the fast path and expects the mask fields
 * to stay zero where it does not apply.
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
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::to_std;
using quillmatch_test::utf8_of;

// ---- batch query ------------------------------------------------------------------------------

TEST(BatchQuery, AsciiQueryMasksEachLetterUnderBothCases) {
    // The characters @ [ ` { sit just outside the letter ranges, and flipping bit 0x20 turns @
    // into ` and [ into {, so folding that flips the bit for non-letters gives wrong masks. Z at
    // position 1 and z at position 8 share the folded mask 0x102.
    const std::string query = "aZ@[`{1 z";
    const qc::BatchQuery folded = qc::BatchQuery::prepare(query, true);
    const qc::BatchQuery exact = qc::BatchQuery::prepare(query, std::nullopt);
    std::array<std::uint64_t, 256> expected_folded{};
    std::array<std::uint64_t, 256> expected_exact{};
    for (std::size_t j = 0; j < query.size(); ++j) {
        const auto byte = static_cast<unsigned char>(query[j]);
        expected_exact[byte] |= std::uint64_t{1} << j;
        expected_folded[byte] |= std::uint64_t{1} << j;
        if (std::isalpha(byte)) expected_folded[byte ^ 0x20] |= std::uint64_t{1} << j;
    }
    EXPECT_EQ(folded.masks, expected_folded);
    EXPECT_EQ(exact.masks, expected_exact);
    for (const qc::BatchQuery* prepared : {&folded, &exact}) {
        EXPECT_TRUE(prepared->ascii_fast);
        EXPECT_EQ(prepared->last_bit, std::uint64_t{1} << (query.size() - 1));
        EXPECT_EQ(prepared->query_len, query.size());
        EXPECT_EQ(to_std(prepared->query), query);
    }
    EXPECT_EQ(folded.case_insensitive, std::optional<bool>(true));
    EXPECT_EQ(exact.case_insensitive, std::nullopt);
}

TEST(BatchQuery, OnlyQueriesOfOneToSixtyFourAsciiBytesAreFast) {
    // Three UTF-8 bytes but two code points, and three code points once U+0130 is lowered: an
    // expected length of 2 tells these counts apart.
    const std::string dotted = utf8_of({U'\u0130', U'x'});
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
            // Computed for fast rows only: a length of 0 or 65 would shift by 64 or more, which is
            // undefined.
            EXPECT_EQ(prepared.last_bit, std::uint64_t{1} << (row.query_len - 1)) << row.name;
        } else {
            EXPECT_EQ(prepared.last_bit, 0u) << row.name;
            EXPECT_EQ(prepared.masks, (std::array<std::uint64_t, 256>{})) << row.name;
        }
    }
}
