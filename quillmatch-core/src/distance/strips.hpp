// The several-words steps in strips of words in AVX2 lanes, where AVX2 is at hand.
//
// Word k of symbol j needs only word k of symbol j - 1 (its VP, VN and for damerau D0 and PM)
// and what crosses the border from word k - 1 of symbol j (the carry of the addition and the top
// bits of HP, HN and the transposition candidates). So the words of a strip can step one symbol
// apart, the word above one symbol behind the word below: lane l at word base + l and symbol
// s - l at step s. Every lane then takes its carries from the lane below at the step before, one
// lane move, and each word's state stays in a register over the whole text instead of going to
// memory and back once per symbol; a step does four words in one vector operation where the row
// loop does one. A strip is eight words in two vectors (one for patterns of four words or
// fewer), so that two chains of steps overlap. It runs over the whole text; what its top word
// hands upwards for each symbol is kept with the symbol for the strip above.
//
// The distance is read off the last column once every strip is done, as the one-word step does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmatch_core::detail {

// One symbol of the second text: its row of the pattern table, and what crosses the border
// between two strips for it (each 0 or 1). The bottom strip reads them as 0: no carry, HP's +1 of
// the top row (kept as its complement, 0), no HN, no transposition.
struct StripSymbol {
    const std::uint64_t* row = nullptr;
    std::uint64_t add_carry = 0;
    std::uint64_t not_hp_carry = 0;
    std::uint64_t hn_carry = 0;
    std::uint64_t transposition_carry = 0;
};

// Symbols before and after the text that the steps of a strip's start and end read (their lanes
// are idle there): rows in bounds, carries written and never used. As many as a strip's words.
inline constexpr std::size_t strip_padding = 8;

// Shortest second text for the strips: the steps of a strip's start and end, where some lanes
// are idle, are then a small share of its steps.
inline constexpr std::size_t strips_min_text = 32;

// Whether the strips serve on this processor (AVX2, unless QUILLMATCH_SIMD chooses another target).
bool strips_available() noexcept;

// The distance of a pattern of pattern_len code points (65 or more, block_count words) and the
// text of `symbols` without its padding (strip_padding at either end, their rows any row of the
// table, every carry 0). The carries are overwritten. Only where strips_available().
std::size_t levenshtein_strips(std::span<StripSymbol> symbols, std::size_t block_count, std::size_t pattern_len) noexcept;
std::size_t damerau_strips(std::span<StripSymbol> symbols, std::size_t block_count, std::size_t pattern_len) noexcept;

}  // namespace quillmatch_core::detail
