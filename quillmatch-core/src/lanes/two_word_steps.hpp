// The one-word steps of levenshtein/step.hpp and damerau/step.hpp for a pattern of 65 to 128
// code points, held in two words: `low` for positions 0 to 63, `high` for 64 to 127. What crosses
// from the low word to the high one is what crosses from one block to the next in the
// several-words steps: the carry of the addition, and the top bit of every word that is shifted
// up by one. Only +, ^, |, &, ~, << 1 and >> 63 are used, so that W is a 64-bit word or a vector
// of 64-bit lanes (one candidate a lane) alike.
#pragma once

namespace quillmatch_core::detail {

// Hyyrö's step over two words, in the order of LevenshteinPairStep (its shorter chain from one
// symbol's VP to the next); `extra` widens D0 by damerau's transposition term.
template <class W>
[[gnu::always_inline]] inline void advance_two_words(W& vp_low, W& vn_low, W& vp_high, W& vn_high, const W& pm_low,
                                                     const W& pm_high, const W& extra_low, const W& extra_high,
                                                     W& d0_low, W& d0_high) noexcept {
    const W x_low = pm_low & vp_low;
    const W a_low = x_low + vp_low;
    // The carry out of the low word's addition: x_low's bits are all in vp_low, so the top bit
    // of x_low | (vp_low & ~a_low) is that carry. (A shift by 63 takes a word's top bit to the low
    // bit of the word above it.)
    const W carry = (x_low | (vp_low & ~a_low)) >> 63;
    const W a_high = (pm_high & vp_high) + vp_high + carry;
    const W pm_low_extra = pm_low | extra_low;
    const W pm_high_extra = pm_high | extra_high;
    d0_low = (a_low ^ vp_low) | pm_low_extra | vn_low;
    d0_high = (a_high ^ vp_high) | pm_high_extra | vn_high;
    // The complement of HP, as the one-word step keeps it; shifted, the low word takes in a 0
    // (the complement of the top row's +1) and the high word the low word's top bit.
    const W not_hp_low = (a_low | vp_low | pm_low_extra) & ~vn_low;
    const W not_hp_high = (a_high | vp_high | pm_high_extra) & ~vn_high;
    const W not_hp_shifted_low = not_hp_low << 1;
    const W not_hp_shifted_high = (not_hp_high << 1) | (not_hp_low >> 63);
    const W hn_low = vp_low & d0_low;
    const W hn_high = vp_high & d0_high;
    vp_low = (hn_low << 1) | (~d0_low & not_hp_shifted_low);
    vp_high = ((hn_high << 1) | (hn_low >> 63)) | (~d0_high & not_hp_shifted_high);
    vn_low = d0_low & ~not_hp_shifted_low;
    vn_high = d0_high & ~not_hp_shifted_high;
}

template <class W>
struct LevenshteinTwoWords {
    W vp_low = ~W{};
    W vn_low = W{};
    W vp_high = ~W{};
    W vn_high = W{};

    [[gnu::always_inline]] void step(const W& pm_low, const W& pm_high) noexcept {
        W d0_low;
        W d0_high;
        advance_two_words(vp_low, vn_low, vp_high, vn_high, pm_low, pm_high, W{}, W{}, d0_low, d0_high);
    }
};

// The transposition term TR = ((~D0_prev & PM) << 1) & PM_prev over both words: a transposed
// pair at positions 63 and 64 is found through the low word's top bit.
template <class W>
struct DamerauTwoWords {
    W vp_low = ~W{};
    W vn_low = W{};
    W vp_high = ~W{};
    W vn_high = W{};
    W d0_prev_low = W{};
    W d0_prev_high = W{};
    W pm_prev_low = W{};
    W pm_prev_high = W{};

    [[gnu::always_inline]] void step(const W& pm_low, const W& pm_high) noexcept {
        const W candidates_low = pm_low & ~d0_prev_low;
        const W candidates_high = pm_high & ~d0_prev_high;
        const W tr_low = (candidates_low << 1) & pm_prev_low;
        const W tr_high = ((candidates_high << 1) | (candidates_low >> 63)) & pm_prev_high;
        advance_two_words(vp_low, vn_low, vp_high, vn_high, pm_low, pm_high, tr_low, tr_high, d0_prev_low,
                          d0_prev_high);
        pm_prev_low = pm_low;
        pm_prev_high = pm_high;
    }
};

}  // namespace quillmatch_core::detail
