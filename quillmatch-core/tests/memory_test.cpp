#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"
#include "reference.hpp"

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

TEST(Memory, CountsThatOverflowTheByteSizeAreAFault) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(qc::Allocator<std::uint64_t>{}.allocate(size_max / 4), qc::Fault);
    testing::internal::GetCapturedStderr();
}

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMATCH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMATCH_TEST_ASAN 1
#endif
#endif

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
