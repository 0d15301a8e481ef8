// Jaro-Winkler similarity with a prefix scale p: the pairwise similarity and the batch of one
// query against many candidates.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/memory.hpp"
#include "quillmatch_core/selection.hpp"

namespace quillmatch_core {

namespace detail {
class JaroWinklerPrepared;

struct JaroWinklerPreparedRelease {
    void operator()(const JaroWinklerPrepared* prepared) const noexcept;
};

using JaroWinklerHandle = std::unique_ptr<const JaroWinklerPrepared, JaroWinklerPreparedRelease>;
}  // namespace detail

inline constexpr double default_prefix_scale = 0.1;

// The prefix scale to use, or InvalidPrefixScale unless 0.0 <= p <= 0.25 (NaN fails).
std::expected<double, MatchError> checked_prefix_scale(std::optional<double> p);

std::expected<double, MatchError> jaro_winkler(std::string_view str_1, std::string_view str_2,
                                               std::optional<double> p, std::optional<std::size_t> max_len,
                                               std::optional<bool> case_insensitive,
                                               std::optional<double> score_cutoff);

// The same for texts given as their code units (of any width but 0), read as they are stored:
// nothing is decoded, and folding works on the code points.
std::expected<double, MatchError> jaro_winkler(const CodeUnits& str_1, const CodeUnits& str_2,
                                               std::optional<double> p, std::optional<std::size_t> max_len,
                                               std::optional<bool> case_insensitive,
                                               std::optional<double> score_cutoff);

// What jaro_winkler gives two ASCII texts without options, without the preparation that the
// options need: the fast lane of the common call.
double jaro_winkler_ascii(std::string_view str_1, std::string_view str_2);

// What jaro_winkler gives two texts of code units (of any width but 0) without options: the
// fast lane of the common call on any other texts.
double jaro_winkler_units(const CodeUnits& str_1, const CodeUnits& str_2);

// One query prepared once (the prefix scale checked; an ASCII query of 1 to 64 bytes folded and
// made into position masks, any other query folded and decoded, and indexed in bit rows past 64
// code points), then scored against any number of candidates. Moving one moves a pointer;
// similarities() may run on several threads at once, each call with working room of its own.
class JaroWinklerQuery {
public:
    static std::expected<JaroWinklerQuery, MatchError> create(std::string_view query, std::optional<double> p,
                                                              std::optional<bool> case_insensitive);

    // The similarity of each candidate, in order, written into out (out.size() ==
    // candidates.size()). `units`, none or one entry per candidate, gives the candidates' code
    // units where the caller has them, read in place of their UTF-8 forms where that is quicker.
    // With a floor, a score below it is written as 0.0 (a NaN floor is no floor).
    void similarities(std::span<const std::string_view> candidates, CandidateUnits units, std::span<double> out,
                      std::optional<double> floor = {}) const;

private:
    explicit JaroWinklerQuery(detail::JaroWinklerHandle prepared) noexcept;
    detail::JaroWinklerHandle prepared_;
};

// JaroWinklerQuery's similarities for one list, in a list allocated once.
std::expected<Buffer<double>, MatchError> jaro_winkler_batch(std::string_view query,
                                                             std::span<const std::string_view> candidates,
                                                             std::optional<double> p,
                                                             std::optional<bool> case_insensitive,
                                                             CandidateUnits units = {});

// The best matches of the query among the candidates, best first: the largest similarities, ties
// going to the lower index, each similarity the one jaro_winkler_batch gives (`units`
// as there). `request` bounds and spreads the search (selection.hpp). An invalid p is the only
// error, given before any candidate is scored.
std::expected<Vector<SimilarityMatch>, MatchError> jaro_winkler_extract(
    std::string_view query, std::span<const std::string_view> candidates, CandidateUnits units,
    std::optional<double> p, std::optional<bool> case_insensitive, const SearchRequest<double>& request);

// Every query against every candidate, into `out` (one entry per pair, row-major: row i is
// query i): the batch's similarity at [i, j], 0.0 below a cutoff as jaro_winkler gives it. The
// scoring is spread over at most `workers` threads. An invalid p is the only error.
std::expected<void, MatchError> jaro_winkler_cdist(std::span<const std::string_view> queries,
                                                   std::span<const std::string_view> candidates,
                                                   CandidateUnits units, std::optional<double> p,
                                                   std::optional<bool> case_insensitive,
                                                   std::optional<double> score_cutoff, std::size_t workers,
                                                   std::span<double> out);

}  // namespace quillmatch_core
