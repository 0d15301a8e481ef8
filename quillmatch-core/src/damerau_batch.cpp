#include "quillmatch_core/damerau_batch.hpp"

#include "bit_parallel_distance.hpp"
#include "quillmatch_core/damerau_bp.hpp"

namespace quillmatch_core {

DamerauBatch DamerauBatch::create(std::string_view query, std::optional<bool> case_insensitive) {
    return DamerauBatch(BatchQuery::prepare(query, case_insensitive));
}

std::size_t DamerauBatch::distance(std::string_view candidate) const {
    return detail::batch_distance<DamerauWord, damerau_bp>(query_, candidate);
}

Vector<std::size_t> DamerauBatch::distances(std::span<const std::string_view> candidates) const {
    return detail::batch_distances<DamerauWord, damerau_bp>(query_, candidates);
}

Vector<std::size_t> damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                                  std::optional<bool> case_insensitive) {
    const DamerauBatch batch = DamerauBatch::create(query, case_insensitive);
    return batch.distances(candidates);
}

}  // namespace quillmatch_core
