// The pattern tables of the bit-parallel distances: for each code point, the positions of the
// pattern that hold it, as bits.
//
// - BytePairMasks: a pattern of 1 to 64 bytes that are code points each (ASCII, or Latin-1
//   code units), for one second text of such bytes.
// - any other pattern of 1 to 64 code points: ShortTextMasks (text/code_point_maps.hpp).
// - BlockPatternMasks: patterns of 65 code points or more, in blocks of 64 positions.
//
// Code points below 256 index a flat table; the others live in a sorted flat map, with a
// direct-mapped front table (FrontTable) before it and a branch-free binary search in it
// (lower_bound_index).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "bits.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

// ---- the sorted map and its front table -----------------------------------------------------

// Index of the first of `count` sorted keys that is not below `key` (count when there is none),
// by a binary search without branches on the comparisons.
template <class Key>
std::size_t lower_bound_index(const Key* keys, std::size_t count, Key key) noexcept {
    if (count == 0) return 0;
    const Key* base = keys;
    while (count > 1) {
        const std::size_t half = count / 2;
        base = base[half] < key ? base + half : base;
        count -= half;
    }
    return static_cast<std::size_t>(base - keys) + (*base < key ? 1 : 0);
}

// A direct-mapped table in front of a map of code points from 256 on: slot (code point mod 64)
// holds the one key of the map with that remainder and its value, or no_key, or several_keys
// when the map must be searched. Both markers are below 256, so no key of the map is either.
template <class Value>
class FrontTable {
public:
    static constexpr char32_t no_key = 0;
    static constexpr char32_t several_keys = 1;
    static constexpr std::size_t size = 64;

    static std::size_t slot_of(char32_t code_point) noexcept { return code_point % size; }

    char32_t key(std::size_t slot) const noexcept { return keys_[slot]; }
    Value value(std::size_t slot) const noexcept { return values_[slot]; }
    void set(std::size_t slot, char32_t key, Value value) noexcept {
        keys_[slot] = key;
        values_[slot] = value;
    }

    void clear() noexcept { keys_.fill(no_key); }

    // Enters one key of the map: it takes a free slot, or marks a taken one as shared.
    void place(char32_t code_point, Value value) noexcept {
        const std::size_t slot = slot_of(code_point);
        if (keys_[slot] == no_key) {
            set(slot, code_point, value);
        } else {
            keys_[slot] = several_keys;
        }
    }

    // Whether the map may hold a code point that its slot does not: only then is it searched.
    bool must_search(std::size_t slot) const noexcept { return keys_[slot] == several_keys; }

private:
    std::array<char32_t, size> keys_{};
    std::array<Value, size> values_;  // where keys_ holds a key
};

// ---- patterns of 1 to 64 code points --------------------------------------------------------

// The byte-indexed masks of a pattern of 1 to 64 bytes, for one second text, both of bytes that
// are code points each. The table is a local that is not cleared whole: only the words the two
// texts can read are, that is those of the pattern's and the text's bytes, or all of them when
// the text is long enough for that to be cheaper.
class BytePairMasks {
public:
    BytePairMasks(std::string_view pattern, std::string_view text) noexcept {
        if (text.size() > clear_all_from) {
            words_.fill(0);
        } else {
            for (const char byte : text) words_[index(byte)] = 0;
            for (const char byte : pattern) words_[index(byte)] = 0;
        }
        for (std::size_t position = 0; position < pattern.size(); ++position) {
            words_[index(pattern[position])] |= position_bit(position);
        }
    }
    BytePairMasks(const BytePairMasks&) = delete;
    BytePairMasks& operator=(const BytePairMasks&) = delete;

    // Only for the bytes of the two texts given to the constructor.
    const std::array<std::uint64_t, 256>& words() const noexcept { return words_; }

private:
    static constexpr std::size_t clear_all_from = 64;
    static std::size_t index(char byte) noexcept { return static_cast<unsigned char>(byte); }

    std::array<std::uint64_t, 256> words_;  // deliberately left uninitialised: see above
};

// ---- patterns of 65 code points or more ------------------------------------------------------

// Position j sets bit j % 64 of word j / 64 of its code point's row of block_count words.
class BlockPatternMasks {
public:
    explicit BlockPatternMasks(std::span<const char32_t> pattern);

    std::size_t block_count() const noexcept { return block_count_; }

    // The rows of code points 0 to 255, one after the other: the row of u starts at u * block_count.
    const std::uint64_t* low_rows() const noexcept { return low_.data(); }

    // The row of block_count words of a code point; the zero row when it does not occur.
    std::span<const std::uint64_t> lookup(char32_t code_point) const noexcept {
        if (code_point < 256) return {low_.data() + code_point * block_count_, block_count_};
        const std::size_t slot = Front::slot_of(code_point);
        if (front_.key(slot) == code_point) return high_row(front_.value(slot));
        if (!front_.must_search(slot)) return zero_row_;
        return lookup_high(code_point);
    }

private:
    using Front = FrontTable<std::size_t>;

    std::span<const std::uint64_t> lookup_high(char32_t code_point) const noexcept;
    std::span<const std::uint64_t> high_row(std::size_t index) const noexcept {
        return {high_rows_.data() + index * block_count_, block_count_};
    }

    std::size_t block_count_;
    Vector<std::uint64_t> low_;        // 256 rows
    Vector<char32_t> high_keys_;       // sorted, every key >= 256
    Vector<std::uint64_t> high_rows_;  // one row per key
    Vector<std::uint64_t> zero_row_;
    Front front_;                      // the index of each key's row
};

// Largest `low` table a BlockPatternMasks may have; a longer pattern is an internal fault.
inline constexpr std::size_t block_masks_byte_limit =
    static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) - 7;

// Whether a pattern of `length` code points keeps its BlockPatternMasks `low` table (256 rows
// of one word per block) within block_masks_byte_limit. Computed by division: never overflows.
constexpr bool block_masks_fit(std::size_t length) noexcept {
    return words_for(length) <= block_masks_byte_limit / (256 * sizeof(std::uint64_t));
}

}  // namespace quillmatch_core
