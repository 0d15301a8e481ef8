// Every SIMD variant of the multi-candidate kernels gives the scalar variant's distances, and the
// scalar variant gives the plain dynamic-programming distance.
#include "lanes/lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string_view>

#include "bits.hpp"
#include "jaro_winkler/kernel.hpp"
#include "jaro_winkler_reference.hpp"
#include "reference.hpp"

namespace {

namespace qd = quillmatch_core::detail;
using namespace quillmatch_test;
using quillmatch_core::String;
using quillmatch_core::Vector;

constexpr qd::LaneVariant every_variant[] = {qd::LaneVariant::scalar, qd::LaneVariant::sse2, qd::LaneVariant::avx2,
                                             qd::LaneVariant::neon};

qd::LaneTables tables_of(std::string_view ascii_query) {
    qd::LaneTables tables{};
    for (std::size_t j = 0; j < ascii_query.size(); ++j) {
        tables.masks64[static_cast<unsigned char>(ascii_query[j])] |= std::uint64_t{1} << j;
    }
    tables.pattern_len = ascii_query.size();
    qd::finish_lane_tables(tables);
    return tables;
}

// The lane kernels' view of a group of texts: a pointer to each one's bytes.
Vector<const unsigned char*> pointers_of(const Vector<String>& texts) {
    Vector<const unsigned char*> pointers;
    for (const String& text : texts) pointers.push_back(reinterpret_cast<const unsigned char*>(text.data()));
    return pointers;
}

struct KernelRun {
    Vector<std::size_t> distances;
    unsigned seen;
};

KernelRun run(qd::LaneKernel kernel, const qd::LaneTables& tables, const Vector<String>& texts, std::size_t length) {
    const Vector<const unsigned char*> pointers = pointers_of(texts);
    KernelRun result{Vector<std::size_t>(texts.size()), 0};
    result.seen = kernel(tables, pointers.data(), pointers.size(), length, result.distances.data());
    return result;
}

struct MeasureUnderTest {
    std::string_view name;
    qd::LaneKernel qd::LaneKernels::*kernel;
    ReferenceDistance reference;
};

constexpr MeasureUnderTest measures[] = {
    {"levenshtein", &qd::LaneKernels::levenshtein, reference_levenshtein},
    {"damerau", &qd::LaneKernels::damerau, reference_damerau},
};

// Query lengths 1 to 64 cross every lane width; group sizes that are no multiple of any lane
// count leave partial groups; candidate lengths 1 to 64 are near copies or unrelated texts.
TEST(DistanceLanes, EveryVariantEqualsTheScalarKernelAndTheReference) {
    RandomTexts random(0x1a9e5);
    const char32_t letters[] = {U'a', U'b', U'c', U'd', U'A', U'-'};
    const qd::LaneKernels scalar = qd::lane_kernels(qd::LaneVariant::scalar);
    for (std::size_t query_len = 1; query_len <= 64; ++query_len) {
        const String query = random.text(query_len, letters);
        const qd::LaneTables tables = tables_of(query);
        const std::size_t length = 1 + random.below(64);
        const std::size_t group_size = 1 + random.below(37);
        Vector<String> texts;
        for (std::size_t k = 0; k < group_size; ++k) {
            String text = random.below(2) == 0 ? random.edited(query, 1 + random.below(4), letters)
                                               : random.text(length, letters);
            text.resize(length, 'b');
            texts.push_back(std::move(text));
        }
        for (const MeasureUnderTest& measure : measures) {
            const KernelRun expected = run(scalar.*measure.kernel, tables, texts, length);
            for (std::size_t k = 0; k < texts.size(); ++k) {
                ASSERT_EQ(expected.distances[k], measure.reference(query, texts[k]))
                    << measure.name << " scalar, query " << query << ", text " << texts[k];
            }
            for (const qd::LaneVariant variant : every_variant) {
                if (!qd::lane_variant_available(variant)) continue;
                const KernelRun lanes = run(qd::lane_kernels(variant).*measure.kernel, tables, texts, length);
                EXPECT_EQ(lanes.distances, expected.distances)
                    << measure.name << " " << qd::lane_variant_name(variant) << ", query " << query;
                EXPECT_EQ(lanes.seen, expected.seen);
            }
        }
    }
}

constexpr struct {
    std::string_view name;
    qd::LongQueryKernel qd::LaneKernels::*kernel;
    ReferenceDistance reference;
} long_query_measures[] = {
    {"levenshtein", &qd::LaneKernels::levenshtein_long, reference_levenshtein},
    {"damerau", &qd::LaneKernels::damerau_long, reference_damerau},
};

// The kernels of long queries, where each candidate is the pattern of its lane: queries of 65 to
// 300 symbols, candidates of 1 to 64 (every lane width) in groups that are no multiple of a lane
// count, symbol 0 (a code point the query lacks) among them. Each variant gives the reference
// distance, whose arguments are the symbols as letters, whether the candidates come as symbols
// (no map) or as bytes that a map turns into symbols ('a' + symbol, both cases); and
// the OR of the bytes read tells a byte of 0x80 or above wherever it sits.
TEST(DistanceLanes, LongQueryKernelsEqualTheReference) {
    RandomTexts random(0x10e6);
    const char32_t letters[] = {1, 2, 3, 4, 5, 6, 7};
    std::array<std::uint8_t, 256> letter_symbols{};
    for (std::uint8_t symbol = 0; symbol < 8; ++symbol) {
        letter_symbols['a' + symbol] = symbol;
        letter_symbols['A' + symbol] = symbol;
    }
    const auto as_letters = [&random](std::string_view symbols) {
        String letters_text;
        for (const char symbol : symbols) letters_text.push_back(static_cast<char>((random.below(2) ? 'a' : 'A') + symbol));
        return letters_text;
    };
    for (const std::size_t query_len : {65, 66, 100, 127, 128, 300}) {
        const String query = random.text(query_len, std::span(letters).subspan(1));  // symbols 2 to 7
        const auto query_bytes = reinterpret_cast<const unsigned char*>(query.data());
        const qd::LongQuery as_symbols{query_bytes, query.size(), 8, nullptr};
        const qd::LongQuery as_bytes{query_bytes, query.size(), 8, letter_symbols.data()};
        for (std::size_t length = 1; length <= 64; length += 1 + random.below(4)) {
            Vector<String> texts;
            for (std::size_t k = 0, size = 1 + random.below(23); k < size; ++k) {
                String text = random.below(2) == 0 ? random.edited(std::string_view(query).substr(0, length), 1 + random.below(3), letters)
                                                   : random.text(length, letters);
                text.resize(length, 1);
                texts.push_back(std::move(text));
            }
            Vector<String> byte_texts;
            for (const String& text : texts) byte_texts.push_back(as_letters(text));
            Vector<const unsigned char*> pointers = pointers_of(texts);
            Vector<const unsigned char*> byte_pointers;
            for (const String& text : byte_texts) byte_pointers.push_back(reinterpret_cast<const unsigned char*>(text.data()));
            for (const auto& measure : long_query_measures) {
                for (const qd::LaneVariant variant : every_variant) {
                    if (!qd::lane_variant_available(variant)) continue;
                    const qd::LongQueryKernel kernel = qd::lane_kernels(variant).*measure.kernel;
                    Vector<std::size_t> distances(texts.size());
                    kernel(as_symbols, pointers.data(), pointers.size(), length, distances.data());
                    Vector<std::size_t> byte_distances(texts.size());
                    const unsigned seen =
                        kernel(as_bytes, byte_pointers.data(), byte_pointers.size(), length, byte_distances.data());
                    EXPECT_LT(seen, 0x80u);
                    for (std::size_t k = 0; k < texts.size(); ++k) {
                        ASSERT_EQ(distances[k], measure.reference(query, texts[k]))
                            << measure.name << " " << qd::lane_variant_name(variant) << ", query of " << query_len
                            << ", candidate of " << length;
                        ASSERT_EQ(byte_distances[k], distances[k])
                            << measure.name << " " << qd::lane_variant_name(variant) << ", bytes " << byte_texts[k];
                    }
                    const std::size_t at = random.below(byte_texts.size());
                    String wide = byte_texts[at];
                    wide[random.below(length)] = static_cast<char>(0xC3);
                    const unsigned char* const saved = byte_pointers[at];
                    byte_pointers[at] = reinterpret_cast<const unsigned char*>(wide.data());
                    EXPECT_GE(kernel(as_bytes, byte_pointers.data(), byte_pointers.size(), length, byte_distances.data()),
                              0x80u)
                        << measure.name << " " << qd::lane_variant_name(variant);
                    byte_pointers[at] = saved;
                }
            }
        }
    }
}

constexpr struct {
    std::string_view name;
    qd::TwoWordLaneKernel qd::LaneKernels::*kernel;
    ReferenceDistance reference;
} two_word_measures[] = {
    {"levenshtein", &qd::LaneKernels::levenshtein_two_words, reference_levenshtein},
    {"damerau", &qd::LaneKernels::damerau_two_words, reference_damerau},
};

// The masks of an ASCII pattern of 65 to 128 bytes by byte, two words a byte.
qd::WideLaneTables two_word_tables_of(std::string_view pattern) {
    qd::WideLaneTables tables{};
    for (std::size_t position = 0; position < pattern.size(); ++position) {
        const auto byte = static_cast<unsigned char>(pattern[position]);
        tables.masks[2 * byte + position / 64] |= std::uint64_t{1} << (position % 64);
    }
    tables.pattern_len = pattern.size();
    return tables;
}

// The two-word kernels, where the query of 65 to 128 code points is the pattern and each
// candidate a lane's text: texts of 1 to 255 bytes in groups that are no multiple of a lane count,
// many of them edits of the query's slices around position 64 (so that carries, shifted bits and
// transposed pairs cross from the low word to the high one), and bytes the query lacks. Each
// variant gives the reference distance, and the OR of the bytes read tells a byte of 0x80 or
// above wherever it sits.
TEST(DistanceLanes, TwoWordKernelsEqualTheReference) {
    RandomTexts random(0x2a0d);
    const char32_t letters[] = {U'a', U'b', U'c', U'd', U'x'};
    for (const std::size_t query_len : {65, 66, 96, 127, 128}) {
        const String query = random.text(query_len, std::span(letters).first(4));
        const qd::WideLaneTables tables = two_word_tables_of(query);
        for (std::size_t length = 1; length <= 255; length += 1 + random.below(9)) {
            Vector<String> texts;
            for (std::size_t k = 0, size = 1 + random.below(11); k < size; ++k) {
                const std::size_t from = std::min(random.below(2) == 0 ? 60 + random.below(5) : 0, query_len);
                String text = random.below(3) != 0
                                  ? random.edited(std::string_view(query).substr(from), 1 + random.below(4), letters)
                                  : random.text(length, letters);
                text.resize(length, 'x');
                texts.push_back(std::move(text));
            }
            Vector<const unsigned char*> pointers = pointers_of(texts);
            for (const auto& measure : two_word_measures) {
                for (const qd::LaneVariant variant : every_variant) {
                    if (!qd::lane_variant_available(variant)) continue;
                    const qd::TwoWordLaneKernel kernel = qd::lane_kernels(variant).*measure.kernel;
                    Vector<std::size_t> distances(texts.size());
                    EXPECT_LT(kernel(tables, pointers.data(), pointers.size(), length, distances.data()), 0x80u);
                    for (std::size_t k = 0; k < texts.size(); ++k) {
                        ASSERT_EQ(distances[k], measure.reference(query, texts[k]))
                            << measure.name << " " << qd::lane_variant_name(variant) << ", query " << query
                            << ", candidate " << texts[k];
                    }
                    const std::size_t at = random.below(texts.size());
                    String wide = texts[at];
                    wide[random.below(length)] = static_cast<char>(0xC3);
                    const unsigned char* const saved = pointers[at];
                    pointers[at] = reinterpret_cast<const unsigned char*>(wide.data());
                    EXPECT_GE(kernel(tables, pointers.data(), pointers.size(), length, distances.data()), 0x80u)
                        << measure.name << " " << qd::lane_variant_name(variant);
                    pointers[at] = saved;
                }
            }
        }
    }
}

// The Jaro matching in lanes gives the flags and the mismatched ranks of the one-text WindowMatch
// of the pairwise kernel, and the plain prefix.
TEST(DistanceLanes, JaroMatchingEqualsTheOneTextMatching) {
    RandomTexts random(0x3a70);
    const char32_t letters[] = {U'a', U'b', U'c', U'd', U'e', U'-'};
    for (std::size_t query_len = 1; query_len <= 64; ++query_len) {
        const String query = random.text(query_len, letters);
        const qd::LaneTables tables = tables_of(query);
        const std::size_t length = 1 + random.below(64);
        Vector<String> texts;
        for (std::size_t k = 0, size = 1 + random.below(37); k < size; ++k) {
            String text = random.edited(query, 1 + random.below(4), letters);
            text.resize(length, 'c');
            texts.push_back(std::move(text));
        }
        Vector<const unsigned char*> pointers = pointers_of(texts);
        for (const qd::LaneVariant variant : every_variant) {
            if (!qd::lane_variant_available(variant)) continue;
            Vector<std::uint64_t> text_flags(texts.size());
            Vector<std::uint64_t> mismatched_ranks(texts.size());
            Vector<std::uint8_t> prefixes(texts.size());
            qd::lane_kernels(variant).jaro(tables, pointers.data(), pointers.size(), length,
                                           {text_flags.data(), mismatched_ranks.data(), prefixes.data()});
            for (std::size_t k = 0; k < texts.size(); ++k) {
                const std::size_t window = quillmatch_core::jaro_kernel::match_window(length, query_len);
                quillmatch_core::jaro_kernel::WindowMatch<std::uint64_t, unsigned char> one(window);
                std::uint64_t expected_text_flags = 0;
                for (std::size_t i = 0; i < length; ++i) {
                    const std::size_t before = one.matches();
                    const auto byte = static_cast<unsigned char>(texts[k][i]);
                    one.step(tables.masks64[byte], byte);
                    if (one.matches() != before) expected_text_flags |= std::uint64_t{1} << i;
                }
                EXPECT_EQ(text_flags[k], expected_text_flags) << qd::lane_variant_name(variant) << " " << texts[k];
                EXPECT_EQ(mismatched_ranks[k], quillmatch_core::jaro_kernel::count_mismatched_ranks(one, query))
                    << qd::lane_variant_name(variant) << " " << texts[k] << " against " << query;
                EXPECT_EQ(prefixes[k], jaro_winkler_reference::plain_byte_match(query, texts[k]).prefix)
                    << qd::lane_variant_name(variant) << " " << texts[k] << " against " << query;
            }
        }
    }
}

// The matching in two words a lane gives the plain matching's flags, mismatched ranks and prefix
// in every variant: queries of 65 to 257 bytes (bytes from 0x80 on too, as symbols may be),
// texts of every length whose windows end within the query's first 128 positions, among them
// slices of the query that match only at the far ends of their windows, in groups of every size.
TEST(DistanceLanes, JaroMatchingInTwoWordsEqualsThePlainMatching) {
    RandomTexts random(0x3a71);
    const auto random_bytes = [&](std::size_t length, unsigned from, unsigned count) {
        String bytes;
        for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(from + random.below(count)));
        return bytes;
    };
    for (const std::size_t query_len : {65, 66, 80, 101, 127, 128, 129, 130, 131, 132, 200, 255, 256, 257}) {
        // Few distinct bytes, so that windows hold many candidates, or many, up to 0xFF.
        const String query = query_len % 2 == 0 ? random_bytes(query_len, 'a', 4) : random_bytes(query_len, 1, 255);
        qd::WideLaneTables tables{};
        for (std::size_t j = 0; j < std::min<std::size_t>(query_len, 128); ++j) {
            tables.masks[2 * static_cast<unsigned char>(query[j]) + j / 64] |= std::uint64_t{1} << (j % 64);
        }
        tables.pattern_len = query_len;
        const std::size_t window = query_len / 2 - 1;
        const std::size_t limit = std::min<std::size_t>(64, 128 - window);
        for (std::size_t length = 1; length <= limit; ++length) {
            Vector<String> texts;
            // The slice of the query that ends at the last text position's window end.
            const std::size_t end = std::min(query_len, length - 1 + window + 1);
            texts.push_back(String(std::string_view(query).substr(end - length, length)));
            texts.push_back(String(std::string_view(query).substr(0, length)));
            for (std::size_t k = 0, size = random.below(11); k < size; ++k) {
                String text = random.below(2) == 0 ? random_bytes(length, 'a', 5) : random_bytes(length, 1, 255);
                if (k % 3 == 0) text = String(std::string_view(query).substr(random.below(end - length + 1), length));
                text[random.below(length)] = query[random.below(end)];
                texts.push_back(std::move(text));
            }
            Vector<const unsigned char*> pointers = pointers_of(texts);
            for (const qd::LaneVariant variant : every_variant) {
                if (!qd::lane_variant_available(variant)) continue;
                Vector<std::uint64_t> text_flags(texts.size());
                Vector<std::uint64_t> mismatched_ranks(texts.size());
                Vector<std::uint8_t> prefixes(texts.size());
                qd::lane_kernels(variant).jaro_wide(tables, pointers.data(), pointers.size(), length,
                                                    {text_flags.data(), mismatched_ranks.data(), prefixes.data()});
                for (std::size_t k = 0; k < texts.size(); ++k) {
                    const auto expected = jaro_winkler_reference::plain_byte_match(query, texts[k]);
                    ASSERT_EQ(text_flags[k], expected.text_flags)
                        << qd::lane_variant_name(variant) << ", query of " << query_len << ", text " << k << " of "
                        << length;
                    ASSERT_EQ(mismatched_ranks[k], expected.mismatched_ranks)
                        << qd::lane_variant_name(variant) << ", query of " << query_len << ", text " << k << " of "
                        << length;
                    ASSERT_EQ(prefixes[k], expected.prefix)
                        << qd::lane_variant_name(variant) << ", query of " << query_len << ", text " << k << " of "
                        << length;
                }
            }
        }
    }
}

// A text with a byte of 0x80 or above is reported through the OR of the bytes read, in every
// variant, wherever it sits in a group.
TEST(DistanceLanes, ReportNonAsciiBytes) {
    const qd::LaneTables tables = tables_of("saturday");
    for (const qd::LaneVariant variant : every_variant) {
        if (!qd::lane_variant_available(variant)) continue;
        for (std::size_t at = 0; at < 19; ++at) {
            Vector<String> texts(19, String("sundae"));
            texts[at] = String("caf\xC3\xA9");
            for (const MeasureUnderTest& measure : measures) {
                EXPECT_GE(run(qd::lane_kernels(variant).*measure.kernel, tables, texts, 6).seen, 0x80u)
                    << qd::lane_variant_name(variant) << " at " << at;
            }
        }
        for (const MeasureUnderTest& measure : measures) {
            EXPECT_LT(run(qd::lane_kernels(variant).*measure.kernel, tables, Vector<String>(19, String("sundae")), 6).seen,
                      0x80u);
        }
    }
}

TEST(DistanceLanes, TheScalarVariantIsAlwaysThere) {
    EXPECT_TRUE(qd::lane_variant_available(qd::LaneVariant::scalar));
    EXPECT_TRUE(qd::lane_variant_available(qd::active_lane_variant()));
    // Which variants this run compared with the scalar one, for the log.
    for (const qd::LaneVariant variant : every_variant) {
        if (qd::lane_variant_available(variant)) std::cout << "lane variant available: " << qd::lane_variant_name(variant) << "\n";
    }
}


constexpr struct {
    std::string_view name;
    qd::MaskRowsKernel qd::LaneKernels::*kernel;
    ReferenceDistance reference;
} mask_rows_measures[] = {
    {"levenshtein", &qd::LaneKernels::levenshtein_rows, reference_levenshtein},
    {"damerau", &qd::LaneKernels::damerau_rows, reference_damerau},
};

// The pattern masks of `text` down column `lane` of rows of `Mask` (lanes::mask_row_block a row).
template <class Mask>
void write_column(const qd::LaneTables& tables, std::string_view text, std::size_t lane, Vector<Mask>& rows) {
    for (std::size_t j = 0; j < text.size(); ++j) {
        rows[j * qd::mask_row_block + lane] = static_cast<Mask>(tables.masks64[static_cast<unsigned char>(text[j])]);
    }
}

template <class Mask>
Vector<std::size_t> run_mask_rows(qd::MaskRowsKernel kernel, const qd::LaneTables& tables, const Vector<String>& texts,
                                  std::uint32_t garbage) {
    // What lies past a text's end in its column is never read: it is filled with other masks.
    Vector<Mask> rows(qd::mask_row_most_length * qd::mask_row_block, static_cast<Mask>(garbage * 0x9E3779B97F4A7C15u));
    std::array<std::uint8_t, qd::mask_row_block> lengths{};
    std::size_t longest = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        write_column(tables, texts[k], k, rows);
        lengths[k] = static_cast<std::uint8_t>(texts[k].size());
        longest = std::max(longest, texts[k].size());
    }
    Vector<std::size_t> distances(qd::mask_row_block, 12345);
    kernel(rows.data(), lengths.data(), longest, tables.pattern_len, distances.data());
    distances.resize(texts.size());
    return distances;
}

// Blocks of candidates of different lengths (1 to the most a block takes) in the order they
// come, some lanes unused: every variant gives the reference distance of each, whatever lies past
// a candidate's end, for queries of 1 to 64 code points (every width of mask).
TEST(DistanceLanes, BlocksOfMixedLengthsEqualTheReference) {
    RandomTexts random(0x3a5c);
    const char32_t letters[] = {U'a', U'b', U'c', U'd', U'A', U'-'};
    for (std::size_t query_len = 1; query_len <= 64; ++query_len) {
        const String query = random.text(query_len, letters);
        const qd::LaneTables tables = tables_of(query);
        Vector<String> texts;
        for (std::size_t k = 0, used = 1 + random.below(qd::mask_row_block); k < used; ++k) {
            const std::size_t length = 1 + random.below(qd::mask_row_most_length);
            String text = random.below(2) == 0 ? random.edited(query, 1 + random.below(4), letters)
                                               : random.text(length, letters);
            text.resize(std::clamp<std::size_t>(text.size(), 1, qd::mask_row_most_length), 'b');
            texts.push_back(std::move(text));
        }
        for (const auto& measure : mask_rows_measures) {
            for (const qd::LaneVariant variant : every_variant) {
                if (!qd::lane_variant_available(variant)) continue;
                const qd::MaskRowsKernel kernel = qd::lane_kernels(variant).*measure.kernel;
                const auto garbage = static_cast<std::uint32_t>(random.below(1000));
                const Vector<std::size_t> distances =
                    query_len <= 16   ? run_mask_rows<std::uint16_t>(kernel, tables, texts, garbage)
                    : query_len <= 32 ? run_mask_rows<std::uint32_t>(kernel, tables, texts, garbage)
                                      : run_mask_rows<std::uint64_t>(kernel, tables, texts, garbage);
                for (std::size_t k = 0; k < texts.size(); ++k) {
                    EXPECT_EQ(distances[k], measure.reference(query, texts[k]))
                        << measure.name << " " << qd::lane_variant_name(variant) << ", query " << query << ", text "
                        << texts[k];
                }
            }
        }
    }
}

constexpr struct {
    std::string_view name;
    qd::QueryRowsKernel qd::LaneKernels::*kernel;
    ReferenceDistance reference;
} query_rows_measures[] = {
    {"levenshtein", &qd::LaneKernels::levenshtein_query_rows, reference_levenshtein},
    {"damerau", &qd::LaneKernels::damerau_query_rows, reference_damerau},
};

// One block of `texts` (each of at most 8 * sizeof(Mask) bytes) through `kernel`: each text's
// positions by distinct byte of the query, written here from their definition, one row per such
// byte, with other bits set past the text's end, which the kernel must not count; the lanes past
// the texts are filled with other rows and positions.
template <class Mask>
Vector<std::size_t> run_query_rows(qd::QueryRowsKernel kernel, std::string_view query, const Vector<String>& texts,
                                   std::uint32_t garbage) {
    String distinct;
    for (const char c : query) {
        if (distinct.find(c) == String::npos) distinct.push_back(c);
    }
    Vector<std::uint8_t> query_symbols;
    for (const char c : query) query_symbols.push_back(static_cast<std::uint8_t>(distinct.find(c)));
    const auto other_bits = static_cast<Mask>(garbage * 0x9E3779B97F4A7C15u);
    Vector<Mask> rows(distinct.size() * qd::mask_row_block, other_bits);
    Vector<Mask> positions(qd::mask_row_block, static_cast<Mask>(~other_bits));
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const auto kept = static_cast<Mask>(quillmatch_core::low_bits(texts[k].size()));
        for (std::size_t s = 0; s < distinct.size(); ++s) {
            Mask held = 0;
            for (std::size_t p = 0; p < texts[k].size(); ++p) {
                if (texts[k][p] == distinct[s]) held |= static_cast<Mask>(Mask{1} << p);
            }
            rows[s * qd::mask_row_block + k] = static_cast<Mask>(held | (other_bits & ~kept));
        }
        positions[k] = kept;
    }
    Vector<std::uint16_t> distances(qd::mask_row_block, 12345);
    kernel(rows.data(), 8 * sizeof(Mask), query_symbols.data(), query.size(), positions.data(), texts.size(),
           distances.data());
    return Vector<std::size_t>(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(texts.size()));
}

// The same blocks with each candidate the pattern of its lane (1 to the most a lane holds),
// some lanes unused: every variant gives the reference distance of each, in lanes of 16 and of 32
// bits, for queries of 1 to 64 code points.
TEST(DistanceLanes, BlocksOfCandidatesAsPatternsEqualTheReference) {
    RandomTexts random(0x3a5c);
    const char32_t letters[] = {U'a', U'b', U'c', U'd', U'A', U'-'};
    for (std::size_t query_len = 1; query_len <= 64; ++query_len) {
        const String query = random.text(query_len, letters);
        for (const std::size_t lane_bits : {std::size_t{16}, std::size_t{32}}) {
            Vector<String> texts;
            for (std::size_t k = 0, used = 1 + random.below(qd::mask_row_block); k < used; ++k) {
                const std::size_t length = 1 + random.below(lane_bits);
                String text = random.below(2) == 0 ? random.edited(query, 1 + random.below(4), letters)
                                                   : random.text(length, letters);
                text.resize(std::clamp<std::size_t>(text.size(), 1, lane_bits), 'b');
                texts.push_back(std::move(text));
            }
            for (const auto& measure : query_rows_measures) {
                for (const qd::LaneVariant variant : every_variant) {
                    if (!qd::lane_variant_available(variant)) continue;
                    const qd::QueryRowsKernel kernel = qd::lane_kernels(variant).*measure.kernel;
                    const auto garbage = static_cast<std::uint32_t>(random.below(1000));
                    const Vector<std::size_t> distances =
                        lane_bits == 16 ? run_query_rows<std::uint16_t>(kernel, query, texts, garbage)
                                        : run_query_rows<std::uint32_t>(kernel, query, texts, garbage);
                    for (std::size_t k = 0; k < texts.size(); ++k) {
                        EXPECT_EQ(distances[k], measure.reference(query, texts[k]))
                            << measure.name << " " << qd::lane_variant_name(variant) << ", query " << query << ", text "
                            << texts[k];
                    }
                }
            }
        }
    }
}

}  // namespace
