#include "quillmatch_core/memory.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "standard_error.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quillmatch_core {

namespace {

bool needs_aligned_alloc(std::size_t alignment) noexcept { return alignment > alignof(std::max_align_t); }

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// A list of a million candidates and more is a fresh block of many megabytes in every call, and
// each of its pages costs a fault when first written: the kernel is asked for huge pages
// wherever the block covers whole ones, so that it faults a few hundred times less. Where the
// kernel gives no huge pages, the advice changes nothing.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

void advise_huge_pages(void* memory, std::size_t bytes) noexcept {
    if (bytes < 2 * huge_page_bytes) return;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (start + huge_page_bytes - 1) & ~(std::uintptr_t{huge_page_bytes} - 1);
    const std::uintptr_t last = (start + bytes) & ~(std::uintptr_t{huge_page_bytes} - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
#else
void advise_huge_pages(void*, std::size_t) noexcept {}
#endif

}  // namespace

void* allocate_bytes(std::size_t bytes, std::size_t alignment) {
    // malloc(0) may give a null pointer, which would read as a failure.
    const std::size_t request = bytes == 0 ? 1 : bytes;
    void* memory = nullptr;
    if (needs_aligned_alloc(alignment)) {
        // aligned_alloc wants a size that is a multiple of the alignment (a power of two).
        const std::size_t slack = alignment - 1;
        if (request > std::numeric_limits<std::size_t>::max() - slack) report_out_of_memory(bytes);
        memory = std::aligned_alloc(alignment, (request + slack) & ~slack);
    } else {
        memory = std::malloc(request);
    }
    if (memory == nullptr) [[unlikely]] {
        report_out_of_memory(bytes);
    }
    advise_huge_pages(memory, request);
    return memory;
}

void release_bytes(void* pointer, std::size_t, std::size_t) noexcept { std::free(pointer); }

void report_out_of_memory(std::size_t bytes) noexcept {
    // Built in a local buffer: there is no memory to be had for anything else.
    char line[96];
    constexpr std::string_view prefix = "quillmatch: memory allocation of ";
    constexpr std::string_view suffix = " bytes failed\n";
    char* cursor = line;
    std::memcpy(cursor, prefix.data(), prefix.size());
    cursor += prefix.size();
    cursor = std::to_chars(cursor, line + sizeof line - suffix.size(), bytes).ptr;
    std::memcpy(cursor, suffix.data(), suffix.size());
    cursor += suffix.size();
    write_to_standard_error(std::string_view(line, static_cast<std::size_t>(cursor - line)));
    std::abort();
}

}  // namespace quillmatch_core
