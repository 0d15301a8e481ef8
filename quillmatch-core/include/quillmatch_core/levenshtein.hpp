// Levenshtein distance with the bit-vector method of Myers in Hyyrö's formulation.
// The pairwise distance, and one query prepared for many candidates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/distance_query.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/memory.hpp"
#include "quillmatch_core/selection.hpp"

namespace quillmatch_core {

std::expected<std::size_t, MatchError> levenshtein_bp(std::string_view str_1, std::string_view str_2,
                                                      std::optional<std::size_t> max_len,
                                                      std::optional<bool> case_insensitive,
                                                      std::optional<std::size_t> score_cutoff);

// The same for texts given as their code units (of any width but 0), read as they are stored:
// nothing is decoded, and folding works on the code points.
std::expected<std::size_t, MatchError> levenshtein_bp(const CodeUnits& str_1, const CodeUnits& str_2,
                                                      std::optional<std::size_t> max_len,
                                                      std::optional<bool> case_insensitive,
                                                      std::optional<std::size_t> score_cutoff);

// What levenshtein_bp gives two ASCII texts without options, without the preparation that the options
// need: the fast lane of the common call. It serves two texts of one-byte code units as well, given
// as their bytes (each byte a code point, ASCII or not): what levenshtein_bp_units gives them.
std::size_t levenshtein_bp_ascii(std::string_view str_1, std::string_view str_2);

// What levenshtein_bp gives two texts of code units (of any width but 0) without options: the fast
// lane of the common call on any other texts.
std::size_t levenshtein_bp_units(const CodeUnits& str_1, const CodeUnits& str_2);

// One query prepared once (folded, decoded, its tables built), then scored against any number
// of candidates. Moving one moves a pointer; distances() may run on several threads at once,
// each call with working room of its own.
class LevenshteinQuery {
public:
    static LevenshteinQuery create(std::string_view query, std::optional<bool> case_insensitive);

    // The distance to each candidate, in order, written into out (out.size() == candidates.size()).
    // `units`, none or one entry per candidate, gives the candidates' code units where the caller
    // has them, read in place of their UTF-8 forms where that is quicker. With a bound, a distance
    // above it is written as bound + 1, and candidates that cannot come within it (by their
    // lengths) are not scored.
    void distances(std::span<const std::string_view> candidates, CandidateUnits units, std::span<std::size_t> out,
                   std::optional<std::size_t> bound = {}) const;

private:
    explicit LevenshteinQuery(detail::DistanceQueryHandle query) noexcept;
    detail::DistanceQueryHandle query_;
};

// LevenshteinQuery's distances for one list, in a list allocated once.
Buffer<std::size_t> levenshtein_batch(std::string_view query, std::span<const std::string_view> candidates,
                                      std::optional<bool> case_insensitive, CandidateUnits units = {});

// The best matches of the query among the candidates, best first: the smallest distances, ties
// going to the lower index, each distance the one levenshtein_batch gives (`units` as there).
// `request` bounds and spreads the search (selection.hpp).
Vector<DistanceMatch> levenshtein_extract(std::string_view query, std::span<const std::string_view> candidates,
                                      CandidateUnits units, std::optional<bool> case_insensitive,
                                      const SearchRequest<std::size_t>& request);

// Every query against every candidate, into `out` (one entry per pair, row-major: row i is
// query i): levenshtein_batch(queries[i], candidates)[j] at [i, j], capped at score_cutoff + 1 above a
// cutoff. The scoring is spread over at most `workers` threads.
std::expected<void, DistanceTooWide> levenshtein_cdist(std::span<const std::string_view> queries,
                                                   std::span<const std::string_view> candidates,
                                                   CandidateUnits units, std::optional<bool> case_insensitive,
                                                   std::optional<std::size_t> score_cutoff, std::size_t workers,
                                                   std::span<std::uint32_t> out);

}  // namespace quillmatch_core
