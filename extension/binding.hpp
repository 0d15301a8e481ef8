// Argument binding and conversion, shared by all nine functions: one table-driven binder,
// the conversions of single arguments with their messages, and the argument note.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "python_ref.hpp"

namespace quillmatch {

// PyError and PyResult (a value or a taken Python exception) come from python_ref.hpp.

// Takes the pending exception. An exception of the fault class resumes as an internal fault;
// with none pending the error is SystemError "attempted to fetch exception but none was set".
PyError take_error();

// Takes the pending exception of a step whose failure may be ignored (a length hint, a note)
// and drops it when it is ordinary, an instance of Exception. Anything else (KeyboardInterrupt,
// SystemExit, ...) asks the program to stop and is handed back to go to the caller; a fault
// exception resumes as a fault, as in take_error.
PyResult<void> drop_ordinary_error();

// A new exception of `type` with `message` as its only argument.
PyError make_error(PyObject* type, std::string_view message);

// TypeError "'Q' object is not an instance of 'T'" ("'None' is not an instance of 'T'").
PyError type_mismatch(PyObject* object, std::string_view expected_type);

// Adds the note "while processing 'NAME'". An ordinary failure to add it is discarded; one that
// is not an Exception (an interrupt in an overridden add_note) takes the error's place.
PyError with_argument_note(PyError error, std::string_view name);

// The names the module looks up, interned once on first use and kept for the process. The
// result is borrowed.
enum class InternedName { dunder_all, dunder_name, add_note };
PyResult<PyObject*> interned(InternedName name);

struct ParamSpec {
    std::string_view function;
    std::span<const std::string_view> names;
    std::size_t required;
};

// The general binding of keywords and of every failure; bind_arguments below takes the
// common call with positional arguments only without it.
PyResult<void> bind_any_arguments(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames, std::span<PyObject*> slots);

// Fills one borrowed slot per parameter (null when not given); `slots` has one entry per name
// of `spec` and lives in the caller's frame, so binding allocates nothing. Binding errors are
// TypeErrors without a note.
inline PyResult<void> bind_arguments(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames, std::span<PyObject*> slots) {
    // Positional arguments alone, all required ones among them and no more than there are
    // parameters, bind by position and cannot fail.
    const bool positional_only = kwnames == nullptr && spec.required > 0 && slots.size() == spec.names.size() &&
                                 nargs >= static_cast<Py_ssize_t>(spec.required) &&
                                 nargs <= static_cast<Py_ssize_t>(slots.size());
    if (!positional_only) [[unlikely]] {
        return bind_any_arguments(spec, args, nargs, kwnames, slots);
    }
    // Every slot reads an argument that exists (the last one for the slots past it) and keeps
    // it only when it is its own: a fixed number of selects, not a copy of variable length.
    const auto positional = static_cast<std::size_t>(nargs);
    for (std::size_t index = 0; index < slots.size(); ++index) {
        PyObject* const argument = args[std::min(index, positional - 1)];
        slots[index] = index < positional ? argument : nullptr;
    }
    return {};
}

// True when a bound slot holds a value other than None.
inline bool is_present(PyObject* slot) noexcept { return slot != nullptr && slot != Py_None; }

// The failure of convert_text for an object that is not a str (or is an empty slot), or whose
// UTF-8 form could not be made (its error pending).
std::unexpected<PyError> text_conversion_failure(PyObject* object, std::string_view name);

PyResult<std::optional<std::size_t>> convert_present_unsigned(PyObject* slot, std::string_view name);
PyResult<std::optional<bool>> convert_present_bool(PyObject* slot, std::string_view name);

// Conversions; each failure carries the argument note for `name`. Absent (empty slot or None)
// gives std::nullopt for the optional kinds.
inline PyResult<std::string_view> convert_text(PyObject* object, std::string_view name) {
    if (object != nullptr && PyUnicode_Check(object)) [[likely]] {
        Py_ssize_t size = 0;
        const char* const utf8 = PyUnicode_AsUTF8AndSize(object, &size);
        if (utf8 != nullptr) [[likely]] {
            return std::string_view(utf8, static_cast<std::size_t>(size));
        }
    }
    return text_conversion_failure(object, name);
}

inline PyResult<std::optional<std::size_t>> convert_unsigned(PyObject* slot, std::string_view name) {
    if (!is_present(slot)) return std::nullopt;
    return convert_present_unsigned(slot, name);
}

inline PyResult<std::optional<bool>> convert_bool(PyObject* slot, std::string_view name) {
    if (!is_present(slot)) return std::nullopt;
    if (slot == Py_True) return true;
    if (slot == Py_False) return false;
    return convert_present_bool(slot, name);
}

PyResult<std::optional<double>> convert_float(PyObject* slot, std::string_view name);

}  // namespace quillmatch
