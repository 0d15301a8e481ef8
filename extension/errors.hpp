// Making Python errors, in one place: taking the pending exception, a new exception with a
// message, the type-mismatch message, the argument note, the writer of message texts, and the
// names the module interns.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>
#include <utility>

#include "fault.hpp"
#include "python_ref.hpp"

namespace quillmatch {

// PyError and PyResult (a value or a taken Python exception) come from python_ref.hpp.

// Takes the pending exception. An exception of the fault class resumes as an internal fault;
// with none pending the error is SystemError "attempted to fetch exception but none was set".
PyError take_error();

// A new exception of `type` with `message` as its only argument.
PyError make_error(PyObject* type, std::string_view message);

// A new exception of `type` with the text `message` as its only argument.
PyError error_with_message(PyObject* type, const OwnedRef& message);

// A secondary error that is dropped on purpose. A fault exception still resumes as a fault.
void discard_error();

// TypeError "'Q' object is not an instance of 'T'" ("'None' is not an instance of 'T'").
PyError type_mismatch(PyObject* object, std::string_view expected_type);

// Adds the note "while processing 'NAME'"; a failure to add it is discarded.
PyError with_argument_note(PyError error, std::string_view name);

// The names the module looks up, interned once on first use and kept for the process. The
// result is borrowed.
enum class InternedName { dunder_all, dunder_name, add_note };
PyResult<PyObject*> interned(InternedName name);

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

}  // namespace quillmatch
