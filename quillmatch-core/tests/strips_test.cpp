// The strips of words (distance/strips.hpp) against the plain dynamic-programming distances, and
// the pairwise operations that use them against the row loop they replace (which a cutoff keeps).
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "distance/pattern_tables.hpp"
#include "distance/strips.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "reference.hpp"

namespace {

namespace qc = quillmatch_core;
using namespace quillmatch_test;

using Strips = std::size_t (*)(std::span<qc::detail::StripSymbol>, std::size_t, std::size_t) noexcept;
using ReferenceDistance = std::size_t (*)(std::string_view, std::string_view);

// The strips' distance of a pattern of 65 code points or more and any text, the symbols filled in
// as the pairwise operation fills them.
std::size_t strips_distance(Strips strips, std::string_view pattern_text, std::string_view text) {
    const Vector<char32_t> pattern = decode_utf8(pattern_text);
    const Vector<char32_t> code_points = decode_utf8(text);
    const qc::BlockPatternMasks masks(pattern);
    Vector<qc::detail::StripSymbol> symbols(code_points.size() + 2 * qc::detail::strip_padding);
    for (qc::detail::StripSymbol& symbol : symbols) symbol.row = masks.low_rows();
    for (std::size_t j = 0; j < code_points.size(); ++j) {
        symbols[qc::detail::strip_padding + j].row = masks.lookup(code_points[j]).data();
    }
    return strips(symbols, masks.block_count(), pattern.size());
}

struct Measure {
    const char* name;
    Strips strips;
    ReferenceDistance reference;
};

const Measure measures[] = {
    {"levenshtein", qc::detail::levenshtein_strips, reference_levenshtein},
    {"damerau", qc::detail::damerau_strips, reference_damerau},
};

// Patterns of 2 to 17 words: strips of one group (up to four words) and of two (eight words, the
// top strip of one to eight), the top word full or one row short or over; texts from a single
// symbol (every lane idle but one) to several strips' starts and ends.
constexpr std::size_t pattern_lengths[] = {65,  127, 128, 129, 191, 192, 193, 255, 256, 257,
                                           320, 383, 448, 449, 513, 575, 1024, 1025};
constexpr std::size_t text_lengths[] = {1, 2, 3, 4, 5, 31, 32, 63, 64, 65, 127, 128, 129, 300, 600};

TEST(Strips, EqualThePlainDistanceForEveryTopStripAndTextLength) {
    if (!qc::detail::strips_available()) GTEST_SKIP() << "no AVX2 on this processor";
    RandomTexts random(20261219);
    for (const Measure& measure : measures) {
        for (const NamedAlphabet& named : all_alphabets) {
            for (const std::size_t pattern_len : pattern_lengths) {
                for (const std::size_t text_len : text_lengths) {
                    const String pattern = random.text(pattern_len, named.symbols);
                    // Unrelated texts and, where the lengths allow, a near copy (transpositions
                    // among its edits, so that the term crosses word borders).
                    const String text = text_len + 20 >= pattern_len && text_len <= pattern_len + 20
                                            ? random.edited(pattern, text_len / 8 + 1, named.symbols)
                                            : random.text(text_len, named.symbols);
                    EXPECT_EQ(strips_distance(measure.strips, pattern, text), measure.reference(pattern, text))
                        << measure.name << ", " << named.name << ", pattern " << pattern_len << ", text " << text_len
                        << "\npattern: " << pattern << "\ntext: " << text;
                }
            }
        }
    }
}

// Transposed pairs exactly across each word border of the pattern (positions 64k - 1 and 64k),
// and a pattern that is all one symbol (every addition carries through whole words).
TEST(Strips, CarryTranspositionsAndAdditionsAcrossWordBorders) {
    if (!qc::detail::strips_available()) GTEST_SKIP() << "no AVX2 on this processor";
    RandomTexts random(7);
    for (const std::size_t pattern_len : {130u, 257u, 321u}) {
        const String pattern = random.text(pattern_len, alphabet::ascii);
        Vector<char32_t> swapped = decode_utf8(pattern);
        for (std::size_t border = 64; border < pattern_len; border += 64) std::swap(swapped[border - 1], swapped[border]);
        const String text = encode_utf8(swapped);
        const String uniform = repeat(U'a', pattern_len);
        const String almost_uniform = repeat(U'a', pattern_len / 2) + "b" + repeat(U'a', pattern_len / 2);
        for (const Measure& measure : measures) {
            EXPECT_EQ(strips_distance(measure.strips, pattern, text), measure.reference(pattern, text)) << measure.name;
            EXPECT_EQ(strips_distance(measure.strips, uniform, almost_uniform), measure.reference(uniform, almost_uniform))
                << measure.name;
        }
    }
}

// Through the pairwise operations: without a cutoff, or with one of half the longer length or
// more, long texts go in strips (where AVX2 is at hand); with a lower cutoff in the row loop,
// which may give up early. Near copies have small distances and unrelated texts large ones, so
// that cutoffs next to the distance take both ways; each gives the plain distance, capped.
TEST(Strips, PairwiseDistancesEqualTheRowLoopsAndThePlainDistance) {
    RandomTexts random(11);
    const struct {
        const char* name;
        DistanceOperation operation;
        ReferenceDistance reference;
    } operations[] = {{"levenshtein", qc::levenshtein_bp, reference_levenshtein},
                      {"damerau", qc::damerau_bp, reference_damerau}};
    for (const auto& op : operations) {
        for (const NamedAlphabet& named : all_alphabets) {
            for (const std::size_t pattern_len : {65u, 200u, 257u, 700u}) {
                const String a = random.text(pattern_len, named.symbols);
                for (const String& b : {random.text(pattern_len + 37, named.symbols), random.edited(a, 9, named.symbols)}) {
                    const std::size_t longer = std::max(decode_utf8(a).size(), decode_utf8(b).size());
                    const std::size_t expected = op.reference(a, b);
                    EXPECT_EQ(plain_distance(op.operation, a, b), expected) << op.name << ", " << named.name;
                    for (const std::size_t cutoff : {expected - 1, expected, expected + 1, longer / 2 - 1, longer}) {
                        EXPECT_EQ(plain_distance(op.operation, a, b, std::nullopt, cutoff), std::min(expected, cutoff + 1))
                            << op.name << ", " << named.name << ", cutoff " << cutoff;
                    }
                }
            }
        }
    }
}

}  // namespace
