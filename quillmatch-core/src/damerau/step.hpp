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

}  // namespace quillmatch_core::detail
