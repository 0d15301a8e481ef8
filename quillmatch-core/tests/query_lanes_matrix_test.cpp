#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "jaro_winkler_reference.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "reference.hpp"
#include "selection/query_lanes_matrix.hpp"
#include "text/lowercase.hpp"

namespace qc = quillmatch_core;
namespace qd = quillmatch_core::detail;
namespace sel = quillmatch_core::selection;
using quillmatch_test::transliterate;

namespace {

// Texts of 0 to 70 code points around every lane width's border (16, 32, 64), ASCII in both
// cases, Latin-1, Cyrillic and astral, from a small alphabet so that the distances vary.
qc::Vector<qc::String> border_texts(std::uint64_t seed, std::size_t count) {
    std::mt19937_64 random(seed);
    const std::size_t lengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 70};
    qc::Vector<qc::String> texts;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = lengths[random() % std::size(lengths)];
        std::string ascii;
        for (std::size_t k = 0; k < length; ++k) ascii += "abcdeABC"[random() % 8];
        switch (random() % 5) {
            case 0:
                texts.push_back(transliterate(ascii, U'\u0430'));
                break;
            case 1:
                texts.push_back(transliterate(ascii, U'\u00e0'));
                break;
            case 2:
                texts.push_back(transliterate(ascii, U'\U0001F600'));
                break;
            default:
                texts.emplace_back(ascii);
        }
    }
    return texts;
}

qc::Vector<std::string_view> views_of(const qc::Vector<qc::String>& texts) {
    return qc::Vector<std::string_view>(texts.begin(), texts.end());
}

}  // namespace

namespace {

// Texts for the Jaro-Winkler lanes: the border texts, capital Cyrillic ones that fold to small
// ones, and candidates past 64 code points, whose windows reach past the lanes' query positions.
qc::Vector<qc::String> jaro_texts(std::uint64_t seed, std::size_t count, bool long_ones) {
    qc::Vector<qc::String> texts = border_texts(seed, count);
    std::mt19937_64 random(seed + 100);
    for (std::size_t i = 0; i < count / 8; ++i) {
        std::string ascii;
        const std::size_t length = long_ones && i % 3 == 0 ? 65 + random() % 140 : random() % 20;
        for (std::size_t k = 0; k < length; ++k) ascii += "abcdeabc"[random() % 8];
        texts.push_back(transliterate(ascii, i % 2 == 0 ? U'\u0410' : U'\u0430'));
    }
    return texts;
}

struct JaroLaneCase {
    bool fold;
    double prefix_scale;
    std::optional<double> cutoff;
    std::size_t workers;
};

}  // namespace

// Each Jaro-Winkler row the lanes take equals its query's batch (the rows' own path) double for
// double, and the reference on the folded texts; with a cutoff a similarity below it is 0.0. Every
// available variant, across the lane widths' borders, ASCII and not, with and without folding.
TEST(QueryLanesMatrix, JaroWinklerRowsEqualTheBatchAndTheReferenceInEveryVariant) {
    const qc::Vector<qc::String> query_texts = jaro_texts(17, 120, false);
    const qc::Vector<qc::String> candidate_texts = jaro_texts(18, 3000, true);
    const auto queries = views_of(query_texts);
    const auto candidates = views_of(candidate_texts);
    const JaroLaneCase cases[] = {{false, 0.1, std::nullopt, 1}, {true, 0.1, std::nullopt, 3},
                                  {true, 0.25, 0.8, 7}, {false, 0.0, 0.5, 2}};
    constexpr double unwritten = -7.0;
    for (const JaroLaneCase& test : cases) {
        qc::Vector<qc::Buffer<double>> batches;
        for (const std::string_view query : queries) {
            auto batch = qc::jaro_winkler_batch(query, candidates, test.prefix_scale, test.fold);
            ASSERT_TRUE(batch.has_value());
            batches.push_back(std::move(*batch));
        }
        for (const qd::LaneVariant variant :
             {qd::LaneVariant::scalar, qd::LaneVariant::sse2, qd::LaneVariant::avx2, qd::LaneVariant::neon}) {
            if (!qd::lane_variant_available(variant)) continue;
            qc::Vector<double> out(queries.size() * candidates.size(), unwritten);
            const sel::JaroLaneRequest request{test.fold, test.prefix_scale, test.cutoff};
            const qc::Vector<std::size_t> left =
                sel::fill_jaro_rows_in_query_lanes(queries, candidates, {}, request, test.workers, out, variant);
            for (std::size_t row = 0; row < queries.size(); ++row) {
                const double* const cells = out.data() + row * candidates.size();
                if (std::ranges::find(left, row) != left.end()) {
                    EXPECT_EQ(cells[0], unwritten) << row;
                    const std::size_t length = quillmatch_test::decode_utf8(queries[row]).size();
                    EXPECT_TRUE(length == 0 || length > 64) << row;
                    continue;
                }
                for (std::size_t column = 0; column < candidates.size(); ++column) {
                    const double batch = batches[row][column];
                    const double expected = test.cutoff && batch < *test.cutoff ? 0.0 : batch;
                    ASSERT_EQ(cells[column], expected)
                        << qd::lane_variant_name(variant) << " fold " << test.fold << " row " << row << " column "
                        << column;
                }
            }
        }
    }
    // The batch itself against the reference, on the folded texts, for a sample of the pairs.
    for (std::size_t row = 0; row < queries.size(); row += 5) {
        const auto batch = qc::jaro_winkler_batch(queries[row], candidates, 0.1, true);
        ASSERT_TRUE(batch.has_value());
        const qc::String query = qc::to_lowercase(queries[row]);
        for (std::size_t column = 0; column < candidates.size(); column += 13) {
            const qc::String candidate = qc::to_lowercase(candidates[column]);
            ASSERT_EQ((*batch)[column], jaro_winkler_reference::jaro_winkler(query, candidate, 0.1))
                << row << " " << column;
        }
    }
}

// Each row the lanes take equals the batch of its query (the rows' own path), whose distances the
// reference gives; rows the lanes leave are left unwritten and named. Every available variant,
// with and without folding and a cap, on one thread and on several.
TEST(QueryLanesMatrix, RowsEqualTheBatchAndTheReferenceInEveryVariant) {
    const qc::Vector<qc::String> query_texts = border_texts(7, 90);
    const qc::Vector<qc::String> candidate_texts = border_texts(8, 9000);
    const auto queries = views_of(query_texts);
    const auto candidates = views_of(candidate_texts);
    constexpr std::uint32_t uncapped = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t unwritten = 0xDEADBEEF;
    for (const bool damerau : {false, true}) {
        const auto measure = damerau ? sel::LaneDistance::damerau : sel::LaneDistance::levenshtein;
        for (const bool fold : {false, true}) {
            qc::Vector<qc::Buffer<std::size_t>> batches;
            for (const std::string_view query : queries) {
                batches.push_back(damerau ? qc::damerau_batch(query, candidates, fold)
                                          : qc::levenshtein_batch(query, candidates, fold));
            }
            for (const qd::LaneVariant variant :
                 {qd::LaneVariant::scalar, qd::LaneVariant::sse2, qd::LaneVariant::avx2, qd::LaneVariant::neon}) {
                if (!qd::lane_variant_available(variant)) continue;
                for (const auto& [cap, workers] : {std::pair{uncapped, 1u}, std::pair{3u, 7u}}) {
                    qc::Vector<std::uint32_t> out(queries.size() * candidates.size(), unwritten);
                    const qc::Vector<std::size_t> left = sel::fill_rows_in_query_lanes(
                        measure, queries, candidates, {}, fold, cap, workers, out, variant);
                    std::size_t next_left = 0;
                    for (std::size_t row = 0; row < queries.size(); ++row) {
                        const std::uint32_t* const cells = out.data() + row * candidates.size();
                        if (next_left < left.size() && left[next_left] == row) {
                            ++next_left;
                            EXPECT_EQ(cells[0], unwritten) << row;
                            continue;
                        }
                        for (std::size_t column = 0; column < candidates.size(); ++column) {
                            const std::size_t expected = std::min<std::size_t>(batches[row][column], cap);
                            ASSERT_EQ(cells[column], expected)
                                << qd::lane_variant_name(variant) << " damerau " << damerau << " fold " << fold
                                << " row " << row << " column " << column;
                        }
                    }
                    // The lanes take every query of 1 to 64 code points (this alphabet's symbols fit).
                    for (const std::size_t row : left) {
                        const std::size_t length = quillmatch_test::decode_utf8(queries[row]).size();
                        EXPECT_TRUE(length == 0 || length > 64) << row;
                    }
                }
            }
        }
    }
    // The batch itself against the plain DP, for a sample of the pairs.
    for (std::size_t row = 0; row < queries.size(); row += 7) {
        const auto batch = qc::damerau_batch(queries[row], candidates, std::nullopt);
        for (std::size_t column = 0; column < candidates.size(); column += 97) {
            ASSERT_EQ(batch[column], quillmatch_test::reference_damerau(queries[row], candidates[column]));
        }
    }
}

// Queries whose non-ASCII code points outgrow the symbols are left to the rows' path, the others
// still taken; a candidate code point no query holds matches none.
TEST(QueryLanesMatrix, QueriesPastTheSymbolsAreLeft) {
    qc::Vector<qc::String> query_texts;
    for (char32_t base = 0x4E00; base < 0x4E00 + 200; base += 10) {
        query_texts.push_back(transliterate("abcdefghij", base));  // ten new code points each
    }
    query_texts.emplace_back("plain");
    const qc::Vector<qc::String> candidate_texts = {qc::String(transliterate("abcdefghij", 0x4E00 + 190)),
                                                    qc::String("plane"), qc::String(transliterate("xyz", 0x9000))};
    const auto queries = views_of(query_texts);
    const auto candidates = views_of(candidate_texts);
    qc::Vector<std::uint32_t> out(queries.size() * candidates.size(), 0);
    const qc::Vector<std::size_t> left = sel::fill_rows_in_query_lanes(
        sel::LaneDistance::levenshtein, queries, candidates, {}, false, std::numeric_limits<std::uint32_t>::max(), 1,
        out);
    // 127 symbols hold twelve queries of ten new code points; the others are left.
    const qc::Vector<std::size_t> expected_left = {12, 13, 14, 15, 16, 17, 18, 19};
    EXPECT_EQ(left, expected_left);
    for (std::size_t row = 0; row < queries.size(); ++row) {
        if (std::ranges::find(left, row) != left.end()) continue;
        for (std::size_t column = 0; column < candidates.size(); ++column) {
            EXPECT_EQ(out[row * candidates.size() + column],
                      quillmatch_test::reference_levenshtein(queries[row], candidates[column]))
                << row << " " << column;
        }
    }
}

// The widest bound is no bound: nothing wraps to 0 past it.
TEST(DistanceQueries, TheWidestBoundBoundsNothing) {
    const qc::Vector<qc::String> texts = border_texts(9, 300);
    const auto candidates = views_of(texts);
    for (const std::string_view query : {std::string_view(""), std::string_view("abcAB"), candidates[5],
                                         std::string_view(texts[7]), std::string_view(std::string(80, 'a'))}) {
        for (const bool damerau : {false, true}) {
            qc::Buffer<std::size_t> unbounded(candidates.size());
            qc::Buffer<std::size_t> widest(candidates.size());
            if (damerau) {
                const auto prepared = qc::DamerauQuery::create(query, true);
                prepared.distances(candidates, {}, unbounded);
                prepared.distances(candidates, {}, widest, std::numeric_limits<std::size_t>::max());
            } else {
                const auto prepared = qc::LevenshteinQuery::create(query, true);
                prepared.distances(candidates, {}, unbounded);
                prepared.distances(candidates, {}, widest, std::numeric_limits<std::size_t>::max());
            }
            EXPECT_EQ(widest, unbounded) << query << " " << damerau;
        }
    }
}
