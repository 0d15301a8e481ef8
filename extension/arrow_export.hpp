// Taking a column in from any object that exports Arrow data through the PyCapsule interface
// (__arrow_c_array__ or __arrow_c_stream__): pyarrow arrays and chunked arrays, and whatever
// else speaks it. Nothing of the column is copied, and no Python object is made per row.
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>

#include "arrow_intake.hpp"
#include "python_ref.hpp"

namespace quillmatch {

// The column that `candidates` exports, checked and read, or none when it exports no Arrow data.
// Its release callbacks run when the column is dropped (or at once on a failure). Failures carry
// the argument note for `name`: TypeError for a type that is not a string type or an export of
// the wrong shape, ValueError naming the row for data that breaks the interface. From
// release_threshold rows on, the rows are checked and read detached from the interpreter.
PyResult<std::optional<arrow::ArrowColumn>> take_arrow_column(PyObject* candidates, std::string_view name);

}  // namespace quillmatch
