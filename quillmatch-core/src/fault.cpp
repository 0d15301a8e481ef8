#include "quillmatch_core/fault.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "quillmatch_core/memory.hpp"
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

// A report is assembled in a fixed buffer, so that writing it needs no allocation, and goes
// out with as few write(2) calls as possible so that reports of two threads rarely interleave.
// Nothing is cut: a text longer than the buffer goes out by itself, after what came before it.
class ReportBuffer {
public:
    void append(std::string_view text) noexcept {
        if (text.size() > sizeof buffer_ - size_) {
            write_pending();
            if (text.size() >= sizeof buffer_) {
                write_to_standard_error(text);
                return;
            }
        }
        std::memcpy(buffer_ + size_, text.data(), text.size());
        size_ += text.size();
    }

    void append(unsigned long long value) noexcept {
        char digits[24];
        const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
        append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
    }

    // Ends the line and writes it out.
    void flush() noexcept {
        append("\n");
        write_pending();
    }

private:
    void write_pending() noexcept {
        write_to_standard_error(std::string_view(buffer_, size_));
        size_ = 0;
    }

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

// The text of a long message, followed by its bytes and a NUL; freed by the last copy.
struct Fault::SharedText {
    std::atomic<std::size_t> references;
    std::size_t block_size;

    char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
};

Fault::Fault(std::string_view message) noexcept : size_(message.size()) {
    char* target = inline_;
    if (message.size() >= inline_capacity) {
        const std::size_t block_size = sizeof(SharedText) + message.size() + 1;
        shared_ = ::new (allocate_bytes(block_size, alignof(SharedText))) SharedText{1, block_size};
        target = shared_->text();
    }
    std::memcpy(target, message.data(), message.size());
    target[message.size()] = '\0';
}

Fault::Fault(const Fault& other) noexcept : std::exception(other) { share(other); }

Fault& Fault::operator=(const Fault& other) noexcept {
    if (this != &other) {
        drop();
        share(other);
    }
    return *this;
}

Fault::~Fault() { drop(); }

const char* Fault::data() const noexcept { return shared_ != nullptr ? shared_->text() : inline_; }

void Fault::share(const Fault& other) noexcept {
    size_ = other.size_;
    shared_ = other.shared_;
    if (shared_ != nullptr) {
        shared_->references.fetch_add(1, std::memory_order_relaxed);
    } else {
        std::memcpy(inline_, other.inline_, size_ + 1);
    }
}

void Fault::drop() noexcept {
    SharedText* const shared = std::exchange(shared_, nullptr);
    if (shared == nullptr || shared->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::size_t block_size = shared->block_size;
    shared->~SharedText();
    release_bytes(shared, block_size, alignof(SharedText));
}

void fault_detail::prepare_thread() noexcept {
    // Asking for the exception state makes the loader give this thread the runtime's
    // thread-local block now. The function is declared const, so its result is kept where
    // the compiler cannot drop the call.
    [[maybe_unused]] abi::__cxa_eh_globals* volatile state = abi::__cxa_get_globals();
    if (backtraces_enabled()) {
        // glibc loads the unwinder that backtrace() uses on its first call.
        void* frame = nullptr;
        ::backtrace(&frame, 1);
    }
    thread_prepared = true;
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
