// The searches: levenshtein_extract, damerau_extract and jaro_winkler_extract. Each takes its
// candidates in as the batches do (candidates.hpp), lets the core select the best matches
// (detached from the interpreter from release_threshold candidates on, the scoring spread over
// `workers` threads) and gives them as a list of (candidate, score, index), best first.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "binding.hpp"
#include "candidates.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "functions.hpp"
#include "python_ref.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "quillmatch_core/memory.hpp"
#include "quillmatch_core/selection.hpp"
#include "search_arguments.hpp"

namespace quillmatch {
namespace {

// Many candidates are searched detached so that other threads run meanwhile; only the view list
// and the UTF-8 buffers are read then. The references stay with the caller's candidate list,
// which is released attached after the search.
template <class Search>
auto search_candidates(const CandidateList& candidates, const Search& search) {
    if (candidates.size() < release_threshold) return search();
    const DetachedScope detached;
    return search();
}

PyObject* score_object(std::size_t distance) { return PyLong_FromSize_t(distance); }
PyObject* score_object(double similarity) { return PyFloat_FromDouble(similarity); }

// The candidate of a match: the very object taken in, or a new str of an Arrow column's row.
PyObject* candidate_object(const CandidateList& candidates, std::size_t index) {
    if (PyObject* const object = candidates.object(index)) return Py_NewRef(object);
    const std::string_view text = candidates.views()[index];
    return require_object(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict")).release();
}

// (candidate, score, index) for every match.
template <class Score>
OwnedRef match_list(const CandidateList& candidates, const quillmatch_core::Vector<quillmatch_core::Match<Score>>& matches) {
    OwnedRef list = require_object(PyList_New(static_cast<Py_ssize_t>(matches.size())));
    for (std::size_t k = 0; k < matches.size(); ++k) {
        const quillmatch_core::Match<Score>& match = matches[k];
        quillmatch_core::check(match.index < candidates.size(), "a match names a candidate that was not taken in");
        OwnedRef item = require_object(PyTuple_New(3));
        PyTuple_SET_ITEM(item.get(), 0, candidate_object(candidates, match.index));
        PyTuple_SET_ITEM(item.get(), 1, require_object(score_object(match.score)).release());
        PyTuple_SET_ITEM(item.get(), 2, require_object(PyLong_FromSize_t(match.index)).release());
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item.release());
    }
    return list;
}

using DistanceSearch = quillmatch_core::Vector<quillmatch_core::DistanceMatch> (*)(
    std::string_view, std::span<const std::string_view>, quillmatch_core::CandidateUnits, std::optional<bool>,
    const quillmatch_core::SearchRequest<std::size_t>&);

template <class Record>
PyResult<OwnedRef> distance_extract_body(const Record& record, DistanceSearch distance_search, PyObject* const* args,
                                         Py_ssize_t nargs, PyObject* kwnames) {
    QM_TRY(arguments, convert_arguments(record, args, nargs, kwnames));
    const auto& [query, candidates, limit, score_cutoff, case_insensitive, workers] = arguments;
    // The null rows of an Arrow column have no score: they are never matches.
    const quillmatch_core::SearchRequest<std::size_t> request{limit, score_cutoff, workers, candidates.null_flags()};
    const auto matches = search_candidates(candidates, [&] {
        return distance_search(query.view, candidates.views(), candidates.units(), case_insensitive, request);
    });
    return match_list(candidates, matches);
}

}  // namespace

PyResult<OwnedRef> levenshtein_extract_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_extract_body(levenshtein_extract_record, &quillmatch_core::levenshtein_extract, args, nargs,
                                 kwnames);
}

PyResult<OwnedRef> damerau_extract_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_extract_body(damerau_extract_record, &quillmatch_core::damerau_extract, args, nargs, kwnames);
}

PyResult<OwnedRef> jaro_winkler_extract_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    QM_TRY(arguments, convert_arguments(jaro_winkler_extract_record, args, nargs, kwnames));
    const auto& [query, candidates, limit, score_cutoff, p, case_insensitive, workers] = arguments;
    const quillmatch_core::SearchRequest<double> request{limit, score_cutoff, workers, candidates.null_flags()};
    const auto matches = search_candidates(candidates, [&] {
        return quillmatch_core::jaro_winkler_extract(query.view, candidates.views(), candidates.units(), p,
                                                     case_insensitive, request);
    });
    if (!matches) return std::unexpected(make_error(PyExc_ValueError, quillmatch_core::to_text(matches.error())));
    return match_list(candidates, *matches);
}

}  // namespace quillmatch
