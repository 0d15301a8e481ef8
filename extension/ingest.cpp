// The ingestion probes: they take candidates in as the batches do, score nothing, and return a
// count or a byte total, so that timing them separates taking candidates in from scoring.
// They never detach, whatever the number of candidates.
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "batch.hpp"
#include "fault_boundary.hpp"
#include "functions.hpp"

namespace quillmatch {
namespace {

constexpr std::array<std::string_view, 1> probe_parameters = {"candidates"};

constexpr ParamSpec ingest_owned_spec{"_ingest_owned", probe_parameters, 1};
constexpr ParamSpec ingest_borrow_spec{"_ingest_borrow", probe_parameters, 1};
constexpr ParamSpec ingest_borrow_and_deref_spec{"_ingest_borrow_and_deref", probe_parameters, 1};

// Binds, takes the candidates in with `convert`, reduces them to a size with `measure`, and
// gives back copies and references before the result is made.
template <class Convert, class Measure>
PyResult<OwnedRef> run_probe(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                             Convert convert, Measure measure) {
    std::array<PyObject*, probe_parameters.size()> slots{};
    if (auto bound = bind_arguments(spec, args, nargs, kwnames, slots); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    std::size_t result = 0;
    {
        auto candidates = convert(slots[0]);
        if (!candidates) return std::unexpected(std::move(candidates.error()));
        result = measure(*candidates);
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
    return run_probe(ingest_owned_spec, args, nargs, kwnames, convert_owned_candidates, count<OwnedCandidateList>);
}

PyResult<OwnedRef> ingest_borrow_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe(ingest_borrow_spec, args, nargs, kwnames, convert_candidates, count<CandidateList>);
}

PyResult<OwnedRef> ingest_borrow_and_deref_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_probe(ingest_borrow_and_deref_spec, args, nargs, kwnames, convert_candidates, byte_total);
}

}  // namespace quillmatch
