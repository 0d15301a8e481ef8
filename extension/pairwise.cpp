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

constexpr std::string_view distance_parameters[] = {"str_1", "str_2", "max_len", "case_insensitive", "score_cutoff"};
constexpr std::string_view similarity_parameters[] = {"str_1",   "str_2",           "p",
                                                      "max_len", "case_insensitive", "score_cutoff"};

constexpr ParamSpec levenshtein_spec{"levenshtein_bp", distance_parameters, 2};
constexpr ParamSpec damerau_spec{"damerau_bp", distance_parameters, 2};
constexpr ParamSpec jaro_winkler_spec{"jaro_winkler_similarity", similarity_parameters, 2};

PyError value_error(const MatchError& error) { return make_error(PyExc_ValueError, quillmatch_core::to_text(error)); }

using DistanceOperation = std::expected<std::size_t, MatchError> (*)(std::string_view, std::string_view,
                                                                     std::optional<std::size_t>, std::optional<bool>,
                                                                     std::optional<std::size_t>);

// Both distances take the same arguments and give the same kind of result; only the core
// operation differs.
template <const ParamSpec& spec, DistanceOperation operation>
PyResult<OwnedRef> distance_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto arguments =
        convert_arguments<TextArg, TextArg, UnsignedArg, BoolArg, UnsignedArg>(spec, args, nargs, kwnames);
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    const auto& [str_1, str_2, max_len, case_insensitive, score_cutoff] = *arguments;
    const auto distance = operation(str_1, str_2, max_len, case_insensitive, score_cutoff);
    if (!distance) return std::unexpected(value_error(distance.error()));
    return require_object(PyLong_FromUnsignedLongLong(*distance));
}

}  // namespace

PyResult<OwnedRef> levenshtein_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_body<levenshtein_spec, quillmatch_core::levenshtein_bp>(args, nargs, kwnames);
}

PyResult<OwnedRef> damerau_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_body<damerau_spec, quillmatch_core::damerau_bp>(args, nargs, kwnames);
}

PyResult<OwnedRef> jaro_winkler_similarity_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto arguments = convert_arguments<TextArg, TextArg, FloatArg, UnsignedArg, BoolArg, FloatArg>(
        jaro_winkler_spec, args, nargs, kwnames);
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    const auto& [str_1, str_2, p, max_len, case_insensitive, score_cutoff] = *arguments;
    const auto similarity = quillmatch_core::jaro_winkler(str_1, str_2, p, max_len, case_insensitive, score_cutoff);
    if (!similarity) return std::unexpected(value_error(similarity.error()));
    return require_object(PyFloat_FromDouble(*similarity));
}

}  // namespace quillmatch
