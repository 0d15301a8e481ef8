// What a batch needs to read non-ASCII candidates quickly against a query prepared once: a
// decoder whose work does not branch on the length of each UTF-8 sequence, and the position
// masks of the query's code points in a direct-mapped table whose look-up does not branch on
// the code point either. Candidates of mixed scripts would otherwise mispredict at almost every
// code point.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "utf8.hpp"

namespace quillmatch_core::detail {

// Calls visit(code_point) for each code point of valid UTF-8 text, in order. While four bytes
// are left, a code point is put together from the four bytes at its start whatever its length:
// the bytes past its sequence are shifted out again.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
    static constexpr std::uint8_t length_of_lead[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    static constexpr std::uint8_t lead_bits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr std::uint8_t unused_bits[5] = {0, 18, 12, 6, 0};
    const auto* cursor = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = cursor + text.size();
    while (end - cursor >= 4) {
        const unsigned lead = cursor[0];
        const unsigned length = length_of_lead[lead >> 4];
        const std::uint32_t gathered = (static_cast<std::uint32_t>(lead & lead_bits[length]) << 18) |
                                       (static_cast<std::uint32_t>(cursor[1] & 0x3Fu) << 12) |
                                       (static_cast<std::uint32_t>(cursor[2] & 0x3Fu) << 6) | (cursor[3] & 0x3Fu);
        visit(static_cast<char32_t>(gathered >> unused_bits[length]));
        cursor += length;
    }
    const auto rest = static_cast<std::size_t>(end - cursor);
    for (Utf8Decoder decoder(std::string_view(reinterpret_cast<const char*>(cursor), rest)); !decoder.done();) {
        visit(decoder.next());
    }
}

// The position masks of a pattern of 1 to 64 code points (bit j: position j holds it), by code
// point. Slot (code point mod slot_count) holds the one code point of the pattern that falls
// there and its mask; a slot that two of them share sends the look-up to the list of every
// distinct code point of the pattern, searched in order (it has at most 64 entries, and a text
// rarely meets a shared slot).
class CodePointTable {
public:
    explicit CodePointTable(std::span<const char32_t> pattern) noexcept {
        keys_.fill(empty_key);
        for (std::size_t position = 0; position < pattern.size(); ++position) {
            const char32_t code_point = pattern[position];
            add_to_list(code_point, position);
            const std::size_t slot = code_point % slot_count;
            if (keys_[slot] == empty_key) {
                keys_[slot] = code_point;
                masks_[slot] = 0;
            } else if (keys_[slot] != code_point) {
                keys_[slot] = shared_key;
            }
            if (keys_[slot] == code_point) masks_[slot] |= std::uint64_t{1} << position;
        }
    }

    std::uint64_t lookup(char32_t code_point) const noexcept {
        const std::size_t slot = code_point % slot_count;
        const char32_t key = keys_[slot];
        if (key == shared_key) [[unlikely]] return search_list(code_point);
        return key == code_point ? masks_[slot] : 0;
    }

private:
    void add_to_list(char32_t code_point, std::size_t position) noexcept {
        std::size_t entry = 0;
        while (entry < list_count_ && list_keys_[entry] != code_point) ++entry;
        if (entry == list_count_) {
            list_keys_[list_count_] = code_point;
            list_masks_[list_count_++] = 0;
        }
        list_masks_[entry] |= std::uint64_t{1} << position;
    }

    std::uint64_t search_list(char32_t code_point) const noexcept {
        for (std::size_t entry = 0; entry < list_count_; ++entry) {
            if (list_keys_[entry] == code_point) return list_masks_[entry];
        }
        return 0;
    }

    static constexpr std::size_t slot_count = 1024;
    // Never code points (above U+10FFFF), so never equal to one looked up.
    static constexpr char32_t empty_key = 0xFFFFFFFFu;
    static constexpr char32_t shared_key = 0xFFFFFFFEu;

    std::array<char32_t, slot_count> keys_;
    std::array<std::uint64_t, slot_count> masks_;
    std::array<char32_t, 64> list_keys_;
    std::array<std::uint64_t, 64> list_masks_;
    std::size_t list_count_ = 0;
};

}  // namespace quillmatch_core::detail
