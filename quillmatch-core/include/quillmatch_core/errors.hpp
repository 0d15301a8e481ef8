// The errors the measures give back, and their one-line text form.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "quillmatch_core/memory.hpp"

namespace quillmatch_core {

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

}  // namespace quillmatch_core
