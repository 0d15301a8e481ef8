// Internal faults: failed checks that valid input can never reach. At the fault site a report
// goes to standard error, then a Fault carries the message to the module's boundary, which
// turns it into a Python exception. Plain C++, so the core raises faults the same way.
#pragma once

#include <exception>
#include <expected>
#include <source_location>
#include <string_view>

namespace quillmatch_core {

class Fault final : public std::exception {
public:
    // The message is copied into a fixed buffer: raising a fault never allocates.
    explicit Fault(std::string_view message) noexcept;
    const char* what() const noexcept override { return message_; }
    std::string_view message() const noexcept { return message_; }

private:
    static constexpr std::size_t capacity = 512;
    char message_[capacity];
};

// Message of a fault raised without a text of its own.
inline constexpr std::string_view generic_fault_message = "internal fault without a message";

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
