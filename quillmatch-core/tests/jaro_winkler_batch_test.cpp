#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jaro_winkler_reference.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "reference.hpp"

namespace {

using quillmatch_core::InvalidPrefixScale;
using quillmatch_core::jaro_winkler_batch;
using quillmatch_core::JaroWinklerQuery;
using jaro_winkler_reference::TextSource;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> batch_scores(std::string_view query, const std::vector<std::string_view>& candidates,
                                 std::optional<double> p = std::nullopt,
                                 std::optional<bool> case_insensitive = std::nullopt) {
    const auto scores = jaro_winkler_batch(query, candidates, p, case_insensitive);
    EXPECT_TRUE(scores.has_value()) << "unexpected error for the query '" << query << "'";
    if (!scores) return {};
    return {scores->begin(), scores->end()};
}

double pairwise(std::string_view query, std::string_view candidate, std::optional<double> p,
                std::optional<bool> case_insensitive) {
    return quillmatch_core::jaro_winkler(query, candidate, p, std::nullopt, case_insensitive, std::nullopt).value();
}

// The similarity of one candidate through a prepared query.
double one_similarity(const JaroWinklerQuery& query, std::string_view candidate) {
    double score = -1.0;
    query.similarities(std::span(&candidate, 1), {}, std::span(&score, 1));
    return score;
}

void expect_near_each(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) EXPECT_NEAR(actual[k], expected[k], 5e-7) << "candidate " << k;
}

// Alphabets of the random texts.
constexpr std::string_view ascii_mixed[] = {"a", "A", "b", "B", "z", "Z", "@", "[", "`", "{"};
constexpr std::string_view ascii_small[] = {"a", "b", "c"};
constexpr std::string_view non_ascii[] = {"a", "A", "\u00e9", "\u00c9", "\u0130", "\u03a3", "b"};
constexpr std::span<const std::string_view> alphabets[] = {ascii_mixed, ascii_small, non_ascii};

// ---- known results ---------------------------------------------------------------------------------

TEST(JaroWinklerBatch, EmptyCandidateListGivesAnEmptyList) {
    EXPECT_TRUE(batch_scores("MARTHA", {}).empty());
    EXPECT_TRUE(batch_scores("", {}).empty());
}

TEST(JaroWinklerBatch, EmptyQueryMatchesOnlyEmptyCandidates) {
    EXPECT_EQ(batch_scores("", {"", "a", "", "\u00e9", std::string_view("\0", 1)}),
              (std::vector<double>{1.0, 0.0, 1.0, 0.0, 0.0}));
    EXPECT_EQ(batch_scores("", {"", "A"}, {}, true), (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(batch_scores("abc", {""}), (std::vector<double>{0.0}));
    EXPECT_EQ(batch_scores("\u00e9", {""}), (std::vector<double>{0.0}));
}

TEST(JaroWinklerBatch, FoldsAsciiLettersWhenAsked) {
    const std::vector<std::string_view> candidates = {"MARHTA", "marhta", "", "MARTHA", "martha"};
    expect_near_each(batch_scores("MARTHA", candidates, {}, true), {0.961111, 0.961111, 0.0, 1.0, 1.0});
    expect_near_each(batch_scores("MARTHA", candidates), {0.961111, 0.0, 0.0, 1.0, 0.0});
    expect_near_each(batch_scores("MARTHA", candidates, {}, false), {0.961111, 0.0, 0.0, 1.0, 0.0});
    // Bytes next to the letters ('@' before 'A', '[' after 'Z') are not letters and stay apart.
    EXPECT_EQ(batch_scores("@[", {"`{", "@["}, {}, true), (std::vector<double>{0.0, 1.0}));
}

TEST(JaroWinklerBatch, NonAsciiQueriesAndCandidatesTakeThePairwisePath) {
    expect_near_each(batch_scores("M\u00fcller", {"Mueller"}), {0.804286});
    EXPECT_EQ(batch_scores("\u00c4RGER", {"\u00e4rger"}, {}, true), (std::vector<double>{1.0}));
    EXPECT_EQ(batch_scores("\u00c4RGER", {"\u00e4rger"}), (std::vector<double>{0.0}));

    const std::string_view query = "the quick brown fox";
    const std::string long_candidate = "the quick brown fox jumps over the lazy dog and runs far far away";
    ASSERT_EQ(long_candidate.size(), 65u);
    const std::vector<std::string_view> candidates = {long_candidate, "the quick br\u00f6wn fox", "the quick brown fax"};
    const std::vector<double> scores = batch_scores(query, candidates);
    ASSERT_EQ(scores.size(), candidates.size());
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        EXPECT_EQ(scores[k], pairwise(query, candidates[k], {}, {})) << candidates[k];
    }
    EXPECT_NEAR(scores[2], 0.978947, 5e-7);
}

// A query past 64 code points is indexed once and every candidate scanned against it: shorter
// and longer candidates, windows that reach past either end, and a query of so many distinct
// code points that its rows exceed the budget and each candidate takes the pairwise call.
TEST(JaroWinklerBatch, LongQueriesEqualThePlainReference) {
    TextSource source(0xba7c'0003);
    std::vector<std::string> many_distinct;
    for (char32_t point = 0x4E00; point < 0x4E00 + 3000; ++point) {
        many_distinct.push_back(jaro_winkler_reference::encode_utf8(point));
    }
    std::vector<TextSource::Pieces> queries = {TextSource::Pieces(many_distinct.begin(), many_distinct.end())};
    for (const std::size_t length : {65, 100, 128, 129, 300}) {
        for (const auto alphabet : alphabets) queries.push_back(source.pieces(alphabet, length));
    }
    for (const TextSource::Pieces& pieces : queries) {
        const std::string query = TextSource::join(pieces);
        const auto half = static_cast<std::ptrdiff_t>(pieces.size() / 2);
        std::vector<std::string> owned = {query,
                                          TextSource::join(TextSource::Pieces(pieces.begin(), pieces.begin() + 64)),
                                          TextSource::join(TextSource::Pieces(pieces.begin() + half, pieces.end())),
                                          "a", "aaab", query + query};
        for (int k = 0; k < 12; ++k) {
            const auto alphabet = alphabets[source.below(std::size(alphabets))];
            owned.push_back(k % 3 == 0 ? TextSource::join(source.mutated(pieces, alphabet))
                                       : source.text(alphabet, source.length() * 3));
        }
        const std::vector<std::string_view> candidates(owned.begin(), owned.end());
        const double p = source.prefix_scale();
        const std::vector<double> scores = batch_scores(query, candidates, p);
        ASSERT_EQ(scores.size(), candidates.size());
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            ASSERT_EQ(scores[k], jaro_winkler_reference::jaro_winkler(query, candidates[k], p))
                << "query of " << pieces.size() << " code points against candidate " << k;
        }
        EXPECT_EQ(scores[0], 1.0);
    }
}

TEST(JaroWinklerBatch, OwnsItsQuery) {
    std::string query = "MARTHA";
    const auto batch = JaroWinklerQuery::create(query, std::nullopt, true);
    ASSERT_TRUE(batch.has_value());
    query.assign("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
    query.shrink_to_fit();
    EXPECT_NEAR(one_similarity(*batch, "marhta"), 0.961111, 5e-7);
    EXPECT_EQ(one_similarity(*batch, "M\u00c4RTHA"), pairwise("MARTHA", "M\u00c4RTHA", {}, true));
}

// ---- prefix scale ------------------------------------------------------------------------------

TEST(JaroWinklerBatch, RejectsAnInvalidPrefixScaleBeforeLookingAtCandidates) {
    const double rejected[] = {0.3, 0.2500001, -0.01, nan};
    for (const double p : rejected) {
        SCOPED_TRACE(p);
        const auto created = JaroWinklerQuery::create("MARTHA", p, {});
        ASSERT_FALSE(created.has_value());
        const auto* from_create = std::get_if<InvalidPrefixScale>(&created.error());
        ASSERT_NE(from_create, nullptr);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(from_create->value), std::bit_cast<std::uint64_t>(p));

        for (const std::vector<std::string_view>& candidates : {std::vector<std::string_view>{},
                                                               std::vector<std::string_view>{"MARHTA", ""}}) {
            const auto scores = jaro_winkler_batch("", candidates, p, true);
            ASSERT_FALSE(scores.has_value());
            const auto* invalid = std::get_if<InvalidPrefixScale>(&scores.error());
            ASSERT_NE(invalid, nullptr);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(invalid->value), std::bit_cast<std::uint64_t>(p));
        }
    }
}

TEST(JaroWinklerBatch, AcceptsTheBoundsOfThePrefixScale) {
    for (const double p : {0.0, -0.0, 0.25}) {
        SCOPED_TRACE(p);
        const std::vector<std::string_view> candidates = {"abcdy", "abcdxyz\u00e9"};
        const std::vector<double> scores = batch_scores("abcdx", candidates, p);
        ASSERT_EQ(scores.size(), 2u);
        EXPECT_EQ(scores[0], pairwise("abcdx", "abcdy", p, {}));
        EXPECT_EQ(scores[1], pairwise("abcdx", "abcdxyz\u00e9", p, {}));
    }
    EXPECT_EQ(batch_scores("abcdx", {"abcdy"}, 0.25), (std::vector<double>{1.0}));
}

// ---- batch equals pairwise -------------------------------------------------------------------------

TEST(JaroWinklerBatch, EqualsThePairwiseScoreForEveryCandidate) {
    TextSource source(0xba7c'0001);
    constexpr std::size_t query_lengths[] = {0, 1, 2, 5, 16, 17, 33, 63, 64, 65, 90, 129, 300};
    const std::optional<bool> foldings[] = {std::nullopt, false, true};
    for (const auto query_alphabet : alphabets) {
        for (const std::size_t query_len : query_lengths) {
            for (const std::optional<bool> case_insensitive : foldings) {
                const auto query_pieces = source.pieces(query_alphabet, query_len);
                const std::string query = TextSource::join(query_pieces);
                const double p = source.prefix_scale();

                std::vector<std::string> owned;
                for (int k = 0; k < 60; ++k) {
                    const auto alphabet = alphabets[source.below(std::size(alphabets))];
                    if (k % 2 == 0) {
                        owned.push_back(TextSource::join(source.mutated(query_pieces, alphabet)));
                    } else {
                        owned.push_back(source.text(alphabet, source.length()));
                    }
                }
                owned.push_back("");
                const std::vector<std::string_view> candidates(owned.begin(), owned.end());

                const std::vector<double> scores = batch_scores(query, candidates, p, case_insensitive);
                ASSERT_EQ(scores.size(), candidates.size());
                const auto batch = JaroWinklerQuery::create(query, p, case_insensitive);
                ASSERT_TRUE(batch.has_value());
                // The code units where a caller has them, read in place of the UTF-8 forms.
                std::vector<double> from_units(candidates.size());
                batch->similarities(candidates, quillmatch_test::UnitsOf(candidates).units(), from_units);
                // Under a floor, a score below it is 0.0 and the others stay.
                const double floor = 0.75;
                std::vector<double> floored(candidates.size());
                batch->similarities(candidates, {}, floored, floor);
                for (std::size_t k = 0; k < candidates.size(); ++k) {
                    const double expected = pairwise(query, candidates[k], p, case_insensitive);
                    ASSERT_EQ(scores[k], expected) << "'" << query << "' against '" << candidates[k] << "'";
                    ASSERT_EQ(from_units[k], expected) << "from code units: '" << query << "' against '"
                                                       << candidates[k] << "'";
                    ASSERT_EQ(floored[k], expected < floor ? 0.0 : expected);
                    ASSERT_EQ(one_similarity(*batch, candidates[k]), expected);
                }
            }
        }
    }
}

// Candidates are scored two at a time where both may take the fast path; a non-ASCII byte
// anywhere in a candidate of up to 64 bytes sends it alone to the pairwise path. Every order of
// fast, non-ASCII, empty and long candidates must give the pairwise scores in candidate order.
TEST(JaroWinklerBatch, FastPairsMixedWithOtherCandidatesKeepTheirOrder) {
    const std::string exactly_64(64, 'm');
    const std::string exactly_65 = std::string(64, 'm') + "n";
    const std::string non_ascii_last = std::string(63, 'a') + "\u00e9";
    const std::vector<std::string_view> kinds = {
        "martha", "MARHTA", "", "\u00e9martha", "marth\u00e9", non_ascii_last, exactly_64, exactly_65, "x", "ab@[`{"};
    const std::optional<bool> foldings[] = {std::nullopt, true};
    for (const std::string_view query : {std::string_view("MARTHA"), std::string_view("m"), std::string_view(exactly_64)}) {
        for (const std::optional<bool> case_insensitive : foldings) {
            // All ordered triples of kinds, so that each kind meets each other one as first and
            // as second of a pair, and pairs start at odd and even places.
            std::vector<std::string_view> candidates;
            for (const std::string_view a : kinds) {
                for (const std::string_view b : kinds) {
                    for (const std::string_view c : kinds) candidates.insert(candidates.end(), {a, b, c});
                }
            }
            const std::vector<double> scores = batch_scores(query, candidates, 0.15, case_insensitive);
            ASSERT_EQ(scores.size(), candidates.size());
            for (std::size_t k = 0; k < candidates.size(); ++k) {
                ASSERT_EQ(scores[k], pairwise(query, candidates[k], 0.15, case_insensitive))
                    << "'" << query << "' against candidate " << k << " '" << candidates[k] << "'";
            }
        }
    }
}

// A query past 64 code points steps its candidates in lanes (an ASCII query's ASCII candidates
// as their bytes, the others as symbols) in one word a lane up to the length whose windows still
// lie within its first 64 positions (64 - (query length / 2 - 1)), in two words a lane up to the
// length whose windows lie within its first 128, and scores the longer ones alone. For queries of
// 60 to 130 code points and longer ones up to where the two-word lanes take none, ASCII and not,
// of few distinct code points and of many (as many as 128 symbols among the first 128
// positions): every candidate length on both sides of those borders, near copies of the query's
// start, texts whose positions match only at the far end of their windows and others, ASCII and
// not, folded and not, equal the reference (on lowercased texts where the batch folds: the
// non-ASCII letters here have no capitals), from the UTF-8 forms and from code units alike.
TEST(JaroWinklerBatch, LongQueriesEqualTheReferenceAcrossTheLaneBorders) {
    TextSource source(0xba7c'0004);
    constexpr std::string_view letters[] = {"a", "b", "c", "A", "B", "d"};
    constexpr std::string_view wide[] = {"a", "b", "\u00e9", "\u0101", "\U0001F600", "B"};
    const auto lowered = [](std::string text) {
        for (char& byte : text) byte = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
        return text;
    };
    // Many distinct code points too, so that a far end is often the only place of its code point:
    // ASCII ones, and uncased ones past ASCII, which a query takes in order, all distinct.
    std::vector<std::string> many;
    for (char byte = '0'; byte <= 'z'; ++byte) many.emplace_back(1, byte);
    const std::vector<std::string_view> many_letters(many.begin(), many.end());
    std::vector<std::string> ideographs;
    for (char32_t point = 0x4E00; point < 0x4E00 + 300; ++point) ideographs.push_back(jaro_winkler_reference::encode_utf8(point));
    ideographs.push_back("a");
    ideographs.push_back("B");
    const std::vector<std::string_view> many_wide(ideographs.begin(), ideographs.end());
    struct QueryKind {
        std::span<const std::string_view> alphabet;
        bool in_order;  // the alphabet's first code points, one after the other
    };
    const QueryKind kinds[] = {{letters, false}, {many_letters, false}, {wide, false}, {many_wide, true}};
    std::vector<std::size_t> query_lengths;
    for (std::size_t query_len = 60; query_len <= 130; ++query_len) query_lengths.push_back(query_len);
    for (const std::size_t query_len : {160, 191, 192, 255, 256, 257, 258, 300}) query_lengths.push_back(query_len);
    for (const std::size_t query_len : query_lengths) {
        for (const QueryKind& kind : kinds) {
            const auto query_pieces =
                kind.in_order ? TextSource::Pieces(kind.alphabet.begin(),
                                                   kind.alphabet.begin() + static_cast<std::ptrdiff_t>(query_len))
                              : source.pieces(kind.alphabet, query_len);
            const std::string query = TextSource::join(query_pieces);
            std::vector<std::string> owned;
            for (std::size_t length = 1; length <= 70; ++length) {
                const auto start = TextSource::Pieces(
                    query_pieces.begin(), query_pieces.begin() + static_cast<std::ptrdiff_t>(std::min(length, query_len)));
                owned.push_back(TextSource::join(source.mutated(start, kind.alphabet)));
                owned.push_back(source.text(letters, length));
                // Each position holds the query's code point at the far end of its window, where
                // only the query's positions past 64 (or past 128) could match it.
                const std::size_t reach = query_len / 2 - 1;
                const std::size_t last = std::min(query_len, reach + length);
                if (length <= last) {
                    const TextSource::Pieces far_end(query_pieces.begin() + static_cast<std::ptrdiff_t>(last - length),
                                                     query_pieces.begin() + static_cast<std::ptrdiff_t>(last));
                    owned.push_back(TextSource::join(far_end));
                    owned.push_back(TextSource::join(source.mutated(far_end, kind.alphabet)));
                }
                if (length % 7 == 0) owned.push_back(source.text(wide, length));
            }
            const std::vector<std::string_view> candidates(owned.begin(), owned.end());
            const quillmatch_test::UnitsOf units(candidates);
            const double p = source.prefix_scale();
            for (const bool fold : {false, true}) {
                const auto batch = JaroWinklerQuery::create(query, p, fold);
                ASSERT_TRUE(batch.has_value());
                std::vector<double> from_utf8(candidates.size());
                std::vector<double> from_units(candidates.size());
                batch->similarities(candidates, {}, from_utf8);
                batch->similarities(candidates, units.units(), from_units);
                for (std::size_t k = 0; k < candidates.size(); ++k) {
                    const double expected =
                        fold ? jaro_winkler_reference::jaro_winkler(lowered(query), lowered(owned[k]), p)
                             : jaro_winkler_reference::jaro_winkler(query, candidates[k], p);
                    ASSERT_EQ(from_utf8[k], expected)
                        << "query of " << query_len << " '" << query << "' against '" << candidates[k]
                        << "', folded: " << fold;
                    ASSERT_EQ(from_units[k], expected)
                        << "from code units: query of " << query_len << " against '" << candidates[k] << "'";
                }
            }
        }
    }
}

TEST(JaroWinklerBatch, AsciiFastPathEqualsThePlainReference) {
    TextSource source(0xba7c'0002);
    for (int draw = 0; draw < 400; ++draw) {
        const auto query_pieces = source.pieces(ascii_small, 1 + source.below(64));
        const std::string query = TextSource::join(query_pieces);
        const double p = source.prefix_scale();
        std::vector<std::string> owned;
        for (int k = 0; k < 10; ++k) owned.push_back(TextSource::join(source.mutated(query_pieces, ascii_small)));
        const std::vector<std::string_view> candidates(owned.begin(), owned.end());
        const std::vector<double> scores = batch_scores(query, candidates, p);
        ASSERT_EQ(scores.size(), candidates.size());
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            ASSERT_EQ(scores[k], jaro_winkler_reference::jaro_winkler(query, candidates[k], p))
                << "'" << query << "' against '" << candidates[k] << "'";
        }
    }
}

}  // namespace
