// The fault boundary: every entry point of the module (the nine functions and the execution
// step) runs its body through at_boundary, so that an internal fault reaches Python as an
// exception of the fault class `native_runtime.InternalFault` instead of taking the process
// down. Anything that escapes the conversion ends the process through the trap.
#pragma once

#include <Python.h>

#include <exception>
#include <expected>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "python_ref.hpp"
#include "quillmatch_core/fault.hpp"

namespace quillmatch {

// ---- faults on the way in -------------------------------------------------------------------

// Takes over the result of an interpreter call that must produce an object. Null is an internal
// fault "PyObject pointer is null", after the pending exception (if any) has gone to
// sys.unraisablehook.
OwnedRef require_object(PyObject* object, std::source_location where = std::source_location::current());

// The same fault for a call that reported failure (e.g. a negative status) instead of null.
[[noreturn]] void raise_null_object_fault(std::source_location where = std::source_location::current());

// True when `exception` is exactly of the fault class (a subclass is an ordinary error). Never
// makes the class: nothing can be an instance of it before it exists.
bool is_fault_exception(PyObject* exception) noexcept;

// A fault exception that came back from Python continues as a fault: a banner and the Python
// traceback go to standard error, then a fault with the str() of the exception is raised.
[[noreturn]] void resume_fault(OwnedRef exception);

// The fault class, made on first need (a failure to make it is a fault). Borrowed: it lives
// for the process.
PyObject* fault_class();

// ---- the boundary ---------------------------------------------------------------------------

namespace boundary_detail {

// Armed for the whole of an entry; when it is destroyed still armed (something escaped the
// caught region, or converting an outcome faulted) it writes a second fault report with its own
// message and aborts the process: no C++ exception may unwind into the interpreter.
class Trap {
public:
    explicit Trap(std::source_location where = std::source_location::current()) noexcept : where_(where) {}
    Trap(const Trap&) = delete;
    Trap& operator=(const Trap&) = delete;
    ~Trap() {
        if (armed_) spring();
    }
    void disarm() noexcept { armed_ = false; }

private:
    [[noreturn]] void spring() const noexcept;

    std::source_location where_;
    bool armed_ = true;
};

// A fault caught at the boundary, carrying only its message.
struct CaughtFault {
    quillmatch_core::Fault fault;
};

template <class T>
using Outcome = std::expected<PyResult<T>, CaughtFault>;

// A std::exception that is not a Fault did not report itself: it is reported here as a fault.
CaughtFault fault_from_exception(const std::exception& exception) noexcept;

template <class Body>
auto run_caught(Body& body) -> Outcome<typename std::invoke_result_t<Body&>::value_type> {
    try {
        return body();
    } catch (const quillmatch_core::Fault& fault) {
        return std::unexpected(CaughtFault{fault});
    } catch (const std::exception& exception) {
        return std::unexpected(fault_from_exception(exception));
    }
}

// Sets a caught fault as a new fault-class exception whose only argument is its message. The
// instance is made without running Python code, so a class changed from Python still gives it.
// Making it can fail only for want of memory; the interpreter's MemoryError is set then.
void set_fault_exception(const CaughtFault& caught);

inline void set_error(PyError error) noexcept { PyErr_SetRaisedException(error.exception.release()); }

inline PyObject* deliver(Outcome<OwnedRef>&& outcome) {
    if (!outcome) {
        set_fault_exception(outcome.error());
        return nullptr;
    }
    if (!*outcome) {
        set_error(std::move(outcome->error()));
        return nullptr;
    }
    return (*outcome)->release();
}

inline int deliver(Outcome<void>&& outcome) {
    if (!outcome) {
        set_fault_exception(outcome.error());
        return -1;
    }
    if (!*outcome) {
        set_error(std::move(outcome->error()));
        return -1;
    }
    return 0;
}

// A fault may only be turned into an exception once the thread is attached again. Inline, so
// that the thread-local flag's address, found on entry, serves here too.
inline void check_attached_for_delivery() {
    quillmatch_core::check(is_thread_attached(), "the fault boundary was reached while detached from the interpreter");
}

}  // namespace boundary_detail

// Runs `body` (returning PyResult<OwnedRef> or PyResult<void>) at the boundary: the thread is
// readied for faults on its first entry, the trap is armed, the thread marked attached, faults in
// the body are caught, and the outcome is handed to the interpreter: the object (or 0), or null
// (or -1) with the error or the fault exception set.
template <class Body>
auto at_boundary(Body&& body) noexcept {
    quillmatch_core::prepare_thread_for_faults();
    try {
        boundary_detail::Trap trap;
        mark_thread_attached();
        auto outcome = boundary_detail::run_caught(body);
        boundary_detail::check_attached_for_delivery();
        auto delivered = boundary_detail::deliver(std::move(outcome));
        trap.disarm();
        return delivered;
    } catch (...) {
        // Unreachable: the trap has already aborted while the exception unwound through it.
        std::abort();
    }
}

}  // namespace quillmatch
