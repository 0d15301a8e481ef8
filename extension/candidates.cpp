#include "candidates.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "arrow_export.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "quillmatch_core/fault.hpp"

namespace quillmatch {

namespace {

constexpr std::string_view str_refusal_message =
    "a str cannot be taken in as a list of strings; pass a list or tuple of str";

// The most entries reserved from the length hint of a sequence other than a list or tuple.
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

template <class List>
constexpr std::size_t addressable_entries() {
    constexpr std::size_t bytes = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    if constexpr (std::is_same_v<List, CandidateList>) {
        return bytes / CandidateList::entry_bytes;
    } else {
        return bytes / sizeof(typename List::value_type);
    }
}

// The length is only a hint: when asking fails with an ordinary error, the error is dropped and
// nothing is reserved. An interrupt or an exit raised by __len__ still reaches the caller.
PyResult<std::size_t> length_hint(PyObject* candidates) {
    const Py_ssize_t size = PyObject_Size(candidates);
    if (size >= 0) return static_cast<std::size_t>(size);
    if (auto dropped = drop_ordinary_error(); !dropped) return std::unexpected(std::move(dropped.error()));
    return 0;
}

// Any __len__ may claim anything: its reservation is capped, and iteration grows the list past
// the cap when the claim was honest.
template <class List>
PyResult<void> reserve_from_hint(List& list, PyObject* candidates) {
    PyResult<std::size_t> hint = length_hint(candidates);
    if (!hint) return std::unexpected(std::move(hint.error()));
    // More entries than the platform can address cannot be the length of anything real.
    if (*hint > addressable_entries<List>()) quillmatch_core::raise_fault("capacity overflow");
    list.reserve(std::min(*hint, untrusted_reservation_cap));
    return {};
}

// How many items ahead the string objects are asked for: they lie anywhere in memory, and by
// the time their turn comes their header should be in the cache. Not much further: taking in ten
// million words drawn from a hundred thousand took 1.5 times as long asking 64 items ahead as 16
// (and 32 was on the far side of the same cliff), while lists of thousands hardly tell the two apart.
constexpr std::size_t object_prefetch_distance = 16;

// The UTF-8 form of a str: a compact ASCII string holds it right after its header, any other
// string is asked (the interpreter makes its UTF-8 form once and keeps it in the string).
// With the global lock, a compact string whose UTF-8 form is made already is read in place too:
// asking the interpreter for it was a call per candidate of a list of names. (Without the lock
// another thread may be making the form while this one reads, so the interpreter is asked.)
const char* utf8_of(PyObject* text, Py_ssize_t& size) {
    if (PyUnicode_IS_COMPACT_ASCII(text)) {
        size = PyUnicode_GET_LENGTH(text);
        return static_cast<const char*>(PyUnicode_DATA(text));
    }
#ifndef Py_GIL_DISABLED
    if (PyUnicode_IS_COMPACT(text)) {
        const auto* const compact = reinterpret_cast<const PyCompactUnicodeObject*>(text);
        if (compact->utf8 != nullptr) {
            size = compact->utf8_length;
            return compact->utf8;
        }
    }
#endif
    return PyUnicode_AsUTF8AndSize(text, &size);
}

// Items one after another, each a borrowed reference, with the str test and the UTF-8 form;
// `accept` decides what becomes of each string that passed. Stops at the first item that is
// not a str (left in `refused`, for the caller to report) or has no UTF-8 form.
template <class List, class Accept>
PyResult<void> take_items(PyObject* const* items, std::size_t count, List& list, Accept& accept,
                          OwnedRef& refused) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i + object_prefetch_distance < count) __builtin_prefetch(items[i + object_prefetch_distance]);
        PyObject* const item = items[i];
        if (!PyUnicode_Check(item)) {
            refused = OwnedRef::borrow(item);
            return {};
        }
        Py_ssize_t size = 0;
        const char* const utf8 = utf8_of(item, size);
        if (utf8 == nullptr) return std::unexpected(take_error());
        accept(list, item, std::string_view(utf8, static_cast<std::size_t>(size)));
    }
    return {};
}

template <class List, class Accept>
PyResult<void> take_items_in_place(PyObject* const* items, std::size_t count, List& list, Accept& accept) {
    list.reserve(count);
    OwnedRef refused;
    PyResult<void> taken = take_items(items, count, list, accept, refused);
    if (refused) return std::unexpected(type_mismatch(refused.get(), "str"));
    return taken;
}

#ifdef Py_GIL_DISABLED
// Without a global lock another thread may change a list at any moment, so its items are taken
// as one snapshot of new references under the list's critical section, as list(candidates) takes
// them: the batch sees one whole state, never a mix of two. Nothing inside runs Python code or
// waits. The UTF-8 forms are made after, on the snapshot, because making one may lock the string,
// and a thread that blocks on a lock inside a critical section lets other threads into it.
// New references to a list's items, given back when it goes.
struct ReferenceSnapshot {
    quillmatch_core::Vector<PyObject*> items;
    ReferenceSnapshot() = default;
    ReferenceSnapshot(const ReferenceSnapshot&) = delete;
    ReferenceSnapshot& operator=(const ReferenceSnapshot&) = delete;
    ~ReferenceSnapshot() {
        for (PyObject* item : items) Py_DECREF(item);
    }
};

template <class List, class Accept>
PyResult<void> take_list_snapshot(PyObject* candidates, List& list, Accept& accept) {
    ReferenceSnapshot snapshot;
    {
        const CriticalSection section(candidates);
        const auto size = static_cast<std::size_t>(PyList_GET_SIZE(candidates));
        snapshot.items.reserve(size);
        PyObject* const* const items = PySequence_Fast_ITEMS(candidates);
        for (std::size_t i = 0; i < size; ++i) snapshot.items.push_back(Py_NewRef(items[i]));
    }
    return take_items_in_place(snapshot.items.data(), snapshot.items.size(), list, accept);
}
#endif

// An exact list or tuple is read in place rather than iterated: the same checks in the same
// order, so the same errors and results. A tuple never changes, and with a global lock neither
// does a list while no Python code runs, which taking items in never does; the error of an item
// that is not a str is made after the reading.
template <class List, class Accept>
PyResult<void> take_list_or_tuple(PyObject* candidates, List& list, Accept& accept) {
#ifdef Py_GIL_DISABLED
    if (PyList_CheckExact(candidates)) return take_list_snapshot(candidates, list, accept);
#endif
    return take_items_in_place(PySequence_Fast_ITEMS(candidates),
                               static_cast<std::size_t>(PySequence_Fast_GET_SIZE(candidates)), list, accept);
}

// The conversion every way of taking candidates in shares; `accept` decides what becomes of
// each string that passed (a borrowed reference to it and its UTF-8 form).
template <class List, class Accept>
PyResult<void> take_candidates(PyObject* candidates, List& list, Accept accept) {
    if (PyUnicode_Check(candidates)) return std::unexpected(make_error(PyExc_TypeError, str_refusal_message));
    if (PyList_CheckExact(candidates) || PyTuple_CheckExact(candidates)) {
        return take_list_or_tuple(candidates, list, accept);
    }
    if (!PySequence_Check(candidates)) return std::unexpected(not_a_sequence(candidates));
    if (auto reserved = reserve_from_hint(list, candidates); !reserved) return reserved;
    const OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(candidates));
    if (!iterator) return std::unexpected(take_error());
    for (;;) {
        PyObject* next = nullptr;
        const int status = PyIter_NextItem(iterator.get(), &next);
        if (status == 0) return {};
        if (status < 0) return std::unexpected(take_error());
        const OwnedRef item = OwnedRef::steal(next);
        if (!PyUnicode_Check(item.get())) return std::unexpected(type_mismatch(item.get(), "str"));
        Py_ssize_t size = 0;
        const char* const utf8 = utf8_of(item.get(), size);
        if (utf8 == nullptr) return std::unexpected(take_error());
        accept(list, item.get(), std::string_view(utf8, static_cast<std::size_t>(size)));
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

// Lists and tuples export no Arrow data, and a str is never a column: only other objects are
// asked for an export.
bool may_export_arrow(PyObject* candidates) noexcept {
    return !PyUnicode_Check(candidates) && !PyList_CheckExact(candidates) && !PyTuple_CheckExact(candidates);
}

// The candidates an Arrow exporter gives, or none when `candidates` is not one. An object that is
// both a sequence and an exporter is read as Arrow.
PyResult<std::optional<CandidateList>> convert_arrow_candidates(PyObject* candidates, std::string_view name) {
    if (!may_export_arrow(candidates)) return std::nullopt;
    auto column = take_arrow_column(candidates, name);
    if (!column) return std::unexpected(std::move(column.error()));
    if (!*column) return std::nullopt;
    return std::optional<CandidateList>(std::in_place, std::move(**column));
}

}  // namespace

PyResult<BorrowedText> convert_borrowed_text(PyObject* object, std::string_view name) {
    auto view = convert_text(object, name);
    if (!view) return std::unexpected(std::move(view.error()));
    return BorrowedText{OwnedRef::borrow(object), *view};
}

PyResult<CandidateList> convert_candidates(PyObject* candidates, std::string_view name) {
    auto arrow = convert_arrow_candidates(candidates, name);
    if (!arrow) return std::unexpected(std::move(arrow.error()));
    if (*arrow) return std::move(**arrow);
    return convert_candidate_list<CandidateList>(
        candidates, name, [](CandidateList& list, PyObject* item, std::string_view utf8) { list.push_back(item, utf8); });
}

PyResult<OwnedCandidateList> convert_owned_candidates(PyObject* candidates, std::string_view name) {
    auto arrow = convert_arrow_candidates(candidates, name);
    if (!arrow) return std::unexpected(std::move(arrow.error()));
    if (*arrow) {
        OwnedCandidateList copies;
        copies.reserve((*arrow)->size());
        for (const std::string_view view : (*arrow)->views()) copies.emplace_back(view.begin(), view.end());
        return copies;
    }
    // The copy needs the string no longer: no reference is kept.
    return convert_candidate_list<OwnedCandidateList>(
        candidates, name, [](OwnedCandidateList& list, PyObject* /*item*/, std::string_view utf8) {
            list.emplace_back(utf8.begin(), utf8.end());
        });
}

PyResult<void> refuse_nulls(const CandidateList& candidates, std::string_view name) {
    const std::span<const std::uint8_t> nulls = candidates.null_flags();
    const auto null = std::ranges::find(nulls, std::uint8_t{1});
    if (null == nulls.end()) return {};
    MessageWriter writer;
    writer.text("'").text(name).text("' has a missing value (null) at row ");
    writer.number(static_cast<std::size_t>(null - nulls.begin())).text(", which has no score");
    return std::unexpected(with_argument_note(error_with_message(PyExc_ValueError, writer.finish()), name));
}

CandidateList& CandidateList::operator=(CandidateList&& other) noexcept {
    if (this != &other) {
        release();
        objects_ = std::move(other.objects_);
        released_ = std::exchange(other.released_, 0);
        views_ = std::move(other.views_);
        units_ = std::move(other.units_);
        nulls_ = std::move(other.nulls_);
        arrow_ = std::move(other.arrow_);
    }
    return *this;
}

// The strings before the first that is not ASCII get entries that give no code units.
void CandidateList::start_units(PyObject* first_not_ascii) {
    units_.reserve(objects_.capacity());
    units_.resize(views_.size() - 1);
    write_units(first_not_ascii, units_.emplace_back());
}

void CandidateList::reserve(std::size_t count) {
    objects_.reserve(count);
    views_.reserve(count);
}

// The references go back in order, each string's header asked for ahead of its turn.
void CandidateList::release() noexcept {
    PyObject* const* const objects = objects_.data();
    const std::size_t count = objects_.size();
    for (std::size_t i = std::min(released_, count); i < count; ++i) {
        if (i + object_prefetch_distance < count) __builtin_prefetch(objects[i + object_prefetch_distance], 1);
        Py_DECREF(objects[i]);
    }
    released_ = 0;
    objects_.clear();
    views_.clear();
    units_.clear();
    nulls_.clear();
    // The views point into the column's buffers: they are gone before its release callbacks run.
    arrow_.release();
}

}  // namespace quillmatch
