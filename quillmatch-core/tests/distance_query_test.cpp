#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "distance/query.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "reference.hpp"

namespace qc = quillmatch_core;
using quillmatch_test::utf8_of;

namespace {

// Names mostly not ASCII, of every code-unit width, on both sides of the longest a block of the
// rows takes (32 code points), a few ASCII and empty ones among them.
qc::Vector<qc::String> names_mostly_not_ascii(std::size_t count) {
    namespace alphabet = quillmatch_test::alphabet;
    const std::span<const char32_t> alphabets[] = {alphabet::latin1, alphabet::two_byte_high, alphabet::three_byte,
                                                   alphabet::four_byte, alphabet::mixed};
    quillmatch_test::RandomTexts random(0x5a3e);
    qc::Vector<qc::String> names;
    for (std::size_t i = 0; i < count; ++i) {
        const bool ascii = random.below(20) == 0;
        const std::span<const char32_t> symbols = ascii ? alphabet::ascii : alphabets[random.below(std::size(alphabets))];
        names.push_back(random.text(random.below(41), symbols));
    }
    return names;
}

// One prepared query scores the same names from several threads at once, twice each, and once
// more under a bound: every distance is the plain one, whichever call made the tables the query
// keeps for later calls.
template <class Query>
void expect_threads_share_one_query(std::size_t (*reference)(std::string_view, std::string_view)) {
    const qc::Vector<qc::String> names = names_mostly_not_ascii(3000);
    qc::Vector<std::string_view> views;
    for (const qc::String& name : names) views.emplace_back(name);
    const quillmatch_test::UnitsOf units(views);
    const qc::String query_text = quillmatch_test::join({"a\u00E9\u03A3", "\u4E00\U0001F600x\u00C4"});
    const Query query = Query::create(query_text, std::nullopt);
    constexpr std::size_t thread_count = 4;
    constexpr std::size_t bound = 3;
    struct Results {
        qc::Vector<std::size_t> first;
        qc::Vector<std::size_t> second;
        qc::Vector<std::size_t> bounded;
    };
    qc::Vector<Results> results(thread_count);
    {
        qc::Vector<std::jthread> threads;
        for (Results& own : results) {
            threads.emplace_back([&] {
                for (auto* out : {&own.first, &own.second, &own.bounded}) out->resize(views.size());
                query.distances(views, units.units(), own.first);
                query.distances(views, units.units(), own.second);
                query.distances(views, units.units(), own.bounded, bound);
            });
        }
    }
    for (std::size_t i = 0; i < views.size(); ++i) {
        const std::size_t expected = reference(query_text, views[i]);
        for (const Results& own : results) {
            ASSERT_EQ(own.first[i], expected) << "candidate: " << views[i];
            ASSERT_EQ(own.second[i], expected) << "candidate: " << views[i];
            ASSERT_EQ(own.bounded[i], std::min(expected, bound + 1)) << "candidate: " << views[i];
        }
    }
}

}  // namespace

TEST(DistanceQuery, ThreadsShareOnePreparedQueryOverNamesMostlyNotAscii) {
    expect_threads_share_one_query<qc::LevenshteinQuery>(quillmatch_test::reference_levenshtein);
    expect_threads_share_one_query<qc::DamerauQuery>(quillmatch_test::reference_damerau);
}

// The table by code point that a query keeps is its symbols' own: equal to the hashed look-up for
// every code point below U+10000, and one and the same table for every later call.
TEST(DistanceQuery, TableByCodePointEqualsTheHashedLookUp) {
    const qc::String query_text = quillmatch_test::join({"a\u00E9\u00FF\u0100\u03A3", "\u4E00\uFFFF\U0001F600"});
    const auto prepared = qc::detail::prepare_distance_query(query_text, std::nullopt);
    const std::uint8_t* const direct = prepared->direct_symbols();
    for (char32_t code_point = 0; code_point < 0x10000; ++code_point) {
        ASSERT_EQ(direct[code_point], prepared->code_points->symbol(code_point)) << std::hex << static_cast<std::uint32_t>(code_point);
    }
    EXPECT_EQ(prepared->direct_symbols(), direct);
}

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
