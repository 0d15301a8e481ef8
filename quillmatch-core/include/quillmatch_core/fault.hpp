// Internal faults: failed checks that valid input can never reach. At the fault site a report
// goes to standard error, then a Fault carries the message to the module's boundary, which
// turns it into a Python exception. Plain C++, so the core raises faults the same way.
#pragma once

#include <cstddef>
#include <exception>
#include <source_location>
#include <string_view>

namespace quillmatch_core {

class Fault final : public std::exception {
public:
    // Takes a copy of the message, whole: any length, any bytes (NUL included). A message that
    // fits the inline buffer (every message of the module's own checks does) is copied there,
    // so that raising it needs no memory; a longer one (a fault from Python's side may carry
    // any text) goes to a block of the module's allocator, shared by the copies of the fault.
    explicit Fault(std::string_view message) noexcept;
    Fault(const Fault& other) noexcept;
    Fault& operator=(const Fault& other) noexcept;
    ~Fault() override;

    // The message as a C string, so it ends at the first NUL; message() is the whole of it.
    const char* what() const noexcept override { return data(); }
    std::string_view message() const noexcept { return {data(), size_}; }

private:
    struct SharedText;

    const char* data() const noexcept;
    void share(const Fault& other) noexcept;
    void drop() noexcept;

    static constexpr std::size_t inline_capacity = 256;
    std::size_t size_ = 0;
    SharedText* shared_ = nullptr;
    char inline_[inline_capacity];
};

// Message of a fault raised without a text of its own.
inline constexpr std::string_view generic_fault_message = "internal fault without a message";

namespace fault_detail {

// Initial-exec, so that testing it on every entry is one load and setting it needs no memory.
[[gnu::tls_model("initial-exec")]] inline thread_local bool thread_prepared = false;

void prepare_thread() noexcept;

}  // namespace fault_detail

// Readies the calling thread for raising a fault, once per thread. The first throw on a thread
// asks the C++ runtime for its per-thread exception state, which lives in thread-local storage
// that the dynamic loader gives a thread only on first use, from the heap: with memory gone
// that ends the process, before the fault reaches any catch. Called where a thread enters
// the module, so the state is taken while memory is still there.
inline void prepare_thread_for_faults() noexcept {
    if (!fault_detail::thread_prepared) [[unlikely]] {
        fault_detail::prepare_thread();
    }
}

// Writes the fault report (thread, OS thread id, source position, message; the backtrace
// note on the first report of the process, or the backtrace when QUILLMATCH_BACKTRACE is set).
void write_fault_report(std::string_view message, const std::source_location& where) noexcept;

// Reports and throws a Fault.
[[noreturn]] void raise_fault(std::string_view message,
                              std::source_location where = std::source_location::current());

// A check that valid input never fails.
inline void check(bool holds, std::string_view message,
                  std::source_location where = std::source_location::current()) {
    if (!holds) [[unlikely]] {
        raise_fault(message, where);
    }
}

}  // namespace quillmatch_core
