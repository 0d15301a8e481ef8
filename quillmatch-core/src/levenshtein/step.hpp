// The one-word step of the Levenshtein distance (the bit-vector method of Myers in Hyyrö's
// formulation), written once over the word type W: a 64-bit word for one text, a vector of
// lanes for many candidates at once (lanes/kernels.hpp). Only +, ^, |, &, ~ and << 1 are used,
// which mean the same on every lane of a vector as on a word.
#pragma once

#include <cstdint>

#include "distance/words.hpp"

namespace quillmatch_core::detail {

template <class W>
struct LevenshteinStep {
    W vp = ~W{};
    W vn = W{};

    // Forced inline: the lanes' copies are compiled with the instruction set of their target.
    [[gnu::always_inline]] void step(const W& pm) noexcept {
        W d0;
        advance(vp, vn, pm, W{}, d0);
    }

    // One symbol of mask pm through VP and VN, D0 widened by `extra` (damerau's transposition
    // term; nothing here) and written to d0 (no vector crosses a call, even an inlined one, as a
    // result).
    [[gnu::always_inline]] static void advance(W& vp, W& vn, const W& pm, const W& extra, W& d0) noexcept {
        d0 = (((pm & vp) + vp) ^ vp) | pm | vn | extra;
        // HP = VN | ~(D0 | VP) is kept as its complement, ~HP = (D0 | VP) & ~VN, whose shift
        // ~HP << 1 is the complement of HP << 1 | 1: the next VP and VN then take one operation
        // fewer after D0, which shortens the chain from one symbol to the next.
        const W not_hp_shifted = ((d0 | vp) & ~vn) << 1;
        const W hn = vp & d0;
        vp = (hn << 1) | (~d0 & not_hp_shifted);
        vn = d0 & ~not_hp_shifted;
    }
};

using LevenshteinWord = OneWord<LevenshteinStep>;

// The same step for the pairwise calls, its operations grouped for the shortest chain from one
// symbol's VP to the next one's: as D0 = X | PM | VN with X = A ^ VP, A = (PM & VP) + VP,
// VN & ~VN = 0 and X | VP = A | VP, (D0 | VP) & ~VN = (A | PM | VP) & ~VN, which waits on A, two
// operations after VP, where the form through D0 waits on D0, four after it; the next VP is then
// seven operations after VP rather than eight. The same values as LevenshteinStep's, bit for bit.
template <class W>
struct LevenshteinPairStep {
    W vp = ~W{};
    W vn = W{};

    [[gnu::always_inline]] void step(const W& pm) noexcept {
        const W a = (pm & vp) + vp;
        const W d0 = (a ^ vp) | pm | vn;
        const W not_hp_shifted = ((a | pm | vp) & ~vn) << 1;
        const W hn = vp & d0;
        vp = (hn << 1) | (~d0 & not_hp_shifted);
        vn = d0 & ~not_hp_shifted;
    }
};

using LevenshteinPairWord = OneWord<LevenshteinPairStep>;

}  // namespace quillmatch_core::detail
