// Optimal string alignment distance (restricted Damerau) with Hyyrö's bit-vector method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "quillmatch_core/common.hpp"

namespace quillmatch_core {

// Declares the pairwise distance and holds the column state for patterns that fit one 64-bit word.
// A DamerauWord starts from the pattern length, then takes one step per text symbol, in text
// order, since each step reads the vectors the last one left. After the final step, score is the
// distance.
std::expected<std::size_t, MatchError> damerau_bp(std::string_view str_1, std::string_view str_2,
                                                  std::optional<std::size_t> max_len,
                                                  std::optional<bool> case_insensitive,
                                                  std::optional<std::size_t> score_cutoff);

// One-word state of the bit-vector step with the transposition term, shared with the batch.
struct DamerauWord {
    std::uint64_t vp = ~std::uint64_t{0};
    std::uint64_t vn = 0;
    std::uint64_t d0_prev = 0;
    std::uint64_t pm_prev = 0;
    std::uint64_t last_bit;
    std::size_t score;

    // pattern_len must be 1 to 64, or the shift count falls outside the word.
    DamerauWord(std::size_t pattern_len) noexcept
        : last_bit(std::uint64_t{1} << (pattern_len - 1)), score(pattern_len) {}

    void step(std::uint64_t pm) noexcept {
        // Pattern "ab", text "ba": at the second step tr is 0b10, so score stays 1 instead of
        // rising to 2.
        const std::uint64_t tr = ((~d0_prev & pm) << 1) & pm_prev;
        const std::uint64_t x = ((pm & vp) + vp) ^ vp;
        const std::uint64_t d0 = x | pm | vn | tr;
        std::uint64_t hp = vn | ~(d0 | vp);
        std::uint64_t hn = d0 & vp;
        if (hp & last_bit) {
            ++score;
        } else if (hn & last_bit) {
            --score;
        }
        // The 1 shifted in is the top row, which grows by one per text symbol.
        hp = (hp << 1) | 1;
        hn = hn << 1;
        vp = hn | ~(d0 | hp);
        vn = hp & d0;
        d0_prev = d0;
        pm_prev = pm;
    }
};

}  // namespace quillmatch_core
