// What the core fuzzer checks, apart from its entry point so that the regression tests replay
// inputs through exactly the same code.
//
// An input is turned into one case: six option bytes, then texts separated by 0xFF (a byte that
// never occurs in UTF-8). The first text is str_1 (and the batch query), the second str_2 (and the
// first candidate), the rest further candidates. Invalid UTF-8 is repaired byte by byte, so every
// input gives valid texts. The case is then scored by every pairwise operation, compared with the
// plain references of the tests, and by every batch, compared with the pairwise operations.
//
// Option bytes (missing ones count as 0):
//   0  flags: bit 0 case_insensitive given, bit 1 its value, bit 2 max_len given, bit 3 the
//      distance score_cutoff given, bit 4 p given, bit 5 the similarity score_cutoff given
//   1  max_len: the value, 255 for the largest size
//   2  distance score_cutoff: the value, 255 for the largest size
//   3  p: value / 1000 below 240 (0.0 to 0.239), above that one of a few edge values, some
//      of them invalid
//   4  similarity score_cutoff: value / 200 up to 200 (0.0 to 1.0), above that edge values
//   5  repetitions: str_1 is repeated 1 + (low nibble) times and str_2 1 + (high nibble) times,
//      so that short inputs reach the several-word kernels
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "jaro_winkler_reference.hpp"
#include "text/lowercase.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "quillmatch_core/memory.hpp"
#include "reference.hpp"

namespace quillmatch_fuzz {

using quillmatch_core::MatchError;
using quillmatch_core::String;
using quillmatch_core::Vector;

// Texts are cut to this many code points after repetition: the references fill a full matrix.
inline constexpr std::size_t max_text_length = 600;
// str_2 and at most this many further candidates.
inline constexpr std::size_t max_candidates = 16;
inline constexpr std::size_t option_bytes = 6;
inline constexpr std::uint8_t separator = 0xFF;

struct FuzzCase {
    String str_1;
    Vector<String> candidates;  // never empty: candidates[0] is str_2
    std::optional<bool> case_insensitive;
    std::optional<std::size_t> max_len;
    std::optional<std::size_t> score_cutoff;
    std::optional<double> p;
    std::optional<double> similarity_cutoff;

    std::string_view str_2() const { return candidates.front(); }
};

// ---- turning bytes into a case --------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at the start of `bytes` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it is not one.
inline std::size_t valid_sequence_length(std::span<const std::uint8_t> bytes) {
    const std::uint8_t lead = bytes[0];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // bounds of the first continuation byte
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    if (bytes[1] < low || bytes[1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (bytes[k] < 0x80 || bytes[k] > 0xBF) return 0;
    }
    return length;
}

inline bool is_valid_utf8(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = valid_sequence_length(std::span(data + at, text.size() - at));
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Valid sequences are kept; every byte that does not start one stands for the code point of
// the same number (so 0xE9 becomes U+00E9), which keeps the variety of the input.
inline String repaired_utf8(std::span<const std::uint8_t> bytes) {
    String text;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = valid_sequence_length(bytes.subspan(at));
        if (length == 0) {
            quillmatch_test::append_utf8(text, bytes[at]);
            ++at;
            continue;
        }
        text.append(reinterpret_cast<const char*>(bytes.data() + at), length);
        at += length;
    }
    return text;
}

// `times` copies of a text, cut to max_text_length code points.
inline String repeated(std::string_view text, std::size_t times) {
    const Vector<char32_t> once = quillmatch_test::decode_utf8(text);
    Vector<char32_t> result;
    for (std::size_t k = 0; k < times && result.size() < max_text_length; ++k) {
        result.insert(result.end(), once.begin(), once.end());
    }
    if (result.size() > max_text_length) result.resize(max_text_length);
    return quillmatch_test::encode_utf8(result);
}

inline double prefix_scale_from(std::uint8_t byte) {
    if (byte < 240) return byte / 1000.0;
    constexpr double edges[] = {0.25, -0.0, 0.0, 0.2500001, -0.01, 0.3, 1.0, -1.0,
                                std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 0.1, 0.24999999999999997,
                                std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                                1e300};
    return edges[byte - 240];
}

inline double similarity_cutoff_from(std::uint8_t byte) {
    if (byte <= 200) return byte / 200.0;
    constexpr double edges[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), -0.0, 1.0000000000000002,
                                0.9999999999999999, -1.0, 2.0, 0.7, 0.7000000000000001};
    return edges[(byte - 201) % std::size(edges)];
}

inline std::size_t size_from(std::uint8_t byte) {
    return byte == 255 ? std::numeric_limits<std::size_t>::max() : byte;
}

inline FuzzCase decode_input(std::span<const std::uint8_t> input) {
    std::uint8_t options[option_bytes] = {};
    std::copy_n(input.begin(), std::min(input.size(), option_bytes), options);
    const std::span<const std::uint8_t> payload = input.subspan(std::min(input.size(), option_bytes));

    Vector<String> pieces;
    for (std::size_t start = 0;;) {
        const auto cut = std::find(payload.begin() + static_cast<std::ptrdiff_t>(start), payload.end(), separator);
        const auto end = static_cast<std::size_t>(cut - payload.begin());
        pieces.push_back(repaired_utf8(payload.subspan(start, end - start)));
        if (cut == payload.end() || pieces.size() == 1 + max_candidates) break;
        start = end + 1;
    }
    if (pieces.size() < 2) pieces.emplace_back();

    const std::uint8_t flags = options[0];
    FuzzCase fuzz_case;
    fuzz_case.str_1 = repeated(pieces[0], 1 + (options[5] & 0x0F));
    fuzz_case.candidates.push_back(repeated(pieces[1], 1 + (options[5] >> 4)));
    for (std::size_t k = 2; k < pieces.size(); ++k) fuzz_case.candidates.push_back(repeated(pieces[k], 1));
    if (flags & 0x01) fuzz_case.case_insensitive = (flags & 0x02) != 0;
    if (flags & 0x04) fuzz_case.max_len = size_from(options[1]);
    if (flags & 0x08) fuzz_case.score_cutoff = size_from(options[2]);
    if (flags & 0x10) fuzz_case.p = prefix_scale_from(options[3]);
    if (flags & 0x20) fuzz_case.similarity_cutoff = similarity_cutoff_from(options[4]);
    return fuzz_case;
}

// ---- expected results -----------------------------------------------------------------------

template <class T>
using Result = std::expected<T, MatchError>;

inline bool folds(const FuzzCase& c) { return c.case_insensitive.value_or(false); }

inline String folded(std::string_view text, bool fold) {
    return fold ? quillmatch_core::to_lowercase(text) : String(text);
}

inline std::size_t code_points(std::string_view text) { return quillmatch_test::decode_utf8(text).size(); }

// The length error of the (already folded) texts under the limit, if any: str_1 first.
inline std::optional<MatchError> expected_length_error(std::string_view text_1, std::string_view text_2,
                                                       std::optional<std::size_t> max_len) {
    if (!max_len) return std::nullopt;
    const std::size_t len_1 = code_points(text_1);
    if (len_1 > *max_len) return quillmatch_core::InputTooLong{"str_1", len_1, *max_len};
    const std::size_t len_2 = code_points(text_2);
    if (len_2 > *max_len) return quillmatch_core::InputTooLong{"str_2", len_2, *max_len};
    return std::nullopt;
}

inline Result<std::size_t> expected_distance(quillmatch_test::ReferenceDistance reference, const FuzzCase& c) {
    const String text_1 = folded(c.str_1, folds(c));
    const String text_2 = folded(c.str_2(), folds(c));
    if (auto error = expected_length_error(text_1, text_2, c.max_len)) return std::unexpected(*error);
    const std::size_t distance = reference(text_1, text_2);
    if (c.score_cutoff && distance > *c.score_cutoff) return *c.score_cutoff + 1;
    return distance;
}

inline bool valid_prefix_scale(double p) { return p >= 0.0 && p <= 0.25; }

inline Result<double> expected_similarity(const FuzzCase& c) {
    const double p = c.p.value_or(0.1);
    if (!valid_prefix_scale(p)) return std::unexpected(quillmatch_core::InvalidPrefixScale{p});
    const String text_1 = folded(c.str_1, folds(c));
    const String text_2 = folded(c.str_2(), folds(c));
    if (auto error = expected_length_error(text_1, text_2, c.max_len)) return std::unexpected(*error);
    const double score = jaro_winkler_reference::jaro_winkler(text_1, text_2, p);
    // The results of empty texts are final; any other score below the cutoff becomes 0.0.
    if (text_1.empty() || text_2.empty()) return score;
    if (c.similarity_cutoff && score < *c.similarity_cutoff) return 0.0;
    return score;
}

// ---- comparing ------------------------------------------------------------------------------

inline bool same_double(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

inline bool same_error(const MatchError& a, const MatchError& b) {
    if (a.index() != b.index()) return false;
    if (const auto* too_long = std::get_if<quillmatch_core::InputTooLong>(&a)) {
        return *too_long == std::get<quillmatch_core::InputTooLong>(b);
    }
    return same_double(std::get<quillmatch_core::InvalidPrefixScale>(a).value,
                       std::get<quillmatch_core::InvalidPrefixScale>(b).value);
}

inline bool same_value(std::size_t a, std::size_t b) { return a == b; }
inline bool same_value(double a, double b) { return same_double(a, b); }

template <class T>
bool same_result(const Result<T>& a, const Result<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return a ? same_value(*a, *b) : same_error(a.error(), b.error());
}

// ---- describing a disagreement ----------------------------------------------------------------

inline void append_number(String& out, std::size_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

inline void append_value(String& out, std::size_t value) { append_number(out, value); }
inline void append_value(String& out, double value) { out += quillmatch_core::format_float(value); }

template <class T>
void append_result(String& out, const Result<T>& result) {
    if (result) {
        append_value(out, *result);
    } else {
        out += quillmatch_core::to_text(result.error());
    }
}

// Texts are written with every byte outside printable ASCII as \xHH, so that the description
// can be pasted into a test; a hex digit right after an escape starts a new literal ("" "").
inline void append_quoted(String& out, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    const auto is_hex_digit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    out += '"';
    bool after_escape = false;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            if (after_escape && is_hex_digit(character)) out += "\" \"";
            out += character;
            after_escape = false;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
            after_escape = true;
        }
    }
    out += '"';
}

template <class T>
void append_optional(String& out, std::string_view name, const std::optional<T>& value) {
    out += ", ";
    out += name;
    out += '=';
    if (!value) {
        out += "absent";
    } else if constexpr (std::is_same_v<T, bool>) {
        out += *value ? "true" : "false";
    } else {
        append_value(out, *value);
    }
}

inline String describe_case(const FuzzCase& c) {
    String out = "str_1=";
    append_quoted(out, c.str_1);
    out += ", candidates=[";
    for (std::size_t k = 0; k < c.candidates.size(); ++k) {
        if (k > 0) out += ", ";
        append_quoted(out, c.candidates[k]);
    }
    out += ']';
    append_optional(out, "case_insensitive", c.case_insensitive);
    append_optional(out, "max_len", c.max_len);
    append_optional(out, "score_cutoff", c.score_cutoff);
    append_optional(out, "p", c.p);
    append_optional(out, "similarity_cutoff", c.similarity_cutoff);
    return out;
}

// Collects the first disagreement of a case; later checks are skipped once one is found.
class Disagreement {
public:
    explicit Disagreement(const FuzzCase& c) : case_(c) {}

    bool found() const { return !text_.empty(); }
    const String& text() const { return text_; }

    template <class T>
    void expect_same(std::string_view what, const Result<T>& got, const Result<T>& expected) {
        if (found() || same_result(got, expected)) return;
        text_ = what;
        text_ += ": got ";
        append_result(text_, got);
        text_ += ", expected ";
        append_result(text_, expected);
        text_ += "\n";
        text_ += describe_case(case_);
    }

    void expect(bool holds, std::string_view what) {
        if (found() || holds) return;
        text_ = what;
        text_ += "\n";
        text_ += describe_case(case_);
    }

private:
    const FuzzCase& case_;
    String text_;
};

// ---- the checks -------------------------------------------------------------------------------

inline void check_pairwise(const FuzzCase& c, Disagreement& disagreement) {
    disagreement.expect(is_valid_utf8(quillmatch_core::to_lowercase(c.str_1)) &&
                            is_valid_utf8(quillmatch_core::to_lowercase(c.str_2())),
                        "to_lowercase gave invalid UTF-8");
    disagreement.expect_same(
        "levenshtein_bp", quillmatch_core::levenshtein_bp(c.str_1, c.str_2(), c.max_len, c.case_insensitive, c.score_cutoff),
        expected_distance(quillmatch_test::reference_levenshtein, c));
    disagreement.expect_same(
        "damerau_bp", quillmatch_core::damerau_bp(c.str_1, c.str_2(), c.max_len, c.case_insensitive, c.score_cutoff),
        expected_distance(quillmatch_test::reference_damerau, c));
    disagreement.expect_same("jaro_winkler",
                             quillmatch_core::jaro_winkler(c.str_1, c.str_2(), c.p, c.max_len, c.case_insensitive,
                                                           c.similarity_cutoff),
                             expected_similarity(c));
    // The same texts as the code units an interpreter stores them in, at the narrowest width.
    const std::string_view texts[] = {c.str_1, c.str_2()};
    const quillmatch_test::UnitsOf stored(texts);
    const quillmatch_core::CodeUnits& units_1 = stored.units()[0];
    const quillmatch_core::CodeUnits& units_2 = stored.units()[1];
    disagreement.expect_same(
        "levenshtein_bp on code units",
        quillmatch_core::levenshtein_bp(units_1, units_2, c.max_len, c.case_insensitive, c.score_cutoff),
        expected_distance(quillmatch_test::reference_levenshtein, c));
    disagreement.expect_same(
        "damerau_bp on code units",
        quillmatch_core::damerau_bp(units_1, units_2, c.max_len, c.case_insensitive, c.score_cutoff),
        expected_distance(quillmatch_test::reference_damerau, c));
    disagreement.expect_same("jaro_winkler on code units",
                             quillmatch_core::jaro_winkler(units_1, units_2, c.p, c.max_len, c.case_insensitive,
                                                           c.similarity_cutoff),
                             expected_similarity(c));
}

using DistanceOperation = quillmatch_test::DistanceOperation;
using BatchOperation = quillmatch_test::BatchOperation;

// Each distance of a batch is the pairwise one without limit and cutoff (an empty query's is
// the folded candidate's length, as the pairwise call counts it), also from the prepared query
// under a bound.
template <class Query>
void check_distance_batch(std::string_view name, BatchOperation batch_operation, DistanceOperation pairwise,
                          const FuzzCase& c, std::span<const std::string_view> views, Disagreement& disagreement) {
    const auto distances = batch_operation(c.str_1, views, c.case_insensitive, {});
    disagreement.expect(batch_operation(c.str_1, views, c.case_insensitive, quillmatch_test::UnitsOf(views).units()) ==
                            distances,
                        name);
    disagreement.expect(distances.size() == views.size(), name);
    if (disagreement.found()) return;
    const Query query = Query::create(c.str_1, c.case_insensitive);
    const std::size_t bound = code_points(c.str_1) / 2;
    Vector<std::size_t> bounded(views.size());
    query.distances(views, {}, bounded, bound);
    for (std::size_t k = 0; k < views.size(); ++k) {
        const Result<std::size_t> expected = pairwise(c.str_1, views[k], std::nullopt, c.case_insensitive, std::nullopt);
        disagreement.expect_same(name, Result<std::size_t>(distances[k]), expected);
        disagreement.expect_same(name, Result<std::size_t>(bounded[k]),
                                 Result<std::size_t>(std::min(*expected, bound + 1)));
    }
}

// Every score of the batch is the pairwise one, double for double; an invalid p is the
// pairwise error.
inline void check_similarity_batch(const FuzzCase& c, std::span<const std::string_view> views,
                                   Disagreement& disagreement) {
    const auto scores = quillmatch_core::jaro_winkler_batch(c.str_1, views, c.p, c.case_insensitive);
    const auto pairwise = [&](std::string_view candidate) {
        return quillmatch_core::jaro_winkler(c.str_1, candidate, c.p, std::nullopt, c.case_insensitive, std::nullopt);
    };
    const double p = c.p.value_or(0.1);
    if (!valid_prefix_scale(p)) {
        const Result<double> refused = std::unexpected(quillmatch_core::InvalidPrefixScale{p});
        disagreement.expect(!scores.has_value(), "jaro_winkler_batch accepted an invalid p");
        if (!scores) disagreement.expect_same("jaro_winkler_batch", Result<double>(std::unexpected(scores.error())), refused);
        return;
    }
    disagreement.expect(scores.has_value() && scores->size() == views.size(), "jaro_winkler_batch");
    if (disagreement.found()) return;
    const auto batch = quillmatch_core::JaroWinklerQuery::create(c.str_1, c.p, c.case_insensitive);
    disagreement.expect(batch.has_value(), "JaroWinklerQuery::create refused a valid p");
    if (disagreement.found()) return;
    // The code units of the candidates, read in place of their UTF-8 forms.
    Vector<double> from_units(views.size());
    batch->similarities(views, quillmatch_test::UnitsOf(views).units(), from_units);
    for (std::size_t k = 0; k < views.size(); ++k) {
        disagreement.expect_same("jaro_winkler_batch", Result<double>((*scores)[k]), pairwise(views[k]));
        disagreement.expect_same("JaroWinklerQuery::similarities from code units", Result<double>(from_units[k]),
                                 pairwise(views[k]));
    }
}

inline void check_batches(const FuzzCase& c, Disagreement& disagreement) {
    Vector<std::string_view> views;
    for (const String& candidate : c.candidates) views.emplace_back(candidate);
    check_distance_batch<quillmatch_core::LevenshteinQuery>("levenshtein_batch", quillmatch_core::levenshtein_batch,
                                                            quillmatch_core::levenshtein_bp, c, views, disagreement);
    check_distance_batch<quillmatch_core::DamerauQuery>("damerau_batch", quillmatch_core::damerau_batch,
                                                        quillmatch_core::damerau_bp, c, views, disagreement);
    check_similarity_batch(c, views, disagreement);
}

// Empty when every operation agrees with its reference; else the first disagreement and the case.
inline String first_disagreement(const FuzzCase& c) {
    Disagreement disagreement(c);
    check_pairwise(c, disagreement);
    check_batches(c, disagreement);
    return disagreement.text();
}

}  // namespace quillmatch_fuzz
