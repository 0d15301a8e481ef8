// The positions of a short text (1 to 64 symbols) that hold a symbol, found by comparing the
// symbol with every position at once in 128-bit vectors, where the tables of pattern_tables.hpp
// and code_point_maps.hpp look it up. A pair of short texts then builds and clears no table: the
// text is loaded into a few vectors once, and each symbol of the other text costs a comparison
// per sixteen positions, which does not wait on the step it feeds. Past a few vectors, or over a
// long other text, a table is cheaper again (see compared_masks_serve).
//
// Only where SSE2 is part of the baseline (every x86-64): elsewhere `compared_masks_available` is
// false and the tables serve alone (32-bit ARM has no vectors it can count on).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "quillmatch_core/fault.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmatch_core::detail {

#if defined(__SSE2__)
inline constexpr bool compared_masks_available = true;
#else
inline constexpr bool compared_masks_available = false;
#endif

// Whether comparing in lanes of Unit beats a table for a text of `positions` symbols looked up
// `lookups` times. A byte table costs one load a lookup once it is built, and its building is
// worth saving only for a short other text: comparisons then serve up to two groups of sixteen
// positions. A table of wider symbols is a hashed map, dearer a lookup: comparisons serve up to
// two groups always and up to four for a short other text. (Measured against the peer on pairs
// of 16 to 64 and 64 to 1,000 symbols; past these the extra operations a symbol outweigh the
// table, as the step's own chain no longer hides them.)
template <class Unit>
constexpr bool compared_masks_serve(std::size_t positions, std::size_t lookups) noexcept {
    if (!compared_masks_available || positions == 0 || positions > 64) return false;
    if constexpr (sizeof(Unit) == 1) {
        return positions <= 32 && lookups <= 64;
    } else {
        return positions <= 32 || lookups <= 64;
    }
}

// Whether every symbol of a text fits the lanes of Unit, which compared masks of Unit ask.
template <class Unit, class Symbol>
bool fits_lanes_of(std::span<const Symbol> text) noexcept {
    if constexpr (sizeof(Symbol) <= sizeof(Unit)) {
        return true;
    } else {
        std::uint32_t all = 0;
        for (const Symbol symbol : text) all |= static_cast<std::uint32_t>(symbol);
        return all <= 0xFFFFu;
    }
}

#if defined(__SSE2__)

// The masks of a text of 1 to 16 * Groups symbols in lanes of Unit (one byte or two): a group is
// sixteen positions, one vector of bytes or two of two-byte lanes. Every symbol of the text must
// fit a lane (fits_lanes_of). The lanes past the text hold zero, and their bits are cleared from
// every mask, so a zero symbol finds only the text's own.
template <class Unit, std::size_t Groups>
class ComparedMasks {
    static_assert(std::is_same_v<Unit, std::uint8_t> || std::is_same_v<Unit, std::uint16_t>);
    static_assert(Groups >= 1 && Groups <= 4);
    static constexpr std::size_t positions = 16 * Groups;
    static constexpr std::size_t vectors = positions * sizeof(Unit) / 16;

public:
    template <class Symbol>
    explicit ComparedMasks(std::span<const Symbol> text) noexcept
        : in_text_(text.size() >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << text.size()) - 1) {
        if constexpr (sizeof(Symbol) == sizeof(Unit)) {
            // Symbols of the lanes' width go in as they are, through general registers: a vector
            // loaded from narrower stores just made would wait for them to leave the store buffer.
            const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
            const std::size_t size = text.size() * sizeof(Symbol);
            for (std::size_t k = 0; k < vectors; ++k) {
                const std::size_t at = 16 * k;
                vectors_[k] = at < size ? sixteen_bytes_at(bytes + at, std::min<std::size_t>(16, size - at))
                                        : _mm_setzero_si128();
            }
        } else {
            alignas(16) std::array<Unit, positions> lanes{};
            std::ranges::transform(text, lanes.begin(), [](Symbol symbol) { return static_cast<Unit>(symbol); });
            for (std::size_t k = 0; k < vectors; ++k) {
                vectors_[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.data()) + k);
            }
        }
    }
    ComparedMasks(const ComparedMasks&) = delete;
    ComparedMasks& operator=(const ComparedMasks&) = delete;

    // The positions that hold `symbol`; none for a symbol wider than a lane.
    [[gnu::always_inline]] std::uint64_t lookup(std::uint32_t symbol) const noexcept {
        return lookup_with_past(symbol) & in_text_;
    }

    // The same, where a zero symbol also finds the zero lanes past the text: for a caller whose
    // bits of the text's positions never depend on higher bits (the distances' one-word steps),
    // which saves clearing them on every lookup.
    [[gnu::always_inline]] std::uint64_t lookup_with_past(std::uint32_t symbol) const noexcept {
        if constexpr (sizeof(Unit) == 1) {
            if (symbol > 0xFFu) return 0;
            const __m128i wanted = _mm_set1_epi8(static_cast<char>(symbol));
            std::uint64_t found = 0;
            for (std::size_t k = 0; k < Groups; ++k) {
                found |= group_bits(_mm_movemask_epi8(_mm_cmpeq_epi8(vectors_[k], wanted)), k);
            }
            return found;
        } else {
            if (symbol > 0xFFFFu) return 0;
            const __m128i wanted = _mm_set1_epi16(static_cast<short>(symbol));
            std::uint64_t found = 0;
            for (std::size_t k = 0; k < Groups; ++k) {
                // An equal lane is all ones, which packs to a byte of all ones; the others to zero.
                const __m128i low = _mm_cmpeq_epi16(vectors_[2 * k], wanted);
                const __m128i high = _mm_cmpeq_epi16(vectors_[2 * k + 1], wanted);
                found |= group_bits(_mm_movemask_epi8(_mm_packs_epi16(low, high)), k);
            }
            return found;
        }
    }

private:
    // The 1 to 16 bytes at `bytes` in the low lanes, read without reaching past them; the lanes
    // above them are zero. Overlapping reads write the same byte to the same lane twice.
    static __m128i sixteen_bytes_at(const unsigned char* bytes, std::size_t count) noexcept {
        const auto word_at = [bytes](std::size_t at, std::size_t size) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + at, size);
            return word;
        };
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        if (count >= 8) {
            low = word_at(0, 8);
            // The last eight bytes, of which those past the first eight are kept.
            if (count > 8) high = word_at(count - 8, 8) >> (8 * (16 - count));
        } else if (count >= 4) {
            low = word_at(0, 4) | word_at(count - 4, 4) << (8 * (count - 4));
        } else {
            low = word_at(0, 1) | word_at(count / 2, 1) << (8 * (count / 2)) | word_at(count - 1, 1) << (8 * (count - 1));
        }
        return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    }

    static std::uint64_t group_bits(int movemask, std::size_t group) noexcept {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(movemask)) << (16 * group);
    }

    __m128i vectors_[vectors];
    std::uint64_t in_text_;
};

#else

// Where no vectors are at hand: the same masks by comparing one position at a time. Never
// chosen (compared_masks_serve is false there); kept so that callers compile alike.
template <class Unit, std::size_t Groups>
class ComparedMasks {
public:
    template <class Symbol>
    explicit ComparedMasks(std::span<const Symbol> text) noexcept : length_(text.size()) {
        std::ranges::transform(text, lanes_.begin(), [](Symbol symbol) { return static_cast<Unit>(symbol); });
    }
    ComparedMasks(const ComparedMasks&) = delete;
    ComparedMasks& operator=(const ComparedMasks&) = delete;

    std::uint64_t lookup(std::uint32_t symbol) const noexcept {
        std::uint64_t found = 0;
        for (std::size_t k = 0; k < length_; ++k) found |= std::uint64_t{lanes_[k] == symbol} << k;
        return found;
    }
    std::uint64_t lookup_with_past(std::uint32_t symbol) const noexcept { return lookup(symbol); }

private:
    std::array<Unit, 16 * Groups> lanes_;
    std::size_t length_;
};

#endif

// go(masks) with the compared masks of a text of 1 to 64 symbols, each fitting a lane of Unit:
// of as few groups as the text needs, each count its own type so that the lookups unroll.
template <class Unit, class Symbol, class Go>
decltype(auto) with_compared_masks(std::span<const Symbol> text, Go&& go) {
    check(!text.empty() && text.size() <= 64, "compared masks for a text of no symbols or of more than 64");
    switch ((text.size() + 15) / 16) {
        case 1: return go(ComparedMasks<Unit, 1>(text));
        case 2: return go(ComparedMasks<Unit, 2>(text));
        case 3: return go(ComparedMasks<Unit, 3>(text));
        default: return go(ComparedMasks<Unit, 4>(text));
    }
}

}  // namespace quillmatch_core::detail
