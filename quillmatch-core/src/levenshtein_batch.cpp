/*
 * Prepares a query once and scores candidates against it, singly or as a list; both paths read the
 * same prepared handle, and the free function wraps preparation and scoring for a single batch.
 */
#include "quillmatch_core/levenshtein_batch.hpp"

#include "distance_batch.hpp"
#include "quillmatch_core/levenshtein_bp.hpp"

namespace quillmatch_core {

LevenshteinBatch LevenshteinBatch::create(std::string_view query, std::optional<bool> case_insensitive) {
    return LevenshteinBatch(detail::prepare_distance_query(query, case_insensitive));
}

std::size_t LevenshteinBatch::distance(std::string_view candidate) const {
    String folded;
    return detail::query_distance<LevenshteinWord, detail::levenshtein_blocks_distance>(*query_, candidate, folded);
}

// A one-word step holds at most 64 pattern code points, so the blocks function is passed along for
// longer queries.
Vector<std::size_t> LevenshteinBatch::distances(std::span<const std::string_view> candidates) const {
    return detail::query_distances<LevenshteinWord, detail::levenshtein_blocks_distance, &detail::LaneKernels::levenshtein>(*query_, candidates);
}

Vector<std::size_t> levenshtein_batch(std::string_view query, std::span<const std::string_view> candidates,
                                      std::optional<bool> case_insensitive) {
    const LevenshteinBatch batch = LevenshteinBatch::create(query, case_insensitive);
    return batch.distances(candidates);
}

}  // namespace quillmatch_core
