// The Jaro-Winkler matching of blocks of candidates taken in the order they come, in every SIMD
// variant, against the matching written plainly; the scores read from tables against the score's
// formula; and batches over lists mostly not ASCII, read from their code units, against the
// pairwise similarity and the plain reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "jaro_winkler/kernel.hpp"
#include "jaro_winkler_reference.hpp"
#include "lanes/lanes.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "reference.hpp"

namespace {

namespace qc = quillmatch_core;
namespace qd = quillmatch_core::detail;
using quillmatch_test::RandomTexts;
using qc::String;
using qc::Vector;

constexpr qd::LaneVariant every_variant[] = {qd::LaneVariant::scalar, qd::LaneVariant::sse2, qd::LaneVariant::avx2,
                                             qd::LaneVariant::neon};

// The longest candidate a block takes for a query of `query_len` bytes: its windows must end
// within the query's first 64 positions.
std::size_t block_limit(std::size_t query_len) {
    if (query_len <= 64) return qd::mask_row_most_length;
    return std::min(qd::mask_row_most_length, 64 - (query_len / 2 - 1));
}

// One block of `texts` (at most mask_row_block of them) through `kernel`, in masks of type Mask:
// the query positions of each text byte down its column, and other masks past its end.
template <class Mask>
qd::JaroRowsOutcome run_block(qd::JaroRowsKernel kernel, std::string_view query, const Vector<String>& texts,
                              std::uint64_t garbage) {
    std::array<std::uint64_t, 256> positions{};
    for (std::size_t j = 0; j < std::min<std::size_t>(query.size(), 64); ++j) {
        positions[static_cast<unsigned char>(query[j])] |= std::uint64_t{1} << j;
    }
    Vector<Mask> rows(qd::mask_row_most_length * qd::mask_row_block, static_cast<Mask>(garbage * 0x9E3779B97F4A7C15u));
    std::array<std::uint8_t, qd::mask_row_block> lengths{};
    std::size_t longest = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        for (std::size_t j = 0; j < texts[k].size(); ++j) {
            rows[j * qd::mask_row_block + k] = static_cast<Mask>(positions[static_cast<unsigned char>(texts[k][j])]);
        }
        lengths[k] = static_cast<std::uint8_t>(texts[k].size());
        longest = std::max(longest, texts[k].size());
    }
    qd::JaroRowsOutcome outcome{};
    kernel(rows.data(), lengths.data(), longest, qd::jaro_rows_query(query.size()), outcome);
    return outcome;
}

// Texts for a block against `query`: near copies, unrelated texts, and slices of the query that
// end at the far end of their last window, of 1 to `limit` bytes.
Vector<String> block_texts(RandomTexts& random, std::string_view query, std::size_t limit) {
    const char32_t letters[] = {U'a', U'b', U'c', U'd', U'e', U'-'};
    Vector<String> texts;
    for (std::size_t k = 0, used = 1 + random.below(qd::mask_row_block); k < used; ++k) {
        const std::size_t length = 1 + random.below(limit);
        String text;
        switch (random.below(3)) {
        case 0:
            text = random.edited(query.substr(0, std::min(query.size(), limit)), 1 + random.below(4), letters);
            break;
        case 1:
            text = random.text(length, letters);
            break;
        default: {
            const std::size_t longer = std::max(query.size(), length);
            const std::size_t window = longer / 2 == 0 ? 0 : longer / 2 - 1;
            const std::size_t end = std::min(query.size(), length + window);
            text = String(query.substr(end > length ? end - length : 0, std::min(length, end)));
        }
        }
        text.resize(std::clamp<std::size_t>(text.size(), 1, limit), 'b');
        texts.push_back(std::move(text));
    }
    return texts;
}

// Blocks of candidates of mixed lengths, some lanes unused and other masks past each candidate's
// end, for queries of 1 to 64 bytes (every width of mask) and past 64 (the first 64 positions
// held), give the plain matching's matches, mismatched ranks and prefix in every variant.
TEST(JaroWinklerLanes, BlocksOfMixedLengthsEqualThePlainMatching) {
    RandomTexts random(0x3a7b);
    const char32_t letters[] = {U'a', U'b', U'c', U'd', U'e', U'-'};
    Vector<std::size_t> query_lengths;
    for (std::size_t n = 1; n <= 64; ++n) query_lengths.push_back(n);
    for (const std::size_t n : {65, 66, 69, 70, 80, 95, 96}) query_lengths.push_back(n);
    for (const std::size_t query_len : query_lengths) {
        const String query = random.text(query_len, letters);
        for (int round = 0; round < 4; ++round) {
            const Vector<String> texts = block_texts(random, query, block_limit(query_len));
            for (const qd::LaneVariant variant : every_variant) {
                if (!qd::lane_variant_available(variant)) continue;
                const qd::JaroRowsKernel kernel = qd::lane_kernels(variant).jaro_rows;
                const std::uint64_t garbage = random.below(1000);
                const qd::JaroRowsOutcome outcome = query_len <= 8 ? run_block<std::uint8_t>(kernel, query, texts, garbage)
                                                    : query_len <= 16 ? run_block<std::uint16_t>(kernel, query, texts, garbage)
                                                    : query_len <= 32
                                                        ? run_block<std::uint32_t>(kernel, query, texts, garbage)
                                                        : run_block<std::uint64_t>(kernel, query, texts, garbage);
                for (std::size_t k = 0; k < texts.size(); ++k) {
                    const auto expected = jaro_winkler_reference::plain_byte_match(query, texts[k]);
                    const auto where = [&] {
                        return std::string(qd::lane_variant_name(variant)) + ", query " + std::string(query) +
                               ", lane " + std::to_string(k) + " " + std::string(texts[k]);
                    };
                    ASSERT_EQ(outcome.matches[k], expected.matches) << where();
                    ASSERT_EQ(outcome.mismatched_ranks[k], expected.mismatched_ranks) << where();
                    ASSERT_EQ(outcome.prefix[k], expected.prefix) << where();
                }
            }
        }
    }
}

// One block of `texts` (at most mask_row_block, each of 1 to 16 bytes) through the kernel that
// steps the query through the candidates: each candidate's rows are the positions of each of the
// query's distinct bytes, the unused lanes' rows other values.
qd::JaroRowsOutcome run_query_rows_block(qd::JaroQueryRowsKernel kernel, std::string_view query,
                                         const Vector<String>& texts, std::uint64_t garbage) {
    String distinct;
    std::array<std::uint8_t, qd::jaro_query_rows_most> query_symbols{};
    for (std::size_t j = 0; j < query.size(); ++j) {
        std::size_t symbol = distinct.find(query[j]);
        if (symbol == String::npos) {
            symbol = distinct.size();
            distinct.push_back(query[j]);
        }
        query_symbols[j] = static_cast<std::uint8_t>(symbol);
    }
    Vector<std::uint16_t> rows(distinct.size() * qd::mask_row_block,
                               static_cast<std::uint16_t>(garbage * 0x9E3779B97F4A7C15u));
    std::array<std::uint8_t, qd::mask_row_block> lengths{};
    for (std::size_t k = 0; k < texts.size(); ++k) {
        for (std::size_t s = 0; s < distinct.size(); ++s) {
            std::uint16_t positions = 0;
            for (std::size_t p = 0; p < texts[k].size(); ++p) {
                if (texts[k][p] == distinct[s]) positions |= static_cast<std::uint16_t>(1u << p);
            }
            rows[s * qd::mask_row_block + k] = positions;
        }
        lengths[k] = static_cast<std::uint8_t>(texts[k].size());
    }
    qd::JaroRowsOutcome outcome{};
    kernel(rows.data(), query_symbols.data(), lengths.data(), qd::jaro_rows_query(query.size()), outcome);
    return outcome;
}

// Stepping the query through blocks of candidates of mixed lengths (1 to 16 bytes, some lanes
// unused) gives the plain matching's matches, mismatched ranks and prefix in every variant, for
// queries of 1 to 16 bytes of few distinct ones; letters the query lacks too.
TEST(JaroWinklerLanes, QueryThroughCandidatesEqualsThePlainMatching) {
    RandomTexts random(0x51c3);
    const char32_t query_letters[] = {U'a', U'b', U'c', U'd', U'e'};
    for (std::size_t query_len = 1; query_len <= qd::jaro_query_rows_most; ++query_len) {
        const String query = random.text(query_len, query_letters);
        for (int round = 0; round < 6; ++round) {
            const Vector<String> texts = block_texts(random, query, qd::jaro_query_rows_most);
            for (const qd::LaneVariant variant : every_variant) {
                if (!qd::lane_variant_available(variant)) continue;
                const qd::JaroQueryRowsKernel kernel = qd::lane_kernels(variant).jaro_query_rows;
                const qd::JaroRowsOutcome outcome = run_query_rows_block(kernel, query, texts, random.below(1000));
                for (std::size_t k = 0; k < texts.size(); ++k) {
                    const auto expected = jaro_winkler_reference::plain_byte_match(query, texts[k]);
                    const auto where = [&] {
                        return std::string(qd::lane_variant_name(variant)) + ", query " + std::string(query) +
                               ", lane " + std::to_string(k) + " " + std::string(texts[k]);
                    };
                    ASSERT_EQ(outcome.matches[k], expected.matches) << where();
                    ASSERT_EQ(outcome.mismatched_ranks[k], expected.mismatched_ranks) << where();
                    ASSERT_EQ(outcome.prefix[k], expected.prefix) << where();
                }
            }
        }
    }
}

// The scores from tables are the formula's doubles, bit for bit, over every outcome a block can
// give: every count of matches, mismatched ranks, candidate length and prefix.
TEST(JaroWinklerLanes, ScoresFromTablesEqualTheFormula) {
    for (const std::size_t query_len : {1, 2, 5, 16, 17, 32, 33, 64, 69, 100}) {
        for (const double prefix_scale : {0.0, 0.1, 0.25}) {
            const std::size_t most_length = qd::mask_row_most_length;
            const qc::jaro_kernel::ScoreTerms terms(query_len, most_length, prefix_scale);
            for (std::size_t length = 1; length <= most_length; ++length) {
                for (std::size_t matches = 0; matches <= std::min(length, query_len); ++matches) {
                    for (std::size_t mismatched = 0; mismatched <= matches; ++mismatched) {
                        for (std::size_t prefix = 0; prefix <= std::min({std::size_t{4}, length, query_len}); ++prefix) {
                            const double expected =
                                matches == 0 ? 0.0
                                             : qc::jaro_kernel::jaro_winkler_score(matches, mismatched, query_len,
                                                                                   length, prefix, prefix_scale);
                            const double actual = terms.score(matches, mismatched, length, prefix);
                            ASSERT_EQ(std::bit_cast<std::uint64_t>(actual), std::bit_cast<std::uint64_t>(expected))
                                << query_len << " " << length << " " << matches << " " << mismatched << " " << prefix;
                        }
                    }
                }
            }
        }
    }
}

// The code units of texts as an interpreter holds them: ASCII ones have none (their UTF-8 form is
// read), the others are stored at the narrowest width that holds them.
struct InterpreterUnits {
    explicit InterpreterUnits(std::span<const std::string_view> texts) : stored(texts) {
        const qc::CandidateUnits all = stored.units();
        units.assign(all.begin(), all.end());
        for (std::size_t k = 0; k < texts.size(); ++k) {
            if (quillmatch_test::decode_utf8(texts[k]).size() == texts[k].size()) units[k] = qc::CodeUnits{};
        }
    }

    quillmatch_test::UnitsOf stored;
    Vector<qc::CodeUnits> units;
};

// Lists of names mostly not ASCII, of every storage width and of lengths on both sides of what a
// block takes (16 positions written for every candidate, 32 at most, fewer for a query past 64
// code points), ASCII and empty names among them, give the pairwise score of each, double for
// double, and the plain reference's within rounding; under a floor, the scores below it are 0.0.
TEST(JaroWinklerLanes, BatchesOverNamesEqualThePairwiseScores) {
    RandomTexts random(0x3a7c);
    const char32_t latin[] = {U'a', U'b', U'e', U'M', U'\u00fc', U'\u00e9', U'\u00df', U'r'};
    const char32_t wide[] = {U'a', U'e', U'\u0161', U'\u0436', U'\u4e2d', U'\u00fc', U'\U0001F600', U'\u03a3'};
    const char32_t ascii[] = {U'a', U'b', U'e', U'r', U'M'};
    for (const std::size_t query_len : {1, 3, 6, 14, 16, 17, 31, 32, 33, 64, 65, 69, 90}) {
        for (const std::span<const char32_t> query_alphabet : {std::span<const char32_t>(latin), std::span<const char32_t>(wide),
                                                              std::span<const char32_t>(ascii)}) {
            const String query = random.text(query_len, query_alphabet);
            Vector<String> owned;
            for (std::size_t k = 0; k < 2500; ++k) {
                const std::size_t pick = random.below(10);
                const std::span<const char32_t> alphabet = pick < 5 ? std::span<const char32_t>(latin)
                                                           : pick < 9 ? std::span<const char32_t>(wide)
                                                                      : std::span<const char32_t>(ascii);
                const std::size_t length = random.below(10) == 0 ? random.below(45) : 1 + random.below(20);
                owned.push_back(random.below(3) == 0 ? random.edited(query, 1 + random.below(3), alphabet)
                                                     : random.text(length, alphabet));
            }
            const Vector<std::string_view> candidates(owned.begin(), owned.end());
            const InterpreterUnits units(candidates);
            const auto prepared = qc::JaroWinklerQuery::create(query, 0.1, std::nullopt);
            ASSERT_TRUE(prepared.has_value());
            Vector<double> scores(candidates.size());
            prepared->similarities(candidates, units.units, scores);
            const double floor = 0.8;
            Vector<double> floored(candidates.size());
            prepared->similarities(candidates, units.units, floored, floor);
            for (std::size_t k = 0; k < candidates.size(); ++k) {
                const double expected = qc::jaro_winkler(query, candidates[k], 0.1, std::nullopt, std::nullopt,
                                                         std::nullopt).value();
                ASSERT_EQ(scores[k], expected) << "'" << query << "' against '" << candidates[k] << "'";
                ASSERT_NEAR(scores[k], jaro_winkler_reference::jaro_winkler(query, candidates[k]), 1e-12)
                    << "'" << query << "' against '" << candidates[k] << "'";
                ASSERT_EQ(floored[k], expected < floor ? 0.0 : expected)
                    << "'" << query << "' against '" << candidates[k] << "'";
            }
        }
    }
}

}  // namespace
