#include "fault.hpp"

#include <cstdio>
#include <cstdlib>

namespace quillmatch {

namespace {

constexpr std::string_view trap_message =
    "an internal fault was not caught at the fault boundary; aborting the process";

constexpr std::string_view unreadable_fault_message =
    "a fault exception from Python could not be turned into text";

constexpr const char fault_class_name[] = "native_runtime.InternalFault";

constexpr const char fault_class_doc[] =
    "Raised when internal code called from Python faults.\n"
    "\n"
    "Like SystemExit, this exception derives from BaseException, not from Exception, so that it\n"
    "will usually propagate all the way up and end the interpreter.";

ProcessObject fault_class_holder;

// The pending exception (if any) goes to sys.unraisablehook; it is about to be replaced by a fault.
void report_pending_as_unraisable() noexcept {
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
}

PyResult<OwnedRef> make_fault_class() {
    PyObject* made = PyErr_NewExceptionWithDoc(fault_class_name, fault_class_doc, PyExc_BaseException, nullptr);
    if (made == nullptr) {
        report_pending_as_unraisable();
        quillmatch_core::raise_fault("Failed to initialize new exception type.");
    }
    return OwnedRef::steal(made);
}

// The str() of an exception as UTF-8 (lone surrogates replaced), or the fallback when it fails.
OwnedRef exception_text(PyObject* exception) {
    OwnedRef text = OwnedRef::steal(PyObject_Str(exception));
    if (!text) {
        PyErr_Clear();
        return {};
    }
    OwnedRef bytes = OwnedRef::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "replace"));
    if (!bytes) PyErr_Clear();
    return bytes;
}

// Made as BaseException makes any instance (its tp_new sets args, and nothing else runs): calling
// the class would run a __new__ or __init__ that Python code may have put on it, and a failure
// there, while a fault is being delivered, could only end the process.
OwnedRef make_fault_exception(PyObject* type, std::string_view message) noexcept {
    const OwnedRef text = OwnedRef::steal(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) return {};
    const OwnedRef args = OwnedRef::steal(PyTuple_Pack(1, text.get()));
    if (!args) return {};
    const newfunc make_instance = reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_new;
    return OwnedRef::steal(make_instance(reinterpret_cast<PyTypeObject*>(type), args.get(), nullptr));
}

void write_resume_banner() noexcept {
    std::fputs("\n--- resuming an internal fault: a fault exception was fetched from Python ---\n"
               "Python stack trace below:\n",
               stderr);
    std::fflush(stderr);
}

}  // namespace

OwnedRef require_object(PyObject* object, std::source_location where) {
    if (object == nullptr) [[unlikely]] {
        raise_null_object_fault(where);
    }
    return OwnedRef::steal(object);
}

void raise_null_object_fault(std::source_location where) {
    report_pending_as_unraisable();
    quillmatch_core::raise_fault("PyObject pointer is null", where);
}

bool is_fault_exception(PyObject* exception) noexcept {
    PyObject* const made = fault_class_holder.peek();
    return made != nullptr && exception != nullptr && reinterpret_cast<PyObject*>(Py_TYPE(exception)) == made;
}

PyObject* fault_class() {
    // make_fault_class faults rather than giving an error back.
    const PyResult<PyObject*> made = fault_class_holder.get(make_fault_class);
    quillmatch_core::check(made.has_value(), "Failed to initialize new exception type.");
    return *made;
}

void resume_fault(OwnedRef exception) {
    const OwnedRef text = exception_text(exception.get());
    write_resume_banner();
    // PyErr_PrintEx prints the pending exception with its traceback and clears it.
    PyErr_SetRaisedException(exception.release());
    PyErr_PrintEx(0);
    if (!text) quillmatch_core::raise_fault(unreadable_fault_message);
    quillmatch_core::raise_fault(std::string_view(PyBytes_AS_STRING(text.get()),
                                                  static_cast<std::size_t>(PyBytes_GET_SIZE(text.get()))));
}

namespace boundary_detail {

void Trap::spring() const noexcept {
    quillmatch_core::write_fault_report(trap_message, where_);
    std::abort();
}

CaughtFault fault_from_exception(const std::exception& exception) noexcept {
    const char* const what = exception.what();
    const std::string_view message = what != nullptr && *what != '\0' ? std::string_view(what)
                                                                       : quillmatch_core::generic_fault_message;
    quillmatch_core::write_fault_report(message, std::source_location::current());
    return CaughtFault{quillmatch_core::Fault(message)};
}

void set_fault_exception(const CaughtFault& caught) {
    PyObject* const type = fault_class();
    const std::string_view message =
        caught.fault.message().empty() ? quillmatch_core::generic_fault_message : caught.fault.message();
    OwnedRef exception = make_fault_exception(type, message);
    if (!exception) {
        // The fault's report is out already; the MemoryError stands in for its exception.
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return;
    }
    PyErr_SetRaisedException(exception.release());
}

}  // namespace boundary_detail

}  // namespace quillmatch
