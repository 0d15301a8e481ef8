// The code-point maps, the hash they share, and which map is chosen when.
//
// - CodePointTable (text/symbols.hpp), for a batch's query of 1 to 64 code points: built once
//   and read for every code point of every candidate, so it spends 13 KiB on a direct-mapped
//   table whose look-up does not branch on the code point.
// - KeyMap (below), open addressing over 32-bit keys (a code point, or the sequence key of one,
//   text/utf8.hpp): ShortTextMasks, the masks of one pair's text of up to 64 code points for
//   every kernel, in the frame with about twice as many slots as positions, so that a short
//   text clears little; and a Jaro-Winkler batch's long query, once, sized to it. The look-up
//   hashes every code point alike and gives the value of the slot where it ends, found or not,
//   with no test on which or on the script: texts of mixed scripts mispredict such tests.
// - BlockPatternMasks (distance/pattern_tables.hpp), for one pair's pattern past 64 code
//   points: rows of many words each, so a flat table below 256 and a sorted map with a small
//   front table, where a row costs more than its look-up.
// - KeyStates (jaro_winkler/blocks.cpp), for the shorter of two long texts: a sorted map with the
//   last state found in each slot remembered, so that most look-ups neither search nor branch.
// - The direct map of CandidateSymbols (text/symbols.hpp), for a batch of many candidates held
//   as code units: one look-up per code unit, paid for by the size of the batch.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "quillmatch_core/memory.hpp"

namespace quillmatch_core::detail {

// The slot of a 32-bit key in a table of 2^(32 - shift) slots: Fibonacci hashing, the top bits
// of the key times 2^32 / golden ratio, which every bit of the key reaches.
constexpr std::size_t slot_of(std::uint32_t key, unsigned shift) noexcept {
    return static_cast<std::uint32_t>(key * std::uint32_t{2654435761u}) >> shift;
}

// Open addressing with linear probes: each slot holds a key and its value, and a slot without a
// key holds the value of every key that is absent. With FixedSlotBits, room for 2^FixedSlotBits
// slots inside the object (in the caller's frame), of which the constructor is told how many to
// use; without, as many as it is told, on the heap. Keys are never empty_key, which no code
// point and no sequence key is (0xFF never occurs in UTF-8). The table must keep an empty slot,
// so that every probe ends.
template <class Value, unsigned FixedSlotBits = 0>
class KeyMap {
public:
    static constexpr std::uint32_t empty_key = 0xFFFF'FFFF;

    KeyMap() noexcept requires(FixedSlotBits == 0) = default;

    KeyMap(unsigned slot_bits, Value absent) : shift_(32 - slot_bits), last_((std::size_t{1} << slot_bits) - 1) {
        if constexpr (FixedSlotBits == 0) {
            keys_.resize(last_ + 1);
            values_.resize(last_ + 1);
        }
        std::fill_n(keys_.begin(), last_ + 1, empty_key);
        std::fill_n(values_.begin(), last_ + 1, absent);
    }

    // The value of `key`, entered if it is not yet.
    Value& entry(std::uint32_t key) noexcept {
        const std::size_t slot = find(key);
        keys_[slot] = key;
        return values_[slot];
    }

    // The value of `key`, or the absent value.
    Value lookup(std::uint32_t key) const noexcept { return values_[find(key)]; }

private:
    template <class T>
    using Slots = std::conditional_t<FixedSlotBits != 0, std::array<T, std::size_t{1} << FixedSlotBits>, Vector<T>>;

    // The slot that holds `key`, or else the empty slot where it would go. One branch per probe,
    // on whether the slot's key is `key` or empty (the smaller of slot_key ^ key and ~slot_key is
    // 0 exactly then): most look-ups end at the first probe, found or not, and the branch does
    // not depend on which.
    std::size_t find(std::uint32_t key) const noexcept {
        std::size_t slot = slot_of(key, shift_);
        for (;;) {
            const std::uint32_t slot_key = keys_[slot];
            if (std::min(slot_key ^ key, ~slot_key) == 0) return slot;
            slot = (slot + 1) & last_;
        }
    }

    Slots<std::uint32_t> keys_;
    Slots<Value> values_;
    unsigned shift_ = 32;
    std::size_t last_ = 0;  // the slot count less one
};

// The position masks of a text of 1 to 64 code points (bit j: position j holds the key), by
// key, in the frame: more than twice as many slots as positions (at least 8, at most 128), so
// that probes are short and a short text has little to clear.
class ShortTextMasks {
public:
    template <class Key>
    explicit ShortTextMasks(std::span<const Key> keys) noexcept : masks_(slot_bits_for(keys.size()), 0) {
        for (std::size_t j = 0; j < keys.size(); ++j) masks_.entry(keys[j]) |= std::uint64_t{1} << j;
    }
    ShortTextMasks(const ShortTextMasks&) = delete;
    ShortTextMasks& operator=(const ShortTextMasks&) = delete;

    // The positions that hold `key`.
    std::uint64_t lookup(std::uint32_t key) const noexcept { return masks_.lookup(key); }

private:
    static constexpr unsigned most_slot_bits = 7;

    static unsigned slot_bits_for(std::size_t length) noexcept {
        const auto bits = static_cast<unsigned>(std::bit_width(std::min<std::size_t>(length, 64) | 1)) + 1;
        return std::clamp(bits, 3u, most_slot_bits);
    }

    KeyMap<std::uint64_t, most_slot_bits> masks_;
};

}  // namespace quillmatch_core::detail
