// What the one-word steps of the two distances share (patterns of 1 to 64 code points): the
// distance read off the last column, and the 64-bit word of one text over a measure's step,
// which the pairwise operations and a batch's candidates scored alone use. The steps themselves
// are written once over the word type, in levenshtein/step.hpp and damerau/step.hpp; the lanes
// (lanes/kernels.hpp) run the same templates over vectors of lanes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bits.hpp"

namespace quillmatch_core::detail {

// The distance is read off the last column once all symbols are in: D[m][n] is D[0][n] = n plus
// the vertical differences D[i+1][n] - D[i][n] of the pattern's positions, +1 where VP has a bit
// and -1 where VN has one. That is the score the step would otherwise move by HP and HN at the
// last position after every symbol; adding it up once at the end keeps it out of the loop.
constexpr std::size_t last_column_distance(std::uint64_t vp, std::uint64_t vn, std::size_t symbols,
                                           std::size_t pattern_len) noexcept {
    const std::uint64_t positions = low_bits(pattern_len);
    return symbols + bit_count(vp & positions) - bit_count(vn & positions);
}

// A measure's step over one 64-bit word: one text against a pattern of 1 to 64 code points.
template <template <class> class Step>
struct OneWord : Step<std::uint64_t> {
    explicit OneWord(std::size_t /*pattern_len*/) noexcept {}

    // After `symbols` symbols of the second text, for a pattern of pattern_len code points.
    std::size_t distance(std::size_t symbols, std::size_t pattern_len) const noexcept {
        return last_column_distance(this->vp, this->vn, symbols, pattern_len);
    }
};

}  // namespace quillmatch_core::detail
