#include "quillmatch_core/levenshtein_bp.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bit_parallel_distance.hpp"

namespace quillmatch_core {
namespace {

// Several-words step for patterns of 65 code points or more. VP and VN live in one
// allocation made once per call. A single pass over the words, lowest first, does the
// addition, the combination and the shift; what crosses a word border (the carry of the
// addition and the top bits of HP and HN) is carried upwards, so every word sees exactly the
// carries of the words below it and nothing ever moves downwards.
class LevenshteinBlocks {
public:
    LevenshteinBlocks(std::size_t block_count, std::size_t pattern_len)
        : rows_(2 * block_count, 0),
          block_count_(block_count),
          last_bit_(detail::top_word_last_bit(pattern_len)),
          score_(pattern_len) {
        std::fill_n(rows_.begin(), block_count, ~std::uint64_t{0});  // VP: every vertical difference +1
    }

    void step(std::span<const std::uint64_t> row) noexcept {
        std::uint64_t* const vp = rows_.data();
        std::uint64_t* const vn = vp + block_count_;
        std::uint64_t add_carry = 0;
        std::uint64_t hp_carry = 1;  // the +1 of the top row D[0][j] - D[0][j-1]
        std::uint64_t hn_carry = 0;
        std::uint64_t hp = 0;
        std::uint64_t hn = 0;
        for (std::size_t k = 0; k < block_count_; ++k) {
            const std::uint64_t pm = row[k];
            const std::uint64_t x = detail::add_with_carry(pm & vp[k], vp[k], add_carry) ^ vp[k];
            const std::uint64_t d0 = x | pm | vn[k];
            hp = vn[k] | ~(d0 | vp[k]);
            hn = vp[k] & d0;
            const std::uint64_t hp_shifted = detail::shift_with_carry(hp, hp_carry);
            const std::uint64_t hn_shifted = detail::shift_with_carry(hn, hn_carry);
            vp[k] = hn_shifted | ~(d0 | hp_shifted);
            vn[k] = hp_shifted & d0;
        }
        // hp and hn still hold the unshifted words of the top block.
        score_ = detail::next_score(score_, hp, hn, last_bit_);
    }

    std::size_t score() const noexcept { return score_; }

private:
    Vector<std::uint64_t> rows_;  // VP, then VN
    std::size_t block_count_;
    std::uint64_t last_bit_;
    std::size_t score_;
};

}  // namespace

std::expected<std::size_t, MatchError> levenshtein_bp(std::string_view str_1, std::string_view str_2,
                                                      std::optional<std::size_t> max_len,
                                                      std::optional<bool> case_insensitive,
                                                      std::optional<std::size_t> score_cutoff) {
    return detail::bit_parallel_distance<LevenshteinWord, LevenshteinBlocks>(str_1, str_2, max_len,
                                                                             case_insensitive, score_cutoff);
}

}  // namespace quillmatch_core
