// Texts given as code units (quillmatch_core/code_units.hpp) read as code points: the dispatch on
// their width, widening into code points, the room a pair's texts are written into, and code
// points read one at a time from a list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core::detail {

// visit(units) with the code units as a span of their own width.
template <class Visit>
decltype(auto) visit_units(const CodeUnits& text, Visit&& visit) {
    switch (text.width) {
        case 1: return visit(std::span(static_cast<const std::uint8_t*>(text.units), text.length));
        case 2: return visit(std::span(static_cast<const std::uint16_t*>(text.units), text.length));
        case 4: return visit(std::span(static_cast<const std::uint32_t*>(text.units), text.length));
        default: raise_fault("code units of no width");
    }
}

// Writes the code points of the code units to `out`, which has room for text.length.
template <class Point>
void widen_units(const CodeUnits& text, Point* out) noexcept {
    visit_units(text, [out](auto units) { std::ranges::transform(units, out, [](auto unit) { return Point(unit); }); });
}

// Room for one text of a pair: in the frame up to InFrame elements, on the heap past that, so
// that a pair of short texts allocates nothing. Left uninitialised: it is written before it is
// read.
template <class T, std::size_t InFrame>
class TextRoom {
public:
    TextRoom() = default;
    TextRoom(const TextRoom&) = delete;
    TextRoom& operator=(const TextRoom&) = delete;

    // Room for `count` elements, valid until the next call.
    T* take(std::size_t count) {
        if (count <= InFrame) return frame_.data();
        heap_.resize(count);
        return heap_.data();
    }

private:
    std::array<T, InFrame> frame_;
    Buffer<T> heap_;
};

// The code points of a text of code units, written into `room`.
template <std::size_t InFrame>
std::span<const char32_t> widened(const CodeUnits& text, TextRoom<char32_t, InFrame>& room) {
    char32_t* const code_points = room.take(text.length);
    widen_units(text, code_points);
    return {code_points, text.length};
}

// A text of one- or two-byte code units as two-byte symbols: two-byte units as they are, one-byte
// ones widened into `room`, which must hold text.length of them.
template <std::size_t InFrame>
std::span<const std::uint16_t> two_byte_symbols(const CodeUnits& text, std::array<std::uint16_t, InFrame>& room) {
    if (text.width == 2) return {static_cast<const std::uint16_t*>(text.units), text.length};
    check(text.width == 1 && text.length <= InFrame, "two-byte symbols of wider code units, or past their room");
    widen_units(text, room.data());
    return {room.data(), text.length};
}

// The code points of a list, one at a time, as Utf8Decoder gives those of UTF-8.
class CodePointCursor {
public:
    explicit CodePointCursor(std::span<const char32_t> code_points) noexcept
        : cursor_(code_points.data()), end_(cursor_ + code_points.size()) {}

    bool done() const noexcept { return cursor_ == end_; }
    char32_t next() noexcept { return *cursor_++; }
    // What is not read yet.
    std::span<const char32_t> rest() const noexcept { return {cursor_, end_}; }

private:
    const char32_t* cursor_;
    const char32_t* end_;
};

}  // namespace quillmatch_core::detail
