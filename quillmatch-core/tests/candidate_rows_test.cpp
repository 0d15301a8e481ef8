// A candidate's rows by query code point, as the batches write them for the lanes that take
// candidates as their patterns: the positions of each of the query's code points, whatever the
// width of the candidate's units, and never a read past the page the candidate ends in.
#include "distance/candidate_rows.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "reference.hpp"

namespace {

namespace qd = quillmatch_core::detail;
using quillmatch_core::Vector;

// Code points that share their low byte or their low 16 bits with another one here: a
// comparison of the wrong width takes them as equal.
constexpr char32_t query_code_points[] = {U'a', U'B', U'\u0142', U'\u00e9', U'\U0001D538', U'\uD538', U'\u0100'};
constexpr char32_t latin1_units[] = {U'a', U'B', U'b', U'\u00e9', U'\u0042', U'\u0000', U'\u00ff', U'\u0038'};
constexpr char32_t two_byte_units[] = {U'a', U'B', U'\u0142', U'\u00e9', U'\uD538', U'\u0100', U'\u4E2D', U'\u0138'};
constexpr char32_t four_byte_units[] = {U'a', U'\U0001D538', U'\uD538', U'\U0001F600', U'\u0142', U'\U00010042'};

// The positions of each query code point in `candidate`, straight from their definition.
template <class T>
Vector<T> expected_rows(std::span<const char32_t> symbols, std::span<const char32_t> candidate) {
    Vector<T> rows(symbols.size(), 0);
    for (std::size_t s = 0; s < symbols.size(); ++s) {
        for (std::size_t p = 0; p < candidate.size(); ++p) {
            if (candidate[p] == symbols[s]) rows[s] |= static_cast<T>(T{1} << p);
        }
    }
    return rows;
}

// Writes `candidate`'s units of `Unit` at `place` and its rows through the writer.
template <class Unit, class T>
Vector<T> written_rows(const qd::CandidateRowsWriter& writer, std::span<const char32_t> candidate, Unit* place) {
    for (std::size_t p = 0; p < candidate.size(); ++p) place[p] = static_cast<Unit>(candidate[p]);
    Vector<T> column(writer.symbol_count() * qd::mask_row_block, static_cast<T>(0x5A5A5A5A));
    writer.write<T>(place, sizeof(Unit), candidate.size(), column.data());
    Vector<T> rows;
    for (std::size_t s = 0; s < writer.symbol_count(); ++s) rows.push_back(column[s * qd::mask_row_block]);
    return rows;
}

template <class Unit>
void check_every_length(quillmatch_test::RandomTexts& random, std::span<const char32_t> units) {
    const qd::CodePointTable table(query_code_points);
    const qd::CandidateRowsWriter writer(table);
    const std::span<const char32_t> symbols = table.code_points();
    for (std::size_t length = 1; length <= 32; ++length) {
        for (int round = 0; round < 20; ++round) {
            Vector<char32_t> candidate;
            for (std::size_t p = 0; p < length; ++p) candidate.push_back(random.symbol(units));
            // Room past the candidate, filled with query code points: nothing past its end counts.
            Vector<Unit> place(length + 64, static_cast<Unit>(U'a'));
            if (length <= 16) {
                EXPECT_EQ((written_rows<Unit, std::uint16_t>(writer, candidate, place.data())),
                          expected_rows<std::uint16_t>(symbols, candidate))
                    << sizeof(Unit) << "-byte units, length " << length;
            }
            EXPECT_EQ((written_rows<Unit, std::uint32_t>(writer, candidate, place.data())),
                      expected_rows<std::uint32_t>(symbols, candidate))
                << sizeof(Unit) << "-byte units, length " << length;
        }
    }
}

TEST(CandidateRows, EachQueryCodePointsPositionsForEveryWidthOfUnits) {
    quillmatch_test::RandomTexts random(0xc0de);
    check_every_length<std::uint8_t>(random, latin1_units);
    check_every_length<std::uint16_t>(random, two_byte_units);
    check_every_length<std::uint32_t>(random, four_byte_units);
}

// A page that cannot be read follows the one the candidate ends in: a read past the candidate
// into it faults the test.
class GuardedPage {
public:
    GuardedPage() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* const pages = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return;
        base_ = static_cast<unsigned char*>(pages);
        if (mprotect(base_ + size_, size_, PROT_NONE) != 0) {
            munmap(base_, 2 * size_);
            base_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (base_ != nullptr) munmap(base_, 2 * size_);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool ready() const noexcept { return base_ != nullptr; }
    // Room for `bytes` that end where the readable page does.
    void* ending_at_the_guard(std::size_t bytes) const noexcept { return base_ + size_ - bytes; }

private:
    std::size_t size_;
    unsigned char* base_ = nullptr;
};

template <class Unit>
void check_at_the_guard(const GuardedPage& guard, quillmatch_test::RandomTexts& random, std::span<const char32_t> units) {
    const qd::CodePointTable table(query_code_points);
    const qd::CandidateRowsWriter writer(table);
    for (const std::size_t length : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32}) {
        Vector<char32_t> candidate;
        for (std::size_t p = 0; p < length; ++p) candidate.push_back(random.symbol(units));
        auto* const place = static_cast<Unit*>(guard.ending_at_the_guard(length * sizeof(Unit)));
        EXPECT_EQ((written_rows<Unit, std::uint32_t>(writer, candidate, place)),
                  expected_rows<std::uint32_t>(table.code_points(), candidate))
            << sizeof(Unit) << "-byte units, length " << length;
        if (length <= 16) {
            EXPECT_EQ((written_rows<Unit, std::uint16_t>(writer, candidate, place)),
                      expected_rows<std::uint16_t>(table.code_points(), candidate))
                << sizeof(Unit) << "-byte units, length " << length;
        }
    }
}

TEST(CandidateRows, ACandidateThatEndsAPageIsReadWithinIt) {
    const GuardedPage guard;
    ASSERT_TRUE(guard.ready());
    quillmatch_test::RandomTexts random(0xfa17);
    check_at_the_guard<std::uint8_t>(guard, random, latin1_units);
    check_at_the_guard<std::uint16_t>(guard, random, two_byte_units);
    check_at_the_guard<std::uint32_t>(guard, random, four_byte_units);
}

}  // namespace
