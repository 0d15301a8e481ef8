// Argument binding and conversion, shared by all nine functions: one table-driven binder,
// the conversions of single arguments with their messages, and the argument note.
#pragma once

#include <Python.h>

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

// A new exception of `type` with `message` as its only argument.
PyError make_error(PyObject* type, std::string_view message);

// TypeError "'Q' object is not an instance of 'T'" ("'None' is not an instance of 'T'").
PyError type_mismatch(PyObject* object, std::string_view expected_type);

// Adds the note "while processing 'NAME'"; a failure to add it is discarded.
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

// Fills one borrowed slot per parameter (null when not given); `slots` has one entry per name
// of `spec` and lives in the caller's frame, so binding allocates nothing. Binding errors are
// TypeErrors without a note.
PyResult<void> bind_arguments(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames, std::span<PyObject*> slots);

// True when a bound slot holds a value other than None.
inline bool is_present(PyObject* slot) noexcept { return slot != nullptr && slot != Py_None; }

// Conversions; each failure carries the argument note for `name`. Absent (empty slot or None)
// gives std::nullopt for the optional kinds.
PyResult<std::string_view> convert_text(PyObject* object, std::string_view name);
PyResult<std::optional<std::size_t>> convert_unsigned(PyObject* slot, std::string_view name);
PyResult<std::optional<bool>> convert_bool(PyObject* slot, std::string_view name);
PyResult<std::optional<double>> convert_float(PyObject* slot, std::string_view name);

}  // namespace quillmatch
