// A candidate of up to 32 code points as the pattern of a lane (lanes' QueryRowsKernel): for each
// distinct code point of the query, the positions of the candidate that hold it, written down
// the candidate's column of a block's rows, one row per query symbol.
//
// Two ways give the same rows. By look-up, each code unit finds its query symbol and sets its
// position there: the work follows the candidate's length. By comparison (x86-64, where SSE2 is
// always there), the candidate's units are compared with each query code point at once, sixteen
// at a time: the work follows the number of the query's distinct code points, and there is no
// loop whose count follows the candidate, whose end a list of names of all lengths mispredicts
// for almost every candidate. Comparison is taken for queries of up to compared_symbols_most
// distinct code points and candidates of one- and two-byte units; a query of more code points
// is better served by the masks of each candidate position (score_by_mask_rows).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "bits.hpp"
#include "lanes/lanes.hpp"
#include "text/symbols.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmatch_core::detail {

// The most distinct query code points compared; past them a candidate's units are looked up.
inline constexpr std::size_t compared_symbols_most = 8;

// The rows of a candidate of `length` (1 to 32) code units of type Unit by look-up: column[s *
// mask_row_block] gets the positions of query symbol s + 1 (T: 16 bits for up to 16 units, 32
// for up to 32), each unit's symbol from the query's table (0 where the query lacks it).
template <class Unit, class T>
void write_rows_by_lookup(const void* units, std::size_t length, T* column, std::size_t symbol_count,
                          const CodePointTable& table) noexcept {
    const auto* const typed = static_cast<const Unit*>(units);
    // By symbol, 0 (not in the query) included, for up to 64 query code points.
    std::array<T, 65> found;
    std::fill_n(found.begin(), symbol_count + 1, T{0});
    for (std::size_t p = 0; p < length; ++p) {
        const auto code_point = static_cast<char32_t>(typed[p]);
        found[table.symbol(code_point)] |= static_cast<T>(T{1} << p);
    }
    for (std::size_t s = 0; s < symbol_count; ++s) column[s * mask_row_block] = found[s + 1];
}

#if defined(__SSE2__)

// The query's code points as the vectors a candidate's units are compared with, by symbol - 1:
// each code point in every byte and in every 16-bit lane, with a mask of all ones where it fits
// in the units (a code point from 256 on is in no one-byte unit), zero where it does not.
struct ComparedSymbols {
    std::size_t count = 0;
    // Plain arrays: a vector type's alignment is lost as a template argument.
    __m128i bytes[compared_symbols_most]{};
    __m128i words[compared_symbols_most]{};
    std::array<std::uint32_t, compared_symbols_most> fits_byte{};
    std::array<std::uint32_t, compared_symbols_most> fits_word{};

    explicit ComparedSymbols(std::span<const char32_t> code_points) noexcept : count(code_points.size()) {
        for (std::size_t s = 0; s < count && s < compared_symbols_most; ++s) {
            const char32_t code_point = code_points[s];
            bytes[s] = _mm_set1_epi8(static_cast<char>(code_point & 0xFF));
            words[s] = _mm_set1_epi16(static_cast<short>(code_point & 0xFFFF));
            fits_byte[s] = code_point < 0x100 ? ~std::uint32_t{0} : 0;
            fits_word[s] = code_point < 0x10000 ? ~std::uint32_t{0} : 0;
        }
    }
};

// `Chunks` 16-byte chunks from `units`, of which the first `bytes` are the candidate's. Reading
// past them stays within the page of the candidate's first byte, which is mapped (only the
// candidate's positions are kept of what is read); where the chunks would cross into the next
// page, the candidate's bytes are copied first. The memory checkers are told: the bytes past the
// candidate are read on purpose.
template <std::size_t Chunks>
[[gnu::no_sanitize_address, gnu::no_sanitize_thread]] inline void load_chunks(const void* units, std::size_t bytes,
                                                                             __m128i* chunks) noexcept {
    constexpr std::size_t page = 4096;
    const auto address = reinterpret_cast<std::uintptr_t>(units);
    if ((address & (page - 1)) + Chunks * 16 <= page) {
        for (std::size_t c = 0; c < Chunks; ++c) {
            chunks[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const char*>(units) + 16 * c));
        }
        return;
    }
    alignas(16) unsigned char copy[Chunks * 16] = {};
    std::memcpy(copy, units, std::min(bytes, sizeof copy));
    for (std::size_t c = 0; c < Chunks; ++c) chunks[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(copy + 16 * c));
}

// The rows of a candidate of `length` (1 to 32) one-byte units by comparison, as
// write_rows_by_lookup writes them (T: 16 bits for up to 16 units, 32 for up to 32).
template <class T>
void write_rows_by_comparing_bytes(const void* units, std::size_t length, T* column,
                                   const ComparedSymbols& symbols) noexcept {
    constexpr std::size_t chunks_count = sizeof(T) == 2 ? 1 : 2;
    __m128i chunks[chunks_count];
    load_chunks<chunks_count>(units, length, chunks);
    const auto kept = static_cast<std::uint32_t>(low_bits(length));
    for (std::size_t s = 0; s < symbols.count; ++s) {
        auto positions = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunks[0], symbols.bytes[s])));
        if constexpr (chunks_count == 2) {
            positions |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunks[1], symbols.bytes[s]))) << 16;
        }
        column[s * mask_row_block] = static_cast<T>(positions & kept & symbols.fits_byte[s]);
    }
}

// The same for two-byte units: eight a chunk, their comparisons packed to one byte each.
template <class T>
void write_rows_by_comparing_words(const void* units, std::size_t length, T* column,
                                   const ComparedSymbols& symbols) noexcept {
    constexpr std::size_t chunks_count = sizeof(T) == 2 ? 2 : 4;
    __m128i chunks[chunks_count];
    load_chunks<chunks_count>(units, 2 * length, chunks);
    const auto kept = static_cast<std::uint32_t>(low_bits(length));
    const auto sixteen = [&chunks](std::size_t first, __m128i needle) {
        const __m128i packed = _mm_packs_epi16(_mm_cmpeq_epi16(chunks[first], needle),
                                               _mm_cmpeq_epi16(chunks[first + 1], needle));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(packed));
    };
    for (std::size_t s = 0; s < symbols.count; ++s) {
        std::uint32_t positions = sixteen(0, symbols.words[s]);
        if constexpr (chunks_count == 4) positions |= sixteen(2, symbols.words[s]) << 16;
        column[s * mask_row_block] = static_cast<T>(positions & kept & symbols.fits_word[s]);
    }
}

// The rows of candidates of 1 to 16 one-byte units against a query of exactly Count distinct
// code points, in 16-bit lanes, for lanes that never read past a candidate's end (the distances':
// every carry and shift of their step moves toward the higher bits): the bits past its end are
// whatever its next bytes compare as, so no mask of its length is made, and with the count known
// the query's code points stay in registers from one candidate to the next. AllFit: every one of
// them is below 256, so that none of their rows needs clearing.
template <std::size_t Count, bool AllFit>
class ByteRowsOf {
public:
    explicit ByteRowsOf(const ComparedSymbols& symbols) noexcept {
        for (std::size_t s = 0; s < Count; ++s) {
            needles_[s] = symbols.bytes[s];
            fits_[s] = symbols.fits_byte[s];
        }
    }

    // Reads 16 bytes from `units`, within the page of its first byte (load_chunks).
    [[gnu::always_inline]] void write(const void* units, std::size_t length, std::uint16_t* column) const noexcept {
        __m128i chunk;
        load_chunks<1>(units, length, &chunk);
        for (std::size_t s = 0; s < Count; ++s) {
            const auto positions = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needles_[s])));
            column[s * mask_row_block] = static_cast<std::uint16_t>(AllFit ? positions : positions & fits_[s]);
        }
    }

private:
    __m128i needles_[Count];
    std::uint32_t fits_[Count];
};

#endif

// Writes the rows of candidates against one query whose code points are few enough to compare
// (takes()): one- and two-byte units by comparison, four-byte units, which are rare, by look-up
// in the query's table (and every unit so where there is nothing to compare with; the batches
// then write masks by position instead, and only the tests come here).
class CandidateRowsWriter {
public:
    static bool takes(const CodePointTable& table) noexcept {
#if defined(__SSE2__)
        return table.code_points().size() <= compared_symbols_most;
#else
        static_cast<void>(table);
        return false;
#endif
    }

    explicit CandidateRowsWriter(const CodePointTable& table) noexcept
        : table_(&table),
          symbol_count_(table.code_points().size())
#if defined(__SSE2__)
          ,
          compared_(table.code_points())
#endif
    {
    }

    std::size_t symbol_count() const noexcept { return symbol_count_; }
#if defined(__SSE2__)
    const ComparedSymbols& compared() const noexcept { return compared_; }
#endif

    // A candidate of `length` (1 to 32; at most 16 for T of 16 bits) units of `width` bytes.
    template <class T>
    void write(const void* units, unsigned width, std::size_t length, T* column) const noexcept {
#if defined(__SSE2__)
        if (width == 1) return write_rows_by_comparing_bytes<T>(units, length, column, compared_);
        if (width == 2) return write_rows_by_comparing_words<T>(units, length, column, compared_);
#else
        if (width == 1) return write_rows_by_lookup<std::uint8_t, T>(units, length, column, symbol_count_, *table_);
        if (width == 2) return write_rows_by_lookup<std::uint16_t, T>(units, length, column, symbol_count_, *table_);
#endif
        write_rows_by_lookup<std::uint32_t, T>(units, length, column, symbol_count_, *table_);
    }

private:
    const CodePointTable* table_;
    std::size_t symbol_count_;
#if defined(__SSE2__)
    ComparedSymbols compared_;
#endif
};

}  // namespace quillmatch_core::detail
