// Full Unicode lower-casing (the default case conversion, no language rules) with the
// Final_Sigma rule, and the ASCII case of single bytes. The case data is compiled in from a
// generated table.
#pragma once

#include <string_view>

#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

// Unicode version of the compiled-in case data, e.g. "17.0.0".
extern const std::string_view lowercase_unicode_version;

// The lower-case form of valid UTF-8 text, as a new owned text.
String to_lowercase(std::string_view text);

// The same into `folded`, whose old content is replaced and whose room is reused: a batch folds
// every candidate into one text without an allocation per candidate.
void lowercase_into(std::string_view text, String& folded);

// Each of 'A' to 'Z' becomes its lower-case letter; every other byte stays as it is.
constexpr unsigned char ascii_lower(unsigned char byte) noexcept {
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte | 0x20u) : byte;
}

}  // namespace quillmatch_core
