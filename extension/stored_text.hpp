// The texts of the pairwise functions as the interpreter stores them: an ASCII str as its
// characters (which are its UTF-8 form), any other as its code units of one, two or four bytes,
// so that no UTF-8 form is made or read for a call. A str with lone surrogates, which has no
// UTF-8 form, fails as it would when that form is made: with the same UnicodeEncodeError.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "binding.hpp"
#include "errors.hpp"
#include "quillmatch_core/code_units.hpp"

namespace quillmatch {

struct StoredText {
    PyObject* object;        // borrowed: the caller's argument, alive for the call
    bool ascii;              // then `characters` holds the text
    std::string_view characters;
    quillmatch_core::CodeUnits units;  // otherwise; width 0 past the most code units CodeUnits counts
};

namespace stored_text_detail {

// Whether any code unit is a surrogate (U+D800 to U+DFFF). Written without an early exit, so
// that it runs over many units at once.
template <class Unit>
bool has_surrogate(const Unit* units, std::size_t length) noexcept {
    bool found = false;
    for (std::size_t k = 0; k < length; ++k) found |= static_cast<Unit>(units[k] - 0xD800u) < Unit{0x800};
    return found;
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

// A str without lone surrogates as a StoredText; none for one with them.
inline std::optional<StoredText> stored_text(PyObject* text) noexcept {
    if (PyUnicode_IS_ASCII(text)) {
        const std::string_view characters(static_cast<const char*>(PyUnicode_DATA(text)),
                                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
        return StoredText{text, true, characters, code_units_of(text)};
    }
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
