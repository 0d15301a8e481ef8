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
static_assert(lowercase_most_per_code_point == lowercase_multi_longest);

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_sigma = 0x03C3;
constexpr char32_t final_small_sigma = 0x03C2;

constexpr std::uint8_t delta_index(char32_t code_point) noexcept {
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

constexpr char32_t simple_lowercase(char32_t code_point, std::uint8_t index) noexcept {
    return static_cast<char32_t>(static_cast<std::int32_t>(code_point) + lowercase_deltas[index]);
}

// Gives `emit` the code points that `code_point` lowers to, in order; not for the capital sigma,
// whose form depends on its neighbours.
template <class Emit>
void lower_code_point(char32_t code_point, Emit&& emit) {
    const std::uint8_t index = delta_index(code_point);
    if (index == lowercase_multi_marker) {
        for (const char32_t lowered : multi_mapping(code_point)) emit(lowered);
    } else {
        emit(simple_lowercase(code_point, index));
    }
}

// The lower case of every Latin-1 code point is one Latin-1 code point (checked while the table
// is made, which fails to compile otherwise), so that Latin-1 code units fold into bytes.
consteval std::array<unsigned char, 256> make_latin1_lowercase() {
    std::array<unsigned char, 256> table{};
    for (char32_t code_point = 0; code_point < 256; ++code_point) {
        const std::uint8_t index = delta_index(code_point);
        const char32_t lowered = simple_lowercase(code_point, index);
        if (index == lowercase_multi_marker || lowered >= 256) throw "a Latin-1 code point lowers past Latin-1";
        table[code_point] = static_cast<unsigned char>(lowered);
    }
    return table;
}

constexpr std::array<unsigned char, 256> latin1_lowercase = make_latin1_lowercase();

bool in_ranges(std::span<const CodePointRange> ranges, char32_t code_point) noexcept {
    const auto after = std::ranges::upper_bound(ranges, code_point, {}, &CodePointRange::first);
    return after != ranges.begin() && code_point <= std::prev(after)->last;
}

bool is_cased(char32_t code_point) noexcept { return in_ranges(cased_ranges, code_point); }
bool is_case_ignorable(char32_t code_point) noexcept { return in_ranges(case_ignorable_ranges, code_point); }

// What the neighbours of a sigma give once they run out.
constexpr char32_t no_code_point = 0xFFFF'FFFF;

// Skipping case-ignorable code points, whether the nearest code point that next() gives is
// cased (no_code_point: there is none). A code point that is both is skipped, as the usual
// implementations of the rule do.
template <class Next>
bool nearest_is_cased(Next next) {
    for (char32_t code_point = next(); code_point != no_code_point; code_point = next()) {
        if (!is_case_ignorable(code_point)) return is_cased(code_point);
    }
    return false;
}

// Final_Sigma: a cased letter precedes the sigma and none follows it, both looking past
// case-ignorable code points. before() gives the code points before the sigma, nearest first,
// after() those after it.
template <class Before, class After>
char32_t lower_sigma(Before before, After after) {
    const bool final = nearest_is_cased(before) && !nearest_is_cased(after);
    return final ? final_small_sigma : small_sigma;
}

// The sigma of UTF-8 text that takes bytes `start` to `end`.
char32_t lower_sigma_in_utf8(std::string_view text, std::size_t start, std::size_t end) {
    const auto before = [text, start]() mutable { return start == 0 ? no_code_point : code_point_before(text, start); };
    const auto after = [decoder = Utf8Decoder(text.substr(end))]() mutable {
        return decoder.done() ? no_code_point : decoder.next();
    };
    return lower_sigma(before, after);
}

// The sigma at `position` of code units.
template <class Unit>
char32_t lower_sigma_in_units(std::span<const Unit> units, std::size_t position) {
    const auto before = [units, at = position]() mutable { return at == 0 ? no_code_point : char32_t{units[--at]}; };
    const auto after = [units, at = position + 1]() mutable {
        return at == units.size() ? no_code_point : char32_t{units[at++]};
    };
    return lower_sigma(before, after);
}

template <class Unit>
std::size_t lowercase_units(std::span<const Unit> units, char32_t* out) {
    std::size_t written = 0;
    const auto emit = [out, &written](char32_t lowered) { out[written++] = lowered; };
    for (std::size_t position = 0; position < units.size(); ++position) {
        const char32_t code_point = units[position];
        if (code_point == capital_sigma) {
            emit(lower_sigma_in_units(units, position));
        } else {
            lower_code_point(code_point, emit);
        }
    }
    return written;
}

char ascii_lower_char(char byte) noexcept { return static_cast<char>(ascii_lower(static_cast<unsigned char>(byte))); }

// Byte length of the lower-case form. Both small sigmas take as many bytes as the capital, so
// the Final_Sigma context does not matter here.
std::size_t lowercase_length(std::string_view text) {
    std::size_t length = 0;
    for (Utf8Decoder decoder(text); !decoder.done();) {
        lower_code_point(decoder.next(), [&length](char32_t lowered) { length += utf8_length(lowered); });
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
        if (code_point == capital_sigma) {
            append_utf8_of(folded, lower_sigma_in_utf8(text, start, offset));
        } else {
            lower_code_point(code_point, [&folded](char32_t lowered) { append_utf8_of(folded, lowered); });
        }
    }
}

std::size_t lowercase_code_units(const CodeUnits& text, char32_t* out) {
    switch (text.width) {
        case 1: return lowercase_units(std::span(static_cast<const std::uint8_t*>(text.units), text.length), out);
        case 2: return lowercase_units(std::span(static_cast<const std::uint16_t*>(text.units), text.length), out);
        case 4: return lowercase_units(std::span(static_cast<const std::uint32_t*>(text.units), text.length), out);
        default: raise_fault("code units of no width");
    }
}

void lowercase_latin1(std::span<const std::uint8_t> text, unsigned char* out) noexcept {
    for (std::size_t k = 0; k < text.size(); ++k) out[k] = latin1_lowercase[text[k]];
}

}  // namespace quillmatch_core
