// The damerau measure is the optimal string alignment distance, the restricted form of the
// Damerau-Levenshtein distance: insertions, deletions, substitutions and transpositions of two
// adjacent symbols, where no substring is edited more than once (so a transposed pair is not
// edited again). It is computed with Hyyrö's bit-vector method: the Levenshtein step of
// levenshtein/step.hpp with a transposition term, TR = ((~D0_prev & PM) << 1) & PM_prev, which
// marks the positions where the symbol before matched the pattern one position on and the
// current one the position before.
//
// The one-word step is written once over the word type W: a 64-bit word for one text, a vector
// of lanes for many candidates at once (lanes/kernels.hpp).
#pragma once

#include <cstdint>

#include "distance/words.hpp"
#include "levenshtein/step.hpp"

namespace quillmatch_core::detail {

template <class W>
struct DamerauStep {
    W vp = ~W{};
    W vn = W{};
    W d0_prev = W{};
    W pm_prev = W{};

    // Forced inline: the lanes' copies are compiled with the instruction set of their target.
    [[gnu::always_inline]] void step(const W& pm) noexcept {
        const W tr = ((~d0_prev & pm) << 1) & pm_prev;
        LevenshteinStep<W>::advance(vp, vn, pm, tr, d0_prev);
        pm_prev = pm;
    }
};

using DamerauWord = OneWord<DamerauStep>;

// The same step for the pairwise calls, its operations grouped for the
// shortest chain from one symbol's VP to the next one's. Only X = (A ^ VP), A = (PM & VP) + VP,
// waits on VP; the terms that do not (PM, VN and the transposition term, made from the symbol
// before) are combined while X is made. With D0 = X | M, where M = PM | VN | TR, VN & ~VN = 0
// and X | VP = A | VP, (D0 | VP) & ~VN = (A & ~VN) | ((PM | TR | VP) & ~VN): the shifted
// complement of HP then waits on A, two operations after VP, not on X, and the next VP is seven
// operations after VP rather than eight. The same values as DamerauStep's, bit for bit.
template <class W>
struct DamerauPairStep {
    W vp = ~W{};
    W vn = W{};
    W d0_prev = W{};
    W pm_prev = W{};

    [[gnu::always_inline]] void step(const W& pm) noexcept {
        const W tr = ((pm & ~d0_prev) << 1) & pm_prev;
        const W besides_x = pm | vn | tr;
        const W hp_rest = (pm | tr | vp) & ~vn;
        const W a = (pm & vp) + vp;
        const W d0 = (a ^ vp) | besides_x;
        const W not_hp_shifted = ((a & ~vn) | hp_rest) << 1;
        const W hn = vp & d0;
        vp = (hn << 1) | (~d0 & not_hp_shifted);
        vn = d0 & ~not_hp_shifted;
        d0_prev = d0;
        pm_prev = pm;
    }
};

using DamerauPairWord = OneWord<DamerauPairStep>;

}  // namespace quillmatch_core::detail
