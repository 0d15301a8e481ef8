// Optimal string alignment distance (restricted Damerau) with Hyyrö's bit-vector method.
// The pairwise distance and the batch of one query against many candidates.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

std::expected<std::size_t, MatchError> damerau_bp(std::string_view str_1, std::string_view str_2,
                                                  std::optional<std::size_t> max_len,
                                                  std::optional<bool> case_insensitive,
                                                  std::optional<std::size_t> score_cutoff);

// What damerau_bp gives two ASCII texts without options, without the preparation that the options
// need: the fast lane of the common call.
std::size_t damerau_bp_ascii(std::string_view str_1, std::string_view str_2);

// The distance of the query to every candidate, in candidate order. Without a length limit
// there is no error to give. `units`, none or one entry per candidate, gives the candidates' code
// units where the caller has them, read in place of their UTF-8 forms where that is quicker.
Buffer<std::size_t> damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                                  std::optional<bool> case_insensitive,
                                  CandidateUnits units = {});

}  // namespace quillmatch_core
