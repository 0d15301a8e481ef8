// What the prepared queries of the two distances hold (LevenshteinQuery in levenshtein.hpp,
// DamerauQuery in damerau.hpp): the query's tables on the heap, some kilobytes, so that moving
// a prepared query moves one pointer.
#pragma once

#include <memory>

namespace quillmatch_core::detail {

struct DistanceQuery;

struct DistanceQueryRelease {
    void operator()(const DistanceQuery* query) const noexcept;
};

using DistanceQueryHandle = std::unique_ptr<const DistanceQuery, DistanceQueryRelease>;

}  // namespace quillmatch_core::detail
