#include "text/utf8.hpp"

#include <bit>
#include <cstring>

namespace quillmatch_core {

namespace {

using Word = std::size_t;  // the machine word: 32 bits on the module's target
constexpr Word high_bits = every_byte<Word>(0x80);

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
    return static_cast<std::size_t>(((bits >> 7) * every_byte<Word>(1)) >> (8 * (sizeof(Word) - 1)));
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

void append_utf8_of(String& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
        return;
    }
    // The lead byte's marker of the length, then six bits a byte from the top.
    static constexpr unsigned char lead_marker[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    const std::size_t length = utf8_length(code_point);
    char bytes[4];
    for (std::size_t k = length - 1; k > 0; --k) {
        bytes[k] = static_cast<char>(0x80u | (code_point & 0x3Fu));
        code_point >>= 6;
    }
    bytes[0] = static_cast<char>(lead_marker[length] | code_point);
    out.append(bytes, length);
}

Vector<char32_t> collect_code_points(std::string_view text) {
    Vector<char32_t> code_points;
    code_points.reserve(count_code_points(text));
    for (Utf8Decoder decoder(text); !decoder.done();) code_points.push_back(decoder.next());
    return code_points;
}

}  // namespace quillmatch_core
