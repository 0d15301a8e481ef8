#include "quillmatch_core/memory.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "standard_error.hpp"

namespace quillmatch_core {

namespace {

bool needs_aligned_alloc(std::size_t alignment) noexcept { return alignment > alignof(std::max_align_t); }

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
