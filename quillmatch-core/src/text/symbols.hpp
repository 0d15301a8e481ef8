// Symbols: a query's distinct code points numbered 1, 2, ... (0 for every code point the query
// lacks), so that a candidate written as the symbols of its code points is a byte string that
// the lane kernels read as they read ASCII. That is the one meaning of "symbol" in the core;
// the 32-bit form of a UTF-8 sequence is its sequence key (text/utf8.hpp).
//
// What a batch needs to read non-ASCII candidates quickly against a query prepared once: a
// decoder that finds many sequences at once and does not branch on their lengths, and the position
// masks of the query's code points in a direct-mapped table whose look-up does not branch on
// the code point either. Candidates of mixed scripts would otherwise mispredict at almost every
// code point.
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

// The last `left` (below 8 + 3) bytes of a text, padded: two copies of fixed size that may
// overlap, rather than one of variable size, which costs more than the decoding of short texts.
inline std::array<unsigned char, 2 * 8 + 3 + 8> padded_tail(const unsigned char* bytes, std::size_t left) noexcept {
    std::array<unsigned char, 2 * 8 + 3 + 8> last{};
    if (left >= 8) {
        std::memcpy(last.data(), bytes, 8);
        std::memcpy(last.data() + left - 8, bytes + left - 8, 8);
    } else if (left >= 4) {
        std::memcpy(last.data(), bytes, 4);
        std::memcpy(last.data() + left - 4, bytes + left - 4, 4);
    } else {
        for (std::size_t k = 0; k < left; ++k) last[k] = bytes[k];
    }
    return last;
}

// The code point of the UTF-8 sequence that starts at `sequence`, put together from the four
// bytes there whatever its length: the bytes past the sequence are shifted out again.
inline char32_t code_point_at(const unsigned char* sequence) noexcept {
    static constexpr std::uint8_t length_of_lead[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    static constexpr std::uint8_t lead_bits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr std::uint8_t unused_bits[5] = {0, 18, 12, 6, 0};
    const unsigned lead = sequence[0];
    const unsigned length = length_of_lead[lead >> 4];
    const std::uint32_t gathered = (static_cast<std::uint32_t>(lead & lead_bits[length]) << 18) |
                                   (static_cast<std::uint32_t>(sequence[1] & 0x3Fu) << 12) |
                                   (static_cast<std::uint32_t>(sequence[2] & 0x3Fu) << 6) | (sequence[3] & 0x3Fu);
    return static_cast<char32_t>(gathered >> unused_bits[length]);
}

// visit(code point) for the sequences that start within the first `length` (at most 8) of the
// eight bytes at `bytes`; three more bytes must be readable after them.
template <class Visit>
[[gnu::always_inline]] inline void visit_code_points_of_word(const unsigned char* bytes, std::size_t length, Visit& visit) {
    std::uint64_t starts = sequence_starts(eight_bytes_at(bytes));
    if (length < 8) starts &= (std::uint64_t{1} << (8 * length)) - 1;
    for (; starts != 0; starts &= starts - 1) visit(code_point_at(bytes + std::countr_zero(starts) / 8));
}

// Calls visit(code_point) for each code point of valid UTF-8 text, in order. The starts of the
// sequences are found eight bytes at a time, so that decoding one code point does not wait for
// the length of the one before, and nothing branches on the length of a sequence: candidates of
// mixed scripts would otherwise mispredict at almost every code point. Always inlined, so that
// the caller's state in `visit` stays in registers.
template <class Visit>
[[gnu::always_inline]] inline void for_each_code_point(std::string_view text, Visit&& visit) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    // In place while a whole word and the three bytes after it lie within the text.
    for (; size - at >= 8 + 3; at += 8) visit_code_points_of_word(bytes + at, 8, visit);
    const std::size_t left = size - at;  // below 8 + 3
    const std::array<unsigned char, 2 * 8 + 3 + 8> last = padded_tail(bytes + at, left);
    for (std::size_t offset = 0; offset < left; offset += 8) {
        visit_code_points_of_word(last.data() + offset, std::min<std::size_t>(8, left - offset), visit);
    }
}

// Writes symbol_of(code point) for the sequences that start within the first `length` (at most
// 8) of the eight bytes at `bytes` to `out`, which has room for eight; gives how many there
// were. Every byte is decoded and written as if it started a sequence, and the output moves on
// only past those that do: no branch depends on the text, whose lengths of sequences would
// mispredict.
template <class SymbolOf>
[[gnu::always_inline]] inline std::size_t write_symbols_of_word(const unsigned char* bytes, std::size_t length,
                                                                unsigned char* out, const SymbolOf& symbol_of) {
    std::uint64_t starts = sequence_starts(eight_bytes_at(bytes));
    if (length < 8) starts &= (std::uint64_t{1} << (8 * length)) - 1;
    std::size_t written = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        out[written] = symbol_of(code_point_at(bytes + k));
        written += static_cast<std::size_t>((starts >> (8 * k + 7)) & 1);
    }
    return written;
}

// Writes symbol_of(code point) for each code point of valid UTF-8 text, in order, to `out`,
// which has room for text.size() + 8 bytes; gives the number of code points.
template <class SymbolOf>
std::size_t write_code_point_symbols(std::string_view text, unsigned char* out, const SymbolOf& symbol_of) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    std::size_t written = 0;
    for (; size - at >= 8 + 3; at += 8) written += write_symbols_of_word(bytes + at, 8, out + written, symbol_of);
    const std::size_t left = size - at;  // below 8 + 3
    const std::array<unsigned char, 2 * 8 + 3 + 8> last = padded_tail(bytes + at, left);
    for (std::size_t offset = 0; offset < left; offset += 8) {
        written += write_symbols_of_word(last.data() + offset, std::min<std::size_t>(8, left - offset), out + written,
                                         symbol_of);
    }
    return written;
}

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
        const std::size_t count = write_code_point_symbols(text, room.data() + at, hashed());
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
