// Large blocks given back by one call, kept for the next. A batch asks for blocks of the same
// sizes call after call; a kept block's pages are already in place, where a fresh mapping costs
// a fault and the kernel's zeroing of each of its pages again. The shelf holds a few blocks up
// to a bound of bytes, the newest first: blocks of an earlier size give way to the current ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quillmatch_core {

struct ShelvedBlock {
    void* pointer = nullptr;
    std::size_t bytes = 0;
};

// The blocks a keep() hands back to be released by the caller, outside the shelf's lock.
template <std::size_t Capacity>
struct ReleasedBlocks {
    std::array<ShelvedBlock, Capacity> blocks{};
    std::size_t count = 0;

    void add(ShelvedBlock block) noexcept { blocks[count++] = block; }
};

class BlockShelf {
public:
    static constexpr std::size_t slot_count = 8;
    using Released = ReleasedBlocks<slot_count + 1>;

    constexpr explicit BlockShelf(std::size_t most_bytes) noexcept : most_bytes_(most_bytes) {}

    // The smallest kept block of at least `bytes`, taken off the shelf (it may be larger: the
    // caller gives back what it does not use). None when no block is that large, and none
    // while another thread holds the shelf: waiting would cost more than a fresh block.
    ShelvedBlock take(std::size_t bytes) noexcept {
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return {};
        Slot* best = nullptr;
        for (Slot& slot : slots_) {
            if (slot.block.pointer != nullptr && slot.block.bytes >= bytes &&
                (best == nullptr || slot.block.bytes < best->block.bytes)) {
                best = &slot;
            }
        }
        if (best == nullptr) return {};
        const ShelvedBlock taken = best->block;
        *best = Slot{};
        kept_bytes_ -= taken.bytes;
        return taken;
    }

    // Keeps `block`, making room by giving back the oldest kept blocks. Gives what the caller
    // must release: those, or `block` itself when it alone is past the bound or the shelf is busy.
    Released keep(ShelvedBlock block) noexcept {
        Released released;
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || block.bytes > most_bytes_) {
            released.add(block);
            return released;
        }
        Slot* free_slot = nullptr;
        while ((free_slot = free_slot_or_null()) == nullptr || kept_bytes_ + block.bytes > most_bytes_) {
            Slot& oldest = oldest_slot();
            released.add(oldest.block);
            kept_bytes_ -= oldest.block.bytes;
            oldest = Slot{};
        }
        *free_slot = Slot{block, ++age_};
        kept_bytes_ += block.bytes;
        return released;
    }

    // Every kept block, for the caller to release: a mapping that failed may fit once they are
    // gone (a 32-bit address space runs out long before memory does). Waits for the shelf.
    Released take_all() noexcept {
        Released released;
        const std::lock_guard lock(mutex_);
        for (Slot& slot : slots_) {
            if (slot.block.pointer != nullptr) released.add(slot.block);
            slot = Slot{};
        }
        kept_bytes_ = 0;
        return released;
    }

    std::size_t kept_bytes() const noexcept {
        const std::lock_guard lock(mutex_);
        return kept_bytes_;
    }

private:
    struct Slot {
        ShelvedBlock block;
        std::uint64_t age = 0;
    };

    Slot* free_slot_or_null() noexcept {
        for (Slot& slot : slots_) {
            if (slot.block.pointer == nullptr) return &slot;
        }
        return nullptr;
    }

    // Called only while some slot is in use.
    Slot& oldest_slot() noexcept {
        Slot* oldest = nullptr;
        for (Slot& slot : slots_) {
            if (slot.block.pointer != nullptr && (oldest == nullptr || slot.age < oldest->age)) oldest = &slot;
        }
        return *oldest;
    }

    mutable std::mutex mutex_;
    std::array<Slot, slot_count> slots_{};
    std::size_t kept_bytes_ = 0;
    std::uint64_t age_ = 0;
    std::size_t most_bytes_;
};

}  // namespace quillmatch_core
