/*
 * Holds levenshtein_batch to a table of known distances, then to levenshtein_bp on the same kind
 * of input. The table pins result order, case folding, empty input and query lengths around 64
 * bytes, while the second test ties the two entry points together, so a change to one alone fails
 * here.
 */
#include "quillmatch_core/levenshtein.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "reference.hpp"

namespace {

namespace qc = quillmatch_core;
using namespace quillmatch_test;

TEST(LevenshteinBatch, GivesTheKnownDistancesInCandidateOrder) {
    // A row gives a label, query, candidates, fold flag and one expected distance per candidate,
    // in the same order. An empty query costs one insertion per code point of the folded
    // candidate: U+0130 folds to i plus U+0307, so two of them and x make 5.
    const BatchCase cases[] = {
        {"saturday", "saturday", {"sunday", "saturday", "", "sat"}, std::nullopt, {3, 0, 8, 5}},
        {"empty query counts code points", "", {"", "abc", "h\u00E9llo", "\u0130"}, std::nullopt, {0, 3, 5, 1}},
        {"empty query counts the folded candidate", "", {"", "ABC", "\u0130", "\u0130\u0130x"}, true, {0, 3, 2, 5}},
        {"folded ASCII on the fast path", "ABC", {"abc", "aBc", "ABC"}, true, {0, 0, 0}},
        {"folded non-ASCII candidate", "ABC", {"\u00C0BC"}, true, {1}},
        {"case kept", "ABC", {"abc"}, std::nullopt, {3}},
        {"case kept when folding is false", "ABC", {"abc"}, false, {3}},
        {"64-byte query", repeat('x', 64), {repeat('x', 64), repeat('y', 64), repeat('x', 65), "x"}, std::nullopt,
         {0, 64, 1, 63}},
        {"65-byte query", repeat('x', 65), {repeat('x', 65), repeat('y', 65), repeat('x', 64), ""}, std::nullopt,
         {0, 65, 1, 65}},
        {"non-ASCII query", "caf\u00E9", {"cafe", "caf\u00E9", "CAF\u00C9", ""}, std::nullopt, {1, 0, 4, 4}},
        {"non-ASCII query, folded", "caf\u00E9", {"CAF\u00C9", "Cafe"}, true, {0, 1}},
        {"no candidates", "saturday", {}, std::nullopt, {}},
    };
    expect_batch_cases(qc::levenshtein_batch, cases);
}

TEST(LevenshteinBatch, EqualsThePairwiseDistance) {
    expect_batch_equals_pairwise<qc::LevenshteinQuery>(qc::levenshtein_batch, qc::levenshtein_bp, 0xba7c);
}

}  // namespace
