// The texts of the pairwise functions as the interpreter stores them: an ASCII str as its
// characters (which are its UTF-8 form), any other as its code units of one, two or four bytes,
// so that no UTF-8 form is made or read for a call. A str with lone surrogates, which has no
// UTF-8 form, fails as it would when that form is made: with the same UnicodeEncodeError.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "binding.hpp"
#include "errors.hpp"
#include "quillmatch_core/code_units.hpp"

namespace quillmatch {

struct StoredText {
    PyObject* object;  // borrowed: the caller's argument, alive for the call
    bool ascii;        // then `characters` holds the text
    std::string_view characters;
    quillmatch_core::CodeUnits units;  // otherwise; width 0 past the most code units CodeUnits counts
};

namespace stored_text_detail {

// Whether any four-byte code unit is a surrogate (U+D800 to U+DFFF).
inline bool has_surrogate(const std::uint32_t* units, std::size_t length) noexcept {
    bool found = false;
    for (std::size_t k = 0; k < length; ++k) found |= units[k] - 0xD800u < 0x800u;
    return found;
}

// The same for two-byte code units, four to a 64-bit word: a unit is a surrogate when its top
// five bits are 11011, i.e. when (unit & 0xF800) ^ 0xD800 is zero, which the usual test for a
// zero lane finds in every lane at once (never where no lane is zero). The last word ends at the
// last unit and may read some units again.
inline bool has_surrogate(const std::uint16_t* units, std::size_t length) noexcept {
    if (length < 4) {
        bool found = false;
        for (std::size_t k = 0; k < length; ++k) found |= static_cast<std::uint16_t>(units[k] - 0xD800u) < 0x800u;
        return found;
    }
    const auto zero_lanes = [units](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, units + at, sizeof word);
        const std::uint64_t tops = (word & 0xF800'F800'F800'F800u) ^ 0xD800'D800'D800'D800u;
        return (tops - 0x0001'0001'0001'0001u) & ~tops & 0x8000'8000'8000'8000u;
    };
    std::uint64_t found = zero_lanes(length - 4);
    for (std::size_t at = 0; at + 4 < length; at += 4) found |= zero_lanes(at);
    return found != 0;
}

inline bool has_surrogate(const quillmatch_core::CodeUnits& units) noexcept {
    if (units.width == 2) return has_surrogate(static_cast<const std::uint16_t*>(units.units), units.length);
    if (units.width == 4) return has_surrogate(static_cast<const std::uint32_t*>(units.units), units.length);
    return false;
}

inline constexpr std::uint64_t most_code_units = 0xFFFF'FFFF;

}  // namespace stored_text_detail

// A str's code units as it stores them; width 0 when there are more than CodeUnits counts.
inline quillmatch_core::CodeUnits code_units_of(PyObject* text) noexcept {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (static_cast<std::uint64_t>(length) > stored_text_detail::most_code_units) return {};
    return {PyUnicode_DATA(text), static_cast<std::uint32_t>(length), static_cast<std::uint8_t>(PyUnicode_KIND(text))};
}

// An ASCII str's characters.
inline std::string_view ascii_characters(PyObject* text) noexcept {
    return {static_cast<const char*>(PyUnicode_DATA(text)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
}

// A str without lone surrogates as a StoredText; none for one with them.
inline std::optional<StoredText> stored_text(PyObject* text) noexcept {
    if (PyUnicode_IS_ASCII(text)) return StoredText{text, true, ascii_characters(text), {}};
    const quillmatch_core::CodeUnits units = code_units_of(text);
    if (stored_text_detail::has_surrogate(units)) return std::nullopt;
    return StoredText{text, false, {}, units};
}

// The failure of a str that has lone surrogates: making its UTF-8 form raises the error.
std::unexpected<PyError> stored_text_failure(PyObject* object, std::string_view name);

inline PyResult<StoredText> convert_stored_text(PyObject* object, std::string_view name) {
    if (object != nullptr && PyUnicode_Check(object)) [[likely]] {
        if (const auto text = stored_text(object)) [[likely]] return *text;
    }
    return stored_text_failure(object, name);
}

// The kind of argument of the pairwise functions' texts, for convert_arguments.
struct StoredTextArg {
    using type = StoredText;
    static PyResult<type> convert(PyObject* slot, std::string_view name) { return convert_stored_text(slot, name); }
};

}  // namespace quillmatch
