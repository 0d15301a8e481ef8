// The batches of the two distances as objects: the query prepared once (distance_query.hpp),
// then scored against any number of candidates. levenshtein_batch and damerau_batch score one
// list with them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "distance/query.hpp"
#include "damerau/step.hpp"
#include "levenshtein/step.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

namespace detail {

// A prepared query of the distance whose one-word step is Word, whose several-words step over a
// prepared table is blocks_distance, and whose multi-candidate kernels are `kernel` and, for
// queries past 64 code points, `long_kernel`.
template <WordStep Word, BlocksDistance blocks_distance, LaneKernel LaneKernels::* kernel,
          LongQueryKernel LaneKernels::* long_kernel>
class BitParallelBatch {
public:
    static BitParallelBatch create(std::string_view query, std::optional<bool> case_insensitive) {
        return BitParallelBatch(prepare_distance_query(query, case_insensitive));
    }

    std::size_t distance(std::string_view candidate) const {
        AloneRoom room;
        return query_distance<Word, blocks_distance>(*query_, candidate, room);
    }

    // distance of every candidate, in candidate order (`units` as for levenshtein_batch).
    Buffer<std::size_t> distances(std::span<const std::string_view> candidates, CandidateUnits units = {}) const {
        return query_distances<Word, blocks_distance, kernel, long_kernel>(*query_, candidates, units);
    }

private:
    explicit BitParallelBatch(DistanceQueryHandle query) : query_(std::move(query)) {}
    DistanceQueryHandle query_;
};

}  // namespace detail

using LevenshteinBatch =
    detail::BitParallelBatch<detail::LevenshteinWord, detail::levenshtein_blocks_distance,
                             &detail::LaneKernels::levenshtein, &detail::LaneKernels::levenshtein_long>;
using DamerauBatch = detail::BitParallelBatch<detail::DamerauWord, detail::damerau_blocks_distance,
                                              &detail::LaneKernels::damerau, &detail::LaneKernels::damerau_long>;

}  // namespace quillmatch_core
