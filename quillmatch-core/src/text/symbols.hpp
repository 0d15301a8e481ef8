// Symbols: a query's distinct code points numbered 1, 2, ... (0 for every code point the query
// lacks), so that a candidate written as the symbols of its code points is a byte string that
// the lane kernels read as they read ASCII. That is the one meaning of "symbol" in the core;
// the 32-bit form of a UTF-8 sequence is its sequence key (text/utf8.hpp).
//
// What a batch needs to read non-ASCII candidates quickly against a query prepared once: the
// position masks of the query's code points in a direct-mapped table whose look-up does not
// branch on the code point, read through the decoder of text/utf8.hpp that does not branch on
// the lengths of sequences. Candidates of mixed scripts would otherwise mispredict at almost
// every code point.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "text/lowercase.hpp"
#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/memory.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core::detail {

// The position masks of a pattern's first 64 code points (bit j: position j holds it), by code
// point. Slot (code point mod slot_count) holds the one code point of the pattern that falls
// there and its mask; a slot that two of them share sends the look-up to the list of every
// distinct code point of the pattern, searched in order (it has at most 64 entries, and a text
// rarely meets a shared slot).
//
// Each distinct code point also has a symbol: 1 + its place in that list, 0 for every code point
// the pattern lacks. A text written as symbols is a byte string whose bytes index
// symbol_masks(), so that the multi-candidate kernels read it as they read ASCII: below 0x80 for
// a pattern of up to 64 code points. A longer pattern has symbols for up to 255 distinct code
// points (symbols_fit() tells whether it has no more), but masks for its first 64 positions only.
class CodePointTable {
public:
    explicit CodePointTable(std::span<const char32_t> pattern) noexcept {
        keys_.fill(empty_key);
        for (std::size_t position = 0; position < pattern.size(); ++position) {
            const char32_t code_point = pattern[position];
            const std::size_t entry = add_to_list(code_point, position);
            if (entry == no_entry) {
                symbols_fit_ = false;
                continue;
            }
            const std::size_t slot = code_point % slot_count;
            if (keys_[slot] == empty_key) {
                keys_[slot] = code_point;
                masks_[slot] = 0;
                symbols_[slot] = static_cast<std::uint8_t>(entry + 1);
            } else if (keys_[slot] != code_point) {
                keys_[slot] = shared_key;
            }
            if (keys_[slot] == code_point) masks_[slot] |= position_mask(position);
        }
    }

    // Whether every distinct code point of the pattern has a symbol.
    bool symbols_fit() const noexcept { return symbols_fit_; }
    // The number of symbols in use, 0 included.
    std::size_t symbol_count() const noexcept { return list_count_ + 1; }

    // Neither look-up branches on whether the pattern holds the code point, which a text
    // mispredicts.
    std::uint64_t lookup(char32_t code_point) const noexcept {
        const std::size_t slot = code_point % slot_count;
        const char32_t key = keys_[slot];
        if (key == shared_key) [[unlikely]] return list_masks_[search_list(code_point)];
        return masks_[slot] & (std::uint64_t{0} - static_cast<std::uint64_t>(key == code_point));
    }

    std::uint8_t symbol(char32_t code_point) const noexcept {
        const std::size_t slot = code_point % slot_count;
        const char32_t key = keys_[slot];
        if (key == shared_key) [[unlikely]] return static_cast<std::uint8_t>(search_list(code_point));
        return static_cast<std::uint8_t>(symbols_[slot] & (0u - static_cast<unsigned>(key == code_point)));
    }

    // The pattern's distinct code points in the order of their symbols: code_points()[k] has
    // symbol k + 1.
    std::span<const char32_t> code_points() const noexcept { return {list_keys_.data() + 1, list_count_}; }

    // The mask of each symbol, by symbol: 0 for symbol 0 and for every byte past the last symbol.
    std::array<std::uint64_t, 256> symbol_masks() const noexcept {
        std::array<std::uint64_t, 256> masks{};
        std::copy_n(list_masks_.begin() + 1, list_count_, masks.begin() + 1);
        return masks;
    }

private:
    static constexpr std::uint64_t position_mask(std::size_t position) noexcept {
        return position < 64 ? std::uint64_t{1} << position : 0;
    }

    // The pattern's code points in list entries 1 to 255; entry 0 is every other code point.
    // Gives the place of the code point in the list, or no_entry when the list is full.
    std::size_t add_to_list(char32_t code_point, std::size_t position) noexcept {
        std::size_t entry = 1;
        while (entry <= list_count_ && list_keys_[entry] != code_point) ++entry;
        if (entry > list_count_) {
            if (entry == list_keys_.size()) return no_entry;
            list_keys_[entry] = code_point;
            list_masks_[entry] = 0;
            ++list_count_;
        }
        list_masks_[entry] |= position_mask(position);
        return entry - 1;
    }

    static constexpr std::size_t no_entry = ~std::size_t{0};

    // The entry of a code point, 0 when the pattern lacks it.
    std::size_t search_list(char32_t code_point) const noexcept {
        for (std::size_t entry = 1; entry <= list_count_; ++entry) {
            if (list_keys_[entry] == code_point) return entry;
        }
        return 0;
    }

    static constexpr std::size_t slot_count = 1024;
    // Never code points (above U+10FFFF), so never equal to one looked up.
    static constexpr char32_t empty_key = 0xFFFFFFFFu;
    static constexpr char32_t shared_key = 0xFFFFFFFEu;

    std::array<char32_t, slot_count> keys_;
    std::array<std::uint64_t, slot_count> masks_;
    std::array<std::uint8_t, slot_count> symbols_;
    std::array<char32_t, 256> list_keys_{};
    std::array<std::uint64_t, 256> list_masks_{};  // entry 0 stays empty
    std::size_t list_count_ = 0;
    bool symbols_fit_ = true;
};

// Writes symbol_of(code point) for each of `length` code units of type Unit to `out`. From eight
// code units on, in runs of eight, the last run ending at the last code unit (so that it writes
// some symbols of the run before it again): the runs' count is the same for most lengths of a list
// of names, where a loop of one code unit a step mispredicts its end at almost every candidate.
// (`out` is room of its own, never the units or the table: told so, the compiler keeps the table's
// address in a register rather than reading it again after every symbol written.)
template <class Unit, class SymbolOf>
void write_unit_symbols(const void* units, std::size_t length, unsigned char* __restrict out,
                        const SymbolOf& symbol_of) {
    const auto* const typed = static_cast<const Unit*>(units);
    const auto write_run = [&](std::size_t from) {
#pragma GCC unroll 8
        for (std::size_t k = from; k < from + 8; ++k) out[k] = symbol_of(static_cast<char32_t>(typed[k]));
    };
    if (length >= 8) {
        for (std::size_t from = 0; from + 8 < length; from += 8) write_run(from);
        write_run(length - 8);
        return;
    }
    for (std::size_t k = 0; k < length; ++k) out[k] = symbol_of(static_cast<char32_t>(typed[k]));
}

// Writes the candidates of a batch as symbols of a table's pattern. A batch of many candidates
// also gets the symbol of every code point below 0x10000 by code point (64 KiB, made when the
// first candidate stored in one or two bytes a code point comes), so that such a candidate costs
// one look-up a code unit and no comparison: names in any script but the rarest are stored so,
// and the hashed look-up was the largest part of scoring them.
class CandidateSymbols {
public:
    // Candidates of more than `max_length` code points are not taken; `batch_size` is how many
    // candidates the batch has.
    CandidateSymbols(const CodePointTable& table, bool fold, std::size_t max_length, std::size_t batch_size) noexcept
        : table_(&table), fold_(fold), max_length_(max_length), wants_direct_(batch_size >= direct_from) {}

    // Batches from this size on get the direct map: filling it costs about what writing a few
    // hundred names with the hashed look-up saves.
    static constexpr std::size_t direct_from = 1024;

    // Writes the symbols of `candidate`, folded first when the batch folds, into `room` from `at`
    // on, and gives their count; gives 0 for an empty candidate and past the most code points
    // taken. The code units, where given (`units`) and no folding is asked for, are read in place
    // of the UTF-8 form: a look-up per code point, nothing to decode. `room` grows where needed,
    // and only then.
    // (Inlined into the caller's loop, with the code units' own path, so that a candidate read
    // through them costs no call of the whole writer and its register saves.)
    [[gnu::always_inline]] std::size_t write(std::string_view candidate, const CodeUnits* units,
                                             Buffer<unsigned char>& room, std::size_t at) {
        if (units != nullptr && units->width != 0 && !fold_) return write_units(*units, room, at);
        return write_utf8(candidate, room, at);
    }

    // Whether the direct map has been made (for tests).
    bool has_direct_map() const noexcept { return !direct_.empty(); }

private:
    struct HashedSymbol {
        const CodePointTable* table;
        std::uint8_t operator()(char32_t code_point) const noexcept { return table->symbol(code_point); }
    };
    HashedSymbol hashed() const noexcept { return HashedSymbol{table_}; }

    [[gnu::always_inline]] std::size_t write_units(const CodeUnits& units, Buffer<unsigned char>& room,
                                                   std::size_t at) {
        const std::size_t length = units.length;
        if (length == 0 || length > max_length_) return 0;
        if (room.size() < at + length) room.resize(std::max(at + length, 2 * room.size()));
        unsigned char* const out = room.data() + at;
        if (units.width == 4) {
            write_unit_symbols<std::uint32_t>(units.units, length, out, hashed());
        } else if (wants_direct_) {
            if (direct_.empty()) make_direct_map();
            const std::uint8_t* const direct = direct_.data();
            const auto direct_symbol = [direct](char32_t code_point) { return direct[code_point]; };
            if (units.width == 1) write_unit_symbols<std::uint8_t>(units.units, length, out, direct_symbol);
            if (units.width == 2) write_unit_symbols<std::uint16_t>(units.units, length, out, direct_symbol);
        } else {
            if (units.width == 1) write_unit_symbols<std::uint8_t>(units.units, length, out, hashed());
            if (units.width == 2) write_unit_symbols<std::uint16_t>(units.units, length, out, hashed());
        }
        return length;
    }

    [[gnu::noinline]] std::size_t write_utf8(std::string_view candidate, Buffer<unsigned char>& room, std::size_t at) {
        // Far past the longest candidate taken, in any folding: not worth folding.
        const std::size_t max_utf8_bytes = 4 * max_length_;
        if (candidate.empty() || candidate.size() > 2 * max_utf8_bytes) return 0;
        std::string_view text = candidate;
        if (fold_) {
            lowercase_into(candidate, folded_);
            text = folded_;
        }
        if (text.size() > max_utf8_bytes) return 0;
        // One symbol per byte at most, and eight more written past the last.
        const std::size_t needed = at + text.size() + 8;
        if (room.size() < needed) room.resize(std::max(needed, 2 * room.size()));
        const std::size_t count = write_mapped_code_points(text, room.data() + at, hashed());
        return count <= max_length_ ? count : 0;
    }

    void make_direct_map() {
        direct_.assign(std::size_t{0x10000}, std::uint8_t{0});
        const std::span<const char32_t> code_points = table_->code_points();
        for (std::size_t k = 0; k < code_points.size(); ++k) {
            if (code_points[k] < 0x10000) direct_[code_points[k]] = static_cast<std::uint8_t>(k + 1);
        }
    }

    const CodePointTable* table_;
    bool fold_;
    std::size_t max_length_;
    bool wants_direct_;
    Buffer<std::uint8_t> direct_;
    String folded_;
};

}  // namespace quillmatch_core::detail
