// A distance matrix with its queries in lanes (lanes/query_lanes.hpp): the candidates are taken in
// once for all queries (ASCII ones read in place, the others written once as symbols of the
// queries' code points), the queries of 1 to 64 code points are cut into groups of one lane
// width, and every candidate is stepped once through each group. Queries the lanes do not take
// (empty, longer, or with code points past the symbols) are left to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/code_units.hpp"
#include "lanes/lanes.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core::selection {

enum class LaneDistance : unsigned char { levenshtein, damerau };

// Fills the rows of the queries that the lanes take, each distance capped at `cap`, on at most
// `workers` threads; gives the rows it left unwritten, in order. `out` holds one row of
// candidates.size() entries per query.
Vector<std::size_t> fill_rows_in_query_lanes(LaneDistance measure, std::span<const std::string_view> queries,
                                             std::span<const std::string_view> candidates, CandidateUnits units,
                                             bool fold, std::uint32_t cap, std::size_t workers,
                                             std::span<std::uint32_t> out);

// The same through the kernels of one variant of the lanes, which must be available (for tests).
Vector<std::size_t> fill_rows_in_query_lanes(LaneDistance measure, std::span<const std::string_view> queries,
                                             std::span<const std::string_view> candidates, CandidateUnits units,
                                             bool fold, std::uint32_t cap, std::size_t workers,
                                             std::span<std::uint32_t> out, quillmatch_core::detail::LaneVariant variant);

// What a Jaro-Winkler matrix asks of the lanes: a similarity below `cutoff` is written as 0.0.
struct JaroLaneRequest {
    bool fold;
    double prefix_scale;
    std::optional<double> cutoff;
};

// The Jaro-Winkler rows of the queries that the lanes take, each group of queries of one length;
// gives the rows left unwritten, in order.
Vector<std::size_t> fill_jaro_rows_in_query_lanes(std::span<const std::string_view> queries,
                                                  std::span<const std::string_view> candidates,
                                                  CandidateUnits units, const JaroLaneRequest& request,
                                                  std::size_t workers, std::span<double> out);

Vector<std::size_t> fill_jaro_rows_in_query_lanes(std::span<const std::string_view> queries,
                                                  std::span<const std::string_view> candidates,
                                                  CandidateUnits units, const JaroLaneRequest& request,
                                                  std::size_t workers, std::span<double> out,
                                                  quillmatch_core::detail::LaneVariant variant);

}  // namespace quillmatch_core::selection
