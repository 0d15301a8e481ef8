// The distance of a pair under a cutoff k, computed only where it can still be k or less.
//
// A path through the dynamic-programming matrix that passes cell (i, j) costs at least
// |j - i| + |(n - j) - (m - i)|: it has to leave the main diagonal and come back to the one of
// the corner. With n - m = delta (0 <= delta <= k), every path of cost k or less thus stays on the
// diagonals d = j - i from -spare to delta + spare, spare = (k - delta) / 2: a band of at most
// k + 1 diagonals. The cells of the band are computed row by row, each from its neighbours in the
// band (a cell outside counts as more than k), so each is at least the true value and equals it
// wherever an optimal path of cost k or less runs. Once a whole row of the band is above k, so
// is the distance, and the work ends there. A transposition stays on its diagonal, so the same
// band serves the damerau distance.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "quillmatch_core/memory.hpp"

namespace quillmatch_core::detail {

// Diagonals in the band of a pattern of m and a text of n >= m symbols under the cutoff k,
// n - m <= k.
constexpr std::size_t band_width(std::size_t pattern_len, std::size_t text_len, std::size_t cutoff) noexcept {
    const std::size_t delta = text_len - pattern_len;
    return delta + 2 * ((cutoff - delta) / 2) + 1;
}

// The distance of `pattern` and `text` when it is `cutoff` or less, otherwise a value above the
// cutoff. Precondition: pattern.size() <= text.size() <= pattern.size() + cutoff.
template <bool transpositions, class Symbol>
std::size_t banded_distance(std::span<const Symbol> pattern, std::span<const Symbol> text, std::size_t cutoff) {
    const std::size_t m = pattern.size();
    const std::size_t n = text.size();
    const std::size_t spare = (cutoff - (n - m)) / 2;
    const std::size_t width = band_width(m, n, cutoff);
    const std::size_t above = cutoff + 1;  // stands for every value above the cutoff
    // Rows of the band, slot t + 1 for diagonal t - spare; slots 0 and width + 1 stay `above`,
    // the neighbours of the band's edges. Row i - 2 only for transpositions.
    const std::size_t stride = width + 2;
    Vector<std::size_t> rows((transpositions ? 3 : 2) * stride, above);
    std::size_t* current = rows.data();
    std::size_t* previous = current + stride;
    std::size_t* before_previous = transpositions ? previous + stride : nullptr;

    // Row 0: D[0][j] = j on the diagonals from 0 on.
    for (std::size_t t = spare; t < width && t - spare <= n; ++t) previous[t + 1] = std::min(t - spare, above);

    for (std::size_t i = 1; i <= m; ++i) {
        const Symbol symbol = pattern[i - 1];
        std::size_t row_least = above;
        for (std::size_t t = 0; t < width; ++t) {
            std::size_t value = above;
            // Column j = i + t - spare, when it lies in the matrix.
            if (i + t >= spare && i + t - spare <= n) {
                const std::size_t j = i + t - spare;
                if (j == 0) {
                    value = std::min(i, above);
                } else {
                    const std::size_t substitution = previous[t + 1] + (symbol == text[j - 1] ? 0 : 1);
                    value = std::min({substitution, previous[t + 2] + 1, current[t] + 1});
                    if constexpr (transpositions) {
                        if (i >= 2 && j >= 2 && symbol == text[j - 2] && pattern[i - 2] == text[j - 1]) {
                            value = std::min(value, before_previous[t + 1] + 1);
                        }
                    }
                    value = std::min(value, above);
                }
            }
            current[t + 1] = value;
            row_least = std::min(row_least, value);
        }
        if (row_least > cutoff) return above;
        if constexpr (transpositions) {
            std::swap(before_previous, previous);  // the row just finished becomes previous below
        }
        std::swap(previous, current);
    }
    return previous[n - m + spare + 1];
}

}  // namespace quillmatch_core::detail
