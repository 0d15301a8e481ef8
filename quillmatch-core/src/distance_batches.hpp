// The batches of the two distances as objects: the query prepared once, then scored against
// any number of candidates. levenshtein_batch and damerau_batch score one list with them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "bit_parallel_distance.hpp"
#include "distance_words.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

namespace detail {

// A prepared query of the distance whose one-word step is Word and whose pairwise operation
// scores the candidates that the fast path does not take.
template <WordStep Word, PairwiseDistance pairwise>
class BitParallelBatch {
public:
    static BitParallelBatch create(std::string_view query, std::optional<bool> case_insensitive) {
        return BitParallelBatch(BatchQuery::prepare(query, case_insensitive));
    }

    std::size_t distance(std::string_view candidate) const { return batch_distance<Word, pairwise>(query_, candidate); }

    // distance of every candidate, in candidate order.
    Vector<std::size_t> distances(std::span<const std::string_view> candidates) const {
        return batch_distances<Word, pairwise>(query_, candidates);
    }

private:
    explicit BitParallelBatch(BatchQuery query) : query_(std::move(query)) {}
    BatchQuery query_;
};

}  // namespace detail

using LevenshteinBatch = detail::BitParallelBatch<detail::LevenshteinWord, levenshtein_bp>;
using DamerauBatch = detail::BitParallelBatch<detail::DamerauWord, damerau_bp>;

}  // namespace quillmatch_core
