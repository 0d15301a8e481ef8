/*
 * Places a call's arguments into one slot per parameter, then turns single slots into C++ values.
 * Binding copies the positional arguments first, then matches keywords, then looks for empty
 * required slots, so the earliest of these to fail decides the error. The slots hold plain
 * pointers copied out of the argument array with no reference taken, so they must not outlive the
 * call's arguments. Failures come back as PyError values, and those of conversions also go through
 * with_argument_note with the parameter's name.
 */
#include "binding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "errors.hpp"
#include "fault.hpp"
#include "quillmatch_core/fault.hpp"

namespace quillmatch {

namespace {

// ---- binding messages -----------------------------------------------------------------------------

MessageWriter& function_name(MessageWriter& writer, const ParamSpec& spec) {
    return writer.text(spec.function).text("()");
}

// With three names of which two are required and four arguments given, the text is "takes from 2
// to 3 positional arguments but 4 were given".
PyError too_many_positional(const ParamSpec& spec, std::size_t given) {
    MessageWriter writer;
    function_name(writer, spec).text(" takes ");
    if (spec.required == spec.names.size()) {
        writer.number(spec.names.size());
    } else {
        writer.text("from ").number(spec.required).text(" to ").number(spec.names.size());
    }
    writer.text(" positional arguments but ").number(given).text(given == 1 ? " was given" : " were given");
    return error_with_message(PyExc_TypeError, writer.finish());
}

PyError keyword_error(const ParamSpec& spec, std::string_view what, PyObject* keyword) {
    MessageWriter writer;
    function_name(writer, spec).text(what).text("'").str(keyword).text("'");
    return error_with_message(PyExc_TypeError, writer.finish());
}

// The span must start at slot 0, because an index into it is also used as the index into
// spec.names.
PyError missing_required(const ParamSpec& spec, std::span<PyObject* const> required_slots) {
    const auto missing = static_cast<std::size_t>(std::ranges::count(required_slots, nullptr));
    MessageWriter writer;
    function_name(writer, spec).text(" missing ").number(missing).text(" required positional ");
    writer.text(missing == 1 ? "argument: " : "arguments: ");
    std::size_t listed = 0;
    for (std::size_t index = 0; index < required_slots.size(); ++index) {
        if (required_slots[index] != nullptr) continue;
        if (listed > 0) {
            // Counts the names already written, so the last separator is known beforehand: two
            // missing names are joined by " and " alone, three by ", " and then ", and ".
            const bool last = listed + 1 == missing;
            writer.text(missing == 2 ? " and " : last ? ", and " : ", ");
        }
        writer.quoted(spec.names[index]);
        ++listed;
    }
    return error_with_message(PyExc_TypeError, writer.finish());
}

// The parameter that a keyword names, compared byte for byte as UTF-8; none for a keyword that
// names no parameter or has no UTF-8 form.
std::optional<std::size_t> parameter_index(const ParamSpec& spec, PyObject* keyword) {
    Py_ssize_t size = 0;
    const char* const utf8 = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (utf8 == nullptr) {
        // A keyword holding a lone surrogate has no UTF-8 form and leaves an exception set; it is
        // dropped so that the caller reports an unexpected keyword instead.
        discard_error();
        return std::nullopt;
    }
    const std::string_view name(utf8, static_cast<std::size_t>(size));
    const auto found = std::ranges::find(spec.names, name);
    if (found == spec.names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - spec.names.begin());
}

// ---- conversions ------------------------------------------------------------------------------------

std::unexpected<PyError> failed(PyError error, std::string_view name) {
    return std::unexpected(with_argument_note(std::move(error), name));
}

// The str check comes first because a type's __module__ can be set to any object, while
// PyUnicode_EqualToUTF8 accepts only a str.
bool type_string_is(PyObject* text, const char* expected) noexcept {
    return text != nullptr && PyUnicode_Check(text) && PyUnicode_EqualToUTF8(text, expected) == 1;
}

// numpy's boolean scalars (numpy.bool_, called numpy.bool since numpy 2), recognised by name so
// that numpy need not be imported.
bool is_numpy_bool(PyTypeObject* type) {
    const OwnedRef module = OwnedRef::steal(PyType_GetModuleName(type));
    if (!module) {
        // A type whose module cannot be read counts as not numpy's, so the caller reports an
        // ordinary type mismatch.
        discard_error();
        return false;
    }
    if (!type_string_is(module.get(), "numpy")) return false;
    const OwnedRef name = OwnedRef::steal(PyType_GetName(type));
    if (!name) {
        discard_error();
        return false;
    }
    return type_string_is(name.get(), "bool_") || type_string_is(name.get(), "bool");
}

PyResult<bool> numpy_truth(PyObject* object) {
    PyTypeObject* const type = Py_TYPE(object);
    // Asks for the slot itself instead of calling PyObject_IsTrue, which would take an object
    // without __bool__ as true or go by its length.
    const auto truth = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
    if (truth == nullptr) {
        MessageWriter writer;
        writer.text("object of type '").str(reinterpret_cast<PyObject*>(type)).text("' does not define a '__bool__' conversion");
        return std::unexpected(error_with_message(PyExc_TypeError, writer.finish()));
    }
    switch (truth(object)) {
        case 0: return false;
        case 1: return true;
        // The slot returns -1 with an exception set when the conversion fails.
        default: return std::unexpected(take_error());
    }
}

}  // namespace

// ---- binding --------------------------------------------------------------------------------------------

PyResult<void> bind_any_arguments(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames, std::span<PyObject*> slots) {
    // A negative count would turn into a huge one in the cast below.
    quillmatch_core::check(nargs >= 0 && spec.required <= spec.names.size(), "malformed call to bind_arguments");
    // Null means "not given": both the duplicate test and the search for missing arguments rely on
    // it. The span needs a slot for every name in the spec, since keyword indices are used on it
    // directly.
    std::ranges::fill(slots, nullptr);

    const auto positional = static_cast<std::size_t>(nargs);
    // Must come before the copy, which would otherwise write past the slots.
    if (positional > slots.size()) return std::unexpected(too_many_positional(spec, positional));
    std::copy_n(args, positional, slots.begin());

    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* const keyword = PyTuple_GET_ITEM(kwnames, k);
        const std::optional<std::size_t> index = parameter_index(spec, keyword);
        if (!index) return std::unexpected(keyword_error(spec, " got an unexpected keyword argument ", keyword));
        // Catches a parameter already filled by position as well as one filled by an earlier
        // keyword.
        if (slots[*index] != nullptr) {
            return std::unexpected(keyword_error(spec, " got multiple values for argument ", keyword));
        }
        // Keyword values follow the positional ones in args: with one positional argument, the
        // first keyword's value is args[1], whichever slot it goes to.
        slots[*index] = args[nargs + k];
    }

    // Only the leading required slots are examined; an optional parameter left out keeps its null
    // for its conversion to interpret.
    const std::span<PyObject* const> required_slots(slots.data(), spec.required);
    if (std::ranges::find(required_slots, nullptr) != required_slots.end()) {
        return std::unexpected(missing_required(spec, required_slots));
    }
    return {};
}

// ---- conversions ------------------------------------------------------------------------------------------

std::unexpected<PyError> text_conversion_failure(PyObject* object, std::string_view name) {
    quillmatch_core::check(object != nullptr, "text conversion of an empty slot");
    if (!PyUnicode_Check(object)) return failed(type_mismatch(object, "str"), name);
    // For a str the exception must still be set from the failed conversion, as it is collected
    // here.
    return failed(take_error(), name);
}

PyResult<std::optional<std::size_t>> convert_present_unsigned(PyObject* slot, std::string_view name) {
    // Owns the object made by __index__ until its value has been read.
    OwnedRef index;
    PyObject* integer = slot;
    if (!PyLong_Check(slot)) {
        index = OwnedRef::steal(PyNumber_Index(slot));
        if (!index) return failed(take_error(), name);
        integer = index.get();
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
    // The largest value is also the error return, so only a set exception tells them apart. A
    // negative int ends here too, with an OverflowError.
    if (value == std::numeric_limits<unsigned long long>::max() && PyErr_Occurred()) {
        return failed(take_error(), name);
    }
    // Matters where size_t is narrower than unsigned long long: with 32 bits, 4294967296 passes
    // the call above but is refused here.
    if (!std::in_range<std::size_t>(value)) {
        return failed(make_error(PyExc_OverflowError, "out of range integral type conversion attempted"), name);
    }
    return static_cast<std::size_t>(value);
}

// Takes numpy's booleans only. Python's own True and False would be refused, their module being
// builtins, so a caller has to settle those first.
PyResult<std::optional<bool>> convert_present_bool(PyObject* slot, std::string_view name) {
    if (!is_numpy_bool(Py_TYPE(slot))) return failed(type_mismatch(slot, "bool"), name);
    PyResult<bool> truth = numpy_truth(slot);
    if (!truth) return failed(std::move(truth.error()), name);
    return *truth;
}

PyResult<std::optional<double>> convert_float(PyObject* slot, std::string_view name) {
    if (!is_present(slot)) return std::nullopt;
    if (PyFloat_Check(slot)) return PyFloat_AS_DOUBLE(slot);
    // Goes through __float__ or, lacking that, __index__, so the int 1 gives 1.0. As -1.0 is a
    // valid result too, the exception decides whether it failed.
    const double value = PyFloat_AsDouble(slot);
    if (value == -1.0 && PyErr_Occurred()) return failed(take_error(), name);
    return value;
}

}  // namespace quillmatch
