// Owning references, the calling thread's attachment to the interpreter (and detaching from it
// for a scope), and once-only process-wide objects.
#pragma once

#include <Python.h>

#include <atomic>
#include <expected>
#include <mutex>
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

// ---- process-wide objects -----------------------------------------------------------------------

// An object made once, on first use, and kept for the life of the process (never released).
//
// Safe against concurrent first use without relying on a global lock: a thread that finds the
// object missing detaches before it waits for the initialisation, so no thread ever waits for
// another one while attached. The thread that gets to make the object attaches again first (the
// maker may import modules or create classes); a thread that only waited attaches again after
// the wait. When making fails, nothing is kept and a later call tries again.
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
        if (PyObject* made = object_.load(std::memory_order_acquire)) return made;
        return make_once(make);
    }

    // The object when it has been made, null otherwise; never makes it.
    PyObject* peek() const noexcept { return object_.load(std::memory_order_acquire); }

private:
    template <class Make>
    PyResult<PyObject*> make_once(Make& make) {
        PyThreadState* const state = detach_thread();
        std::unique_lock lock(mutex_, std::defer_lock);
        try {
            lock.lock();
        } catch (...) {
            attach_thread(state);
            throw;
        }
        if (PyObject* made = object_.load(std::memory_order_acquire)) {
            lock.unlock();
            attach_thread(state);
            return made;
        }
        attach_thread(state);
        // Attached while holding the lock: other first users wait detached, so this cannot deadlock.
        PyResult<OwnedRef> made = make();
        if (!made) return std::unexpected(std::move(made.error()));
        PyObject* const object = made->release();
        object_.store(object, std::memory_order_release);
        return object;
    }

    std::atomic<PyObject*> object_{nullptr};
    std::mutex mutex_;
};

}  // namespace quillmatch
