// The batches of the two distances as objects: the query prepared once, then scored against
// any number of candidates. levenshtein_batch and damerau_batch score one list with them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "bit_parallel_distance.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

class LevenshteinBatch {
public:
    static LevenshteinBatch create(std::string_view query, std::optional<bool> case_insensitive);

    std::size_t distance(std::string_view candidate) const;

    // distance of every candidate, in candidate order.
    Vector<std::size_t> distances(std::span<const std::string_view> candidates) const;

private:
    explicit LevenshteinBatch(BatchQuery query) : query_(std::move(query)) {}
    BatchQuery query_;
};

class DamerauBatch {
public:
    static DamerauBatch create(std::string_view query, std::optional<bool> case_insensitive);

    std::size_t distance(std::string_view candidate) const;

    // distance of every candidate, in candidate order.
    Vector<std::size_t> distances(std::span<const std::string_view> candidates) const;

private:
    explicit DamerauBatch(BatchQuery query) : query_(std::move(query)) {}
    BatchQuery query_;
};

}  // namespace quillmatch_core
