// UTF-8 as the kernels read it: the ASCII test, code-point counts, decoding one code point at a
// time, and the sequence keys of the Jaro-Winkler kernels (each code point's bytes as one
// number). A "symbol" is something else: see text/symbols.hpp.
//
// All texts are valid UTF-8.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

// A machine word of any width with `byte` in each of its bytes.
template <class Word>
constexpr Word every_byte(unsigned char byte) noexcept {
    return static_cast<Word>(~Word{0} / 0xFF) * byte;
}

namespace detail {
bool is_ascii_by_words(std::string_view text) noexcept;

inline std::uint32_t load_four_bytes(const char* position) noexcept {
    std::uint32_t bytes;
    std::memcpy(&bytes, position, sizeof bytes);
    return bytes;
}
}  // namespace detail

// True when every byte is below 0x80; scans a machine word at a time. Texts of up to 8 bytes
// are tested here, with two four-byte reads that may overlap (or the first, middle and last
// byte of 1 to 3), without a call.
inline bool is_ascii(std::string_view text) noexcept {
    const std::size_t size = text.size();
    const char* const bytes = text.data();
    if (size > 8) return detail::is_ascii_by_words(text);
    if (size >= 4) {
        return ((detail::load_four_bytes(bytes) | detail::load_four_bytes(bytes + size - 4)) & 0x80808080u) == 0;
    }
    if (size == 0) return true;
    const auto byte = [bytes](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    return ((byte(0) | byte(size / 2) | byte(size - 1)) & 0x80u) == 0;
}

// Number of code points (UTF-8 lead bytes); scans a machine word at a time.
std::size_t count_code_points(std::string_view text) noexcept;

// Yields the code points of valid UTF-8 one at a time, without collecting them.
class Utf8Decoder {
public:
    explicit Utf8Decoder(std::string_view text) noexcept
        : cursor_(reinterpret_cast<const unsigned char*>(text.data())), end_(cursor_ + text.size()) {}

    bool done() const noexcept { return cursor_ == end_; }

    // Precondition: !done().
    char32_t next() noexcept {
        const unsigned lead = *cursor_++;
        if (lead < 0x80) return lead;
        if (lead < 0xE0) return ((lead & 0x1Fu) << 6) | take_continuation();
        if (lead < 0xF0) {
            const char32_t high = (lead & 0x0Fu) << 12;
            return high | (take_continuation() << 6) | take_continuation();
        }
        const char32_t high = (lead & 0x07u) << 18;
        const char32_t second = take_continuation() << 12;
        const char32_t third = take_continuation() << 6;
        return high | second | third | take_continuation();
    }

private:
    char32_t take_continuation() noexcept { return *cursor_++ & 0x3Fu; }

    const unsigned char* cursor_;
    const unsigned char* end_;
};

// The code points of a text as a list (for patterns; second texts are decoded on the fly).
Vector<char32_t> collect_code_points(std::string_view text);

// ---- sequence keys ----------------------------------------------------------------------------------

namespace detail {

// The sequence key of a code point: the bytes of its UTF-8 sequence as one 32-bit number, the
// first byte lowest (so that an ASCII code point is its own key). Equal keys mean equal code
// points and nothing else, since each code point has one sequence. Reads the four bytes at
// `sequence`, its start.
inline std::uint32_t sequence_key_at(const unsigned char* sequence) noexcept {
    // By the upper half of the lead byte (continuation bytes, 8 to B, never lead).
    static constexpr std::array<std::uint32_t, 16> sequence_bytes = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFF'FFFF, 0xFFFF'FFFF};
    std::uint32_t bytes;
    std::memcpy(&bytes, sequence, sizeof bytes);
    if constexpr (std::endian::native == std::endian::big) bytes = std::byteswap(bytes);
    return bytes & sequence_bytes[*sequence >> 4];
}

// Eight bytes as a word, the first byte lowest.
inline std::uint64_t eight_bytes_at(const unsigned char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word;
}

// Bit 7 of each byte of `word` set where that byte starts a code point, i.e. is no continuation
// byte (10xxxxxx). Computed a word at a time, without carries between bytes.
constexpr std::uint64_t sequence_starts(std::uint64_t word) noexcept {
    constexpr auto bytes = every_byte<std::uint64_t>;
    const std::uint64_t zero_at_continuations = (word & bytes(0xC0)) ^ bytes(0x80);
    return (((zero_at_continuations & bytes(0x7F)) + bytes(0x7F)) | zero_at_continuations) & bytes(0x80);
}

// Appends the keys of the sequences that start within the first `length` (at most 8) of the
// eight bytes at `bytes`; four more bytes must be readable after them.
inline void append_sequence_keys(const unsigned char* bytes, std::size_t length, std::span<std::uint32_t> out,
                    std::size_t& written) {
    std::uint64_t starts = sequence_starts(eight_bytes_at(bytes));
    if (length < 8) starts &= (std::uint64_t{1} << (8 * length)) - 1;
    for (; starts != 0; starts &= starts - 1) {
        check(written < out.size(), "code-point count disagrees with the text");
        out[written++] = sequence_key_at(bytes + std::countr_zero(starts) / 8);
    }
}

}  // namespace detail

// Writes the sequence keys of a valid UTF-8 text of exactly out.size() code points. The starts of the
// sequences are found eight bytes at a time, so that reading one does not wait for the length of
// the one before.
inline void read_sequence_keys(std::string_view text, std::span<std::uint32_t> out) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t written = 0;
    std::size_t at = 0;
    // In place while a whole word and the three bytes after it lie within the text.
    for (; size - at >= 8 + 3; at += 8) detail::append_sequence_keys(bytes + at, 8, out, written);
    // The last bytes from a copy padded with zeros.
    std::array<unsigned char, 2 * 8 + 3 + 8> last{};
    const std::size_t left = size - at;  // below 8 + 3
    std::copy(bytes + at, bytes + size, last.begin());
    for (std::size_t offset = 0; offset < left; offset += 8) {
        detail::append_sequence_keys(last.data() + offset, std::min<std::size_t>(8, left - offset), out, written);
    }
    check(written == out.size(), "code-point count disagrees with the text");
}

}  // namespace quillmatch_core
