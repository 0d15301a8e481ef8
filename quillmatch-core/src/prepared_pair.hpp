// A pair of texts made ready for a measure: optional folding, the ASCII test, the code-point
// counts; then the length limit, the cutoff cap of the distances, and the value of a result that
// valid use cannot turn into an error.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <source_location>
#include <string_view>
#include <utility>

#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

// The two texts after optional folding, with their lengths. Folded texts are owned copies,
// otherwise views of the caller's texts; either way text_1()/text_2() are valid while the
// pair and the caller's texts live.
class PreparedPair {
public:
    std::string_view text_1() const noexcept { return folded_ ? std::string_view(owned_1_) : view_1_; }
    std::string_view text_2() const noexcept { return folded_ ? std::string_view(owned_2_) : view_2_; }

    std::size_t len_1 = 0;
    std::size_t len_2 = 0;
    bool ascii = false;

private:
    friend PreparedPair prepare_pair(std::string_view, std::string_view, std::optional<bool>);

    bool folded_ = false;
    std::string_view view_1_;
    std::string_view view_2_;
    String owned_1_;
    String owned_2_;
};

PreparedPair prepare_pair(std::string_view str_1, std::string_view str_2,
                          std::optional<bool> case_insensitive);

inline std::expected<void, MatchError> check_max_len(const PreparedPair& pair,
                                                     std::optional<std::size_t> max_len) {
    if (!max_len) return {};
    if (pair.len_1 > *max_len) return std::unexpected(InputTooLong{"str_1", pair.len_1, *max_len});
    if (pair.len_2 > *max_len) return std::unexpected(InputTooLong{"str_2", pair.len_2, *max_len});
    return {};
}

// d when d <= k, k + 1 when d > k; d unchanged without a cutoff.
constexpr std::size_t cap_distance(std::size_t distance, std::optional<std::size_t> score_cutoff) noexcept {
    if (score_cutoff && distance > *score_cutoff) return *score_cutoff + 1;
    return distance;
}

}  // namespace quillmatch_core
