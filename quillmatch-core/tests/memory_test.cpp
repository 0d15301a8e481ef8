#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "block_shelf.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"
#include "reference.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMATCH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMATCH_TEST_ASAN 1
#endif
#endif

namespace qc = quillmatch_core;
using quillmatch_test::size_max;

// ---- memory -------------------------------------------------------------------------------------

// Small blocks come from the heap, blocks of megabytes may be mapped on their own: each is
// aligned, writable to its last byte, and given back.
TEST(Memory, AllocationsHonourTheirAlignment) {
    for (const std::size_t alignment : {1u, 8u, 16u, 64u, 4096u}) {
        for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{5000},
                                        (std::size_t{4} << 20) - 1, std::size_t{4} << 20, (std::size_t{9} << 20) + 7}) {
            void* memory = qc::allocate_bytes(bytes, alignment);
            ASSERT_NE(memory, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % alignment, 0u);
            std::memset(memory, 0xAB, bytes);
            qc::release_bytes(memory, bytes, alignment);
        }
    }
}

// ---- the shelf of large blocks ---------------------------------------------------------------------

// The shelf never reads its blocks, so a test's blocks are places in one array.
class BlockShelfTest : public testing::Test {
protected:
    static constexpr std::size_t mib = std::size_t{1} << 20;
    qc::ShelvedBlock block(std::size_t index, std::size_t bytes) { return {&places_[index], bytes}; }

    static std::vector<void*> pointers(const qc::BlockShelf::Released& released) {
        std::vector<void*> result;
        for (std::size_t index = 0; index < released.count; ++index) result.push_back(released.blocks[index].pointer);
        return result;
    }

private:
    std::array<char, 64> places_{};
};

TEST_F(BlockShelfTest, TakesTheSmallestBlockLargeEnough) {
    qc::BlockShelf shelf(64 * mib);
    for (const auto& [index, bytes] : {std::pair{0u, 8 * mib}, std::pair{1u, 2 * mib}, std::pair{2u, 4 * mib}}) {
        EXPECT_EQ(shelf.keep(block(index, bytes)).count, 0u);
    }
    EXPECT_EQ(shelf.take(16 * mib).pointer, nullptr);
    EXPECT_EQ(shelf.take(3 * mib).pointer, block(2, 0).pointer);
    EXPECT_EQ(shelf.take(2 * mib).pointer, block(1, 0).pointer);
    const qc::ShelvedBlock last = shelf.take(1);
    EXPECT_EQ(last.pointer, block(0, 0).pointer);
    EXPECT_EQ(last.bytes, 8 * mib);
    EXPECT_EQ(shelf.take(1).pointer, nullptr);
    EXPECT_EQ(shelf.kept_bytes(), 0u);
}

// Room is made by handing back the oldest blocks, whether the bound of bytes or of slots is
// reached; a block past the bound by itself is handed back at once.
TEST_F(BlockShelfTest, HandsBackTheOldestBlocksPastItsBounds) {
    qc::BlockShelf shelf(10 * mib);
    EXPECT_EQ(shelf.keep(block(0, 4 * mib)).count, 0u);
    EXPECT_EQ(shelf.keep(block(1, 4 * mib)).count, 0u);
    EXPECT_EQ(pointers(shelf.keep(block(2, 7 * mib))), (std::vector<void*>{block(0, 0).pointer, block(1, 0).pointer}));
    EXPECT_EQ(shelf.kept_bytes(), 7 * mib);
    EXPECT_EQ(pointers(shelf.keep(block(3, 11 * mib))), std::vector<void*>{block(3, 0).pointer});
    EXPECT_EQ(shelf.kept_bytes(), 7 * mib);

    qc::BlockShelf slots(std::size_t{1} << 30);
    for (std::size_t index = 0; index < qc::BlockShelf::slot_count; ++index) {
        EXPECT_EQ(slots.keep(block(index, mib)).count, 0u);
    }
    EXPECT_EQ(pointers(slots.keep(block(40, mib))), std::vector<void*>{block(0, 0).pointer});
    EXPECT_EQ(slots.kept_bytes(), qc::BlockShelf::slot_count * mib);
}

// All the kept blocks at once, when a fresh mapping has failed: the shelf is empty after.
TEST_F(BlockShelfTest, GivesUpEveryBlockAtOnce) {
    qc::BlockShelf shelf(64 * mib);
    EXPECT_EQ(shelf.keep(block(0, 2 * mib)).count, 0u);
    EXPECT_EQ(shelf.keep(block(1, 8 * mib)).count, 0u);
    std::vector<void*> given = pointers(shelf.take_all());
    std::ranges::sort(given);
    std::vector<void*> kept{block(0, 0).pointer, block(1, 0).pointer};
    std::ranges::sort(kept);
    EXPECT_EQ(given, kept);
    EXPECT_EQ(shelf.kept_bytes(), 0u);
    EXPECT_EQ(shelf.take(1).pointer, nullptr);
    EXPECT_EQ(shelf.take_all().count, 0u);
}

#if defined(__linux__) && !defined(QUILLMATCH_TEST_ASAN)
long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A large block given back is handed out again for the next request of its size, or for a
// smaller one, whose block is its head.
TEST(Memory, LargeBlocksGivenBackAreHandedOutAgain) {
    constexpr std::size_t bytes = std::size_t{6} << 20;
    void* const first = qc::allocate_bytes(bytes, 8);
    std::memset(first, 0x5A, bytes);
    qc::release_bytes(first, bytes, 8);
    void* const again = qc::allocate_bytes(bytes, 8);
    EXPECT_EQ(again, first);
    std::memset(again, 0xA5, bytes);
    qc::release_bytes(again, bytes, 8);
    void* const smaller = qc::allocate_bytes(bytes / 3, 8);
    EXPECT_EQ(smaller, first);
    std::memset(smaller, 0x11, bytes / 3);
    qc::release_bytes(smaller, bytes / 3, 8);
}

// The blocks one batch over ten million candidates takes at once (the intake's references and
// views, the scores) are all kept for the next call: taking and writing them again faults no
// page in, where fresh mappings would fault at least one for each of their 150 or more huge pages.
TEST(Memory, TheBlocksOfTenMillionCandidatesAreKeptForTheNextCall) {
    constexpr std::size_t count = 10'000'000;
    constexpr std::size_t page = 4096;
    const std::array<std::size_t, 3> sizes{2 * sizeof(void*) * count, sizeof(void*) * count, sizeof(std::size_t) * count};
    const auto take_and_write = [&sizes] {
        std::array<void*, 3> blocks{};
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            blocks[k] = qc::allocate_bytes(sizes[k], 8);
            auto* const bytes = static_cast<unsigned char*>(blocks[k]);
            for (std::size_t at = 0; at < sizes[k]; at += page) bytes[at] = 1;
        }
        return blocks;
    };
    const auto give_back = [&sizes](const std::array<void*, 3>& blocks) {
        for (std::size_t k = 0; k < sizes.size(); ++k) qc::release_bytes(blocks[k], sizes[k], 8);
    };
    give_back(take_and_write());
    const long faults_before = minor_faults();
    const std::array<void*, 3> again = take_and_write();
    const long faults = minor_faults() - faults_before;
    give_back(again);
    EXPECT_LT(faults, 16);
}
#endif

// Advice on blocks from elsewhere, of any size and alignment, changes none of their bytes.
TEST(Memory, HugePageAdviceKeepsWhatABlockHolds) {
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{100}, (std::size_t{4} << 20) + 3, std::size_t{9} << 20}) {
        std::vector<unsigned char> block(bytes + 1);
        for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<unsigned char>(k * 7 + 1);
        qc::advise_huge_pages(block.data() + 1, bytes);
        bool intact = true;
        for (std::size_t k = 0; k < block.size(); ++k) intact &= block[k] == static_cast<unsigned char>(k * 7 + 1);
        EXPECT_TRUE(intact) << bytes;
        std::fill(block.begin(), block.end(), 0x3C);
    }
}

// Threads that take and give back large blocks at once never share one: each block keeps the
// bytes its thread wrote until that thread gives it back.
TEST(Memory, ThreadsNeverShareALargeBlock) {
    constexpr std::size_t bytes = (std::size_t{3} << 20) + 100;
    std::vector<std::thread> threads;
    std::atomic<std::size_t> damaged{0};
    for (unsigned thread = 0; thread < 6; ++thread) {
        threads.emplace_back([thread, &damaged] {
            const auto mark = static_cast<unsigned char>(thread + 1);
            for (int round = 0; round < 40; ++round) {
                auto* const memory = static_cast<unsigned char*>(qc::allocate_bytes(bytes, 8));
                std::memset(memory, mark, bytes);
                std::this_thread::yield();
                const bool intact = std::all_of(memory, memory + bytes, [mark](unsigned char b) { return b == mark; });
                if (!intact) damaged.fetch_add(1);
                qc::release_bytes(memory, bytes, 8);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(damaged.load(), 0u);
}

TEST(Memory, CountsThatOverflowTheByteSizeAreAFault) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(qc::Allocator<std::uint64_t>{}.allocate(size_max / 4), qc::Fault);
    testing::internal::GetCapturedStderr();
}

TEST(MemoryDeathTest, FailedAllocationEndsTheProcessWithItsSize) {
#if defined(QUILLMATCH_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer reports the oversized request itself";
#else
    // No address space has room for all of it, on 32 bits or 64.
    const std::string line = "^quillmatch: memory allocation of " + std::to_string(size_max) + " bytes failed\n";
    EXPECT_DEATH(qc::allocate_bytes(size_max, 8), line);
    EXPECT_DEATH(qc::allocate_bytes(size_max, 64), line);
#endif
}
