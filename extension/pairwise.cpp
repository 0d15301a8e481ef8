// The pairwise functions: levenshtein_bp, damerau_bp and jaro_winkler_similarity. They run
// attached to the interpreter from start to end: one pair costs too little to be worth a detach.
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "binding.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "functions.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"

namespace quillmatch {

namespace {

using quillmatch_core::MatchError;

// The common call: two positional str, both compact ASCII, and nothing else. The UTF-8 form of
// such a string is its own storage, so nothing needs binding, converting or preparing, and the
// core's ASCII entries give what the full operations give without options.
struct AsciiPair {
    std::string_view str_1;
    std::string_view str_2;
};

// A compact ASCII string's header and characters may reach into the cache line after the one
// that holds its reference count (the interpreter has just touched that one): both strings'
// later lines are asked for at once, so that their misses overlap.
void prefetch_text_of(PyObject* text) noexcept {
    const char* const start = reinterpret_cast<const char*>(text);
    __builtin_prefetch(start + offsetof(PyASCIIObject, state));
    __builtin_prefetch(start + sizeof(PyASCIIObject) + static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
}

std::optional<std::string_view> compact_ascii(PyObject* object) noexcept {
    if (!PyUnicode_IS_COMPACT_ASCII(object)) return std::nullopt;
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
}

std::optional<AsciiPair> plain_ascii_pair(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    if (nargs != 2 || kwnames != nullptr || !PyUnicode_Check(args[0]) || !PyUnicode_Check(args[1])) return std::nullopt;
    prefetch_text_of(args[0]);
    prefetch_text_of(args[1]);
    const auto str_1 = compact_ascii(args[0]);
    if (!str_1) return std::nullopt;
    const auto str_2 = compact_ascii(args[1]);
    if (!str_2) return std::nullopt;
    return AsciiPair{*str_1, *str_2};
}

PyError value_error(const MatchError& error) { return make_error(PyExc_ValueError, quillmatch_core::to_text(error)); }

using DistanceOperation = std::expected<std::size_t, MatchError> (*)(std::string_view, std::string_view,
                                                                     std::optional<std::size_t>, std::optional<bool>,
                                                                     std::optional<std::size_t>);

// Both distances take the same arguments and give the same kind of result; only the core
// operation differs.
template <const auto& record, DistanceOperation operation>
PyResult<OwnedRef> distance_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    QM_TRY(arguments, convert_arguments(record, args, nargs, kwnames));
    const auto& [str_1, str_2, max_len, case_insensitive, score_cutoff] = arguments;
    const auto distance = operation(str_1, str_2, max_len, case_insensitive, score_cutoff);
    if (!distance) return std::unexpected(value_error(distance.error()));
    return require_object(PyLong_FromUnsignedLongLong(*distance));
}

}  // namespace

PyResult<OwnedRef> levenshtein_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (const auto pair = plain_ascii_pair(args, nargs, kwnames)) {
        return require_object(PyLong_FromSize_t(quillmatch_core::levenshtein_bp_ascii(pair->str_1, pair->str_2)));
    }
    return distance_body<levenshtein_bp_record, quillmatch_core::levenshtein_bp>(args, nargs, kwnames);
}

PyResult<OwnedRef> damerau_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (const auto pair = plain_ascii_pair(args, nargs, kwnames)) {
        return require_object(PyLong_FromSize_t(quillmatch_core::damerau_bp_ascii(pair->str_1, pair->str_2)));
    }
    return distance_body<damerau_bp_record, quillmatch_core::damerau_bp>(args, nargs, kwnames);
}

PyResult<OwnedRef> jaro_winkler_similarity_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (const auto pair = plain_ascii_pair(args, nargs, kwnames)) {
        return require_object(PyFloat_FromDouble(quillmatch_core::jaro_winkler_ascii(pair->str_1, pair->str_2)));
    }
    QM_TRY(arguments, convert_arguments(jaro_winkler_similarity_record, args, nargs, kwnames));
    const auto& [str_1, str_2, p, max_len, case_insensitive, score_cutoff] = arguments;
    const auto similarity = quillmatch_core::jaro_winkler(str_1, str_2, p, max_len, case_insensitive, score_cutoff);
    if (!similarity) return std::unexpected(value_error(similarity.error()));
    return require_object(PyFloat_FromDouble(*similarity));
}

}  // namespace quillmatch
