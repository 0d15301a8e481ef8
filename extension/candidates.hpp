// Taking candidates in, as the batches and the probes share it: borrowed strings, the list that
// holds them for a call, the view list the core reads, and the owned copies of the ingestion probes.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>

#include "binding.hpp"
#include "python_ref.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch {

// A str held for the length of a call without copying it: the reference keeps the string, and
// with it the UTF-8 form cached inside it, alive while `view` is read.
struct BorrowedText {
    OwnedRef object;
    std::string_view view;
};

// One BorrowedText per candidate, in iteration order. Dropping it releases the references,
// which needs the thread to be attached.
using CandidateList = quillmatch_core::Vector<BorrowedText>;

// The candidates as the core takes them: pointer and length pairs, no Python object.
using ViewList = quillmatch_core::Vector<std::string_view>;

// A copy of one candidate's UTF-8 form in a buffer of exactly its length (none when empty).
using OwnedText = quillmatch_core::Vector<char>;
using OwnedCandidateList = quillmatch_core::Vector<OwnedText>;

// A str argument (or subclass) as a BorrowedText; failures carry the note for `name`.
PyResult<BorrowedText> convert_borrowed_text(PyObject* object, std::string_view name);

// A sequence of str (never a str itself) as borrowed candidates; failures carry the note for
// `name`.
PyResult<CandidateList> convert_candidates(PyObject* candidates, std::string_view name);

// The same steps and failures, but each string is copied and its reference given back at once.
PyResult<OwnedCandidateList> convert_owned_candidates(PyObject* candidates, std::string_view name);

// Reads only the list, never the strings, so it may run detached. Allocates nothing for an
// empty list.
ViewList make_view_list(const CandidateList& candidates);

// The kinds of argument of candidate intake, for convert_arguments.
struct BorrowedTextArg {
    using type = BorrowedText;
    static PyResult<type> convert(PyObject* slot, std::string_view name) { return convert_borrowed_text(slot, name); }
};
struct CandidatesArg {
    using type = CandidateList;
    static PyResult<type> convert(PyObject* slot, std::string_view name) { return convert_candidates(slot, name); }
};
struct OwnedCandidatesArg {
    using type = OwnedCandidateList;
    static PyResult<type> convert(PyObject* slot, std::string_view name) {
        return convert_owned_candidates(slot, name);
    }
};

}  // namespace quillmatch
