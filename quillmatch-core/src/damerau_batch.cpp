/*
 * Measures one query against many candidates by preparing the query once and reading that prepared
 * form for each distance.
 */
#include "quillmatch_core/damerau_batch.hpp"

#include "distance_batch.hpp"
#include "quillmatch_core/damerau_bp.hpp"

namespace quillmatch_core {

DamerauBatch DamerauBatch::create(std::string_view query, std::optional<bool> case_insensitive) {
    return DamerauBatch(detail::prepare_distance_query(query, case_insensitive));
}

std::size_t DamerauBatch::distance(std::string_view candidate) const {
    String folded;
    // A query past 64 code points no longer fits DamerauWord's single 64-bit word, hence the
    // blocks function beside it.
    return detail::query_distance<DamerauWord, detail::damerau_blocks_distance>(*query_, candidate, folded);
}

Vector<std::size_t> DamerauBatch::distances(std::span<const std::string_view> candidates) const {
    return detail::query_distances<DamerauWord, detail::damerau_blocks_distance, &detail::LaneKernels::osa>(*query_, candidates);
}

Vector<std::size_t> damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                                  std::optional<bool> case_insensitive) {
    // Prepared anew on each call; to run one query over several lists, keep a DamerauBatch
    // instead.
    const DamerauBatch batch = DamerauBatch::create(query, case_insensitive);
    return batch.distances(candidates);
}

}  // namespace quillmatch_core
