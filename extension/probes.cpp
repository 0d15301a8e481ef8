// The ingestion probes: they take candidates in as the batches do, score nothing, and return a
// count or a byte total, so that timing them separates taking candidates in from scoring.
// They never detach, whatever the number of candidates.
#include <array>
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

constexpr std::array<std::string_view, 1> probe_parameters = {"candidates"};

constexpr ParamSpec ingest_owned_spec{"_ingest_owned", probe_parameters, 1};
constexpr ParamSpec ingest_borrow_spec{"_ingest_borrow", probe_parameters, 1};
constexpr ParamSpec ingest_borrow_and_deref_spec{"_ingest_borrow_and_deref", probe_parameters, 1};

// Binds, takes the candidates in as Kind does, reduces them to a size with `measure`, and gives
// back copies and references before the result is made.
template <class Kind, class Measure>
PyResult<OwnedRef> run_probe(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                             Measure measure) {
    std::size_t result = 0;
    {
        auto arguments = convert_arguments<Kind>(spec, args, nargs, kwnames);
        if (!arguments) return std::unexpected(std::move(arguments.error()));
        result = measure(std::get<0>(*arguments));
    }
    return require_object(PyLong_FromUnsignedLongLong(result));
}

template <class List>
std::size_t count(const List& candidates) {
    return candidates.size();
}

// Adds up the view lengths without reading the bytes; the sum wraps around like any size.
std::size_t byte_total(const CandidateList& candidates) {
    const ViewList views = make_view_list(candidates);
    std::size_t total = 0;
    for (const std::string_view view : views) total += view.size();
    return total;
}

}  // namespace

PyResult<OwnedRef> ingest_owned_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe<OwnedCandidatesArg>(ingest_owned_spec, args, nargs, kwnames, count<OwnedCandidateList>);
}

PyResult<OwnedRef> ingest_borrow_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe<CandidatesArg>(ingest_borrow_spec, args, nargs, kwnames, count<CandidateList>);
}

PyResult<OwnedRef> ingest_borrow_and_deref_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe<CandidatesArg>(ingest_borrow_and_deref_spec, args, nargs, kwnames, byte_total);
}

}  // namespace quillmatch
