// Full Unicode lower-casing (the default case conversion, no language rules) with the
// Final_Sigma rule, and the ASCII case of single bytes. The case data is compiled in from a
// generated table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

// Unicode version of the compiled-in case data, e.g. "17.0.0".
extern const std::string_view lowercase_unicode_version;

// The lower-case form of valid UTF-8 text, as a new owned text.
String to_lowercase(std::string_view text);

// The same into `folded`, whose old content is replaced and whose room is reused: a batch folds
// every candidate into one text without an allocation per candidate.
void lowercase_into(std::string_view text, String& folded);

// The most code points that one code point lowers to.
inline constexpr std::size_t lowercase_most_per_code_point = 2;

// The lower-case form of code units (of any width but 0) as code points, written to `out`, which
// has room for lowercase_most_per_code_point * text.length of them; gives their count.
std::size_t lowercase_code_units(const CodeUnits& text, char32_t* out);

// The lower-case form of Latin-1 code units, which is Latin-1 again and as long, written to `out`.
void lowercase_latin1(std::span<const std::uint8_t> text, unsigned char* out) noexcept;

// Each of 'A' to 'Z' becomes its lower-case letter; every other byte stays as it is.
constexpr unsigned char ascii_lower(unsigned char byte) noexcept {
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte | 0x20u) : byte;
}

}  // namespace quillmatch_core
