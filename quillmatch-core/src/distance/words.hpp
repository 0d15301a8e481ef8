// The one-word steps of the two bit-parallel distances (patterns of 1 to 64 code points), shared
// by the pairwise operations and the batches.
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

// One-word state of the bit-vector step (patterns of 1 to 64 code points), shared with the batch.
struct LevenshteinWord {
    std::uint64_t vp = ~std::uint64_t{0};
    std::uint64_t vn = 0;

    explicit LevenshteinWord(std::size_t /*pattern_len*/) noexcept {}

    void step(std::uint64_t pm) noexcept {
        const std::uint64_t d0 = (((pm & vp) + vp) ^ vp) | pm | vn;
        // HP = VN | ~(D0 | VP) is kept as its complement, ~HP = (D0 | VP) & ~VN, whose shift
        // ~HP << 1 is the complement of HP << 1 | 1: the next VP and VN then take one operation
        // fewer after D0, which shortens the chain from one symbol to the next.
        const std::uint64_t not_hp_shifted = ((d0 | vp) & ~vn) << 1;
        const std::uint64_t hn = vp & d0;
        vp = (hn << 1) | (~d0 & not_hp_shifted);
        vn = d0 & ~not_hp_shifted;
    }

    // After `symbols` symbols of the second text, for a pattern of pattern_len code points.
    std::size_t distance(std::size_t symbols, std::size_t pattern_len) const noexcept {
        return last_column_distance(vp, vn, symbols, pattern_len);
    }
};

// One-word state of the bit-vector step with the transposition term, shared with the batch.
struct DamerauWord {
    std::uint64_t vp = ~std::uint64_t{0};
    std::uint64_t vn = 0;
    std::uint64_t d0_prev = 0;
    std::uint64_t pm_prev = 0;

    explicit DamerauWord(std::size_t /*pattern_len*/) noexcept {}

    void step(std::uint64_t pm) noexcept {
        const std::uint64_t tr = ((~d0_prev & pm) << 1) & pm_prev;
        const std::uint64_t x = ((pm & vp) + vp) ^ vp;
        const std::uint64_t d0 = x | pm | vn | tr;
        // HP = VN | ~(D0 | VP) is kept as its complement, ~HP = (D0 | VP) & ~VN, whose shift
        // ~HP << 1 is the complement of HP << 1 | 1: the next VP and VN then take one operation
        // fewer after D0, which shortens the chain from one symbol to the next.
        const std::uint64_t not_hp_shifted = ((d0 | vp) & ~vn) << 1;
        const std::uint64_t hn = d0 & vp;
        vp = (hn << 1) | (~d0 & not_hp_shifted);
        vn = d0 & ~not_hp_shifted;
        d0_prev = d0;
        pm_prev = pm;
    }

    // After `symbols` symbols of the second text, for a pattern of pattern_len code points.
    std::size_t distance(std::size_t symbols, std::size_t pattern_len) const noexcept {
        return last_column_distance(vp, vn, symbols, pattern_len);
    }
};

}  // namespace quillmatch_core::detail
