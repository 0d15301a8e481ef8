// Every allocation of the module goes through here. When memory cannot be had the process
// ends after one line on standard error that gives the size of the failed request: callers
// never see a null pointer and never handle std::bad_alloc.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmatch_core {

// Returns memory for `bytes` bytes aligned to `alignment`, or ends the process.
void* allocate_bytes(std::size_t bytes, std::size_t alignment);
void release_bytes(void* pointer, std::size_t bytes, std::size_t alignment) noexcept;
[[noreturn]] void report_out_of_memory(std::size_t bytes) noexcept;

// Asks the kernel to back the whole huge pages within [start, start + bytes) with huge pages
// when they are first written: for a large block that comes from elsewhere (such as the
// interpreter's) and is about to be filled. Only a hint, which changes no byte: a block too
// small, or a system without huge pages, is left as it is.
void advise_huge_pages(void* start, std::size_t bytes) noexcept;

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

// The allocator of working room that is written before it is read: new elements of a trivial
// type are left as they are, not zeroed, so that sizing a large list costs no pass over it.
template <class T>
struct UninitializedAllocator : Allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };

    UninitializedAllocator() noexcept = default;
    template <class U>
    constexpr UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* pointer) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(pointer)) U;
    }
    template <class U, class... Args>
    void construct(U* pointer, Args&&... args) {
        ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
    }
};

// A list for working room: see UninitializedAllocator.
template <class T>
using Buffer = std::vector<T, UninitializedAllocator<T>>;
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
