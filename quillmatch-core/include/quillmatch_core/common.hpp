// What the measures share: the error type and its text form, the preparation of a pair of
// texts (folding, ASCII test, code-point counts, the length limit), the cutoff cap of the
// distances, UTF-8 decoding and the pattern-mask tables.
//
// All texts are valid UTF-8. Nothing here keeps state between calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <variant>

#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

// ---- errors -------------------------------------------------------------------------------

struct InputTooLong {
    std::string_view which;  // always one of the static texts "str_1" or "str_2"
    std::size_t len;
    std::size_t limit;
    friend bool operator==(const InputTooLong&, const InputTooLong&) = default;
};

struct InvalidPrefixScale {
    double value;
};

using MatchError = std::variant<InputTooLong, InvalidPrefixScale>;

// The one-line text form, e.g. InputTooLong { which: "str_1", len: 70, limit: 64 }.
String to_text(const MatchError& error);

// Shortest round-trip form of a double as the error text writes it (1.0, 1e-5, NaN, -inf).
String format_float(double value);

// For results that valid use can never turn into errors: an error becomes an internal fault
// whose message is the error's text form.
template <class T>
T value_or_fault(std::expected<T, MatchError> result,
                 std::source_location where = std::source_location::current()) {
    if (!result) [[unlikely]] {
        raise_fault(to_text(result.error()), where);
    }
    return *std::move(result);
}

// ---- text scanning --------------------------------------------------------------------------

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

// ---- pair preparation -----------------------------------------------------------------------

// The two texts after optional folding, with their lengths. Folded texts are owned copies,
// otherwise views of the caller's texts; either way text_1()/text_2() are valid while the
// pair and the caller's texts live.
class PreparedPair {
public:
    std::string_view text_1() const noexcept { return folded_ ? std::string_view(owned_1_) : view_1_; }
    std::string_view text_2() const noexcept { return folded_ ? std::string_view(owned_2_) : view_2_; }

    std::size_t len_1 = 0;
    std::size_t len_2 = 0;
    bool ascii = false;

private:
    friend PreparedPair prepare_pair(std::string_view, std::string_view, std::optional<bool>);

    bool folded_ = false;
    std::string_view view_1_;
    std::string_view view_2_;
    String owned_1_;
    String owned_2_;
};

PreparedPair prepare_pair(std::string_view str_1, std::string_view str_2,
                          std::optional<bool> case_insensitive);

inline std::expected<void, MatchError> check_max_len(const PreparedPair& pair,
                                                     std::optional<std::size_t> max_len) {
    if (!max_len) return {};
    if (pair.len_1 > *max_len) return std::unexpected(InputTooLong{"str_1", pair.len_1, *max_len});
    if (pair.len_2 > *max_len) return std::unexpected(InputTooLong{"str_2", pair.len_2, *max_len});
    return {};
}

// d when d <= k, k + 1 when d > k; d unchanged without a cutoff.
constexpr std::size_t cap_distance(std::size_t distance, std::optional<std::size_t> score_cutoff) noexcept {
    if (score_cutoff && distance > *score_cutoff) return *score_cutoff + 1;
    return distance;
}

// ---- pattern masks --------------------------------------------------------------------------

// The number of set bits, by adding neighbouring groups of bits in place: neither baseline
// target has a popcount instruction, and the library's fallback is a call.
constexpr std::size_t bit_count(std::uint64_t word) noexcept {
    word -= (word >> 1) & 0x5555555555555555u;
    word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::size_t>((word * 0x0101010101010101u) >> 56);
}

// Bits 0 to length - 1: the positions of a pattern of 1 to 64 code points.
constexpr std::uint64_t low_bits(std::size_t length) noexcept {
    return length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
}

// Bit j of the mask of code point u is set when pattern position j holds u (patterns of 1 to
// 64 code points). Code points below 256 index `low`; the others live in a sorted flat map.
class PatternMasks {
public:
    PatternMasks() noexcept = default;
    explicit PatternMasks(std::span<const char32_t> pattern);

    // ASCII pattern of at most 64 bytes read byte by byte: only `low` is filled and nothing is
    // allocated. A longer pattern is an internal fault.
    static PatternMasks from_bytes(std::string_view pattern);

    std::uint64_t lookup(char32_t code_point) const noexcept {
        if (code_point < 256) return low[code_point];
        return lookup_high(code_point);
    }

    std::array<std::uint64_t, 256> low{};

private:
    std::uint64_t lookup_high(char32_t code_point) const noexcept;

    Vector<char32_t> high_keys_;          // sorted, every key >= 256
    Vector<std::uint64_t> high_masks_;    // parallel to high_keys_
};

// The same for patterns of 65 code points or more, in blocks of 64 positions: position j sets
// bit j % 64 of word j / 64 of its code point's row of block_count words.
class BlockPatternMasks {
public:
    explicit BlockPatternMasks(std::span<const char32_t> pattern);

    std::size_t block_count() const noexcept { return block_count_; }

    // The rows of code points 0 to 255, one after the other: the row of u starts at u * block_count.
    const std::uint64_t* low_rows() const noexcept { return low_.data(); }

    // The row of block_count words of a code point; the zero row when it does not occur.
    std::span<const std::uint64_t> lookup(char32_t code_point) const noexcept {
        if (code_point < 256) return {low_.data() + code_point * block_count_, block_count_};
        const std::size_t slot = code_point % front_size;
        if (front_keys_[slot] == code_point) return high_row(front_rows_[slot]);
        if (front_keys_[slot] != several_keys) return zero_row_;
        return lookup_high(code_point);
    }

    // Slot markers of the direct-mapped table in front of the map; no key of the map (all of
    // them 256 or above) is either.
    static constexpr char32_t no_key = 0;
    static constexpr char32_t several_keys = 1;
    static constexpr std::size_t front_size = 64;

private:
    std::span<const std::uint64_t> lookup_high(char32_t code_point) const noexcept;
    std::span<const std::uint64_t> high_row(std::size_t index) const noexcept {
        return {high_rows_.data() + index * block_count_, block_count_};
    }

    std::size_t block_count_;
    Vector<std::uint64_t> low_;        // 256 rows
    Vector<char32_t> high_keys_;       // sorted, every key >= 256
    Vector<std::uint64_t> high_rows_;  // one row per key
    Vector<std::uint64_t> zero_row_;
    // Slot (code point mod 64) holds the one key of the map with that remainder and the index
    // of its row, or no_key, or several_keys when the map must be searched.
    std::array<char32_t, front_size> front_keys_{};
    std::array<std::size_t, front_size> front_rows_{};
};

// Largest `low` table a BlockPatternMasks may have; a longer pattern is an internal fault.
inline constexpr std::size_t block_masks_byte_limit =
    static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) - 7;

// Whether a pattern of `length` code points keeps its BlockPatternMasks `low` table (256 rows
// of one word per block) within block_masks_byte_limit. Computed by division: never overflows.
constexpr bool block_masks_fit(std::size_t length) noexcept {
    const std::size_t blocks = length / 64 + (length % 64 != 0 ? 1 : 0);
    return blocks <= block_masks_byte_limit / (256 * sizeof(std::uint64_t));
}

// ---- batch query ----------------------------------------------------------------------------

// The prepared query that the Levenshtein and Damerau batches share: byte-indexed masks built
// once for an ASCII query of 1 to 64 bytes (both cases of a letter when folding), the length
// counted before folding, and an owned unfolded copy for the pairwise path.
struct BatchQuery {
    std::array<std::uint64_t, 256> masks{};
    std::uint64_t last_bit = 0;
    std::size_t query_len = 0;
    String query;
    std::optional<bool> case_insensitive;
    bool ascii_fast = false;

    static BatchQuery prepare(std::string_view query, std::optional<bool> case_insensitive);
};

}  // namespace quillmatch_core
