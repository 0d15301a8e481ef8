#include "search_arguments.hpp"

#include <cstddef>
#include <limits>
#include <utility>

#include "errors.hpp"
#include "fault.hpp"
#include "quillmatch_core/selection.hpp"

namespace quillmatch {

namespace {

PyError workers_refused(PyObject* integer) {
    MessageWriter writer;
    writer.text("workers must be a positive int, or -1 for every processor the process may use; got ").str(integer);
    return error_with_message(PyExc_ValueError, writer.finish());
}

}  // namespace

// Converted as the unsigned arguments are (an int, or anything with __index__), then checked.
// A positive int past what the platform counts still asks for as many threads as can be had.
PyResult<std::size_t> convert_workers(PyObject* slot, std::string_view name) {
    if (!is_present(slot)) return 1;
    OwnedRef index;
    PyObject* integer = slot;
    if (!PyLong_Check(slot)) {
        index = OwnedRef::steal(PyNumber_Index(slot));
        if (!index) return std::unexpected(with_argument_note(take_error(), name));
        integer = index.get();
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
    if (value == -1 && overflow == 0 && PyErr_Occurred()) return std::unexpected(with_argument_note(take_error(), name));
    if (overflow > 0) return std::numeric_limits<std::size_t>::max();
    if (overflow == 0 && value == -1) return quillmatch_core::available_processors();
    if (overflow < 0 || value < 1) return std::unexpected(with_argument_note(workers_refused(integer), name));
    if (!std::in_range<std::size_t>(value)) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
}

}  // namespace quillmatch
