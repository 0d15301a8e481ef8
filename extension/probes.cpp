// The ingestion probes: they take candidates in as the batches do, score nothing, and return a
// count or a byte total, so that timing them separates taking candidates in from scoring.
// They never detach, whatever the number of candidates.
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "binding.hpp"
#include "candidates.hpp"
#include "fault.hpp"
#include "functions.hpp"

namespace quillmatch {
namespace {

// Binds, takes the candidates in as the record's one kind does, reduces them to a size with
// `measure`, and gives back copies and references before the result is made.
template <class Record, class Measure>
PyResult<OwnedRef> run_probe(const Record& record, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                             Measure measure) {
    std::size_t result = 0;
    {
        QM_TRY(arguments, convert_arguments(record, args, nargs, kwnames));
        result = measure(std::get<0>(arguments));
    }
    return require_object(PyLong_FromUnsignedLongLong(result));
}

template <class List>
std::size_t count(const List& candidates) {
    return candidates.size();
}

// Adds up the view lengths without reading the bytes; the sum wraps around like any size.
std::size_t byte_total(const CandidateList& candidates) {
    std::size_t total = 0;
    for (const std::string_view view : candidates.views()) total += view.size();
    return total;
}

}  // namespace

PyResult<OwnedRef> ingest_owned_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe(ingest_owned_record, args, nargs, kwnames, count<OwnedCandidateList>);
}

PyResult<OwnedRef> ingest_borrow_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe(ingest_borrow_record, args, nargs, kwnames, count<CandidateList>);
}

PyResult<OwnedRef> ingest_borrow_and_deref_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe(ingest_borrow_and_deref_record, args, nargs, kwnames, byte_total);
}

}  // namespace quillmatch
