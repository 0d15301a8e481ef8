#include "arrow_intake.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <format>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace quillmatch::arrow {

namespace {

// Rows, and the entries of every buffer that rows index (offsets, 16-byte views), are counted in
// std::size_t: a chunk whose offset and length would reach past what the platform can address is
// refused before anything is computed from them.
constexpr std::uint64_t most_bytes = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
constexpr std::int64_t most_rows = static_cast<std::int64_t>(most_bytes / 16 - 1);
constexpr std::int64_t most_buffers = static_cast<std::int64_t>(most_bytes / sizeof(void*));

// A string view: its length, then either the text itself (up to 12 bytes) or the text's first four
// bytes, the variadic buffer that holds it and where in that buffer it starts.
constexpr std::size_t view_bytes = 16;
constexpr std::int32_t most_inline_bytes = 12;

template <class... Args>
DataError error_at(std::size_t row, std::format_string<Args...> format, Args&&... args) {
    DataError error{row, {}};
    std::format_to(std::back_inserter(error.what), format, std::forward<Args>(args)...);
    return error;
}

// Buffers need not be aligned for their type, so every value is read byte-wise.
template <class T>
T load(const void* buffer, std::size_t index) noexcept {
    T value;
    std::memcpy(&value, static_cast<const char*>(buffer) + index * sizeof(T), sizeof value);
    return value;
}

bool bit_is_set(const void* bitmap, std::size_t index) noexcept {
    return ((static_cast<const unsigned char*>(bitmap)[index / 8] >> (index % 8)) & 1u) != 0;
}

// True when `size` bytes from `start` stay inside the address space.
bool fits_in_memory(const void* start, std::uint64_t size) noexcept {
    return size <= most_bytes &&
           size <= std::numeric_limits<std::uintptr_t>::max() - reinterpret_cast<std::uintptr_t>(start);
}

// Whether every byte is ASCII, a word at a time, with one test per block so the loop vectorises.
bool all_ascii(const char* bytes, std::size_t size) noexcept {
    constexpr std::size_t block = 256;
    std::size_t position = 0;
    for (; position + block <= size; position += block) {
        std::uint64_t bits = 0;
        for (std::size_t word = 0; word < block; word += 8) bits |= load<std::uint64_t>(bytes + position + word, 0);
        if ((bits & 0x8080'8080'8080'8080u) != 0) return false;
    }
    unsigned char rest = 0;
    for (; position < size; ++position) rest |= static_cast<unsigned char>(bytes[position]);
    return rest < 0x80;
}

// From the first null of the column on, every row gets a flag; the rows before it get 0.
void push_row(StringRows& rows, std::string_view view, bool is_null) {
    if (is_null && rows.nulls.empty()) {
        rows.nulls.reserve(rows.views.capacity());
        rows.nulls.resize(rows.views.size(), 0);
        rows.nulls.push_back(1);
    } else if (!rows.nulls.empty()) {
        rows.nulls.push_back(is_null ? 1 : 0);
    }
    rows.views.push_back(view);
}

struct ChunkValidity {
    const void* bitmap;  // null: no row of the chunk is null
    std::size_t start;

    bool is_null(std::size_t row) const noexcept { return bitmap != nullptr && !bit_is_set(bitmap, start + row); }
};

ChunkValidity validity_of(const ArrowArray& chunk) noexcept {
    // A null count of 0 says there is no null whatever the bitmap holds.
    const void* const bitmap = chunk.null_count != 0 ? chunk.buffers[0] : nullptr;
    return {bitmap, static_cast<std::size_t>(chunk.offset)};
}

DataResult<void> check_utf8(std::string_view text, std::size_t row) {
    if (const auto invalid = first_invalid_utf8_byte(text)) {
        return std::unexpected(error_at(row, "the text is not valid UTF-8 (byte {} of {})", *invalid, text.size()));
    }
    return {};
}

// ---- utf8 and large_utf8: offsets into one data buffer ---------------------------------------------

// The row whose offsets go back, when some do: one pass without early exit finds whether any
// does, so that it vectorises; the row is looked for only then.
template <class Offset>
std::optional<std::size_t> first_decreasing_offset(const void* offsets, std::size_t start, std::size_t length) {
    bool decreases = false;
    for (std::size_t row = 0; row < length; ++row) {
        decreases |= load<Offset>(offsets, start + row + 1) < load<Offset>(offsets, start + row);
    }
    if (!decreases) return std::nullopt;
    for (std::size_t row = 0;; ++row) {
        if (load<Offset>(offsets, start + row + 1) < load<Offset>(offsets, start + row)) return row;
    }
}

template <class Offset>
DataResult<void> check_offsets(const ArrowArray& chunk, std::size_t first_row) {
    const auto length = static_cast<std::size_t>(chunk.length);
    const auto start = static_cast<std::size_t>(chunk.offset);
    const void* const offsets = chunk.buffers[1];
    if (offsets == nullptr) {
        return std::unexpected(error_at(first_row, "the offsets buffer is missing (null) in a chunk of {} rows", length));
    }
    const Offset first = load<Offset>(offsets, start);
    if (first < 0) return std::unexpected(error_at(first_row, "the offset is negative ({})", first));
    if (const auto row = first_decreasing_offset<Offset>(offsets, start, length)) {
        return std::unexpected(error_at(first_row + *row, "the offsets go back, from {} to {}",
                                        load<Offset>(offsets, start + *row), load<Offset>(offsets, start + *row + 1)));
    }
    const Offset last = load<Offset>(offsets, start + length);
    if (last == first) return {};
    const void* const data = chunk.buffers[2];
    if (data == nullptr) {
        std::size_t row = 0;
        while (load<Offset>(offsets, start + row + 1) == first) ++row;
        return std::unexpected(error_at(first_row + row, "the data buffer is missing (null) though the text is not empty"));
    }
    if (!fits_in_memory(data, static_cast<std::uint64_t>(last))) {
        return std::unexpected(error_at(first_row + length - 1, "the offset {} reaches past the address space", last));
    }
    return {};
}

// Whether `range`, the data of rows [start, start + length) laid end to end, is valid UTF-8 with
// every row beginning where a sequence begins (not on a continuation byte).
template <class Offset>
bool rows_are_whole_utf8(std::string_view range, const void* offsets, std::size_t start, std::size_t length) {
    if (first_invalid_utf8_byte(range)) return false;
    const auto base = static_cast<std::size_t>(load<Offset>(offsets, start));
    const auto* const bytes = reinterpret_cast<const unsigned char*>(range.data());
    bool whole = true;
    for (std::size_t row = 1; row < length; ++row) {
        const auto at = static_cast<std::size_t>(load<Offset>(offsets, start + row)) - base;
        // A row ending the range begins no sequence; at < size keeps the read inside it.
        whole &= at >= range.size() || (bytes[at] & 0xC0u) != 0x80u;
    }
    return whole;
}

template <class Offset>
DataResult<void> append_offset_rows(const ArrowArray& chunk, StringRows& rows) {
    const std::size_t first_row = rows.views.size();
    if (chunk.length == 0) return {};
    if (auto checked = check_offsets<Offset>(chunk, first_row); !checked) return checked;
    const auto length = static_cast<std::size_t>(chunk.length);
    const auto start = static_cast<std::size_t>(chunk.offset);
    const void* const offsets = chunk.buffers[1];
    const char* const data = static_cast<const char*>(chunk.buffers[2]);
    const ChunkValidity validity = validity_of(chunk);
    // No data buffer: every text is empty (check_offsets saw to that).
    const auto text = [&](std::size_t row) {
        if (data == nullptr) return std::string_view();
        const auto begin = static_cast<std::size_t>(load<Offset>(offsets, start + row));
        const auto end = static_cast<std::size_t>(load<Offset>(offsets, start + row + 1));
        return std::string_view(data + begin, end - begin);
    };
    if (validity.bitmap == nullptr && rows.nulls.empty()) {
        for (std::size_t row = 0; row < length; ++row) rows.views.push_back(text(row));
    } else {
        for (std::size_t row = 0; row < length; ++row) {
            const bool is_null = validity.is_null(row);
            push_row(rows, is_null ? std::string_view() : text(row), is_null);
        }
    }
    // One test over the whole data range settles the usual case; null rows may hold anything,
    // so only when that range is not all ASCII is each row that is not null tested on its own.
    const auto begin = static_cast<std::size_t>(load<Offset>(offsets, start));
    const auto end = static_cast<std::size_t>(load<Offset>(offsets, start + length));
    if (end == begin || all_ascii(data + begin, end - begin)) return {};
    // Without nulls every byte of the range belongs to a row, so valid UTF-8 over the whole range
    // with every row starting a sequence means every row is valid: one pass instead of one a row.
    // Where that fails, the rows are tested one by one to find the first bad one.
    if (validity.bitmap == nullptr &&
        rows_are_whole_utf8<Offset>(std::string_view(data + begin, end - begin), offsets, start, length)) {
        return {};
    }
    for (std::size_t row = 0; row < length; ++row) {
        if (validity.is_null(row)) continue;
        if (auto valid = check_utf8(rows.views[first_row + row], first_row + row); !valid) return valid;
    }
    return {};
}

// ---- string_view: 16-byte views, long texts in variadic buffers --------------------------------------

// The variadic buffers and their sizes, the last buffer of the chunk.
struct VariadicBuffers {
    const void* const* buffers;
    const void* sizes;
    std::size_t count;

    std::int64_t size(std::size_t index) const noexcept { return load<std::int64_t>(sizes, index); }
};

DataResult<VariadicBuffers> check_variadic_buffers(const ArrowArray& chunk, std::size_t first_row) {
    const auto count = static_cast<std::size_t>(chunk.n_buffers - 3);
    const VariadicBuffers variadic{chunk.buffers + 2, chunk.buffers[chunk.n_buffers - 1], count};
    if (count > 0 && variadic.sizes == nullptr) {
        return std::unexpected(error_at(first_row, "the sizes of the {} variadic buffers are missing (null)", count));
    }
    for (std::size_t index = 0; index < count; ++index) {
        const std::int64_t size = variadic.size(index);
        if (size < 0) return std::unexpected(error_at(first_row, "variadic buffer {} has a negative size ({})", index, size));
        if (size == 0) continue;
        if (variadic.buffers[index] == nullptr) {
            return std::unexpected(
                error_at(first_row, "variadic buffer {} is missing (null) though its size is {}", index, size));
        }
        if (!fits_in_memory(variadic.buffers[index], static_cast<std::uint64_t>(size))) {
            return std::unexpected(error_at(first_row, "variadic buffer {} reaches past the address space", index));
        }
    }
    return variadic;
}

// Whether the first `length` (at most 12) of the inline bytes of a view are ASCII, with two loads
// and no loop: the bytes past the text are not looked at.
bool inline_text_is_ascii(const char* view, std::int32_t length) noexcept {
    const auto size = static_cast<unsigned>(length);
    const std::uint64_t low = load<std::uint64_t>(view + 4, 0);
    const std::uint64_t high = load<std::uint32_t>(view + 12, 0);
    const std::uint64_t low_mask = size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
    const std::uint64_t high_mask = size <= 8 ? 0 : (std::uint64_t{1} << (8 * (size - 8))) - 1;
    return (((low & low_mask) | (high & high_mask)) & 0x8080'8080'8080'8080u) == 0;
}

// The text of one view, once everything that locates it has been checked, and its UTF-8.
DataResult<std::string_view> view_text(const char* view, const VariadicBuffers& variadic, std::size_t row) {
    const auto length = load<std::int32_t>(view, 0);
    if (length < 0) return std::unexpected(error_at(row, "the string view's length is negative ({})", length));
    if (length <= most_inline_bytes) {
        const std::string_view text(view + 4, static_cast<std::size_t>(length));
        if (inline_text_is_ascii(view, length)) [[likely]] return text;
        if (auto valid = check_utf8(text, row); !valid) return std::unexpected(std::move(valid.error()));
        return text;
    }
    const auto buffer = load<std::int32_t>(view + 8, 0);
    const auto offset = load<std::int32_t>(view + 12, 0);
    if (buffer < 0 || static_cast<std::size_t>(buffer) >= variadic.count) {
        return std::unexpected(
            error_at(row, "the string view names variadic buffer {}, but there are {}", buffer, variadic.count));
    }
    if (offset < 0) return std::unexpected(error_at(row, "the string view's offset is negative ({})", offset));
    const std::int64_t size = variadic.size(static_cast<std::size_t>(buffer));
    if (std::int64_t{offset} + length > size) {
        return std::unexpected(error_at(row, "the string view's bytes {} to {} lie outside variadic buffer {} of {} bytes",
                                        offset, std::int64_t{offset} + length, buffer, size));
    }
    const std::string_view text(static_cast<const char*>(variadic.buffers[buffer]) + offset,
                                static_cast<std::size_t>(length));
    if (std::memcmp(view + 4, text.data(), 4) != 0) {
        return std::unexpected(error_at(row, "the string view's prefix is not its text's first four bytes"));
    }
    if (auto valid = check_utf8(text, row); !valid) return std::unexpected(std::move(valid.error()));
    return text;
}

DataResult<void> append_view_rows(const ArrowArray& chunk, StringRows& rows) {
    const std::size_t first_row = rows.views.size();
    auto variadic = check_variadic_buffers(chunk, first_row);
    if (!variadic) return std::unexpected(std::move(variadic.error()));
    if (chunk.length == 0) return {};
    const auto length = static_cast<std::size_t>(chunk.length);
    const char* const views = static_cast<const char*>(chunk.buffers[1]);
    if (views == nullptr) {
        return std::unexpected(error_at(first_row, "the views buffer is missing (null) in a chunk of {} rows", length));
    }
    const ChunkValidity validity = validity_of(chunk);
    const char* const first_view = views + validity.start * view_bytes;
    const auto read = [&](std::size_t row) { return view_text(first_view + row * view_bytes, *variadic, first_row + row); };
    if (validity.bitmap == nullptr && rows.nulls.empty()) {
        for (std::size_t row = 0; row < length; ++row) {
            auto text = read(row);
            if (!text) [[unlikely]] return std::unexpected(std::move(text.error()));
            rows.views.push_back(*text);
        }
        return {};
    }
    for (std::size_t row = 0; row < length; ++row) {
        if (validity.is_null(row)) {
            push_row(rows, {}, true);
            continue;
        }
        auto text = read(row);
        if (!text) return std::unexpected(std::move(text.error()));
        push_row(rows, *text, false);
    }
    return {};
}

// A lead byte's number of continuation bytes and the range its first one must lie in, which
// excludes overlong forms, surrogates and code points past U+10FFFF.
struct LeadByte {
    std::size_t continuations;
    unsigned char low, high;
};

std::optional<LeadByte> lead_byte(unsigned char byte) noexcept {
    if (byte >= 0xC2 && byte <= 0xDF) return LeadByte{1, 0x80, 0xBF};
    if (byte == 0xE0) return LeadByte{2, 0xA0, 0xBF};
    if (byte == 0xED) return LeadByte{2, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return LeadByte{2, 0x80, 0xBF};
    if (byte == 0xF0) return LeadByte{3, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return LeadByte{3, 0x80, 0xBF};
    if (byte == 0xF4) return LeadByte{3, 0x80, 0x8F};
    return std::nullopt;
}

}  // namespace

std::optional<StringLayout> string_layout(const char* format) noexcept {
    if (format == nullptr) return std::nullopt;
    const std::string_view text(format);
    if (text == "u") return StringLayout::utf8;
    if (text == "U") return StringLayout::large_utf8;
    if (text == "vu") return StringLayout::string_view;
    return std::nullopt;
}

std::optional<std::size_t> first_invalid_utf8_byte(std::string_view text) noexcept {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t position = 0;
    while (position < size) {
        if (size - position >= 8 && (load<std::uint64_t>(bytes + position, 0) & 0x8080'8080'8080'8080u) == 0) {
            position += 8;
            continue;
        }
        if (bytes[position] < 0x80) {
            ++position;
            continue;
        }
        const auto lead = lead_byte(bytes[position]);
        if (!lead || size - position - 1 < lead->continuations) return position;
        const unsigned char second = bytes[position + 1];
        if (second < lead->low || second > lead->high) return position;
        for (std::size_t next = 2; next <= lead->continuations; ++next) {
            if ((bytes[position + next] & 0xC0u) != 0x80u) return position;
        }
        position += lead->continuations + 1;
    }
    return std::nullopt;
}

DataResult<std::size_t> chunk_length(const ArrowArray& chunk, StringLayout layout, std::size_t first_row) {
    const auto fail = [first_row]<class... Args>(std::format_string<Args...> format, Args&&... args) {
        return std::unexpected(error_at(first_row, format, std::forward<Args>(args)...));
    };
    if (chunk.release == nullptr) return fail("the array has been released already (its release callback is null)");
    if (chunk.length < 0) return fail("the length is negative ({})", chunk.length);
    if (chunk.offset < 0) return fail("the offset is negative ({})", chunk.offset);
    if (chunk.null_count < -1) return fail("the null count is negative ({})", chunk.null_count);
    if (chunk.offset > most_rows || chunk.length > most_rows - chunk.offset) {
        return fail("the offset {} and length {} reach past what this platform can address", chunk.offset,
                    chunk.length);
    }
    if (layout == StringLayout::string_view) {
        if (chunk.n_buffers < 3 || chunk.n_buffers > most_buffers) {
            return fail("a string_view array has 3 buffers or more (validity, views, variadic buffers, their sizes), "
                        "this one has {}",
                        chunk.n_buffers);
        }
    } else if (chunk.n_buffers != 3) {
        return fail("a {} array has 3 buffers (validity, offsets, data), this one has {}",
                    layout == StringLayout::utf8 ? "utf8" : "large_utf8", chunk.n_buffers);
    }
    if (chunk.buffers == nullptr) return fail("the list of buffers is missing (null)");
    if (chunk.null_count > 0 && chunk.buffers[0] == nullptr) {
        return fail("the null count is {} but the validity bitmap is missing (null)", chunk.null_count);
    }
    return static_cast<std::size_t>(chunk.length);
}

DataResult<void> append_chunk(const ArrowArray& chunk, StringLayout layout, StringRows& rows) {
    if (auto length = chunk_length(chunk, layout, rows.views.size()); !length) {
        return std::unexpected(std::move(length.error()));
    }
    switch (layout) {
        case StringLayout::utf8: return append_offset_rows<std::int32_t>(chunk, rows);
        case StringLayout::large_utf8: return append_offset_rows<std::int64_t>(chunk, rows);
        case StringLayout::string_view: return append_view_rows(chunk, rows);
    }
    return {};
}

// ---- the holding ------------------------------------------------------------------------------------

ArrowHolding::ArrowHolding(ArrowHolding&& other) noexcept
    : schema_(std::exchange(other.schema_, {})),
      stream_(std::exchange(other.stream_, {})),
      chunks_(std::move(other.chunks_)) {
    other.chunks_.clear();
}

ArrowHolding& ArrowHolding::operator=(ArrowHolding&& other) noexcept {
    if (this != &other) {
        release();
        schema_ = std::exchange(other.schema_, {});
        stream_ = std::exchange(other.stream_, {});
        chunks_ = std::move(other.chunks_);
        other.chunks_.clear();
    }
    return *this;
}

void ArrowHolding::hold_schema(ArrowSchema& from) noexcept {
    if (schema_.release != nullptr) schema_.release(&schema_);
    schema_ = std::exchange(from, {});
}

void ArrowHolding::hold_stream(ArrowArrayStream& from) noexcept {
    if (stream_.release != nullptr) stream_.release(&stream_);
    stream_ = std::exchange(from, {});
}

void ArrowHolding::hold_chunk(ArrowArray& from) {
    chunks_.push_back(from);
    from = {};
}

// The chunks may come from the stream, so they go before it.
void ArrowHolding::release() noexcept {
    for (ArrowArray& chunk : chunks_) {
        if (chunk.release != nullptr) chunk.release(&chunk);
    }
    chunks_.clear();
    if (schema_.release != nullptr) schema_.release(&schema_);
    schema_ = {};
    if (stream_.release != nullptr) stream_.release(&stream_);
    stream_ = {};
}

}  // namespace quillmatch::arrow
