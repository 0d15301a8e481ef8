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

// An exact list or tuple is reserved for by its size, which counts items that exist. Any
// other __len__ may claim anything: its reservation is capped, and iteration grows the list
// past the cap when the claim was honest.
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
    // The class's own qualified name, read without an attribute lookup: looking "__qualname__" up
    // by a fresh name string on every refusal would leave each string in the interpreter's
    // method cache (which holds the names it saw) until its slot is reused.
    PyObject* const sequence_object = *sequence;
    const OwnedRef name = OwnedRef::steal(PyType_Check(sequence_object)
                                              ? PyType_GetQualName(reinterpret_cast<PyTypeObject*>(sequence_object))
                                              : PyObject_GetAttrString(sequence_object, "__qualname__"));
    if (!name) return take_error();
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (text == nullptr) return take_error();
    return type_mismatch(candidates, std::string_view(text, static_cast<std::size_t>(size)));
}

// The length is only a hint: when asking fails with an ordinary error, the error is dropped and
// nothing is reserved. An interrupt or an exit raised by __len__ still reaches the caller.
PyResult<std::size_t> length_hint(PyObject* candidates) {
    const Py_ssize_t size = PyObject_Size(candidates);
    if (size >= 0) return static_cast<std::size_t>(size);
    if (auto dropped = drop_ordinary_error(); !dropped) return std::unexpected(std::move(dropped.error()));
    return 0;
}

template <class List>
PyResult<void> reserve_from_hint(List& list, PyObject* candidates) {
    PyResult<std::size_t> taken_hint = length_hint(candidates);
    if (!taken_hint) return std::unexpected(std::move(taken_hint.error()));
    const std::size_t hint = *taken_hint;
    // More entries than the platform can address cannot be the length of anything real.
    constexpr std::size_t addressable =
        static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(typename List::value_type);
    if (hint > addressable) quillmatch_core::raise_fault("capacity overflow");
    list.reserve(std::min(hint, untrusted_reservation_cap));
    return {};
}

// One item: refused unless it is a str, else handed to `accept` with its UTF-8 form.
template <class List, class Accept>
PyResult<void> take_item(OwnedRef item, List& list, Accept& accept) {
    if (!PyUnicode_Check(item.get())) return std::unexpected(type_mismatch(item.get(), "str"));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item.get(), &size);
    if (utf8 == nullptr) return std::unexpected(take_error());
    accept(list, std::move(item), std::string_view(utf8, static_cast<std::size_t>(size)));
    return {};
}

// A new reference to every item of a list, all read in one step under the list's critical
// section, as list(candidates) reads them on a free-threaded build: a list that another thread
// changes meanwhile gives one whole state, never a mix of two. Nothing inside runs Python code
// or waits; making UTF-8 forms (which may lock the string) happens after, on the snapshot.
quillmatch_core::Vector<OwnedRef> snapshot_items(PyObject* list) {
    quillmatch_core::Vector<OwnedRef> items;
    const CriticalSection section(list);
    const Py_ssize_t size = PyList_GET_SIZE(list);
    items.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t index = 0; index < size; ++index) items.push_back(OwnedRef::borrow(PyList_GET_ITEM(list, index)));
    return items;
}

// Whether the items of an exact list or tuple may be read in place: a tuple never changes, and
// with a global lock neither does a list while no Python code runs, which taking items in never
// does. Without the lock, another thread may change a list at any moment.
bool items_stay_put(PyObject* sequence) {
#ifdef Py_GIL_DISABLED
    return PyTuple_CheckExact(sequence);
#else
    static_cast<void>(sequence);
    return true;
#endif
}

template <class List, class Accept>
PyResult<void> take_exact_sequence(PyObject* sequence, List& list, Accept& accept) {
    if (items_stay_put(sequence)) {
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
        PyObject* const* const items = PySequence_Fast_ITEMS(sequence);
        list.reserve(static_cast<std::size_t>(size));
        for (Py_ssize_t index = 0; index < size; ++index) {
            if (auto taken = take_item(OwnedRef::borrow(items[index]), list, accept); !taken) return taken;
        }
        return {};
    }
    quillmatch_core::Vector<OwnedRef> items = snapshot_items(sequence);
    list.reserve(items.size());
    for (OwnedRef& item : items) {
        if (auto taken = take_item(std::move(item), list, accept); !taken) return taken;
    }
    return {};
}

// The conversion every way of taking candidates in shares; `accept` decides what becomes of
// each string that passed (the item's reference and its UTF-8 form).
template <class List, class Accept>
PyResult<void> take_candidates(PyObject* candidates, List& list, Accept accept) {
    if (PyUnicode_Check(candidates)) return std::unexpected(make_error(PyExc_TypeError, str_refusal_message));
    if (!PySequence_Check(candidates)) return std::unexpected(not_a_sequence(candidates));
    if (PyList_CheckExact(candidates) || PyTuple_CheckExact(candidates)) {
        return take_exact_sequence(candidates, list, accept);
    }
    if (auto reserved = reserve_from_hint(list, candidates); !reserved) return reserved;
    const OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(candidates));
    if (!iterator) return std::unexpected(take_error());
    for (;;) {
        PyObject* next = nullptr;
        const int status = PyIter_NextItem(iterator.get(), &next);
        if (status == 0) return {};
        if (status < 0) return std::unexpected(take_error());
        if (auto taken = take_item(OwnedRef::steal(next), list, accept); !taken) return taken;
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
