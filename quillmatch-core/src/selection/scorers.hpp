// The prepared queries as the searches and the matrices use them, in one place: one query prepared
// once, then scored against one chunk of candidates after another into room the caller reuses,
// given the bound past which a score no longer matters (a distance above it is written as
// bound + 1, a similarity below the floor as 0.0, and what cannot come within it is not scored).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"

namespace quillmatch_core::selection {

// The code units of candidates [start, start + count), when the caller gave any.
inline CandidateUnits units_of_chunk(CandidateUnits units, std::size_t start, std::size_t count) {
    return units.empty() ? units : units.subspan(start, count);
}

// A distance query under the one name the search and the matrix call.
template <class Query>
class DistanceScorer {
public:
    using Score = std::size_t;

    static DistanceScorer create(std::string_view query, std::optional<bool> case_insensitive) {
        return DistanceScorer(Query::create(query, case_insensitive));
    }

    void score(std::span<const std::string_view> candidates, CandidateUnits units, std::span<std::size_t> out,
               std::optional<std::size_t> bound) const {
        query_.distances(candidates, units, out, bound);
    }

private:
    explicit DistanceScorer(Query query) noexcept : query_(std::move(query)) {}
    Query query_;
};

using LevenshteinScorer = DistanceScorer<LevenshteinQuery>;
using DamerauScorer = DistanceScorer<DamerauQuery>;

// The Jaro-Winkler query under the same name.
class JaroWinklerScorer {
public:
    using Score = double;

    static std::expected<JaroWinklerScorer, MatchError> create(std::string_view query, std::optional<double> p,
                                                               std::optional<bool> case_insensitive) {
        auto prepared = JaroWinklerQuery::create(query, p, case_insensitive);
        if (!prepared) return std::unexpected(prepared.error());
        return JaroWinklerScorer(std::move(*prepared));
    }

    void score(std::span<const std::string_view> candidates, CandidateUnits units, std::span<double> out,
               std::optional<double> floor) const {
        query_.similarities(candidates, units, out, floor);
    }

private:
    explicit JaroWinklerScorer(JaroWinklerQuery query) noexcept : query_(std::move(query)) {}
    JaroWinklerQuery query_;
};

}  // namespace quillmatch_core::selection
