// LevenshteinQuery and levenshtein_batch. They live apart from the pairwise operation, which they call for
// the candidates off the fast path: in one source with it, the compiler would no longer inline
// the pairwise order into the measure's entry point.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "levenshtein/step.hpp"
#include "distance/query.hpp"
#include "quillmatch_core/levenshtein.hpp"

namespace quillmatch_core {

LevenshteinQuery::LevenshteinQuery(detail::DistanceQueryHandle query) noexcept : query_(std::move(query)) {}

LevenshteinQuery LevenshteinQuery::create(std::string_view query, std::optional<bool> case_insensitive) {
    return LevenshteinQuery(detail::prepare_distance_query(query, case_insensitive));
}

void LevenshteinQuery::distances(std::span<const std::string_view> candidates, CandidateUnits units,
                          std::span<std::size_t> out, std::optional<std::size_t> bound) const {
    detail::query_distances<detail::LevenshteinWord, detail::levenshtein_blocks_distance, &detail::LaneKernels::levenshtein,
                            &detail::LaneKernels::levenshtein_long, &detail::LaneKernels::levenshtein_rows,
                            &detail::LaneKernels::levenshtein_query_rows,
                            &detail::LaneKernels::levenshtein_two_words>(*query_, candidates, units, out, bound);
}

Buffer<std::size_t> levenshtein_batch(std::string_view query, std::span<const std::string_view> candidates,
                               std::optional<bool> case_insensitive, CandidateUnits units) {
    Buffer<std::size_t> distances(candidates.size());
    LevenshteinQuery::create(query, case_insensitive).distances(candidates, units, distances);
    return distances;
}

}  // namespace quillmatch_core
