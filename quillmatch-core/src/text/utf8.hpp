// UTF-8, the one home of its decoding and encoding: the ASCII test, code-point counts, decoding
// one code point at a time and eight bytes at a time, the sequence keys of the Jaro-Winkler
// kernels (each code point's bytes as one number), and the sequences of code points. A
// "symbol" is something else: see text/symbols.hpp.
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

// ---- stepping and encoding, one code point at a time --------------------------------------------

// Bytes of the UTF-8 sequence that starts with a lead byte of 0x80 or above.
constexpr std::size_t sequence_length(unsigned char lead) noexcept {
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The code point that ends just before byte `end` of valid UTF-8 text; `end` moves to its start.
inline char32_t code_point_before(std::string_view text, std::size_t& end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    Utf8Decoder decoder(text.substr(start, end - start));
    end = start;
    return decoder.next();
}

// Bytes of the UTF-8 sequence of a code point.
constexpr std::size_t utf8_length(char32_t code_point) noexcept {
    if (code_point < 0x80) return 1;
    if (code_point < 0x800) return 2;
    if (code_point < 0x10000) return 3;
    return 4;
}

// Appends the UTF-8 sequence of a code point.
void append_utf8_of(String& out, char32_t code_point);

// ---- eight bytes at a time ----------------------------------------------------------------------
//
// The decoders below find the starts of the sequences in eight bytes at once and put each code
// point together from the four bytes at its start, so that decoding one code point does not wait
// for the length of the one before, and nothing branches on the length of a sequence: texts of
// mixed scripts would otherwise mispredict at almost every code point. They read up to three
// bytes past a sequence, so a text's last bytes are read from a padded copy.

namespace detail {

// Eight bytes as a word, the first byte lowest.
inline std::uint64_t eight_bytes_at(const void* bytes) noexcept {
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

// The starts among the first `length` (at most 8) of the eight bytes at `bytes`.
inline std::uint64_t sequence_starts_at(const unsigned char* bytes, std::size_t length) noexcept {
    const std::uint64_t starts = sequence_starts(eight_bytes_at(bytes));
    return length < 8 ? starts & ((std::uint64_t{1} << (8 * length)) - 1) : starts;
}

using PaddedTail = std::array<unsigned char, 2 * 8 + 3 + 8>;

// The last `left` (below 8 + 3) bytes of a text, padded: two copies of fixed size that may
// overlap, rather than one of variable size, which costs more than the decoding of short texts.
inline PaddedTail padded_tail(const unsigned char* bytes, std::size_t left) noexcept {
    PaddedTail last{};
    if (left >= 8) {
        std::memcpy(last.data(), bytes, 8);
        std::memcpy(last.data() + left - 8, bytes + left - 8, 8);
    } else if (left >= 4) {
        std::memcpy(last.data(), bytes, 4);
        std::memcpy(last.data() + left - 4, bytes + left - 4, 4);
    } else {
        for (std::size_t k = 0; k < left; ++k) last[k] = bytes[k];
    }
    return last;
}

// Calls on_word(bytes, length) for the text's bytes in runs of eight (the last run `length`
// shorter), each with three more bytes readable after it: in place while a whole word and the
// three bytes after it lie within the text, then from a padded copy. Always inlined, so that
// the caller's state stays in registers.
template <class OnWord>
[[gnu::always_inline]] inline void for_each_word_of(std::string_view text, OnWord&& on_word) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    for (; size - at >= 8 + 3; at += 8) on_word(bytes + at, std::size_t{8});
    const std::size_t left = size - at;  // below 8 + 3
    const PaddedTail last = padded_tail(bytes + at, left);
    for (std::size_t offset = 0; offset < left; offset += 8) {
        on_word(last.data() + offset, std::min<std::size_t>(8, left - offset));
    }
}

// The code point of the UTF-8 sequence that starts at `sequence`, put together from the four
// bytes there whatever its length: the bytes past the sequence are shifted out again.
inline char32_t code_point_at(const unsigned char* sequence) noexcept {
    static constexpr std::uint8_t length_of_lead[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    static constexpr std::uint8_t lead_bits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr std::uint8_t unused_bits[5] = {0, 18, 12, 6, 0};
    const unsigned lead = sequence[0];
    const unsigned length = length_of_lead[lead >> 4];
    const std::uint32_t gathered = (static_cast<std::uint32_t>(lead & lead_bits[length]) << 18) |
                                   (static_cast<std::uint32_t>(sequence[1] & 0x3Fu) << 12) |
                                   (static_cast<std::uint32_t>(sequence[2] & 0x3Fu) << 6) | (sequence[3] & 0x3Fu);
    return static_cast<char32_t>(gathered >> unused_bits[length]);
}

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

}  // namespace detail

// Calls visit(code point) for each code point of valid UTF-8 text, in order.
template <class Visit>
[[gnu::always_inline]] inline void for_each_code_point(std::string_view text, Visit&& visit) {
    detail::for_each_word_of(text, [&visit](const unsigned char* bytes, std::size_t length) {
        for (std::uint64_t starts = detail::sequence_starts_at(bytes, length); starts != 0; starts &= starts - 1) {
            visit(detail::code_point_at(bytes + std::countr_zero(starts) / 8));
        }
    });
}

// Writes map(code point), a byte, for each code point of valid UTF-8 text, in order, to `out`,
// which has room for text.size() + 8 bytes; gives the number of code points. Every byte is
// decoded and written as if it started a sequence, and the output moves on only past the real
// starts: eight stores a word, and no branch on where a sequence starts, which would mispredict.
template <class Map>
std::size_t write_mapped_code_points(std::string_view text, unsigned char* out, const Map& map) {
    std::size_t written = 0;
    detail::for_each_word_of(text, [&](const unsigned char* bytes, std::size_t length) {
        const std::uint64_t starts = detail::sequence_starts_at(bytes, length);
        for (std::size_t k = 0; k < 8; ++k) {
            out[written] = map(detail::code_point_at(bytes + k));
            written += static_cast<std::size_t>((starts >> (8 * k + 7)) & 1);
        }
    });
    return written;
}

// Writes the sequence keys of a valid UTF-8 text of exactly out.size() code points.
inline void read_sequence_keys(std::string_view text, std::span<std::uint32_t> out) {
    std::size_t written = 0;
    detail::for_each_word_of(text, [&](const unsigned char* bytes, std::size_t length) {
        for (std::uint64_t starts = detail::sequence_starts_at(bytes, length); starts != 0; starts &= starts - 1) {
            check(written < out.size(), "code-point count disagrees with the text");
            out[written++] = detail::sequence_key_at(bytes + std::countr_zero(starts) / 8);
        }
    });
    check(written == out.size(), "code-point count disagrees with the text");
}

}  // namespace quillmatch_core
