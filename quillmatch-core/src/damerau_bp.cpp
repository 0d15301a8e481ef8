#include "quillmatch_core/damerau_bp.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bit_parallel_distance.hpp"

namespace quillmatch_core {
namespace {

// Several-words step for patterns of 65 code points or more: the Levenshtein step with the
// transposition term. VP, VN, D0 (which is D0_prev until a word is overwritten) and a zero
// row live in one allocation made once per call. PM_prev refers to the previous symbol's row
// of the pattern table instead of copying it: rows do not change while the text is read, and
// the zero row stands in before the first symbol.
//
// A single pass over the words, lowest first, does the transposition, the addition, the
// combination and the shift. What crosses a word border is carried upwards: bit 63 of the
// transposition candidates (so a transposed pair at positions 63 and 64 is found), the carry
// of the addition, and the top bits of HP and HN. Word k of D0_prev is read before it is
// replaced, and nothing ever moves downwards.
class DamerauBlocks {
public:
    DamerauBlocks(std::size_t block_count, std::size_t pattern_len)
        : rows_(4 * block_count, 0),
          block_count_(block_count),
          pm_prev_(rows_.data() + 3 * block_count),
          last_bit_(detail::top_word_last_bit(pattern_len)),
          score_(pattern_len) {
        std::fill_n(rows_.begin(), block_count, ~std::uint64_t{0});  // VP: every vertical difference +1
    }

    // pm_prev_ may point into rows_.
    DamerauBlocks(const DamerauBlocks&) = delete;
    DamerauBlocks& operator=(const DamerauBlocks&) = delete;

    void step(std::span<const std::uint64_t> row) noexcept {
        std::uint64_t* const vp = rows_.data();
        std::uint64_t* const vn = vp + block_count_;
        std::uint64_t* const d0_prev = vn + block_count_;
        std::uint64_t transposition_carry = 0;
        std::uint64_t add_carry = 0;
        std::uint64_t hp_carry = 1;  // the +1 of the top row D[0][j] - D[0][j-1]
        std::uint64_t hn_carry = 0;
        std::uint64_t hp = 0;
        std::uint64_t hn = 0;
        for (std::size_t k = 0; k < block_count_; ++k) {
            const std::uint64_t pm = row[k];
            const std::uint64_t candidates = ~d0_prev[k] & pm;
            const std::uint64_t tr = detail::shift_with_carry(candidates, transposition_carry) & pm_prev_[k];
            const std::uint64_t x = detail::add_with_carry(pm & vp[k], vp[k], add_carry) ^ vp[k];
            const std::uint64_t d0 = pm | x | vn[k] | tr;
            hp = vn[k] | ~(d0 | vp[k]);
            hn = d0 & vp[k];
            const std::uint64_t hp_shifted = detail::shift_with_carry(hp, hp_carry);
            const std::uint64_t hn_shifted = detail::shift_with_carry(hn, hn_carry);
            vp[k] = hn_shifted | ~(d0 | hp_shifted);
            vn[k] = hp_shifted & d0;
            d0_prev[k] = d0;
        }
        // hp and hn still hold the unshifted words of the top block.
        score_ = detail::next_score(score_, hp, hn, last_bit_);
        pm_prev_ = row.data();
    }

    std::size_t score() const noexcept { return score_; }

private:
    Vector<std::uint64_t> rows_;  // VP, VN, D0_prev, zero row
    std::size_t block_count_;
    const std::uint64_t* pm_prev_;
    std::uint64_t last_bit_;
    std::size_t score_;
};

}  // namespace

std::expected<std::size_t, MatchError> damerau_bp(std::string_view str_1, std::string_view str_2,
                                                  std::optional<std::size_t> max_len,
                                                  std::optional<bool> case_insensitive,
                                                  std::optional<std::size_t> score_cutoff) {
    return detail::bit_parallel_distance<DamerauWord, DamerauBlocks>(str_1, str_2, max_len, case_insensitive,
                                                                     score_cutoff);
}

}  // namespace quillmatch_core
