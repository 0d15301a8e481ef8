// Small bit helpers that the kernels share: counting bits, masks of low positions, 65-bit
// additions and shifts across the words of a row, the words that n bits take, and fetching a
// text's bytes ahead of their turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmatch_core {

// The bits of a pattern word: one position per bit.
inline constexpr std::size_t word_bits = 64;

// The number of set bits, by adding neighbouring groups of bits in place: neither baseline
// target has a popcount instruction, and the library's fallback is a call.
constexpr std::size_t bit_count(std::uint64_t word) noexcept {
    word -= (word >> 1) & 0x5555555555555555u;
    word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::size_t>((word * 0x0101010101010101u) >> 56);
}

// Bits 0 to length - 1: the positions of a pattern of 1 to 64 code points.
constexpr std::uint64_t low_bits(std::size_t length) noexcept {
    return length >= word_bits ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
}

// The bit of a position below 64.
constexpr std::uint64_t position_bit(std::size_t position) noexcept { return std::uint64_t{1} << position; }

// The bit of any position within its word of a row (position mod 64).
constexpr std::uint64_t bit_in_word(std::size_t position) noexcept { return position_bit(position % word_bits); }

// The words that `positions` bits take: positions / 64 rounded up, without overflow.
constexpr std::size_t words_for(std::size_t positions) noexcept {
    return positions / word_bits + (positions % word_bits != 0 ? 1 : 0);
}

// a + b + carry on 65 bits: returns the low 64 bits and leaves the 65th bit in carry.
inline std::uint64_t add_with_carry(std::uint64_t a, std::uint64_t b, std::uint64_t& carry) noexcept {
    std::uint64_t partial;
    std::uint64_t sum;
    const bool first = __builtin_add_overflow(a, b, &partial);
    const bool second = __builtin_add_overflow(partial, carry, &sum);
    carry = static_cast<std::uint64_t>(first | second);
    return sum;
}

// Shifts one word of a row left by one, taking bit 0 from `carry` and leaving the word's old
// bit 63 in `carry` for the word above.
constexpr std::uint64_t shift_with_carry(std::uint64_t word, std::uint64_t& carry) noexcept {
    const std::uint64_t shifted = (word << 1) | carry;
    carry = word >> 63;
    return shifted;
}

// How many candidates ahead the bytes of a candidate are asked for: the strings lie anywhere in
// memory, are usually cold in cache when scoring starts, and a candidate is scored faster than
// its bytes arrive from memory.
inline constexpr std::size_t prefetch_distance = 16;

inline void prefetch_text(std::string_view text) noexcept {
    // The first and the last byte: a short text may straddle two cache lines.
    __builtin_prefetch(text.data());
    __builtin_prefetch(text.data() + (text.empty() ? 0 : text.size() - 1));
}

}  // namespace quillmatch_core
