/*
 * Turns two texts into the form a measure reads, with lengths counted after any folding. UTF-8
 * input stays UTF-8 and gains an ASCII flag; code units become either bytes or code points, the
 * same form for both texts.
 */
#include "prepared_pair.hpp"

#include <cstdint>
#include <span>

#include "text/lowercase.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core {

PreparedPair prepare_pair(std::string_view str_1, std::string_view str_2,
                          std::optional<bool> case_insensitive) {
    PreparedPair pair;
    if (case_insensitive.value_or(false)) {
        // Must be set before text_1() and text_2() are called below, as it makes them read the
        // owned copies rather than the empty views.
        pair.folded_ = true;
        pair.owned_1_ = to_lowercase(str_1);
        pair.owned_2_ = to_lowercase(str_2);
    } else {
        pair.view_1_ = str_1;
        pair.view_2_ = str_2;
    }
    const std::string_view text_1 = pair.text_1();
    const std::string_view text_2 = pair.text_2();
    const bool ascii_1 = is_ascii(text_1);
    // The second scan is skipped when text_1 is not ASCII, so a false flag says nothing about
    // text_2, whose code points are then counted.
    pair.ascii = ascii_1 && is_ascii(text_2);
    if (pair.ascii) {
        pair.len_1 = text_1.size();
        pair.len_2 = text_2.size();
    } else {
        // An ASCII text_1 has as many code points as bytes: no need to count them.
        pair.len_1 = ascii_1 ? text_1.size() : count_code_points(text_1);
        pair.len_2 = count_code_points(text_2);
    }
    return pair;
}

std::string_view CodeUnitsPair::read_bytes(const CodeUnits& text, bool fold, Room& room) {
    const auto* const units = static_cast<const std::uint8_t*>(text.units);
    if (!fold) return {reinterpret_cast<const char*>(units), text.length};
    unsigned char* const folded = room.bytes.take(text.length);
    lowercase_latin1(std::span(units, text.length), folded);
    return {reinterpret_cast<const char*>(folded), text.length};
}

std::span<const char32_t> CodeUnitsPair::read_code_points(const CodeUnits& text, bool fold, Room& room) {
    if (!fold) {
        char32_t* const code_points = room.code_points.take(text.length);
        detail::widen_units(text, code_points);
        return {code_points, text.length};
    }
    // Lowering can lengthen a text, so room is taken for the worst case and the span keeps just
    // the count written.
    char32_t* const folded = room.code_points.take(lowercase_most_per_code_point * std::size_t{text.length});
    return {folded, lowercase_code_units(text, folded)};
}

CodeUnitsPair::CodeUnitsPair(const CodeUnits& str_1, const CodeUnits& str_2, std::optional<bool> case_insensitive,
                             bool bytes_allowed) {
    const bool fold = case_insensitive.value_or(false);
    // One wide text sends both to code points: widths 1 and 2 give two char32_t spans.
    bytes_ = bytes_allowed && str_1.width == 1 && str_2.width == 1;
    if (bytes_) {
        bytes_1_ = read_bytes(str_1, fold, room_1_);
        bytes_2_ = read_bytes(str_2, fold, room_2_);
        len_1 = bytes_1_.size();
        len_2 = bytes_2_.size();
        // The code-point pointers stay null here while the lengths are set, so callers must check
        // bytes() before choosing an accessor.
        return;
    }
    const std::span<const char32_t> code_points_1 = read_code_points(str_1, fold, room_1_);
    const std::span<const char32_t> code_points_2 = read_code_points(str_2, fold, room_2_);
    code_points_1_ = code_points_1.data();
    code_points_2_ = code_points_2.data();
    len_1 = code_points_1.size();
    len_2 = code_points_2.size();
}

}  // namespace quillmatch_core
