// The matrices: levenshtein_cdist, damerau_cdist and jaro_winkler_cdist. Both lists are taken in
// as a batch's candidates are (candidates.hpp); the core fills one entry per pair (detached from
// the interpreter from release_threshold pairs on, spread over `workers` threads) straight into
// the matrix's memory, which a small object of the module owns and a memoryview shows as a
// two-dimensional C-contiguous array of 'I' (unsigned 32 bits) or 'd' entries.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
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
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "quillmatch_core/memory.hpp"
#include "quillmatch_core/selection.hpp"
#include "search_arguments.hpp"

namespace quillmatch {
namespace {

// ---- the matrix's memory as a Python object -------------------------------------------------------

// Rows of entries of one type, in memory of the module's allocator. It exports them through the
// buffer protocol, writable, as a C-contiguous array; the memoryview made over it holds it, so
// the memory lives as long as the view or anything made from the view (a numpy array) and is
// freed with the last of them.
struct MatrixObject {
    PyObject_HEAD
    void* cells;
    std::size_t bytes;
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
    Py_ssize_t itemsize;
    const char* format;
    PyObject* weak_references;  // so that a test can see the object go
};

// Entries of a matrix that holds none point here rather than nowhere.
alignas(8) constinit unsigned char no_cells[8] = {};

constexpr std::size_t cell_alignment = alignof(double);

void matrix_dealloc(PyObject* self) noexcept {
    auto* const matrix = reinterpret_cast<MatrixObject*>(self);
    PyTypeObject* const type = Py_TYPE(self);
    if (matrix->weak_references != nullptr) PyObject_ClearWeakRefs(self);
    if (matrix->bytes != 0) quillmatch_core::release_bytes(matrix->cells, matrix->bytes, cell_alignment);
    PyObject_Free(self);
    Py_DECREF(type);
}

// A C-contiguous array serves every request but one for Fortran order, which it meets only when
// one of its dimensions is at most 1.
int matrix_getbuffer(PyObject* self, Py_buffer* view, int flags) noexcept {
    auto* const matrix = reinterpret_cast<MatrixObject*>(self);
    const bool fortran = (flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS;
    if (fortran && matrix->shape[0] > 1 && matrix->shape[1] > 1) {
        PyErr_SetString(PyExc_BufferError, "the matrix is C-contiguous, not Fortran-contiguous");
        view->obj = nullptr;
        return -1;
    }
    const bool shaped = (flags & PyBUF_ND) == PyBUF_ND;
    view->buf = matrix->cells;
    view->obj = Py_NewRef(self);
    view->len = static_cast<Py_ssize_t>(matrix->bytes);
    view->readonly = 0;
    view->itemsize = matrix->itemsize;
    view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>(matrix->format) : nullptr;
    view->ndim = shaped ? 2 : 1;
    view->shape = shaped ? matrix->shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? matrix->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

PyMemberDef matrix_members[] = {
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(MatrixObject, weak_references), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot matrix_slots[] = {
    {Py_tp_members, matrix_members},
    {Py_tp_dealloc, reinterpret_cast<void*>(&matrix_dealloc)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(&matrix_getbuffer)},
    {Py_tp_doc, const_cast<char*>("The memory of a matrix of scores, shown by a memoryview.")},
    {0, nullptr},
};

PyType_Spec matrix_spec = {
    .name = "quillmatch._Matrix",
    .basicsize = sizeof(MatrixObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = matrix_slots,
};

PyTypeObject* matrix_type() {
    static ProcessObject type;
    auto made = type.get([]() -> PyResult<OwnedRef> {
        OwnedRef created = OwnedRef::steal(PyType_FromSpec(&matrix_spec));
        if (!created) return std::unexpected(take_error());
        return created;
    });
    if (!made) quillmatch_core::raise_fault("the matrix type could not be made");
    return reinterpret_cast<PyTypeObject*>(*made);
}

// A matrix of `rows` by `columns` entries of Cell, not yet written. More entries than the platform
// can address are the allocator's capacity overflow, as for any list of the module.
template <class Cell>
std::pair<OwnedRef, std::span<Cell>> new_matrix(std::size_t rows, std::size_t columns, const char* format) {
    const std::size_t most_cells = static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max()) / sizeof(Cell);
    if (columns != 0 && rows > most_cells / columns) quillmatch_core::raise_fault("capacity overflow");
    const std::size_t cells = rows * columns;
    OwnedRef object = require_object(reinterpret_cast<PyObject*>(PyObject_New(MatrixObject, matrix_type())));
    auto* const matrix = reinterpret_cast<MatrixObject*>(object.get());
    matrix->bytes = cells * sizeof(Cell);
    matrix->cells = matrix->bytes == 0 ? no_cells : quillmatch_core::allocate_bytes(matrix->bytes, cell_alignment);
    matrix->shape[0] = static_cast<Py_ssize_t>(rows);
    matrix->shape[1] = static_cast<Py_ssize_t>(columns);
    matrix->strides[0] = static_cast<Py_ssize_t>(columns * sizeof(Cell));
    matrix->strides[1] = static_cast<Py_ssize_t>(sizeof(Cell));
    matrix->itemsize = static_cast<Py_ssize_t>(sizeof(Cell));
    matrix->format = format;
    matrix->weak_references = nullptr;
    return {std::move(object), std::span<Cell>(static_cast<Cell*>(matrix->cells), cells)};
}

OwnedRef memoryview_of(const OwnedRef& matrix) { return require_object(PyMemoryView_FromObject(matrix.get())); }

// ---- the bodies -----------------------------------------------------------------------------------

// Many pairs are scored detached so that other threads run meanwhile; only the view lists, the
// UTF-8 buffers and the matrix's memory are read or written then.
template <class Fill>
auto fill_pairs(std::size_t rows, std::size_t columns, const Fill& fill) {
    // rows * columns below the threshold, without the product.
    if (rows == 0 || columns < (release_threshold + rows - 1) / rows) return fill();
    const DetachedScope detached;
    return fill();
}

PyError too_wide(const quillmatch_core::DistanceTooWide& error) {
    MessageWriter writer;
    writer.text("the distance ").number(error.distance).text(" does not fit the 32 bits of a matrix entry");
    return error_with_message(PyExc_OverflowError, writer.finish());
}

using DistanceMatrix = std::expected<void, quillmatch_core::DistanceTooWide> (*)(
    std::span<const std::string_view>, std::span<const std::string_view>, quillmatch_core::CandidateUnits,
    std::optional<bool>, std::optional<std::size_t>, std::size_t, std::span<std::uint32_t>);

template <class Record>
PyResult<OwnedRef> distance_cdist_body(const Record& record, DistanceMatrix distance_matrix, PyObject* const* args,
                                       Py_ssize_t nargs, PyObject* kwnames) {
    QM_TRY(arguments, convert_arguments(record, args, nargs, kwnames));
    const auto& [queries, candidates, score_cutoff, case_insensitive, workers] = arguments;
    QM_TRY_VOID(refuse_nulls(queries, "queries"));
    QM_TRY_VOID(refuse_nulls(candidates, "candidates"));
    auto [matrix, cells] = new_matrix<std::uint32_t>(queries.size(), candidates.size(), "I");
    const auto filled = fill_pairs(queries.size(), candidates.size(), [&] {
        return distance_matrix(queries.views(), candidates.views(), candidates.units(), case_insensitive, score_cutoff,
                               workers, cells);
    });
    if (!filled) return std::unexpected(too_wide(filled.error()));
    return memoryview_of(matrix);
}

}  // namespace

PyResult<OwnedRef> levenshtein_cdist_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_cdist_body(levenshtein_cdist_record, &quillmatch_core::levenshtein_cdist, args, nargs, kwnames);
}

PyResult<OwnedRef> damerau_cdist_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_cdist_body(damerau_cdist_record, &quillmatch_core::damerau_cdist, args, nargs, kwnames);
}

// The prefix scale is checked before the matrix is made: a refused one costs no memory.
PyResult<OwnedRef> jaro_winkler_cdist_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    QM_TRY(arguments, convert_arguments(jaro_winkler_cdist_record, args, nargs, kwnames));
    const auto& [queries, candidates, score_cutoff, p, case_insensitive, workers] = arguments;
    QM_TRY_VOID(refuse_nulls(queries, "queries"));
    QM_TRY_VOID(refuse_nulls(candidates, "candidates"));
    if (const auto checked = quillmatch_core::checked_prefix_scale(p); !checked) {
        return std::unexpected(make_error(PyExc_ValueError, quillmatch_core::to_text(checked.error())));
    }
    auto [matrix, cells] = new_matrix<double>(queries.size(), candidates.size(), "d");
    const auto filled = fill_pairs(queries.size(), candidates.size(), [&] {
        return quillmatch_core::jaro_winkler_cdist(queries.views(), candidates.views(), candidates.units(), p,
                                                   case_insensitive, score_cutoff, workers, cells);
    });
    if (!filled) return std::unexpected(make_error(PyExc_ValueError, quillmatch_core::to_text(filled.error())));
    return memoryview_of(matrix);
}

}  // namespace quillmatch
