// Taking candidates in, as the batches and the probes share it: borrowed strings (or the rows of
// an Arrow column), the list that holds them for a call with the view list the core reads, and
// the owned copies of the ingestion probes.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "arrow_intake.hpp"
#include "binding.hpp"
#include "python_ref.hpp"
#include "quillmatch_core/code_units.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch {

// From this many candidates on, the work that reads only the candidates' texts (scoring, and
// checking an Arrow column) runs detached from the interpreter.
inline constexpr std::size_t release_threshold = 10000;

// One flag per candidate (1: a missing value), or none at all when no candidate is missing.
using NullFlags = quillmatch_core::Vector<std::uint8_t>;

// A str held for the length of a call without copying it: the reference keeps the string, and
// with it the UTF-8 form cached inside it, alive while `view` is read.
struct BorrowedText {
    OwnedRef object;
    std::string_view view;
};

// The candidates of one call, in order: a strong reference to each string and, beside it, the
// view list the core reads (pointer and length pairs, no Python object), filled as the strings
// are taken in. From the first string that is not ASCII on, it also keeps each string's code
// units as the interpreter stores them (one, two or four bytes each), which the core reads
// faster than UTF-8: a list of ASCII strings never pays for them. Dropping it releases the
// references, which needs the thread to be attached.
//
// Taken from an Arrow column instead, it holds no reference: the views point into the column's
// buffers, which it keeps until it is dropped, and null rows have an empty view and a null flag.
class CandidateList {
public:
    CandidateList() noexcept = default;
    explicit CandidateList(arrow::ArrowColumn column) noexcept
        : views_(std::move(column.rows.views)), nulls_(std::move(column.rows.nulls)), arrow_(std::move(column.holding)) {}
    CandidateList(CandidateList&&) noexcept = default;
    CandidateList& operator=(CandidateList&& other) noexcept;
    CandidateList(const CandidateList&) = delete;
    CandidateList& operator=(const CandidateList&) = delete;
    ~CandidateList() { release(); }

    // What one candidate takes: its reference and its view.
    static constexpr std::size_t entry_bytes = sizeof(PyObject*) + sizeof(std::string_view);

    void reserve(std::size_t count);
    // Takes a new reference to `object`, whose UTF-8 form is `view`.
    void push_back(PyObject* object, std::string_view view) {
        objects_.push_back(Py_NewRef(object));
        views_.push_back(view);
        if (!units_.empty()) {
            write_units(object, units_.emplace_back());
        } else if (!PyUnicode_IS_ASCII(object)) {
            start_units(object);
        }
    }

    std::size_t size() const noexcept { return views_.size(); }

    // For a caller that gives the references back one by one in a pass of its own (making each
    // candidate's result as it goes): gives back the string at `index`, asking for the one
    // `release_distance` on. mark_released(count) then says that those before `count` went back,
    // and dropping the list gives back only the rest.
    void release_one(std::size_t index) noexcept {
        const std::size_t ahead = index + release_distance;
        if (ahead < objects_.size()) __builtin_prefetch(objects_[ahead], 1);
        Py_DECREF(objects_[index]);
    }
    void mark_released(std::size_t count) noexcept { released_ = count; }
    bool holds_objects() const noexcept { return !objects_.empty(); }
    // The string taken in at `index` (borrowed: the list holds it); null for the rows of an
    // Arrow column, which are no Python objects.
    PyObject* object(std::size_t index) const noexcept { return objects_.empty() ? nullptr : objects_[index]; }
    // Reads only the list, never the strings, so it may be used detached.
    std::span<const std::string_view> views() const noexcept { return views_; }
    // None, or one entry per string; like views(), only the list is read.
    quillmatch_core::CandidateUnits units() const noexcept { return units_; }

    // Missing values come only from Arrow columns: a list refuses None.
    bool has_nulls() const noexcept { return !nulls_.empty(); }
    bool is_null(std::size_t index) const noexcept { return !nulls_.empty() && nulls_[index] != 0; }
    // None, or one flag per candidate; like views(), only the list is read.
    std::span<const std::uint8_t> null_flags() const noexcept { return nulls_; }
    // Hands the flags over (for a result made after the list is gone); the list has none after.
    NullFlags take_null_flags() noexcept { return std::exchange(nulls_, {}); }

private:
    // Writes a string's own code units into `slot` (none for an ASCII one, whose UTF-8 form is its
    // code units), read in place: the reference keeps them. The fields are stored one by one: a
    // CodeUnits made in registers and returned went through the stack in narrow stores read back
    // wide, which stalled on every candidate.
    void write_units(PyObject* object, quillmatch_core::CodeUnits& slot) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
        if (PyUnicode_IS_ASCII(object) || static_cast<std::uint64_t>(length) > max_units_length) {
            slot.units = nullptr;
            slot.length = 0;
            slot.width = 0;
            return;
        }
        const auto width = static_cast<std::uint8_t>(PyUnicode_KIND(object));
        const auto count = static_cast<std::uint32_t>(length);
        slot.units = PyUnicode_DATA(object);
        slot.length = count;
        slot.width = width;
    }
    static constexpr std::uint64_t max_units_length = 0xFFFF'FFFF;

    void start_units(PyObject* first_not_ascii);
    void release() noexcept;

    // Further ahead than release() asks, since a pass that also makes results takes longer
    // for each string: 16 ahead gained nothing over two passes, 48 ahead 2 to 5%.
    static constexpr std::size_t release_distance = 48;

    quillmatch_core::Vector<PyObject*> objects_;
    std::size_t released_ = 0;
    quillmatch_core::Vector<std::string_view> views_;
    quillmatch_core::Vector<quillmatch_core::CodeUnits> units_;
    NullFlags nulls_;
    arrow::ArrowHolding arrow_;
};

// A copy of one candidate's UTF-8 form in a buffer of exactly its length (none when empty).
using OwnedText = quillmatch_core::Vector<char>;
using OwnedCandidateList = quillmatch_core::Vector<OwnedText>;

// A str argument (or subclass) as a BorrowedText; failures carry the note for `name`.
PyResult<BorrowedText> convert_borrowed_text(PyObject* object, std::string_view name);

// A sequence of str (never a str itself) as borrowed candidates; failures carry the note for
// `name`.
PyResult<CandidateList> convert_candidates(PyObject* candidates, std::string_view name);

// The same steps and failures, but each string is copied and its reference given back at once.
// An Arrow column's rows are copied likewise (a null row as an empty copy).
PyResult<OwnedCandidateList> convert_owned_candidates(PyObject* candidates, std::string_view name);

// For the functions that have no result for a missing value: a ValueError naming the argument
// `name` and the first null row, with the argument note, when the candidates have a null.
PyResult<void> refuse_nulls(const CandidateList& candidates, std::string_view name);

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
