// The bodies of the nine functions. Each binds and converts its arguments, calls one core
// operation and builds the result; the entry points in module.cpp run them at the fault boundary.
#pragma once

#include <Python.h>

#include "python_ref.hpp"

namespace quillmatch {

using FunctionBody = PyResult<OwnedRef> (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

PyResult<OwnedRef> levenshtein_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> damerau_bp_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> jaro_winkler_similarity_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> levenshtein_batch_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> damerau_batch_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> jaro_winkler_batch_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> ingest_owned_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> ingest_borrow_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<OwnedRef> ingest_borrow_and_deref_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace quillmatch
