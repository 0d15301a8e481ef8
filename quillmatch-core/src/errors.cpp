/*
 * Turns doubles and match errors into text. format_float settles sign, NaN, infinity and zero
 * itself, so shortest_digits sees only finite, non-zero magnitudes; the digits and exponent it
 * returns then go to one of two layouts. to_text builds on the same helpers, so a number inside an
 * error reads as it does alone.
 */
#include "quillmatch_core/errors.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "quillmatch_core/fault.hpp"

namespace quillmatch_core {

namespace {

void append_decimal(String& out, std::size_t value) {
    // digits10 is one less than the longest value needs: 19 for a 64-bit size_t, whose maximum has
    // 20 digits.
    char digits[std::numeric_limits<std::size_t>::digits10 + 2];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
    check(error == std::errc{}, "decimal digits do not fit their buffer");
    out.append(digits, end);
}

// The shortest round-trip digits of a finite, non-zero magnitude and its decimal exponent:
// magnitude = d.ddd × 10^exponent with `digits` = "dddd".
struct DecimalDigits {
    // A double needs at most 17 significant digits to read back exactly. No NUL follows them;
    // count marks the end.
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
        // Dropping the point turns "1.5e-05" into digits "15" with exponent -5.
        if (*cursor == '.') continue;
        check(result.count < sizeof result.digits, "too many float digits");
        result.digits[result.count++] = *cursor;
    }
    check(cursor != end, "float text without an exponent");
    ++cursor;  // past 'e'
    // from_chars accepts a minus sign but rejects a plus.
    if (*cursor == '+') ++cursor;
    const auto parsed = std::from_chars(cursor, end, result.exponent);
    check(parsed.ec == std::errc{} && parsed.ptr == end, "unreadable float exponent");
    return result;
}

void append_positional(String& out, const DecimalDigits& decimal) {
    const std::string_view digits(decimal.digits, decimal.count);
    // Digits "15" with exponent -3 give "0.", two zeros, then "15": 0.0015.
    if (decimal.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decimal.exponent - 1), '0');
        out += digits;
        return;
    }
    const auto integer_digits = static_cast<std::size_t>(decimal.exponent) + 1;
    // Digits "15" with exponent 3 need four integer digits, so two zeros are added: 1500.0.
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

// The exponent gets neither a plus sign nor leading zeros: 1.5e-05 becomes "1.5e-5", and a lone
// digit takes no point, as in "1e16".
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
    // signbit also catches negative zero, which a comparison with 0 would miss: it prints as
    // "-0.0".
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
        // std::get throws if the error holds another alternative, so a new kind of error needs its
        // own branch before this one.
        out += "InvalidPrefixScale { value: ";
        out += format_float(std::get<InvalidPrefixScale>(error).value);
        out += " }";
    }
    return out;
}

}  // namespace quillmatch_core
