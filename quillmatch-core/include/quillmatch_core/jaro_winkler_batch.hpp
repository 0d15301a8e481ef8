// One query against many candidates with the Jaro-Winkler similarity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/common.hpp"

namespace quillmatch_core {

namespace detail {
class CodePointTable;
}

class JaroWinklerBatch {
public:
    static std::expected<JaroWinklerBatch, MatchError> create(std::string_view query, std::optional<double> p,
                                                              std::optional<bool> case_insensitive);

    double similarity(std::string_view candidate) const;

    // similarity() of every candidate, in candidate order, in a list allocated once.
    Vector<double> similarities(std::span<const std::string_view> candidates) const;

private:
    JaroWinklerBatch() = default;

    // A query of 1 to 64 code points that is not ASCII-fast: its folded code points and their
    // position masks, so that no candidate folds, decodes or indexes the query again.
    // `table` (built from query_code_points_ for a whole list) finds the masks without branches.
    double code_point_similarity(std::string_view candidate, String& folded,
                                 const detail::CodePointTable* table = nullptr) const;

    std::array<std::uint64_t, 128> masks_{};
    PatternMasks code_point_masks_;
    Vector<char32_t> query_code_points_;
    bool code_points_fast_ = false;
    double prefix_scale_ = 0.0;
    std::size_t query_len_ = 0;
    String folded_query_;
    String query_;
    std::optional<bool> case_insensitive_;
    bool ascii_fast_ = false;
};

std::expected<Vector<double>, MatchError> jaro_winkler_batch(std::string_view query,
                                                             std::span<const std::string_view> candidates,
                                                             std::optional<double> p,
                                                             std::optional<bool> case_insensitive);

}  // namespace quillmatch_core
