// Levenshtein distance with the bit-vector method of Myers in Hyyrö's formulation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "quillmatch_core/common.hpp"

namespace quillmatch_core {

std::expected<std::size_t, MatchError> levenshtein_bp(std::string_view str_1, std::string_view str_2,
                                                      std::optional<std::size_t> max_len,
                                                      std::optional<bool> case_insensitive,
                                                      std::optional<std::size_t> score_cutoff);

// One-word state of the bit-vector step (patterns of 1 to 64 code points), shared with the
// batch. `last_bit` selects pattern position m - 1.
struct LevenshteinWord {
    std::uint64_t vp = ~std::uint64_t{0};
    std::uint64_t vn = 0;
    std::uint64_t last_bit;
    std::size_t score;

    LevenshteinWord(std::size_t pattern_len) noexcept
        : last_bit(std::uint64_t{1} << (pattern_len - 1)), score(pattern_len) {}

    void step(std::uint64_t pm) noexcept {
        const std::uint64_t d0 = (((pm & vp) + vp) ^ vp) | pm | vn;
        std::uint64_t hp = vn | ~(d0 | vp);
        std::uint64_t hn = vp & d0;
        if (hp & last_bit) {
            ++score;
        } else if (hn & last_bit) {
            --score;
        }
        hp = (hp << 1) | 1;
        hn = hn << 1;
        vp = hn | ~(d0 | hp);
        vn = hp & d0;
    }
};

}  // namespace quillmatch_core
