#include "quillmatch_core/fault.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "standard_error.hpp"

namespace quillmatch_core {

void write_to_standard_error(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

namespace {

// Backs off to the start of a UTF-8 sequence so that a truncated message stays valid text.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) return text.size();
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u) --length;
    return length;
}

// A report is assembled in a fixed buffer, so that writing it needs no allocation, and goes
// out with as few write(2) calls as possible so that reports of two threads rarely interleave.
class ReportBuffer {
public:
    void append(std::string_view text) noexcept {
        const std::size_t room = sizeof buffer_ - size_;
        const std::size_t taken = utf8_prefix_length(text, room);
        std::memcpy(buffer_ + size_, text.data(), taken);
        size_ += taken;
    }

    void append(unsigned long long value) noexcept {
        char digits[24];
        const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
        append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }

    void flush() noexcept {
        // The last byte stays free for the closing newline, even when the message was cut.
        if (size_ == sizeof buffer_) --size_;
        buffer_[size_++] = '\n';
        write_to_standard_error(std::string_view(buffer_, size_));
        size_ = 0;
    }

private:
    char buffer_[4096];
    std::size_t size_ = 0;
};

// The module starts no threads of its own and leaves thread names to their owners.
constexpr std::string_view thread_placeholder = "<unnamed>";
constexpr const char* backtrace_variable = "QUILLMATCH_BACKTRACE";

std::atomic<bool> first_report_written{false};

bool backtraces_enabled() noexcept {
    const char* value = std::getenv(backtrace_variable);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void write_backtrace() noexcept {
    void* frames[64];
    const int depth = ::backtrace(frames, static_cast<int>(std::size(frames)));
    write_to_standard_error("backtrace:\n");
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
}

}  // namespace

Fault::Fault(std::string_view message) noexcept {
    const std::size_t length = utf8_prefix_length(message, capacity - 1);
    std::memcpy(message_, message.data(), length);
    message_[length] = '\0';
}

void write_fault_report(std::string_view message, const std::source_location& where) noexcept {
    ReportBuffer report;
    report.append("\nthread '");
    report.append(thread_placeholder);
    report.append("' (");
    report.append(static_cast<unsigned long long>(::gettid()));
    report.append(") faulted at ");
    report.append(where.file_name());
    report.append(":");
    report.append(static_cast<unsigned long long>(where.line()));
    report.append(":");
    report.append(static_cast<unsigned long long>(where.column()));
    report.append(":");
    report.flush();
    report.append(message);
    report.flush();

    const bool first = !first_report_written.exchange(true, std::memory_order_relaxed);
    if (backtraces_enabled()) {
        write_backtrace();
    } else if (first) {
        report.append("note: set the environment variable ");
        report.append(backtrace_variable);
        report.append("=1 to print a backtrace");
        report.flush();
    }
}

void raise_fault(std::string_view message, std::source_location where) {
    if (message.empty()) message = generic_fault_message;
    write_fault_report(message, where);
    throw Fault(message);
}

}  // namespace quillmatch_core
