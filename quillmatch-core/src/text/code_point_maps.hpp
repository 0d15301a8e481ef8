// The hash of the code-point maps, and which map is chosen when.
//
// - CodePointTable (text/symbols.hpp), for a batch's query of 1 to 64 code points: built once
//   and read for every code point of every candidate, so it spends 13 KiB on a direct-mapped
//   table whose look-up does not branch on the code point.
// - ShortPatternMasks and BlockPatternMasks (distance/pattern_tables.hpp), for one pair's
//   pattern: built for every pair, so they keep a flat table below 256 and a sorted map with a
//   small front table, little to clear.
// - The open-addressed maps of the Jaro-Winkler kernels (jaro_winkler/), keyed by the 32-bit
//   form of a UTF-8 sequence (text/utf8.hpp) that they read their texts as: a pair's short text
//   in the frame, or a batch's long query once; both probe with slot_of below.
// - KeyStates (jaro_winkler/blocks.cpp), for the shorter of two long texts: a sorted map with the
//   last state found in each slot remembered, so that most look-ups neither search nor branch.
// - The direct map of CandidateSymbols (text/symbols.hpp), for a batch of many candidates held
//   as code units: one look-up per code unit, paid for by the size of the batch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmatch_core::detail {

// The slot of a 32-bit key in a table of 2^(32 - shift) slots: Fibonacci hashing, the top bits
// of the key times 2^32 / golden ratio, which every bit of the key reaches.
constexpr std::size_t slot_of(std::uint32_t key, unsigned shift) noexcept {
    return static_cast<std::uint32_t>(key * std::uint32_t{2654435761u}) >> shift;
}

}  // namespace quillmatch_core::detail
