// Argument binding and conversion, shared by every function: one table-driven binder, the
// conversions of single arguments, and the record of a function that declares its parameters
// once: their names, their kinds of argument (which fold the bound arguments into a tuple),
// their defaults and, made from those, the text signature.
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

// What binding and its messages read of a function's record (below): its name, its parameters'
// names in signature order, and how many of them come first without a default.
struct ParamSpec {
    std::string_view function;
    std::span<const std::string_view> names;
    std::size_t required;
};

// The general binding of keywords and of every failure; bind_arguments (with the records,
// below) takes the common call with positional arguments only without it. `slots` has one
// entry per name, as both come from one record.
PyResult<void> bind_any_arguments(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames, std::span<PyObject*> slots);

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

// ---- the kinds of argument ------------------------------------------------------------------

// Each kind names the C++ type it gives and converts one bound slot.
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

// ---- a function's record ------------------------------------------------------------------------

// The body of a function: binds and converts its arguments, does its one job and builds the result.
using FunctionBody = PyResult<OwnedRef> (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// One parameter: its name, its kind of argument, and the text of its default as the signature
// shows it (none for a required parameter).
template <class Kind>
struct Parameter {
    std::string_view name;
    std::string_view default_text;
};

template <class Kind>
consteval Parameter<Kind> param(std::string_view name, std::string_view default_text = {}) {
    return {name, default_text};
}

// Everything the module knows about one function: its name, its body, and its parameters in
// signature order, each with its kind. Binding, conversion, the messages and the text signature
// all read it, so a parameter is declared once, and there is one kind per name by construction.
template <class... Kinds>
struct FunctionRecord {
    static constexpr std::size_t parameter_count = sizeof...(Kinds);

    // Null-terminated, as the method definition needs it.
    const char* name;
    FunctionBody body;
    std::array<std::string_view, parameter_count> names;
    std::array<std::string_view, parameter_count> defaults;
    // How many parameters have no default; they come first.
    std::size_t required;

    constexpr ParamSpec spec() const noexcept { return {name, names, required}; }
};

// A record made at compile time: a parameter without a default after one with a default, a
// name that is declared twice, or an empty name does not compile.
template <class... Kinds>
consteval FunctionRecord<Kinds...> function_record(const char* name, FunctionBody body,
                                                   Parameter<Kinds>... parameters) {
    FunctionRecord<Kinds...> record{name, body, {parameters.name...}, {parameters.default_text...}, 0};
    record.required = static_cast<std::size_t>(std::ranges::count(record.defaults, std::string_view()));
    for (std::size_t index = 0; index < record.parameter_count; ++index) {
        if (record.defaults[index].empty() != (index < record.required)) throw "a required parameter after a default";
        if (record.names[index].empty()) throw "a parameter without a name";
        if (std::ranges::count(record.names, record.names[index]) != 1) throw "a parameter named twice";
    }
    return record;
}

namespace binding_detail {

// The documentation text of a function, "name(a, b, c=None)\n--\n\n": the interpreter makes
// __text_signature__ from it, and __doc__ None. Written in two passes, its length first, so
// that it fits an array of exactly its size.
class TextSignatureWriter {
public:
    constexpr explicit TextSignatureWriter(char* out) noexcept : out_(out) {}

    template <class Record>
    constexpr std::size_t write(const Record& record) {
        text(record.name).text("(");
        for (std::size_t index = 0; index < record.parameter_count; ++index) {
            if (index > 0) text(", ");
            text(record.names[index]);
            if (!record.defaults[index].empty()) text("=").text(record.defaults[index]);
        }
        text(")\n--\n\n");
        return written_;
    }

private:
    constexpr TextSignatureWriter& text(std::string_view part) {
        if (out_ != nullptr) std::ranges::copy(part, out_ + written_);
        written_ += part.size();
        return *this;
    }

    char* out_;
    std::size_t written_ = 0;
};

template <const auto& record>
consteval auto render_text_signature() {
    constexpr std::size_t length = TextSignatureWriter(nullptr).write(record);
    std::array<char, length + 1> text{};
    TextSignatureWriter(text.data()).write(record);
    return text;
}

}  // namespace binding_detail

// The null-terminated documentation text of the function of `record`: its text signature alone.
template <const auto& record>
inline constexpr auto text_signature = binding_detail::render_text_signature<record>();

// ---- converting a call's arguments --------------------------------------------------------------

// Fills one borrowed slot per parameter of `record` (null when not given); the slots live in
// the caller's frame, so binding allocates nothing. Binding errors are TypeErrors without a note.
template <class Record>
inline PyResult<void> bind_arguments(const Record& record, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames, std::span<PyObject*, Record::parameter_count> slots) {
    // Positional arguments alone, all required ones among them and no more than there are
    // parameters, bind by position and cannot fail.
    const bool positional_only = kwnames == nullptr && record.required > 0 &&
                                 nargs >= static_cast<Py_ssize_t>(record.required) &&
                                 nargs <= static_cast<Py_ssize_t>(slots.size());
    if (!positional_only) [[unlikely]] {
        return bind_any_arguments(record.spec(), args, nargs, kwnames, slots);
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

// Binds the arguments of a call to the parameters of `record` and converts each with its kind,
// first to last. Each conversion failure carries the argument note of its parameter.
template <class... Kinds>
[[gnu::always_inline]] inline PyResult<std::tuple<typename Kinds::type...>> convert_arguments(
    const FunctionRecord<Kinds...>& record, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, sizeof...(Kinds)> slots;
    QM_TRY_VOID(bind_arguments(record, args, nargs, kwnames, std::span(slots)));
    return binding_detail::convert_slots<Kinds...>(slots, record.names, std::index_sequence_for<Kinds...>{});
}

}  // namespace quillmatch
