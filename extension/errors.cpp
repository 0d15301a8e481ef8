/*
 * Makes, takes and drops Python exceptions for the extension, and hands out interned names. Errors
 * travel as PyError values outside the interpreter's pending state. What is fetched from that
 * state passes through take_error or discard_error, and both hand a fault-class exception to
 * resume_fault first, so it does not end up as an ordinary error.
 */
#include "errors.hpp"

#include <utility>

#include "fault.hpp"

namespace quillmatch {

namespace {

struct InternedSlot {
    const char* text;
    ProcessObject object;
};

// Indexed by the numeric value of InternedName, so the rows must keep the enum's order: add_note
// is 2 and finds the third row.
constinit InternedSlot interned_slots[] = {{"__all__", {}}, {"__name__", {}}, {"add_note", {}}};

void write_type_qualname(MessageWriter& writer, PyTypeObject* type) {
    const OwnedRef qualname = OwnedRef::steal(PyType_GetQualName(type));
    if (!qualname || !PyUnicode_Check(qualname.get())) {
        // Only a null result leaves an exception pending; a result that is not a str has none to
        // drop.
        if (!qualname) discard_error();
        writer.text("<failed to extract type name>");
        return;
    }
    writer.str(qualname.get());
}

}  // namespace

// If the call to `type` fails, require_object raises a fault instead of returning a second error.
PyError error_with_message(PyObject* type, const OwnedRef& message) {
    return PyError{require_object(PyObject_CallOneArg(type, message.get()))};
}

// With nothing pending the fetched reference is null, is_fault_exception gives false and the call
// does nothing.
void discard_error() {
    OwnedRef exception = OwnedRef::steal(PyErr_GetRaisedException());
    if (is_fault_exception(exception.get())) resume_fault(std::move(exception));
}

PyError take_error() {
    OwnedRef exception = OwnedRef::steal(PyErr_GetRaisedException());
    if (!exception) return make_error(PyExc_SystemError, "attempted to fetch exception but none was set");
    if (is_fault_exception(exception.get())) resume_fault(std::move(exception));
    return PyError{std::move(exception)};
}

PyError make_error(PyObject* type, std::string_view message) {
    const OwnedRef text = require_object(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    return error_with_message(type, text);
}

// An int checked against "str" gives "'int' object is not an instance of 'str'".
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

    // A MessageWriter would turn a failure into a fault; the plain writer lets each failure path
    // return the original error, but must be discarded by hand.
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
    // The first argument is the receiver, so the count of 2 covers the exception and the note.
    PyObject* const call_args[] = {error.exception.get(), note.get()};
    const OwnedRef added = OwnedRef::steal(PyObject_VectorcallMethod(*add_note, call_args, 2, nullptr));
    if (!added) discard_error();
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

}  // namespace quillmatch
