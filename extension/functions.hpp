// The module's functions, one record each (binding.hpp): the name, the body, and each
// parameter's name, kind of argument and default. The bodies bind and convert their arguments
// through their own record; module.cpp makes the method definitions, text signatures included,
// from the same records, in the order of __all__.
#pragma once

#include <Python.h>

#include "binding.hpp"
#include "candidates.hpp"
#include "python_ref.hpp"
#include "search_arguments.hpp"
#include "stored_text.hpp"

namespace quillmatch {

// The bodies are declared ahead of the records because each record names its body. All share the
// vectorcall argument layout: `nargs` counts the positional arguments only, and keyword values
// follow them in `args`, named by the tuple `kwnames`, which is null without keywords. For f("ab",
// rows, limit=3), nargs is 2, kwnames is ("limit",) and args[2] is 3. An ordinary Python error
// comes back in the PyResult, while an internal fault is thrown for the boundary to catch.
PyResult<OwnedRef> levenshtein_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> damerau_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> jaro_winkler_similarity_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> levenshtein_batch_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> damerau_batch_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> jaro_winkler_batch_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> ingest_owned_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> ingest_borrow_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> ingest_borrow_and_deref_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// This body and damerau_extract_body run the same template, distance_extract_body, and differ only
// in the record and the core function they pass to it.
PyResult<OwnedRef> levenshtein_extract_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> damerau_extract_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Has its own body because of the extra `p`, and because the core can return an error here, which
// becomes a ValueError.
PyResult<OwnedRef> jaro_winkler_extract_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> levenshtein_cdist_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> damerau_cdist_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> jaro_winkler_cdist_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// ---- pairwise (pairwise.cpp) --------------------------------------------------------------------

inline constexpr auto levenshtein_bp_record = function_record(
    "levenshtein_bp", levenshtein_bp_body, param<StoredTextArg>("str_1"), param<StoredTextArg>("str_2"),
    param<UnsignedArg>("max_len", "None"), param<BoolArg>("case_insensitive", "None"),
    param<UnsignedArg>("score_cutoff", "None"));

// The same parameters in the same order as levenshtein_bp.
inline constexpr auto damerau_bp_record = function_record(
    "damerau_bp", damerau_bp_body, param<StoredTextArg>("str_1"), param<StoredTextArg>("str_2"),
    param<UnsignedArg>("max_len", "None"), param<BoolArg>("case_insensitive", "None"),
    param<UnsignedArg>("score_cutoff", "None"));

// `p` comes third here, where the two distance records above have `max_len`. The cutoff is a float
// because it bounds a similarity, not an edit count.
inline constexpr auto jaro_winkler_similarity_record = function_record(
    "jaro_winkler_similarity", jaro_winkler_similarity_body, param<StoredTextArg>("str_1"), param<StoredTextArg>("str_2"),
    param<FloatArg>("p", "None"), param<UnsignedArg>("max_len", "None"), param<BoolArg>("case_insensitive", "None"),
    param<FloatArg>("score_cutoff", "None"));

// ---- batches (batch.cpp) --------------------------------------------------------------------------

inline constexpr auto levenshtein_batch_record =
    function_record("levenshtein_batch", levenshtein_batch_body, param<BorrowedTextArg>("query"),
                    param<CandidatesArg>("candidates"), param<BoolArg>("case_insensitive", "None"));

// The same parameters as levenshtein_batch; neither takes a cutoff or a worker count.
inline constexpr auto damerau_batch_record =
    function_record("damerau_batch", damerau_batch_body, param<BorrowedTextArg>("query"),
                    param<CandidatesArg>("candidates"), param<BoolArg>("case_insensitive", "None"));

// `p` comes before `case_insensitive`, so the third parameter differs from that of the two
// distance batches.
inline constexpr auto jaro_winkler_batch_record = function_record(
    "jaro_winkler_batch", jaro_winkler_batch_body, param<BorrowedTextArg>("query"), param<CandidatesArg>("candidates"),
    param<FloatArg>("p", "None"), param<BoolArg>("case_insensitive", "None"));

// ---- ingestion probes (probes.cpp) ------------------------------------------------------------------

inline constexpr auto ingest_owned_record =
    function_record("_ingest_owned", ingest_owned_body, param<OwnedCandidatesArg>("candidates"));

// Takes its candidates through the same argument kind as the batches and searches, unlike
// _ingest_owned, which has a kind of its own.
inline constexpr auto ingest_borrow_record =
    function_record("_ingest_borrow", ingest_borrow_body, param<CandidatesArg>("candidates"));

// Converts its argument exactly as _ingest_borrow does, so any difference between these two probes
// lies in their bodies.
inline constexpr auto ingest_borrow_and_deref_record =
    function_record("_ingest_borrow_and_deref", ingest_borrow_and_deref_body, param<CandidatesArg>("candidates"));

// ---- searches (extract.cpp) ------------------------------------------------------------------------

inline constexpr auto levenshtein_extract_record = function_record(
    "levenshtein_extract", levenshtein_extract_body, param<BorrowedTextArg>("query"),
    param<CandidatesArg>("candidates"), param<LimitArg>("limit", "5"), param<UnsignedArg>("score_cutoff", "None"),
    param<BoolArg>("case_insensitive", "None"), param<WorkersArg>("workers", "1"));

// Must keep the parameter order of levenshtein_extract: distance_extract_body unpacks the
// converted arguments of both records by position, as query, candidates, limit, score_cutoff,
// case_insensitive, workers. A parameter added, removed or moved here has to change there and in
// the other record too.
inline constexpr auto damerau_extract_record = function_record(
    "damerau_extract", damerau_extract_body, param<BorrowedTextArg>("query"), param<CandidatesArg>("candidates"),
    param<LimitArg>("limit", "5"), param<UnsignedArg>("score_cutoff", "None"),
    param<BoolArg>("case_insensitive", "None"), param<WorkersArg>("workers", "1"));

// The body unpacks by position, and `score_cutoff` and `p` are neighbours of the same kind.
// Swapping them here alone would still compile but would use the cutoff as `p` and `p` as the
// cutoff. The order also differs from jaro_winkler_similarity, where `p` comes before the cutoff.
inline constexpr auto jaro_winkler_extract_record = function_record(
    "jaro_winkler_extract", jaro_winkler_extract_body, param<BorrowedTextArg>("query"),
    param<CandidatesArg>("candidates"), param<LimitArg>("limit", "5"), param<FloatArg>("score_cutoff", "None"),
    param<FloatArg>("p", "None"), param<BoolArg>("case_insensitive", "None"), param<WorkersArg>("workers", "1"));

// ---- matrices (matrix.cpp) ---------------------------------------------------------------------------

inline constexpr auto levenshtein_cdist_record = function_record(
    "levenshtein_cdist", levenshtein_cdist_body, param<CandidatesArg>("queries"), param<CandidatesArg>("candidates"),
    param<UnsignedArg>("score_cutoff", "None"), param<BoolArg>("case_insensitive", "None"),
    param<WorkersArg>("workers", "1"));

// The same parameters as levenshtein_cdist. Both sides are candidate collections, so `queries`
// accepts what `candidates` does, and there is no `limit` as in the searches.
inline constexpr auto damerau_cdist_record = function_record(
    "damerau_cdist", damerau_cdist_body, param<CandidatesArg>("queries"), param<CandidatesArg>("candidates"),
    param<UnsignedArg>("score_cutoff", "None"), param<BoolArg>("case_insensitive", "None"),
    param<WorkersArg>("workers", "1"));

// `score_cutoff` comes before `p`, as in jaro_winkler_extract. Both are optional floats, so a
// change of order must be made in the body as well.
inline constexpr auto jaro_winkler_cdist_record = function_record(
    "jaro_winkler_cdist", jaro_winkler_cdist_body, param<CandidatesArg>("queries"), param<CandidatesArg>("candidates"),
    param<FloatArg>("score_cutoff", "None"), param<FloatArg>("p", "None"), param<BoolArg>("case_insensitive", "None"),
    param<WorkersArg>("workers", "1"));

}  // namespace quillmatch
