// Large working lists kept by each thread from one call to the next. A batch over a few hundred
// thousand candidates makes lists of megabytes (the candidates' references, views and code units,
// the scores) and drops them at its end; the heap hands such blocks back to the system when they
// are freed, and the next call pays a page fault for every fresh page of them again (a third of
// the time of a batch over 200,000 short names). Kept here, the next call of the thread finds them
// resident.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch {

// The idle blocks of one thread. Every block carries its own size in front of what it lends, so
// that a block given back on another thread than the one that took it, or by a list that asked
// for less than the block holds, is still released or kept whole.
class RetainedBlocks {
public:
    RetainedBlocks() = default;
    RetainedBlocks(const RetainedBlocks&) = delete;
    RetainedBlocks& operator=(const RetainedBlocks&) = delete;
    ~RetainedBlocks() {
        for (Idle& idle : idle_) {
            if (idle.block != nullptr) release(idle.block);
        }
    }

    // Room for `bytes` bytes aligned to 16: the smallest idle block that holds them and is not
    // far larger, or a new one.
    void* take(std::size_t bytes) {
        if (bytes >= kept_from) {
            Idle* best = nullptr;
            for (Idle& idle : idle_) {
                const bool fits = idle.block != nullptr && idle.bytes >= bytes && idle.bytes / most_waste <= bytes;
                if (fits && (best == nullptr || idle.bytes < best->bytes)) best = &idle;
            }
            if (best != nullptr) {
                kept_bytes_ -= best->bytes;
                return lent(std::exchange(best->block, nullptr));
            }
        }
        if (bytes > std::numeric_limits<std::size_t>::max() - header_bytes) quillmatch_core::raise_fault("capacity overflow");
        auto* const block = static_cast<Header*>(quillmatch_core::allocate_bytes(header_bytes + bytes, header_bytes));
        block->bytes = bytes;
        return lent(block);
    }

    // Keeps a large block while there is room (in place of a smaller idle one if need be), releases
    // the others.
    void give_back(void* pointer) noexcept {
        Header* const block = header_of(pointer);
        const std::size_t bytes = block->bytes;
        if (bytes < kept_from || bytes > most_kept_bytes) return release(block);
        Idle* slot = nullptr;
        for (Idle& idle : idle_) {
            if (idle.block == nullptr) {
                slot = &idle;
                break;
            }
            if (idle.bytes < bytes && (slot == nullptr || idle.bytes < slot->bytes)) slot = &idle;
        }
        if (slot == nullptr) return release(block);
        if (slot->block != nullptr) drop(*slot);
        // Room for it by dropping the smallest idle blocks first.
        while (kept_bytes_ + bytes > most_kept_bytes) {
            Idle* smallest = nullptr;
            for (Idle& idle : idle_) {
                if (idle.block != nullptr && (smallest == nullptr || idle.bytes < smallest->bytes)) smallest = &idle;
            }
            if (smallest == nullptr) return release(block);
            drop(*smallest);
        }
        slot->block = block;
        slot->bytes = bytes;
        kept_bytes_ += bytes;
    }

private:
    // Below this a block is the heap's to recycle, which it does without handing pages back.
    static constexpr std::size_t kept_from = std::size_t{64} << 10;
    // What one thread keeps at most, and how much larger than asked for a kept block may be.
    static constexpr std::size_t most_kept_bytes = std::size_t{64} << 20;
    static constexpr std::size_t most_waste = 4;

    struct alignas(16) Header {
        std::size_t bytes;
    };
    static constexpr std::size_t header_bytes = sizeof(Header);

    struct Idle {
        Header* block = nullptr;
        std::size_t bytes = 0;
    };

    static void* lent(Header* block) noexcept { return reinterpret_cast<unsigned char*>(block) + header_bytes; }
    static Header* header_of(void* pointer) noexcept {
        return reinterpret_cast<Header*>(static_cast<unsigned char*>(pointer) - header_bytes);
    }
    static void release(Header* block) noexcept {
        quillmatch_core::release_bytes(block, header_bytes + block->bytes, header_bytes);
    }
    void drop(Idle& idle) noexcept {
        kept_bytes_ -= idle.bytes;
        release(std::exchange(idle.block, nullptr));
    }

    std::array<Idle, 8> idle_{};
    std::size_t kept_bytes_ = 0;
};

// The calling thread's RetainedBlocks, out of line: only these two read the thread's storage, so
// that no loop that may grow a list pays for finding it.
void* take_retained(std::size_t bytes);
void give_back_retained(void* pointer) noexcept;

// The allocator of the lists a call drops at its end (see RetainedBlocks). Like Buffer's, it
// leaves new elements of a trivial type unwritten.
template <class T>
struct RetainedAllocator {
    static_assert(alignof(T) <= 16, "retained blocks are aligned to 16 bytes");
    using value_type = T;

    RetainedAllocator() noexcept = default;
    template <class U>
    constexpr RetainedAllocator(const RetainedAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::ptrdiff_t>::max() / sizeof(T)) [[unlikely]] {
            quillmatch_core::raise_fault("capacity overflow");
        }
        return static_cast<T*>(take_retained(count * sizeof(T)));
    }
    void deallocate(T* pointer, std::size_t) noexcept { give_back_retained(pointer); }

    template <class U>
    void construct(U* pointer) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(pointer)) U;
    }
    template <class U, class... Args>
    void construct(U* pointer, Args&&... args) {
        ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const RetainedAllocator&, const RetainedAllocator&) noexcept { return true; }
};

template <class T>
using RetainedList = std::vector<T, RetainedAllocator<T>>;

}  // namespace quillmatch
