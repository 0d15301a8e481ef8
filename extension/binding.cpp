#include "binding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "fault_boundary.hpp"
#include "quillmatch_core/fault.hpp"

namespace quillmatch {

namespace {

// ---- building message texts -------------------------------------------------------------------

// Builds the text of an error message. Messages are made only when an error occurs, so a failure
// to make one is an internal fault like any other interpreter call that must produce an object.
class MessageWriter {
public:
    MessageWriter() : writer_(PyUnicodeWriter_Create(0)) {
        if (writer_ == nullptr) raise_null_object_fault();
    }
    MessageWriter(const MessageWriter&) = delete;
    MessageWriter& operator=(const MessageWriter&) = delete;
    ~MessageWriter() {
        if (writer_ != nullptr) PyUnicodeWriter_Discard(writer_);
    }

    MessageWriter& text(std::string_view text) {
        return written(PyUnicodeWriter_WriteUTF8(writer_, text.data(), static_cast<Py_ssize_t>(text.size())));
    }
    MessageWriter& number(std::size_t value) { return written(PyUnicodeWriter_Format(writer_, "%zu", value)); }
    // The str() of an object.
    MessageWriter& str(PyObject* object) { return written(PyUnicodeWriter_WriteStr(writer_, object)); }
    // A text in single quotes.
    MessageWriter& quoted(std::string_view text) { return this->text("'").text(text).text("'"); }

    OwnedRef finish() { return require_object(PyUnicodeWriter_Finish(std::exchange(writer_, nullptr))); }

private:
    MessageWriter& written(int status) {
        if (status < 0) raise_null_object_fault();
        return *this;
    }

    PyUnicodeWriter* writer_;
};

PyError error_with_message(PyObject* type, const OwnedRef& message) {
    return PyError{require_object(PyObject_CallOneArg(type, message.get()))};
}

// A secondary error that is dropped on purpose. A fault exception still resumes as a fault.
void discard_error() {
    OwnedRef exception = OwnedRef::steal(PyErr_GetRaisedException());
    if (is_fault_exception(exception.get())) resume_fault(std::move(exception));
}

// `stop` takes the place of `error`, which stays visible as its context.
PyError replaced_by(PyError stop, PyError error) {
    const OwnedRef context = OwnedRef::steal(PyException_GetContext(stop.exception.get()));
    if (!context) PyException_SetContext(stop.exception.get(), error.exception.release());
    return stop;
}

// ---- interned names -----------------------------------------------------------------------------

struct InternedSlot {
    const char* text;
    ProcessObject object;
};

constinit InternedSlot interned_slots[] = {{"__all__", {}}, {"__name__", {}}, {"add_note", {}}};

// ---- binding messages -----------------------------------------------------------------------------

MessageWriter& function_name(MessageWriter& writer, const ParamSpec& spec) {
    return writer.text(spec.function).text("()");
}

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

PyError missing_required(const ParamSpec& spec, std::span<PyObject* const> required_slots) {
    const auto missing = static_cast<std::size_t>(std::ranges::count(required_slots, nullptr));
    MessageWriter writer;
    function_name(writer, spec).text(" missing ").number(missing).text(" required positional ");
    writer.text(missing == 1 ? "argument: " : "arguments: ");
    std::size_t listed = 0;
    for (std::size_t index = 0; index < required_slots.size(); ++index) {
        if (required_slots[index] != nullptr) continue;
        if (listed > 0) {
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

void write_type_qualname(MessageWriter& writer, PyTypeObject* type) {
    const OwnedRef qualname = OwnedRef::steal(PyType_GetQualName(type));
    if (!qualname || !PyUnicode_Check(qualname.get())) {
        if (!qualname) discard_error();
        writer.text("<failed to extract type name>");
        return;
    }
    writer.str(qualname.get());
}

bool type_string_is(PyObject* text, const char* expected) noexcept {
    return text != nullptr && PyUnicode_Check(text) && PyUnicode_EqualToUTF8(text, expected) == 1;
}

// numpy's boolean scalars (numpy.bool_, called numpy.bool since numpy 2), recognised by name so
// that numpy need not be imported.
bool is_numpy_bool(PyTypeObject* type) {
    const OwnedRef module = OwnedRef::steal(PyType_GetModuleName(type));
    if (!module) {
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
    const auto truth = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
    if (truth == nullptr) {
        MessageWriter writer;
        writer.text("object of type '").str(reinterpret_cast<PyObject*>(type)).text("' does not define a '__bool__' conversion");
        return std::unexpected(error_with_message(PyExc_TypeError, writer.finish()));
    }
    switch (truth(object)) {
        case 0: return false;
        case 1: return true;
        default: return std::unexpected(take_error());
    }
}

}  // namespace

// ---- errors -------------------------------------------------------------------------------------------

PyError take_error() {
    OwnedRef exception = OwnedRef::steal(PyErr_GetRaisedException());
    if (!exception) return make_error(PyExc_SystemError, "attempted to fetch exception but none was set");
    if (is_fault_exception(exception.get())) resume_fault(std::move(exception));
    return PyError{std::move(exception)};
}

PyResult<void> drop_ordinary_error() {
    PyError error = take_error();
    if (PyErr_GivenExceptionMatches(error.exception.get(), PyExc_Exception)) return {};
    return std::unexpected(std::move(error));
}

PyError make_error(PyObject* type, std::string_view message) {
    const OwnedRef text = require_object(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    return error_with_message(type, text);
}

PyError type_mismatch(PyObject* object, std::string_view expected_type) {
    MessageWriter writer;
    if (object == Py_None) {
        writer.text("'None' is not an instance of ");
    } else {
        writer.text("'");
        write_type_qualname(writer, Py_TYPE(object));
        writer.text("' object is not an instance of ");
    }
    writer.quoted(expected_type);
    return error_with_message(PyExc_TypeError, writer.finish());
}

PyError with_argument_note(PyError error, std::string_view name) {
    const PyResult<PyObject*> add_note = interned(InternedName::add_note);
    if (!add_note) return error;  // the secondary error is dropped with add_note's result

    PyUnicodeWriter* const writer = PyUnicodeWriter_Create(0);
    if (writer == nullptr) {
        discard_error();
        return error;
    }
    constexpr std::string_view prefix = "while processing '";
    if (PyUnicodeWriter_WriteUTF8(writer, prefix.data(), static_cast<Py_ssize_t>(prefix.size())) < 0 ||
        PyUnicodeWriter_WriteUTF8(writer, name.data(), static_cast<Py_ssize_t>(name.size())) < 0 ||
        PyUnicodeWriter_WriteUTF8(writer, "'", 1) < 0) {
        PyUnicodeWriter_Discard(writer);
        discard_error();
        return error;
    }
    const OwnedRef note = OwnedRef::steal(PyUnicodeWriter_Finish(writer));
    if (!note) {
        discard_error();
        return error;
    }
    PyObject* const call_args[] = {error.exception.get(), note.get()};
    const OwnedRef added = OwnedRef::steal(PyObject_VectorcallMethod(*add_note, call_args, 2, nullptr));
    if (!added) {
        PyResult<void> dropped = drop_ordinary_error();
        if (!dropped) return replaced_by(std::move(dropped.error()), std::move(error));
    }
    return error;
}

PyResult<PyObject*> interned(InternedName name) {
    InternedSlot& slot = interned_slots[static_cast<std::size_t>(name)];
    return slot.object.get([&slot]() -> PyResult<OwnedRef> {
        OwnedRef made = OwnedRef::steal(PyUnicode_InternFromString(slot.text));
        if (!made) return std::unexpected(take_error());
        return made;
    });
}

// ---- binding --------------------------------------------------------------------------------------------

PyResult<void> bind_any_arguments(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames, std::span<PyObject*> slots) {
    quillmatch_core::check(slots.size() == spec.names.size(), "binding slots do not match the parameters");
    quillmatch_core::check(nargs >= 0 && spec.required <= spec.names.size(), "malformed call to bind_arguments");
    std::ranges::fill(slots, nullptr);

    const auto positional = static_cast<std::size_t>(nargs);
    if (positional > slots.size()) return std::unexpected(too_many_positional(spec, positional));
    std::copy_n(args, positional, slots.begin());

    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* const keyword = PyTuple_GET_ITEM(kwnames, k);
        const std::optional<std::size_t> index = parameter_index(spec, keyword);
        if (!index) return std::unexpected(keyword_error(spec, " got an unexpected keyword argument ", keyword));
        if (slots[*index] != nullptr) {
            return std::unexpected(keyword_error(spec, " got multiple values for argument ", keyword));
        }
        slots[*index] = args[nargs + k];
    }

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
    return failed(take_error(), name);
}

PyResult<std::optional<std::size_t>> convert_present_unsigned(PyObject* slot, std::string_view name) {
    OwnedRef index;
    PyObject* integer = slot;
    if (!PyLong_Check(slot)) {
        index = OwnedRef::steal(PyNumber_Index(slot));
        if (!index) return failed(take_error(), name);
        integer = index.get();
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
    if (value == std::numeric_limits<unsigned long long>::max() && PyErr_Occurred()) {
        return failed(take_error(), name);
    }
    if (!std::in_range<std::size_t>(value)) {
        return failed(make_error(PyExc_OverflowError, "out of range integral type conversion attempted"), name);
    }
    return static_cast<std::size_t>(value);
}

PyResult<std::optional<bool>> convert_present_bool(PyObject* slot, std::string_view name) {
    if (!is_numpy_bool(Py_TYPE(slot))) return failed(type_mismatch(slot, "bool"), name);
    PyResult<bool> truth = numpy_truth(slot);
    if (!truth) return failed(std::move(truth.error()), name);
    return *truth;
}

PyResult<std::optional<double>> convert_float(PyObject* slot, std::string_view name) {
    if (!is_present(slot)) return std::nullopt;
    if (PyFloat_Check(slot)) return PyFloat_AS_DOUBLE(slot);
    const double value = PyFloat_AsDouble(slot);
    if (value == -1.0 && PyErr_Occurred()) return failed(take_error(), name);
    return value;
}

}  // namespace quillmatch
