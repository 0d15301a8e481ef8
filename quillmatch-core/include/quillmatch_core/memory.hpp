// Every allocation of the module goes through here. When memory cannot be had the process
// ends after one line on standard error that gives the size of the failed request: callers
// never see a null pointer and never handle std::bad_alloc.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace quillmatch_core {

// Returns memory for `bytes` bytes aligned to `alignment`, or ends the process.
void* allocate_bytes(std::size_t bytes, std::size_t alignment);
void release_bytes(void* pointer, std::size_t bytes, std::size_t alignment) noexcept;
[[noreturn]] void report_out_of_memory(std::size_t bytes) noexcept;

template <class T>
struct Allocator {
    using value_type = T;

    Allocator() noexcept = default;
    template <class U>
    constexpr Allocator(const Allocator<U>&) noexcept {}

    T* allocate(std::size_t count);
    void deallocate(T* pointer, std::size_t count) noexcept {
        release_bytes(pointer, count * sizeof(T), alignof(T));
    }

    friend bool operator==(const Allocator&, const Allocator&) noexcept { return true; }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;
using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

}  // namespace quillmatch_core

#include "quillmatch_core/fault.hpp"

namespace quillmatch_core {

template <class T>
T* Allocator<T>::allocate(std::size_t count) {
    if (count > std::numeric_limits<std::ptrdiff_t>::max() / sizeof(T)) [[unlikely]] {
        raise_fault("capacity overflow");
    }
    return static_cast<T*>(allocate_bytes(count * sizeof(T), alignof(T)));
}

}  // namespace quillmatch_core
