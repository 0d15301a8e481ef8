/*
 * Checks damerau_batch, which measures one query against a list of candidates, first with a table
 * of fixed distances and then by comparison with the pairwise damerau_bp. Both tests hand the
 * operation to shared helpers that do the calling and comparing.
 */
#include "quillmatch_core/damerau.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "reference.hpp"

namespace {

namespace qc = quillmatch_core;
using namespace quillmatch_test;

TEST(DamerauBatch, GivesTheKnownDistancesInCandidateOrder) {
    // Expected distances stand at the index of their candidate. Folding happens before code points
    // are counted: against an empty query U+0130 gives 1 as it stands but 2 when folded, since it
    // folds to i plus a combining dot, so two of them and an x give 5.
    const BatchCase cases[] = {
        {"saturday", "saturday", {"sunday", "saturday", "", "sat", "satruday"}, std::nullopt, {3, 0, 8, 5, 1}},
        {"abcd", "abcd", {"badc", "abdc", "acbd", "", "dcba"}, std::nullopt, {2, 1, 1, 4, 3}},
        {"empty query counts code points", "", {"", "abc", "h\u00E9llo", "\u0130"}, std::nullopt, {0, 3, 5, 1}},
        {"empty query counts the folded candidate", "", {"", "ABC", "\u0130", "\u0130\u0130x"}, true, {0, 3, 2, 5}},
        {"folded ASCII on the fast path", "ABC", {"abc", "aBc", "ABC", "bac"}, true, {0, 0, 0, 1}},
        {"folded non-ASCII candidate", "ABC", {"\u00C0BC"}, true, {1}},
        {"case kept", "ABC", {"abc", "bac"}, std::nullopt, {3, 3}},
        {"case kept when folding is false", "ABC", {"abc", "bac"}, false, {3, 3}},
        {"64-byte query on the fast path", repeat('x', 64), {repeat('x', 62) + "yx", repeat('x', 64), ""},
         std::nullopt, {1, 0, 64}},
        {"65-byte query through the pairwise operation", repeat('x', 65),
         {repeat('x', 63) + "yx", repeat('x', 65), ""}, std::nullopt, {1, 0, 65}},
        {"transposition in the last positions of a 64-byte query", repeat('x', 62) + "ab", {repeat('x', 62) + "ba"},
         std::nullopt, {1}},
        {"transposition across the word border of a 65-byte query", repeat('x', 63) + "ab", {repeat('x', 63) + "ba"},
         std::nullopt, {1}},
        {"non-ASCII query, folded", "caf\u00E9", {"cafe", "ca\u00E9f", "CAF\u00C9"}, true, {1, 1, 0}},
        {"no candidates", "saturday", {}, std::nullopt, {}},
    };
    expect_batch_cases(qc::damerau_batch, cases);
}

TEST(DamerauBatch, EqualsThePairwiseDistance) {
    // damerau_bp supplies the expected values here, so this shows agreement only; its own tests
    // compare it with a reference.
    expect_batch_equals_pairwise<qc::DamerauQuery>(qc::damerau_batch, qc::damerau_bp, 0xda7c);
}

}  // namespace
