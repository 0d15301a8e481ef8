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
        // HP = VN | ~(D0 | VP) is kept as its complement, ~HP = (D0 | VP) & ~VN, whose shift
        // ~HP << 1 is the complement of HP << 1 | 1: the next VP and VN then take one operation
        // fewer after D0, which shortens the chain from one symbol to the next.
        const std::uint64_t not_hp = (d0 | vp) & ~vn;
        const std::uint64_t hn = vp & d0;
        // HP and HN never share a bit (VP and VN never do), so adding one test and subtracting
        // the other moves the score as "+1 on HP, else -1 on HN" does, without a branch.
        score += static_cast<std::size_t>((not_hp & last_bit) == 0);
        score -= static_cast<std::size_t>((hn & last_bit) != 0);
        const std::uint64_t not_hp_shifted = not_hp << 1;
        vp = (hn << 1) | (~d0 & not_hp_shifted);
        vn = d0 & ~not_hp_shifted;
    }
};

}  // namespace quillmatch_core
