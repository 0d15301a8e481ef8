// The prepared query that the Levenshtein and Damerau batch objects hold. Its shape (the folded
// pattern, its tables, the tables of the multi-candidate kernels) is private to the core; the
// batch objects own it through this handle.
#pragma once

#include <memory>

namespace quillmatch_core::detail {

struct DistanceQuery;

struct DistanceQueryRelease {
    void operator()(const DistanceQuery* query) const noexcept;
};

using DistanceQueryHandle = std::unique_ptr<const DistanceQuery, DistanceQueryRelease>;

}  // namespace quillmatch_core::detail
