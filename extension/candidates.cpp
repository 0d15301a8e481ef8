#include "candidates.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>

#include "errors.hpp"
#include "fault.hpp"
#include "quillmatch_core/fault.hpp"

namespace quillmatch {

namespace {

constexpr std::string_view str_refusal_message =
    "a str cannot be taken in as a list of strings; pass a list or tuple of str";

// A length hint of a list or tuple counts items that already exist, so reserving for all of
// them is proportionate. Any other __len__ may claim anything: its reservation is capped, and
// iteration grows the list past the cap when the claim was honest.
constexpr std::size_t untrusted_reservation_cap = std::size_t{1} << 16;

PyResult<OwnedRef> import_sequence_class() {
    const OwnedRef module = OwnedRef::steal(PyImport_ImportModule("collections.abc"));
    if (!module) return std::unexpected(take_error());
    OwnedRef sequence = OwnedRef::steal(PyObject_GetAttrString(module.get(), "Sequence"));
    if (!sequence) return std::unexpected(take_error());
    return sequence;
}

// The expected type is named as collections.abc names its Sequence class, imported on the
// first refusal and kept for the process.
PyError not_a_sequence(PyObject* candidates) {
    static ProcessObject sequence_class;
    auto sequence = sequence_class.get(import_sequence_class);
    if (!sequence) return std::move(sequence.error());
    const OwnedRef name = OwnedRef::steal(PyObject_GetAttrString(*sequence, "__qualname__"));
    if (!name) return take_error();
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (text == nullptr) return take_error();
    return type_mismatch(candidates, std::string_view(text, static_cast<std::size_t>(size)));
}

// The length is only a hint: when asking fails, the error is dropped and nothing is reserved.
std::size_t length_hint(PyObject* candidates) {
    const Py_ssize_t size = PyObject_Size(candidates);
    if (size < 0) {
        static_cast<void>(take_error());
        return 0;
    }
    return static_cast<std::size_t>(size);
}

template <class List>
void reserve_from_hint(List& list, PyObject* candidates) {
    const std::size_t hint = length_hint(candidates);
    // More entries than the platform can address cannot be the length of anything real.
    constexpr std::size_t addressable =
        static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(typename List::value_type);
    if (hint > addressable) quillmatch_core::raise_fault("capacity overflow");
    const bool counts_existing_items = PyList_CheckExact(candidates) || PyTuple_CheckExact(candidates);
    list.reserve(counts_existing_items ? hint : std::min(hint, untrusted_reservation_cap));
}

// The conversion every way of taking candidates in shares; `accept` decides what becomes of
// each string that passed (the item's reference and its UTF-8 form).
template <class List, class Accept>
PyResult<void> take_candidates(PyObject* candidates, List& list, Accept accept) {
    if (PyUnicode_Check(candidates)) return std::unexpected(make_error(PyExc_TypeError, str_refusal_message));
    if (!PySequence_Check(candidates)) return std::unexpected(not_a_sequence(candidates));
    reserve_from_hint(list, candidates);
    const OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(candidates));
    if (!iterator) return std::unexpected(take_error());
    for (;;) {
        PyObject* next = nullptr;
        const int status = PyIter_NextItem(iterator.get(), &next);
        if (status == 0) return {};
        if (status < 0) return std::unexpected(take_error());
        OwnedRef item = OwnedRef::steal(next);
        if (!PyUnicode_Check(item.get())) return std::unexpected(type_mismatch(item.get(), "str"));
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item.get(), &size);
        if (utf8 == nullptr) return std::unexpected(take_error());
        accept(list, std::move(item), std::string_view(utf8, static_cast<std::size_t>(size)));
    }
}

template <class List, class Accept>
PyResult<List> convert_candidate_list(PyObject* candidates, std::string_view name, Accept accept) {
    List list;
    if (auto taken = take_candidates(candidates, list, accept); !taken) {
        return std::unexpected(with_argument_note(std::move(taken.error()), name));
    }
    return list;
}

}  // namespace

PyResult<BorrowedText> convert_borrowed_text(PyObject* object, std::string_view name) {
    auto view = convert_text(object, name);
    if (!view) return std::unexpected(std::move(view.error()));
    return BorrowedText{OwnedRef::borrow(object), *view};
}

PyResult<CandidateList> convert_candidates(PyObject* candidates, std::string_view name) {
    return convert_candidate_list<CandidateList>(
        candidates, name, [](CandidateList& list, OwnedRef item, std::string_view utf8) {
            list.push_back(BorrowedText{std::move(item), utf8});
        });
}

PyResult<OwnedCandidateList> convert_owned_candidates(PyObject* candidates, std::string_view name) {
    // `item` ends with this call: the copy needs the string no longer.
    return convert_candidate_list<OwnedCandidateList>(
        candidates, name, [](OwnedCandidateList& list, OwnedRef /*item*/, std::string_view utf8) {
            list.emplace_back(utf8.begin(), utf8.end());
        });
}

ViewList make_view_list(const CandidateList& candidates) {
    ViewList views;
    views.reserve(candidates.size());
    for (const BorrowedText& candidate : candidates) views.push_back(candidate.view);
    return views;
}

}  // namespace quillmatch
