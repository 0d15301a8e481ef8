#include "quillmatch_core/common.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "quillmatch_core/lowercase.hpp"

namespace quillmatch_core {

// ---- errors -------------------------------------------------------------------------------

namespace {

void append_decimal(String& out, std::size_t value) {
    char digits[std::numeric_limits<std::size_t>::digits10 + 2];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
    check(error == std::errc{}, "decimal digits do not fit their buffer");
    out.append(digits, end);
}

// The shortest round-trip digits of a finite, non-zero magnitude and its decimal exponent:
// magnitude = d.ddd × 10^exponent with `digits` = "dddd".
struct DecimalDigits {
    char digits[24];
    std::size_t count = 0;
    int exponent = 0;
};

DecimalDigits shortest_digits(double magnitude) {
    // The scientific form of to_chars without a precision is the shortest that reads back
    // exactly, e.g. "1.5e-05"; taking it apart leaves the layout to format_float.
    char text[32];
    const auto [end, error] =
        std::to_chars(std::begin(text), std::end(text), magnitude, std::chars_format::scientific);
    check(error == std::errc{}, "float digits do not fit their buffer");

    DecimalDigits result;
    const char* cursor = text;
    for (; cursor != end && *cursor != 'e'; ++cursor) {
        if (*cursor == '.') continue;
        check(result.count < sizeof result.digits, "too many float digits");
        result.digits[result.count++] = *cursor;
    }
    check(cursor != end, "float text without an exponent");
    ++cursor;  // past 'e'
    if (*cursor == '+') ++cursor;
    const auto parsed = std::from_chars(cursor, end, result.exponent);
    check(parsed.ec == std::errc{} && parsed.ptr == end, "unreadable float exponent");
    return result;
}

void append_positional(String& out, const DecimalDigits& decimal) {
    const std::string_view digits(decimal.digits, decimal.count);
    if (decimal.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decimal.exponent - 1), '0');
        out += digits;
        return;
    }
    const auto integer_digits = static_cast<std::size_t>(decimal.exponent) + 1;
    if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
        return;
    }
    out += digits.substr(0, integer_digits);
    out += '.';
    out += digits.substr(integer_digits);
}

void append_exponential(String& out, const DecimalDigits& decimal) {
    out += decimal.digits[0];
    if (decimal.count > 1) {
        out += '.';
        out.append(decimal.digits + 1, decimal.count - 1);
    }
    out += 'e';
    if (decimal.exponent < 0) out += '-';
    append_decimal(out, static_cast<std::size_t>(decimal.exponent < 0 ? -decimal.exponent : decimal.exponent));
}

}  // namespace

String format_float(double value) {
    if (std::isnan(value)) return String("NaN");
    String out;
    if (std::signbit(value)) out += '-';
    const double magnitude = std::fabs(value);
    if (std::isinf(magnitude)) {
        out += "inf";
    } else if (magnitude == 0.0) {
        out += "0.0";
    } else if (magnitude >= 1e-4 && magnitude < 1e16) {
        append_positional(out, shortest_digits(magnitude));
    } else {
        append_exponential(out, shortest_digits(magnitude));
    }
    return out;
}

String to_text(const MatchError& error) {
    String out;
    if (const auto* too_long = std::get_if<InputTooLong>(&error)) {
        out += "InputTooLong { which: \"";
        out += too_long->which;
        out += "\", len: ";
        append_decimal(out, too_long->len);
        out += ", limit: ";
        append_decimal(out, too_long->limit);
        out += " }";
    } else {
        out += "InvalidPrefixScale { value: ";
        out += format_float(std::get<InvalidPrefixScale>(error).value);
        out += " }";
    }
    return out;
}

// ---- text scanning --------------------------------------------------------------------------

namespace {

using Word = std::size_t;  // the machine word: 32 bits on the module's target
constexpr Word every_byte(unsigned char byte) noexcept { return static_cast<Word>(~Word{0} / 0xFF) * byte; }
constexpr Word high_bits = every_byte(0x80);

// memcpy is how a word is read from a position of any alignment without undefined behaviour;
// compilers turn it into a plain load.
Word load_word(const char* position) noexcept {
    Word word;
    std::memcpy(&word, position, sizeof word);
    return word;
}

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0u) == 0x80u; }

// Bit 7 of each byte of the result is set exactly for the continuation bytes (10xxxxxx) of the
// word: shifting the word left by one moves bit 6 of each byte under its bit 7.
Word continuation_bits(Word word) noexcept { return word & ~(word << 1) & high_bits; }

// The number of bytes of a word of continuation_bits: each byte is 0 or 1 once shifted down, and
// multiplying by 0x01...01 adds them all up in the top byte. No popcount instruction is needed,
// which the baseline targets of both platforms do not have.
std::size_t continuation_count(Word bits) noexcept {
    return static_cast<std::size_t>(((bits >> 7) * every_byte(1)) >> (8 * (sizeof(Word) - 1)));
}

}  // namespace

bool detail::is_ascii_by_words(std::string_view text) noexcept {
    if (text.size() < sizeof(Word)) {
        for (const char byte : text) {
            if (static_cast<unsigned char>(byte) >= 0x80) return false;
        }
        return true;
    }
    // Whole words, then the last word of the text, which may overlap bytes already tested.
    const char* cursor = text.data();
    const char* const last_word = cursor + (text.size() - sizeof(Word));
    for (; cursor < last_word; cursor += sizeof(Word)) {
        if (load_word(cursor) & high_bits) return false;
    }
    return (load_word(last_word) & high_bits) == 0;
}

std::size_t count_code_points(std::string_view text) noexcept {
    // Every byte that is not a continuation byte starts a code point.
    std::size_t continuations = 0;
    const char* cursor = text.data();
    const char* const end = cursor + text.size();
    if (text.size() >= sizeof(Word)) {
        for (; static_cast<std::size_t>(end - cursor) >= sizeof(Word); cursor += sizeof(Word)) {
            continuations += continuation_count(continuation_bits(load_word(cursor)));
        }
        const auto rest = static_cast<std::size_t>(end - cursor);
        if constexpr (std::endian::native == std::endian::little) {
            // The text's last word, less its first bytes (the lowest ones), which were counted.
            if (rest != 0) {
                const Word tail = continuation_bits(load_word(end - sizeof(Word))) >> (8 * (sizeof(Word) - rest));
                continuations += continuation_count(tail);
            }
            return text.size() - continuations;
        }
    }
    for (; cursor != end; ++cursor) {
        continuations += is_continuation(static_cast<unsigned char>(*cursor)) ? 1 : 0;
    }
    return text.size() - continuations;
}

Vector<char32_t> collect_code_points(std::string_view text) {
    Vector<char32_t> code_points;
    code_points.reserve(count_code_points(text));
    for (Utf8Decoder decoder(text); !decoder.done();) code_points.push_back(decoder.next());
    return code_points;
}

// ---- pair preparation -----------------------------------------------------------------------

PreparedPair prepare_pair(std::string_view str_1, std::string_view str_2,
                          std::optional<bool> case_insensitive) {
    PreparedPair pair;
    if (case_insensitive.value_or(false)) {
        pair.folded_ = true;
        pair.owned_1_ = to_lowercase(str_1);
        pair.owned_2_ = to_lowercase(str_2);
    } else {
        pair.view_1_ = str_1;
        pair.view_2_ = str_2;
    }
    const std::string_view text_1 = pair.text_1();
    const std::string_view text_2 = pair.text_2();
    const bool ascii_1 = is_ascii(text_1);
    pair.ascii = ascii_1 && is_ascii(text_2);
    if (pair.ascii) {
        pair.len_1 = text_1.size();
        pair.len_2 = text_2.size();
    } else {
        // An ASCII text_1 has as many code points as bytes: no need to count them.
        pair.len_1 = ascii_1 ? text_1.size() : count_code_points(text_1);
        pair.len_2 = count_code_points(text_2);
    }
    return pair;
}

// ---- pattern masks --------------------------------------------------------------------------

namespace {

constexpr std::size_t word_bits = 64;

std::uint64_t bit(std::size_t position) noexcept { return std::uint64_t{1} << (position % word_bits); }

// Index of the first of `count` sorted keys that is not below the code point (count when there
// is none), by a binary search without branches on the comparisons.
std::size_t lower_bound_index(const char32_t* keys, std::size_t count, char32_t code_point) noexcept {
    if (count == 0) return 0;
    const char32_t* base = keys;
    while (count > 1) {
        const std::size_t half = count / 2;
        base = base[half] < code_point ? base + half : base;
        count -= half;
    }
    return static_cast<std::size_t>(base - keys) + (*base < code_point ? 1 : 0);
}

// Index of a key, or keys.size() when it is absent.
std::size_t find_key(const Vector<char32_t>& keys, char32_t code_point) noexcept {
    const std::size_t index = lower_bound_index(keys.data(), keys.size(), code_point);
    return index < keys.size() && keys[index] == code_point ? index : keys.size();
}

// Index of a key known to be present.
std::size_t key_index(const Vector<char32_t>& keys, char32_t code_point) {
    const std::size_t index = find_key(keys, code_point);
    check(index != keys.size(), "pattern code point missing from its key list");
    return index;
}

// The distinct code points of 256 and above in a pattern, sorted. Patterns mostly repeat a few
// of them, so they are kept sorted as they come, each looked up once (a code point that was the
// last one seen with its remainder mod 64 is known without a search); past a few hundred
// distinct ones, sorting all of the pattern's is cheaper than inserting more.
Vector<char32_t> sorted_high_keys(std::span<const char32_t> pattern) {
    constexpr std::size_t insertion_limit = 256;
    std::array<char32_t, 64> recent{};
    Vector<char32_t> keys;
    for (const char32_t code_point : pattern) {
        if (code_point < 256) continue;
        char32_t& seen = recent[code_point % recent.size()];
        if (seen == code_point) continue;
        seen = code_point;
        const std::size_t index = lower_bound_index(keys.data(), keys.size(), code_point);
        if (index < keys.size() && keys[index] == code_point) continue;
        if (keys.size() == insertion_limit) {
            keys.clear();
            for (const char32_t each : pattern) {
                if (each >= 256) keys.push_back(each);
            }
            std::ranges::sort(keys);
            const auto duplicates = std::ranges::unique(keys);
            keys.erase(duplicates.begin(), duplicates.end());
            return keys;
        }
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(index), code_point);
    }
    return keys;
}

std::size_t checked_product(std::size_t a, std::size_t b) {
    check(b == 0 || a <= std::numeric_limits<std::size_t>::max() / b, "pattern table size overflows");
    return a * b;
}

}  // namespace

PatternMasks::PatternMasks(std::span<const char32_t> pattern) {
    check(pattern.size() <= word_bits, "PatternMasks built from a pattern of more than 64 code points");
    high_keys_ = sorted_high_keys(pattern);
    high_masks_.assign(high_keys_.size(), 0);
    for (std::size_t position = 0; position < pattern.size(); ++position) {
        const char32_t code_point = pattern[position];
        if (code_point < 256) {
            low[code_point] |= bit(position);
        } else {
            high_masks_[key_index(high_keys_, code_point)] |= bit(position);
        }
    }
}

PatternMasks PatternMasks::from_bytes(std::string_view pattern) {
    check(pattern.size() <= word_bits, "PatternMasks built from a pattern of more than 64 bytes");
    PatternMasks masks;
    for (std::size_t position = 0; position < pattern.size(); ++position) {
        masks.low[static_cast<unsigned char>(pattern[position])] |= bit(position);
    }
    return masks;
}

std::uint64_t PatternMasks::lookup_high(char32_t code_point) const noexcept {
    const std::size_t index = find_key(high_keys_, code_point);
    return index == high_keys_.size() ? 0 : high_masks_[index];
}

BlockPatternMasks::BlockPatternMasks(std::span<const char32_t> pattern)
    : block_count_(pattern.size() / word_bits + (pattern.size() % word_bits != 0 ? 1 : 0)) {
    check(block_masks_fit(pattern.size()), "pattern too long for its block mask table");

    low_.assign(256 * block_count_, 0);
    high_keys_ = sorted_high_keys(pattern);
    high_rows_.assign(checked_product(high_keys_.size(), block_count_), 0);
    zero_row_.assign(block_count_, 0);

    for (std::size_t index = 0; index < high_keys_.size(); ++index) {
        const std::size_t slot = high_keys_[index] % front_size;
        front_keys_[slot] = front_keys_[slot] == no_key ? high_keys_[index] : several_keys;
        front_rows_[slot] = index;
    }

    for (std::size_t position = 0; position < pattern.size(); ++position) {
        const char32_t code_point = pattern[position];
        const std::size_t block = position / word_bits;
        if (code_point < 256) {
            low_[code_point * block_count_ + block] |= bit(position);
        } else {
            const std::size_t slot = code_point % front_size;
            const std::size_t index = front_keys_[slot] == code_point ? front_rows_[slot] : key_index(high_keys_, code_point);
            high_rows_[index * block_count_ + block] |= bit(position);
        }
    }
}

std::span<const std::uint64_t> BlockPatternMasks::lookup_high(char32_t code_point) const noexcept {
    const std::size_t index = find_key(high_keys_, code_point);
    if (index == high_keys_.size()) return zero_row_;
    return {high_rows_.data() + index * block_count_, block_count_};
}

// ---- batch query ----------------------------------------------------------------------------

namespace {

unsigned char ascii_lower(unsigned char byte) noexcept { return byte >= 'A' && byte <= 'Z' ? byte + 32 : byte; }
unsigned char ascii_upper(unsigned char byte) noexcept { return byte >= 'a' && byte <= 'z' ? byte - 32 : byte; }

}  // namespace

BatchQuery BatchQuery::prepare(std::string_view query, std::optional<bool> case_insensitive) {
    BatchQuery prepared;
    const bool ascii = is_ascii(query);
    prepared.query_len = ascii ? query.size() : count_code_points(query);
    if (ascii && !query.empty() && query.size() <= word_bits) {
        const bool fold = case_insensitive.value_or(false);
        for (std::size_t position = 0; position < query.size(); ++position) {
            const auto byte = static_cast<unsigned char>(query[position]);
            if (fold) {
                prepared.masks[ascii_lower(byte)] |= bit(position);
                prepared.masks[ascii_upper(byte)] |= bit(position);
            } else {
                prepared.masks[byte] |= bit(position);
            }
        }
        prepared.last_bit = bit(query.size() - 1);
        prepared.ascii_fast = true;
    }
    prepared.query = String(query);
    prepared.case_insensitive = case_insensitive;
    return prepared;
}

}  // namespace quillmatch_core
