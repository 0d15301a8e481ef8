// Argument binding and conversion, shared by all nine functions: one table-driven binder, the
// conversions of single arguments, and the typed list of a function's conversions that folds
// its bound arguments into a tuple.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "errors.hpp"
#include "python_ref.hpp"

namespace quillmatch {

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

// ---- a function's conversions, declared once -------------------------------------------------

// The kinds of argument: each names the C++ type it gives and converts one bound slot.
struct TextArg {
    using type = std::string_view;
    static PyResult<type> convert(PyObject* slot, std::string_view name) { return convert_text(slot, name); }
};
struct UnsignedArg {
    using type = std::optional<std::size_t>;
    static PyResult<type> convert(PyObject* slot, std::string_view name) { return convert_unsigned(slot, name); }
};
struct BoolArg {
    using type = std::optional<bool>;
    static PyResult<type> convert(PyObject* slot, std::string_view name) { return convert_bool(slot, name); }
};
struct FloatArg {
    using type = std::optional<double>;
    static PyResult<type> convert(PyObject* slot, std::string_view name) { return convert_float(slot, name); }
};

namespace binding_detail {

// The fold is always inlined into the body that uses it, as the hand-written conversions were:
// the common case of every call runs through it, and out of line each step would be a call.

// Converts one slot into `value`; on failure keeps the error and gives false, which ends the fold.
template <class Kind>
[[gnu::always_inline]] inline bool convert_into(PyObject* slot, std::string_view name, typename Kind::type& value,
                                                std::optional<PyError>& failure) {
    auto converted = Kind::convert(slot, name);
    if (!converted) [[unlikely]] {
        failure.emplace(std::move(converted.error()));
        return false;
    }
    value = std::move(*converted);
    return true;
}

template <class... Kinds, std::size_t... Index>
[[gnu::always_inline]] inline PyResult<std::tuple<typename Kinds::type...>> convert_slots(
    std::span<PyObject* const> slots, std::span<const std::string_view> names, std::index_sequence<Index...>) {
    std::tuple<typename Kinds::type...> values;
    std::optional<PyError> failure;
    // Left to right, stopping at the first failure: the arguments' order is the order of errors.
    const bool converted = (convert_into<Kinds>(slots[Index], names[Index], std::get<Index>(values), failure) && ...);
    if (!converted) return std::unexpected(std::move(*failure));
    return values;
}

}  // namespace binding_detail

// Binds the arguments of a call to `spec` and converts each with its kind, first to last: one
// kind per parameter, in the parameters' order. Each conversion failure carries the argument
// note of its parameter.
template <class... Kinds>
[[gnu::always_inline]] inline PyResult<std::tuple<typename Kinds::type...>> convert_arguments(
    const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, sizeof...(Kinds)> slots;
    if (auto bound = bind_arguments(spec, args, nargs, kwnames, slots); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    return binding_detail::convert_slots<Kinds...>(slots, spec.names, std::index_sequence_for<Kinds...>{});
}

}  // namespace quillmatch
