// Reading Arrow string columns that any producer may hand over: the types taken, the released
// structures held until the call ends, and the checks that every chunk passes before one of its
// texts is read. Plain C++ with no Python, so that a fuzzer drives the checks directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "arrow_c_interface.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch::arrow {

// The string types taken, by their format strings: "u", "U" and "vu".
enum class StringLayout { utf8, large_utf8, string_view };

// The layout of a format string (null-terminated), or none for any other type.
std::optional<StringLayout> string_layout(const char* format) noexcept;

// What is wrong with the data, and at which row of the whole column (counted over all chunks).
struct DataError {
    std::size_t row;
    quillmatch_core::String what;
};

template <class T>
using DataResult = std::expected<T, DataError>;

// The structures taken over from a producer: each has been moved out of where the producer put
// it (which is marked released), and each release callback runs exactly once, when the holding
// is dropped or release() is called, chunks first. Empty structures (release null) are skipped.
class ArrowHolding {
public:
    ArrowHolding() noexcept = default;
    ArrowHolding(ArrowHolding&& other) noexcept;
    ArrowHolding& operator=(ArrowHolding&& other) noexcept;
    ArrowHolding(const ArrowHolding&) = delete;
    ArrowHolding& operator=(const ArrowHolding&) = delete;
    ~ArrowHolding() { release(); }

    // Each moves `from` in and marks `from` released. A structure already held is released first.
    void hold_schema(ArrowSchema& from) noexcept;
    void hold_stream(ArrowArrayStream& from) noexcept;
    void hold_chunk(ArrowArray& from);

    const ArrowSchema& schema() const noexcept { return schema_; }
    ArrowArrayStream& stream() noexcept { return stream_; }
    std::span<const ArrowArray> chunks() const noexcept { return chunks_; }

    void release() noexcept;

private:
    ArrowSchema schema_{};
    ArrowArrayStream stream_{};
    quillmatch_core::Vector<ArrowArray> chunks_;
};

// The rows read so far: one view per row into the producer's buffers (an empty one for a null),
// and, from the first null on, one flag per row (1: null). No null at all: no flags.
struct StringRows {
    quillmatch_core::Vector<std::string_view> views;
    quillmatch_core::Vector<std::uint8_t> nulls;
};

// An Arrow column taken over for one call: what keeps its buffers alive, and its rows.
struct ArrowColumn {
    ArrowHolding holding;
    StringRows rows;
};

// Checks what can be checked of a chunk without reading its buffers' contents (release callback,
// lengths, offset, null count, buffers of the layout), and gives its number of rows. `first_row`
// is the row of the column where the chunk starts, for the error.
DataResult<std::size_t> chunk_length(const ArrowArray& chunk, StringLayout layout, std::size_t first_row);

// Checks a chunk as the interface states (chunk_length's checks; offsets that do not go back and
// are not negative; string views inside the buffer they name, whose sizes the interface gives;
// non-null buffers where the data is not empty; UTF-8 in every row that is not null) and appends
// its rows to `rows`. Buffers are read only after what locates them has been checked. On an
// error, `rows` may hold some of the chunk's rows.
//
// The sizes of the validity bitmap and of the offsets and data buffers of utf8 and large_utf8
// are not part of the interface: a producer whose buffers are shorter than their offsets say
// cannot be caught.
DataResult<void> append_chunk(const ArrowArray& chunk, StringLayout layout, StringRows& rows);

// The byte at which `text` stops being well-formed UTF-8, or none when all of it is.
std::optional<std::size_t> first_invalid_utf8_byte(std::string_view text) noexcept;

}  // namespace quillmatch::arrow
