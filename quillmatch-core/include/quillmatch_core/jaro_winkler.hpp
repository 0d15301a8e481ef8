// Jaro-Winkler similarity with a prefix scale p.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "quillmatch_core/common.hpp"

namespace quillmatch_core {

inline constexpr double default_prefix_scale = 0.1;

// The prefix scale to use, or InvalidPrefixScale unless 0.0 <= p <= 0.25 (NaN fails).
std::expected<double, MatchError> checked_prefix_scale(std::optional<double> p);

std::expected<double, MatchError> jaro_winkler(std::string_view str_1, std::string_view str_2,
                                               std::optional<double> p, std::optional<std::size_t> max_len,
                                               std::optional<bool> case_insensitive,
                                               std::optional<double> score_cutoff);

}  // namespace quillmatch_core
