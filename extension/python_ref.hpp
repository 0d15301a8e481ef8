// Owning references, the calling thread's attachment to the interpreter (and detaching from it
// for a scope), and once-only process-wide objects.
#pragma once

#include <Python.h>

#include <atomic>
#include <expected>
#include <utility>

namespace quillmatch {

// A strong reference, released in the destructor: every path gives back what it took.
class OwnedRef {
public:
    OwnedRef() noexcept = default;
    // Takes over a new reference (may be null).
    static OwnedRef steal(PyObject* object) noexcept { return OwnedRef(object); }
    // Takes a new reference to a borrowed object.
    static OwnedRef borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return OwnedRef(object);
    }

    OwnedRef(OwnedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    ~OwnedRef() { reset(); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    void reset() noexcept { Py_XDECREF(std::exchange(object_, nullptr)); }

private:
    explicit OwnedRef(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

// A Python exception taken from the interpreter (never null), held until it is raised again.
struct PyError {
    OwnedRef exception;
};

template <class T>
using PyResult = std::expected<T, PyError>;

// Propagation of a failure. QM_TRY(name, expression) evaluates a PyResult and either returns
// its error from the enclosing function or names its value `name` (a reference into the
// result, so the value may be moved from; it declares names, so it stands in a block of its
// own, never as the body of an if); QM_TRY_VOID does the first for a PyResult<void>. Macros
// because only the function itself can return its own error early.
#define QM_TRY(name, expression)                                                      \
    auto name##_or_error = (expression);                                              \
    if (!name##_or_error) return std::unexpected(std::move(name##_or_error.error())); \
    auto& name = *name##_or_error

#define QM_TRY_VOID(expression)                                                       \
    do {                                                                              \
        if (auto step_result = (expression); !step_result) {                          \
            return std::unexpected(std::move(step_result.error()));                   \
        }                                                                             \
    } while (false)

// ---- thread attachment ------------------------------------------------------------------------

// Whether the calling thread is attached to the interpreter, as far as this module knows: every
// entry point sets it (the interpreter called us, so we are attached), and every detach clears it
// until the thread is attached again. Code that releases references can check it.
//
// Initial-exec: the flag sits at a fixed offset from the thread pointer, so every entry sets it
// with one store instead of asking the dynamic loader for its address (the module is loaded
// with dlopen, which the default model for shared objects would otherwise provide for).
[[gnu::tls_model("initial-exec")]] inline thread_local bool thread_attached = false;

inline bool is_thread_attached() noexcept { return thread_attached; }
inline void mark_thread_attached() noexcept { thread_attached = true; }

// Detaches the calling thread; the returned state is what attach_thread needs.
[[nodiscard]] inline PyThreadState* detach_thread() noexcept {
    thread_attached = false;
    return PyEval_SaveThread();
}

inline void attach_thread(PyThreadState* state) noexcept {
    PyEval_RestoreThread(state);
    thread_attached = true;
}

// Detaches the calling thread from the interpreter for the guard's lifetime, keeping the
// attachment flag in step. No Python object may be touched while it lives.
//
// Declare it after the references that the detached work reads (the query, the candidate list):
// members and locals are destroyed in reverse order of declaration, so when a fault unwinds
// through the detached work the guard re-attaches the thread before those references are
// released, and the fault reaches the boundary attached.
class DetachedScope {
public:
    DetachedScope() noexcept : state_(detach_thread()) {}
    ~DetachedScope() { attach_thread(state_); }
    DetachedScope(const DetachedScope&) = delete;
    DetachedScope& operator=(const DetachedScope&) = delete;

private:
    PyThreadState* state_;
};

// ---- critical sections -------------------------------------------------------------------------

// Holds an object's critical section for a scope: on a free-threaded build no other thread that
// takes it (as every method of a list does) changes the object meanwhile; with a global lock
// it is nothing. The section is suspended, and other threads may get in, whenever the thread
// blocks or detaches inside it, so the scope must stay short: reads, no Python code, no waiting.
class CriticalSection {
public:
    explicit CriticalSection([[maybe_unused]] PyObject* object) noexcept {
#ifdef Py_GIL_DISABLED
        PyCriticalSection_Begin(&section_, object);
#endif
    }
    ~CriticalSection() {
#ifdef Py_GIL_DISABLED
        PyCriticalSection_End(&section_);
#endif
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
#ifdef Py_GIL_DISABLED
    PyCriticalSection section_;
#endif
};

// ---- process-wide objects -----------------------------------------------------------------------

// An object made once, on first use, and kept for the life of the process (never released).
//
// No lock is held while it is made: making it may run Python code (an import hook, a module's
// __getattr__), and that code may need the same object again on the same thread, or the process
// may fork meanwhile. Each first user makes its own, attached, and offers it with a single
// compare-and-swap: the first offer is kept, every later one is released again (still attached)
// and its maker takes the kept object instead. So nobody ever waits, a fork never leaves anything
// half-held, and a re-entrant first use just makes one more offer. When making fails, nothing is
// kept and a later call tries again.
class ProcessObject {
public:
    ProcessObject() noexcept = default;
    ProcessObject(const ProcessObject&) = delete;
    ProcessObject& operator=(const ProcessObject&) = delete;

    // The object (borrowed; it lives for the process), made by `make` when missing. `make` runs
    // attached and gives PyResult<OwnedRef>; its error is handed back and nothing is kept. Faults
    // from `make` pass through, also leaving nothing kept.
    template <class Make>
    PyResult<PyObject*> get(Make&& make) {
        if (PyObject* kept = object_.load(std::memory_order_acquire)) return kept;
        QM_TRY(made, make());
        return offer(std::move(made));
    }

    // The object when it has been made, null otherwise; never makes it.
    PyObject* peek() const noexcept { return object_.load(std::memory_order_acquire); }

private:
    // Keeps `made` unless another offer came first; gives back the kept object either way.
    // Release on success publishes the finished object; acquire on failure sees the winner's.
    PyObject* offer(OwnedRef made) noexcept {
        PyObject* kept = nullptr;
        if (object_.compare_exchange_strong(kept, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
            return made.release();
        }
        return kept;  // `made` is released here, attached
    }

    std::atomic<PyObject*> object_{nullptr};
};

}  // namespace quillmatch
