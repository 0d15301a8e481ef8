// DamerauQuery and damerau_batch. They live apart from the pairwise operation, which they call for
// the candidates off the fast path: in one source with it, the compiler would no longer inline
// the pairwise order into the measure's entry point.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "damerau/step.hpp"
#include "distance/query.hpp"
#include "quillmatch_core/damerau.hpp"

namespace quillmatch_core {

DamerauQuery::DamerauQuery(detail::DistanceQueryHandle query) noexcept : query_(std::move(query)) {}

DamerauQuery DamerauQuery::create(std::string_view query, std::optional<bool> case_insensitive) {
    return DamerauQuery(detail::prepare_distance_query(query, case_insensitive));
}

void DamerauQuery::distances(std::span<const std::string_view> candidates, CandidateUnits units,
                          std::span<std::size_t> out, std::optional<std::size_t> bound) const {
    detail::query_distances<detail::DamerauWord, detail::damerau_blocks_distance, &detail::LaneKernels::damerau,
                            &detail::LaneKernels::damerau_long, &detail::LaneKernels::damerau_rows,
                            &detail::LaneKernels::damerau_query_rows,
                            &detail::LaneKernels::damerau_two_words>(*query_, candidates, units, out, bound);
}

Buffer<std::size_t> damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                               std::optional<bool> case_insensitive, CandidateUnits units) {
    Buffer<std::size_t> distances(candidates.size());
    DamerauQuery::create(query, case_insensitive).distances(candidates, units, distances);
    return distances;
}

}  // namespace quillmatch_core
