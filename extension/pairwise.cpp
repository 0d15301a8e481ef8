// The pairwise functions: levenshtein_bp, damerau_bp and jaro_winkler_similarity. They run
// attached to the interpreter from start to end: one pair costs too little to be worth a detach.
// Each text is read as the interpreter stores it (stored_text.hpp): two ASCII texts through the
// core's UTF-8 entries, which is what they are, any other pair through its code-units entries
// (the distances' common calls take two one-byte texts through their byte entries as well).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string_view>
#include <utility>

#include "binding.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "functions.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "stored_text.hpp"

namespace quillmatch {

std::unexpected<PyError> stored_text_failure(PyObject* object, std::string_view name) {
    // Lone surrogates are the one way a str fails here; what making its UTF-8 form raises (with
    // the argument's note) is the error a caller has always had for it.
    auto made = convert_text(object, name);
    if (!made) return std::unexpected(std::move(made.error()));
    quillmatch_core::raise_fault("a str with lone surrogates has a UTF-8 form");
}

namespace {

using quillmatch_core::MatchError;

// A str's header and characters may reach into the cache lines after the one that holds its
// reference count (the interpreter has just touched that one): both strings' later lines are
// asked for at once, so that their misses overlap. The kind is not known before the header is
// in, so the end of the characters is asked for both as an ASCII text's and as a two-byte
// text's (which is also past a one-byte text's end).
void prefetch_text_of(PyObject* text) noexcept {
    const char* const start = reinterpret_cast<const char*>(text);
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    __builtin_prefetch(start + offsetof(PyASCIIObject, state));
    __builtin_prefetch(start + sizeof(PyASCIIObject) + length);
    __builtin_prefetch(start + sizeof(PyCompactUnicodeObject) + 2 * length);
}

// The result of a common call, just made by the interpreter: taken over here, and only a null
// one (making it failed) goes out of line to become the fault it is. Called out of line for every
// call, the check returned the result through the stack.
[[gnu::always_inline]] inline PyResult<OwnedRef> made_result(
    PyObject* object, std::source_location where = std::source_location::current()) {
    if (object != nullptr) [[likely]] return OwnedRef::steal(object);
    return require_object(object, where);
}

// The common call: two positional str and nothing else, so nothing needs binding or converting.
[[gnu::always_inline]] inline bool is_plain_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return nargs == 2 && kwnames == nullptr && PyUnicode_Check(args[0]) && PyUnicode_Check(args[1]);
}

// Of the common call, the commonest: two compact ASCII str, whose characters are their UTF-8 form,
// so that the core's ASCII entries give what the full operations give without options.
struct AsciiPair {
    std::string_view str_1;
    std::string_view str_2;
};

[[gnu::always_inline]] inline std::optional<AsciiPair> plain_ascii_pair(PyObject* const* args) noexcept {
    prefetch_text_of(args[0]);
    prefetch_text_of(args[1]);
    if (!PyUnicode_IS_COMPACT_ASCII(args[0]) || !PyUnicode_IS_COMPACT_ASCII(args[1])) return std::nullopt;
    return AsciiPair{ascii_characters(args[0]), ascii_characters(args[1])};
}

// Any other common call: both texts' code units. None for a str with lone surrogates, which goes
// the general way that raises its error, or one of more code units than CodeUnits counts.
struct UnitsPair {
    quillmatch_core::CodeUnits units_1;
    quillmatch_core::CodeUnits units_2;
};

[[gnu::always_inline]] inline std::optional<UnitsPair> plain_units_pair(PyObject* const* args) noexcept {
    const quillmatch_core::CodeUnits units_1 = code_units_of(args[0]);
    const quillmatch_core::CodeUnits units_2 = code_units_of(args[1]);
    if (units_1.width == 0 || units_2.width == 0) return std::nullopt;
    if (stored_text_detail::has_surrogate(units_1) || stored_text_detail::has_surrogate(units_2)) return std::nullopt;
    return UnitsPair{units_1, units_2};
}

// A text's code units, for a pair that is not read as UTF-8.
quillmatch_core::CodeUnits units_of(const StoredText& text) noexcept {
    return text.ascii ? code_units_of(text.object) : text.units;
}

// score(text_1, text_2) with the texts as the core reads them: two ASCII texts as UTF-8, any other
// pair as code units, or, for a text of more code units than they count, both as UTF-8 forms.
template <class Score>
auto score_texts(const StoredText& str_1, const StoredText& str_2, Score score)
    -> PyResult<decltype(score(std::string_view(), std::string_view()))> {
    if (str_1.ascii && str_2.ascii) return score(str_1.characters, str_2.characters);
    const quillmatch_core::CodeUnits units_1 = units_of(str_1);
    const quillmatch_core::CodeUnits units_2 = units_of(str_2);
    if (units_1.width != 0 && units_2.width != 0) [[likely]] return score(units_1, units_2);
    QM_TRY(utf8_1, convert_text(str_1.object, "str_1"));
    QM_TRY(utf8_2, convert_text(str_2.object, "str_2"));
    return score(utf8_1, utf8_2);
}

PyError value_error(const MatchError& error) { return make_error(PyExc_ValueError, quillmatch_core::to_text(error)); }

// The core's operations, each over both forms of text.
struct Levenshtein {
    static auto distance(const auto& str_1, const auto& str_2, auto... options) {
        return quillmatch_core::levenshtein_bp(str_1, str_2, options...);
    }
    static std::size_t ascii(std::string_view str_1, std::string_view str_2) {
        return quillmatch_core::levenshtein_bp_ascii(str_1, str_2);
    }
    static std::size_t units(const quillmatch_core::CodeUnits& str_1, const quillmatch_core::CodeUnits& str_2) {
        return quillmatch_core::levenshtein_bp_units(str_1, str_2);
    }
};

struct Damerau {
    static auto distance(const auto& str_1, const auto& str_2, auto... options) {
        return quillmatch_core::damerau_bp(str_1, str_2, options...);
    }
    static std::size_t ascii(std::string_view str_1, std::string_view str_2) {
        return quillmatch_core::damerau_bp_ascii(str_1, str_2);
    }
    static std::size_t units(const quillmatch_core::CodeUnits& str_1, const quillmatch_core::CodeUnits& str_2) {
        return quillmatch_core::damerau_bp_units(str_1, str_2);
    }
};

PyResult<OwnedRef> distance_result(const std::expected<std::size_t, MatchError>& distance) {
    if (!distance) return std::unexpected(value_error(distance.error()));
    return require_object(PyLong_FromSize_t(*distance));
}

// Both distances take the same arguments and give the same kind of result; only the core
// operation differs. Any call but the commonest: out of line, so that the lean lane below runs
// in a small frame and sets up nothing that only the others need (the surrogate scans' constants,
// the binding's slots).
template <const auto& record, class Measure>
[[gnu::noinline]] PyResult<OwnedRef> other_distance_body(PyObject* const* args, Py_ssize_t nargs,
                                                         PyObject* kwnames) {
    if (is_plain_call(args, nargs, kwnames)) {
        if (const auto pair = plain_units_pair(args)) {
            return made_result(PyLong_FromSize_t(Measure::units(pair->units_1, pair->units_2)));
        }
    }
    QM_TRY(arguments, convert_arguments(record, args, nargs, kwnames));
    const auto& [str_1, str_2, max_len, case_insensitive, score_cutoff] = arguments;
    QM_TRY(distance, score_texts(str_1, str_2, [&](const auto& text_1, const auto& text_2) {
               return Measure::distance(text_1, text_2, max_len, case_insensitive, score_cutoff);
           }));
    return distance_result(distance);
}

bool both_compact_ascii(PyObject* str_1, PyObject* str_2) noexcept {
    return PyUnicode_IS_COMPACT_ASCII(str_1) && PyUnicode_IS_COMPACT_ASCII(str_2);
}

// A compact ASCII str's characters, which follow its header (where PyUnicode_DATA finds them
// after testing again which kind of header it has).
std::string_view compact_ascii_characters(PyObject* text) noexcept {
    const auto* const header = reinterpret_cast<const PyASCIIObject*>(text);
    return {reinterpret_cast<const char*>(header + 1), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
}

// A one-byte str's code units as bytes, each one code point (ASCII, or Latin-1's).
std::string_view one_byte_characters(PyObject* text) noexcept {
    return {static_cast<const char*>(PyUnicode_DATA(text)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
}

// A str of one- or two-byte code units that CodeUnits counts, written field by field into the
// caller's object: built whole as a value, the compiler assembled its padding in the frame from
// narrow stores and read it back in one wide load, a stalled store forwarding.
bool counted_as_units(PyObject* text) noexcept {
    return static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(text)) <= stored_text_detail::most_code_units;
}

void write_narrow_units(PyObject* text, quillmatch_core::CodeUnits& units) noexcept {
    units.units = PyUnicode_DATA(text);
    units.length = static_cast<std::uint32_t>(PyUnicode_GET_LENGTH(text));
    units.width = static_cast<std::uint8_t>(PyUnicode_KIND(text));
}

// The lean lane: two positional str of one- or two-byte code units (every pair of short words,
// nearly every pair of names); the rest goes out of line. Two one-byte texts (ASCII or not, and
// with no surrogates) go to the core's byte entries, whose bytes are code points either way, in
// registers: never through an optional pair, which the compiler built in the frame in narrow
// stores and read back wide, nor through code units passed in memory, whose data pointers then
// waited on their stores. Any other such pair without surrogates goes to the code units' entries.
template <const auto& record, class Measure>
PyResult<OwnedRef> distance_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (is_plain_call(args, nargs, kwnames)) [[likely]] {
        PyObject* const str_1 = args[0];
        PyObject* const str_2 = args[1];
        prefetch_text_of(str_1);
        prefetch_text_of(str_2);
        if (both_compact_ascii(str_1, str_2)) {
            return made_result(
                PyLong_FromSize_t(Measure::ascii(compact_ascii_characters(str_1), compact_ascii_characters(str_2))));
        }
        if (PyUnicode_KIND(str_1) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(str_2) == PyUnicode_1BYTE_KIND) {
            return made_result(
                PyLong_FromSize_t(Measure::ascii(one_byte_characters(str_1), one_byte_characters(str_2))));
        }
        if (PyUnicode_KIND(str_1) <= PyUnicode_2BYTE_KIND && PyUnicode_KIND(str_2) <= PyUnicode_2BYTE_KIND &&
            counted_as_units(str_1) && counted_as_units(str_2)) {
            quillmatch_core::CodeUnits units_1;
            quillmatch_core::CodeUnits units_2;
            write_narrow_units(str_1, units_1);
            write_narrow_units(str_2, units_2);
            if (!stored_text_detail::has_surrogate(units_1) && !stored_text_detail::has_surrogate(units_2)) [[likely]] {
                return made_result(PyLong_FromSize_t(Measure::units(units_1, units_2)));
            }
        }
    }
    return other_distance_body<record, Measure>(args, nargs, kwnames);
}

PyResult<OwnedRef> similarity_result(const std::expected<double, MatchError>& similarity) {
    if (!similarity) return std::unexpected(value_error(similarity.error()));
    return require_object(PyFloat_FromDouble(*similarity));
}

}  // namespace

PyResult<OwnedRef> levenshtein_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_body<levenshtein_bp_record, Levenshtein>(args, nargs, kwnames);
}

PyResult<OwnedRef> damerau_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_body<damerau_bp_record, Damerau>(args, nargs, kwnames);
}

PyResult<OwnedRef> jaro_winkler_similarity_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (is_plain_call(args, nargs, kwnames)) {
        if (const auto pair = plain_ascii_pair(args)) {
            return made_result(PyFloat_FromDouble(quillmatch_core::jaro_winkler_ascii(pair->str_1, pair->str_2)));
        }
        if (const auto pair = plain_units_pair(args)) {
            return made_result(PyFloat_FromDouble(quillmatch_core::jaro_winkler_units(pair->units_1, pair->units_2)));
        }
    }
    QM_TRY(arguments, convert_arguments(jaro_winkler_similarity_record, args, nargs, kwnames));
    const auto& [str_1, str_2, p, max_len, case_insensitive, score_cutoff] = arguments;
    QM_TRY(similarity, score_texts(str_1, str_2, [&](const auto& text_1, const auto& text_2) {
               return quillmatch_core::jaro_winkler(text_1, text_2, p, max_len, case_insensitive, score_cutoff);
           }));
    return similarity_result(similarity);
}

}  // namespace quillmatch
