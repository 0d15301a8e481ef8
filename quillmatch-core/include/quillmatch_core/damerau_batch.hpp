// One query against many candidates with the Damerau (optimal string alignment) distance.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/common.hpp"
#include "quillmatch_core/distance_batch_query.hpp"

namespace quillmatch_core {

class DamerauBatch {
public:
    static DamerauBatch create(std::string_view query, std::optional<bool> case_insensitive);

    std::size_t distance(std::string_view candidate) const;

    // distance of every candidate, in candidate order.
    Vector<std::size_t> distances(std::span<const std::string_view> candidates) const;

private:
    explicit DamerauBatch(detail::DistanceQueryHandle query) : query_(std::move(query)) {}
    detail::DistanceQueryHandle query_;
};

Vector<std::size_t> damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                                      std::optional<bool> case_insensitive);

}  // namespace quillmatch_core
