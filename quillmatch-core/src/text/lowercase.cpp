#include "text/lowercase.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quillmatch_core/fault.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core {

namespace {

struct MultiLowercase {
    char32_t code_point;
    std::uint8_t count;
    char32_t mapping[2];
};

struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "lowercase_table.inc"

static_assert(std::size(MultiLowercase{}.mapping) == lowercase_multi_longest);

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_sigma = 0x03C3;
constexpr char32_t final_small_sigma = 0x03C2;

std::uint8_t delta_index(char32_t code_point) noexcept {
    if (code_point >= lowercase_table_limit) return 0;
    const std::size_t block = lowercase_block_index[code_point >> lowercase_block_shift];
    return lowercase_delta_index[(block << lowercase_block_shift) | (code_point & lowercase_block_mask)];
}

std::span<const char32_t> multi_mapping(char32_t code_point) {
    const auto found = std::ranges::lower_bound(lowercase_multi, code_point, {}, &MultiLowercase::code_point);
    check(found != std::end(lowercase_multi) && found->code_point == code_point,
          "lower-case table marks a code point that has no multiple mapping");
    return {found->mapping, found->count};
}

char32_t simple_lowercase(char32_t code_point, std::uint8_t index) noexcept {
    return static_cast<char32_t>(static_cast<std::int32_t>(code_point) + lowercase_deltas[index]);
}

bool in_ranges(std::span<const CodePointRange> ranges, char32_t code_point) noexcept {
    const auto after = std::ranges::upper_bound(ranges, code_point, {}, &CodePointRange::first);
    return after != ranges.begin() && code_point <= std::prev(after)->last;
}

bool is_cased(char32_t code_point) noexcept { return in_ranges(cased_ranges, code_point); }
bool is_case_ignorable(char32_t code_point) noexcept { return in_ranges(case_ignorable_ranges, code_point); }

// Skipping case-ignorable code points, the nearest code point after (before) the sigma is
// cased. A code point that is both is skipped, as the usual implementations of the rule do.
bool cased_after(Utf8Decoder decoder) noexcept {
    while (!decoder.done()) {
        const char32_t code_point = decoder.next();
        if (!is_case_ignorable(code_point)) return is_cased(code_point);
    }
    return false;
}

bool cased_before(std::string_view text, std::size_t end) noexcept {
    while (end > 0) {
        const char32_t code_point = code_point_before(text, end);
        if (!is_case_ignorable(code_point)) return is_cased(code_point);
    }
    return false;
}

// Final_Sigma: a cased letter precedes the sigma and none follows it, both looking past
// case-ignorable code points. `start` and `end` are the sigma's byte offsets.
char32_t lower_sigma(std::string_view text, std::size_t start, std::size_t end) noexcept {
    const bool final = cased_before(text, start) && !cased_after(Utf8Decoder(text.substr(end)));
    return final ? final_small_sigma : small_sigma;
}

char ascii_lower_char(char byte) noexcept { return static_cast<char>(ascii_lower(static_cast<unsigned char>(byte))); }

// Byte length of the lower-case form. Both small sigmas take as many bytes as the capital, so
// the Final_Sigma context does not matter here.
std::size_t lowercase_length(std::string_view text) {
    std::size_t length = 0;
    for (Utf8Decoder decoder(text); !decoder.done();) {
        const char32_t code_point = decoder.next();
        const std::uint8_t index = delta_index(code_point);
        if (index == lowercase_multi_marker) {
            for (const char32_t lowered : multi_mapping(code_point)) length += utf8_length(lowered);
        } else {
            length += utf8_length(simple_lowercase(code_point, index));
        }
    }
    return length;
}

}  // namespace

const std::string_view lowercase_unicode_version = lowercase_table_version;

String to_lowercase(std::string_view text) {
    String folded;
    lowercase_into(text, folded);
    return folded;
}

void lowercase_into(std::string_view text, String& folded) {
    folded.clear();
    if (is_ascii(text)) {
        folded.assign(text);
        std::ranges::transform(folded, folded.begin(), ascii_lower_char);
        return;
    }

    // Measured first, so that the result is allocated once with its final size (or fits the
    // room a reused text already has).
    folded.reserve(lowercase_length(text));
    const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        if (base[offset] < 0x80) {
            folded += ascii_lower_char(text[offset++]);
            continue;
        }
        const std::size_t start = offset;
        offset += sequence_length(base[start]);
        const char32_t code_point = Utf8Decoder(text.substr(start, offset - start)).next();
        const std::uint8_t index = delta_index(code_point);
        if (code_point == capital_sigma) {
            append_utf8_of(folded, lower_sigma(text, start, offset));
        } else if (index == lowercase_multi_marker) {
            for (const char32_t lowered : multi_mapping(code_point)) append_utf8_of(folded, lowered);
        } else {
            append_utf8_of(folded, simple_lowercase(code_point, index));
        }
    }
}

}  // namespace quillmatch_core
