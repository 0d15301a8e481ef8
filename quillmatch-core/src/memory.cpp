#include "quillmatch_core/memory.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "block_shelf.hpp"
#include "standard_error.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quillmatch_core {

namespace {

bool needs_aligned_alloc(std::size_t alignment) noexcept { return alignment > alignof(std::max_align_t); }

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMATCH_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define QUILLMATCH_SANITIZED_HEAP 1
#endif
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(QUILLMATCH_SANITIZED_HEAP)
// A batch of a few hundred thousand candidates writes fresh lists of megabytes in every call,
// and each page of them costs a fault when first written (about a microsecond and a half, seen
// on a virtual machine: a quarter of a batch's time when it is called in a loop, as the heap
// gives such blocks back to the system when they are freed). Blocks from `mapped_from` on are
// therefore mapped on their own, in whole huge pages, and the kernel is advised to back them
// with huge pages: a few hundred times fewer faults. Where it gives none, the mapping is one of
// ordinary pages. When freed, they go to a shelf that keeps a few of them, up to `most_kept`
// bytes, for the next call (block_shelf.hpp), marked as free to the kernel: it may take their
// pages back when memory runs short, and until it does, a block taken again costs no fault.
// Smaller blocks stay on the heap, for which a whole huge page would be mostly waste. (Under a
// sanitizer every block comes from the heap it watches.)
//
// The shelf's bound is what a batch over ten million candidates gives back on 64 bits, about
// 400 MB (the intake's references and views, the scores, the candidates' groups by length):
// kept to 64 MiB, those blocks were mapped afresh on every call and the kernel's zeroing of
// their pages was as much of the call as scoring them. Kept pages cost no memory the kernel
// cannot take back. On 32 bits the same call needs half of that, and the address space, not
// the memory, is the limit: a quarter of the bound leaves it room.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
constexpr std::size_t mapped_from = std::size_t{1} << 20;
constexpr std::size_t most_kept = sizeof(void*) >= 8 ? std::size_t{1} << 30 : std::size_t{256} << 20;

constinit BlockShelf shelf(most_kept);

bool is_mapped(std::size_t bytes) noexcept { return bytes >= mapped_from; }

// The bytes a mapped block takes: whole huge pages. Zero when that cannot be represented.
std::size_t mapped_size(std::size_t bytes) noexcept {
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * huge_page_bytes) return 0;
    return (bytes + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
}

// Null when the address space has no room.
void* map_block(std::size_t bytes) noexcept {
    const std::size_t size = mapped_size(bytes);
    if (size == 0) return nullptr;
    // One huge page more than needed, so that an aligned start lies within; the rest goes back.
    void* const raw = mmap(nullptr, size + huge_page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page_bytes - 1) & ~(std::uintptr_t{huge_page_bytes} - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + size;
    const std::uintptr_t end = start + size + huge_page_bytes;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void release_blocks(const BlockShelf::Released& released) noexcept {
    for (std::size_t index = 0; index < released.count; ++index) {
        munmap(released.blocks[index].pointer, released.blocks[index].bytes);
    }
}

void* take_or_map_block(std::size_t bytes) noexcept {
    const std::size_t size = mapped_size(bytes);
    if (size == 0) return nullptr;
    const ShelvedBlock kept = shelf.take(size);
    if (kept.pointer == nullptr) {
        if (void* const mapped = map_block(bytes)) return mapped;
        release_blocks(shelf.take_all());
        return map_block(bytes);
    }
    // Both sizes are whole huge pages, so the tail given back leaves the head's pages whole.
    if (kept.bytes > size) munmap(static_cast<char*>(kept.pointer) + size, kept.bytes - size);
    return kept.pointer;
}

void advise_whole_huge_pages(void* start, std::size_t bytes) noexcept {
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    if (bytes < 2 * huge_page_bytes || first > std::numeric_limits<std::uintptr_t>::max() - bytes) return;
    const std::uintptr_t begin = (first + huge_page_bytes - 1) & ~(std::uintptr_t{huge_page_bytes} - 1);
    const std::uintptr_t end = (first + bytes) & ~(std::uintptr_t{huge_page_bytes} - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void shelve_block(void* pointer, std::size_t bytes) noexcept {
    const std::size_t size = mapped_size(bytes);
    madvise(pointer, size, MADV_FREE);
    release_blocks(shelf.keep({pointer, size}));
}
#else
bool is_mapped(std::size_t) noexcept { return false; }
void* take_or_map_block(std::size_t) noexcept { return nullptr; }
void advise_whole_huge_pages(void*, std::size_t) noexcept {}
void shelve_block(void*, std::size_t) noexcept {}
#endif

}  // namespace

// A mapped block starts on a huge page, which satisfies every alignment asked for here.
void* allocate_bytes(std::size_t bytes, std::size_t alignment) {
    // malloc(0) may give a null pointer, which would read as a failure.
    const std::size_t request = bytes == 0 ? 1 : bytes;
    void* memory = nullptr;
    if (is_mapped(request)) {
        memory = take_or_map_block(request);
    } else if (needs_aligned_alloc(alignment)) {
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

// `bytes` is what was asked for, which tells a mapped block from one of the heap.
void release_bytes(void* pointer, std::size_t bytes, std::size_t) noexcept {
    if (is_mapped(bytes == 0 ? 1 : bytes)) {
        shelve_block(pointer, bytes);
    } else {
        std::free(pointer);
    }
}

void advise_huge_pages(void* start, std::size_t bytes) noexcept { advise_whole_huge_pages(start, bytes); }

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
