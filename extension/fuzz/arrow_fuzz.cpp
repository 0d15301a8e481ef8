// Fuzzes the checks of the Arrow intake: each input describes one chunk (its layout, length,
// offset, null count, number of buffers, which buffers are missing, and their bytes), whose
// buffers are exact heap copies so that AddressSanitizer sees any read past them. The chunk is
// honest only where the interface gives a consumer no way to tell: the validity bitmap is long
// enough, no utf8 offset points past the data, and string_view's sizes are where its number of
// buffers says. Everything else may be broken. A chunk that
// passes must give one view per row, each inside a buffer of the chunk and valid UTF-8 by a
// decoder written here, and the holding must run the release callback exactly once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arrow_intake.hpp"

namespace {

using quillmatch::arrow::StringLayout;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "arrow fuzz: %s\n", what);
    std::abort();
}

class Input {
public:
    explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t byte() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }
    // The next `size` bytes, zeros past the end.
    std::vector<char> take(std::size_t size) {
        std::vector<char> taken(size, 0);
        const std::size_t available = std::min(size, bytes_.size() - position_);
        if (available > 0) std::memcpy(taken.data(), bytes_.data() + position_, available);
        position_ += available;
        return taken;
    }
    std::vector<char> rest() { return take(bytes_.size() - position_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Well-formed UTF-8 by decoding: the code point of each sequence must need exactly that many
// bytes and be a scalar value.
bool reference_valid_utf8(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        const auto lead = static_cast<unsigned char>(text[position]);
        const std::size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (size == 0 || position + size > text.size()) return false;
        std::uint32_t code_point = size == 1 ? lead : lead & (0x7Fu >> size);
        for (std::size_t next = 1; next < size; ++next) {
            const auto byte = static_cast<unsigned char>(text[position + next]);
            if ((byte & 0xC0) != 0x80) return false;
            code_point = (code_point << 6) | (byte & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code_point < smallest[size] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
            return false;
        }
        position += size;
    }
    return true;
}

int releases = 0;
void count_release(ArrowArray* array) {
    ++releases;
    array->release = nullptr;
}

struct Chunk {
    std::vector<std::vector<char>> buffers;
    std::vector<const void*> pointers;
    ArrowArray array{};
};

bool inside(std::string_view view, const std::vector<char>& buffer) {
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto at = reinterpret_cast<std::uintptr_t>(view.data());
    return at >= start && at + view.size() <= start + buffer.size();
}

void check_rows(const Chunk& chunk, const ArrowArray& held, const quillmatch::arrow::StringRows& rows) {
    if (rows.views.size() != static_cast<std::size_t>(held.length)) fail("not one view per row");
    if (!rows.nulls.empty() && rows.nulls.size() != rows.views.size()) fail("not one null flag per row");
    for (std::size_t row = 0; row < rows.views.size(); ++row) {
        const std::string_view view = rows.views[row];
        if (!rows.nulls.empty() && rows.nulls[row] != 0) {
            if (!view.empty()) fail("a null row with a text");
            continue;
        }
        if (view.empty()) continue;
        if (std::ranges::none_of(chunk.buffers, [view](const auto& buffer) { return inside(view, buffer); })) {
            fail("a view outside every buffer");
        }
        if (!reference_valid_utf8(view)) fail("a view that is not valid UTF-8");
    }
}

std::int64_t signed_byte(Input& input) { return static_cast<std::int8_t>(input.byte()); }

Chunk make_chunk(Input& input) {
    Chunk chunk;
    const std::uint8_t shape = input.byte();
    const auto layout = static_cast<StringLayout>(shape % 3);
    const bool validity = (shape & 0x04) != 0;
    ArrowArray& array = chunk.array;
    array.length = signed_byte(input);
    array.offset = signed_byte(input) % 20;
    const std::int64_t null_count_choice = signed_byte(input);
    array.null_count = null_count_choice > 100 ? -1 : null_count_choice;
    const std::uint8_t missing = input.byte();
    const std::size_t rows = static_cast<std::size_t>(std::max<std::int64_t>(array.length, 0) + std::max<std::int64_t>(array.offset, 0));

    chunk.buffers.push_back(validity ? input.take((rows + 7) / 8) : std::vector<char>());
    if (layout == StringLayout::string_view) {
        chunk.buffers.push_back(input.take(rows * 16));
        const std::size_t variadic = input.byte() % 4;
        std::vector<std::int64_t> sizes;
        for (std::size_t index = 0; index < variadic; ++index) {
            chunk.buffers.push_back(input.take(input.byte() % 64));
            sizes.push_back(static_cast<std::int64_t>(chunk.buffers.back().size()) - ((shape & 0x08) != 0 ? 1 : 0));
        }
        std::vector<char> size_bytes(sizes.size() * sizeof(std::int64_t));
        if (!sizes.empty()) std::memcpy(size_bytes.data(), sizes.data(), size_bytes.size());
        chunk.buffers.push_back(std::move(size_bytes));
    } else {
        const std::size_t width = layout == StringLayout::utf8 ? 4 : 8;
        std::vector<char> offsets = input.take((rows + 1) * width);
        std::vector<char> data = input.rest();
        // No offset may point past the data: a consumer cannot see that.
        for (std::size_t entry = 0; entry <= rows; ++entry) {
            std::int64_t value = 0;
            if (width == 4) {
                std::int32_t narrow;
                std::memcpy(&narrow, offsets.data() + entry * 4, 4);
                value = std::min<std::int64_t>(narrow, static_cast<std::int64_t>(data.size()));
                narrow = static_cast<std::int32_t>(value);
                std::memcpy(offsets.data() + entry * 4, &narrow, 4);
            } else {
                std::memcpy(&value, offsets.data() + entry * 8, 8);
                value = std::min<std::int64_t>(value, static_cast<std::int64_t>(data.size()));
                std::memcpy(offsets.data() + entry * 8, &value, 8);
            }
        }
        chunk.buffers.push_back(std::move(offsets));
        chunk.buffers.push_back(std::move(data));
    }
    for (std::size_t index = 0; index < chunk.buffers.size(); ++index) {
        const bool gone = chunk.buffers[index].empty() || (index < 8 && (missing >> index & 1) != 0);
        chunk.pointers.push_back(gone ? nullptr : chunk.buffers[index].data());
    }
    if (!validity) chunk.pointers[0] = nullptr;
    // Too few buffers. Among the buffers of string_view, the count is what says where the sizes
    // are, so a count that is wrong but not below three cannot be seen: only too few are given.
    array.n_buffers = static_cast<std::int64_t>(chunk.pointers.size());
    if ((shape & 0x10) != 0) array.n_buffers = layout == StringLayout::string_view ? 2 : array.n_buffers - 1;
    array.buffers = chunk.pointers.data();
    array.release = (shape & 0x20) != 0 ? nullptr : count_release;
    return chunk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The UTF-8 check against the decoder, on the raw bytes.
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (size > 0 && quillmatch::arrow::first_invalid_utf8_byte(raw).has_value() == reference_valid_utf8(raw)) {
        fail("the UTF-8 check and the decoder disagree");
    }
    Input input({data, size});
    Chunk chunk = make_chunk(input);
    const bool releasable = chunk.array.release != nullptr;
    const auto layout = static_cast<StringLayout>((size > 0 ? data[0] : 0) % 3);
    releases = 0;
    {
        quillmatch::arrow::ArrowColumn column;
        column.holding.hold_chunk(chunk.array);
        if (chunk.array.release != nullptr) fail("a chunk held but not marked released");
        const ArrowArray& held = column.holding.chunks().front();
        if (quillmatch::arrow::append_chunk(held, layout, column.rows)) check_rows(chunk, held, column.rows);
    }
    if (releases != (releasable ? 1 : 0)) fail("the release callback did not run exactly once");
    return 0;
}
