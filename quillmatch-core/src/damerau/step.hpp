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
#include <type_traits>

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

// D0 of the pairwise step held as a value of its own in a register: left to itself, the compiler
// kept ~D0 for the next symbol's transposition term and made it with a NOT of its own, an
// operation on the chain from one symbol's D0 to the next, where BMI's and-not takes D0 as it is.
// (Only for the 64-bit words of x86-64; elsewhere the value passes as it is.)
template <class W>
[[gnu::always_inline]] inline W held_in_register(W word) noexcept {
#if defined(__x86_64__)
    if constexpr (std::is_same_v<W, std::uint64_t>) asm("" : "+r"(word));
#endif
    return word;
}

// The same step for the pairwise calls, its operations grouped for the shortest chains from one
// symbol's VP and D0 to the next one's. With A = (PM & VP) + VP, X = A ^ VP and D0 = X | PM | TR |
// VN, only A and X wait on VP; PM | TR, made from the symbol before, is made once for D0 and for
// the complement of HP. As VN & ~VN = 0 and X | VP = A | VP, that complement,
// (D0 | VP) & ~VN, is (A | VP | PM | TR) & ~VN: shifted, it is five operations after VP, and the
// next VP seven, rather than six and eight through X. The same values as DamerauStep's, bit for
// bit.
template <class W>
struct DamerauPairStep {
    W vp = ~W{};
    W vn = W{};
    W d0_prev = W{};
    W pm_prev = W{};

    [[gnu::always_inline]] void step(const W& pm) noexcept {
        const W tr = ((pm & ~d0_prev) << 1) & pm_prev;
        const W pm_tr = pm | tr;
        const W a = (pm & vp) + vp;
        const W d0 = held_in_register((a ^ vp) | pm_tr | vn);
        const W not_hp_shifted = ((a | vp | pm_tr) & ~vn) << 1;
        const W hn = vp & d0;
        vp = (hn << 1) | (~d0 & not_hp_shifted);
        vn = d0 & ~not_hp_shifted;
        d0_prev = d0;
        pm_prev = pm;
    }
};

using DamerauPairWord = OneWord<DamerauPairStep>;

}  // namespace quillmatch_core::detail
