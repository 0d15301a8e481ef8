// The module as the interpreter sees it: PyInit_quillmatch, the multi-phase definition, the
// function records, and the execution step that adds the nine functions to the module and to
// its __all__. Every entry point, the execution step included, runs at the fault boundary.
#include <Python.h>

#include <cstddef>
#include <iterator>

#include "errors.hpp"
#include "fault.hpp"
#include "functions.hpp"
#include "python_ref.hpp"
#include "quillmatch_core/fault.hpp"

namespace quillmatch {

namespace {

// Every function has the same entry: the body runs at the fault boundary. The module is not
// passed on: the records carry METH_STATIC, so the interpreter gives no self anyway.
template <FunctionBody body>
PyObject* entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return at_boundary([=] { return body(args, nargs, kwnames); });
}

// METH_FASTCALL | METH_KEYWORDS | METH_STATIC.
constexpr int function_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;
static_assert(function_flags == 0xa2);

template <FunctionBody body>
PyMethodDef record(const char* name, const char* doc) {
    // PyMethodDef stores every calling convention as PyCFunction; going through void (*)() is
    // the cast that compilers accept between unrelated function pointer types.
    const auto method = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry<body>));
    return PyMethodDef{name, method, function_flags, doc};
}

// The documentation of each function is only its text signature, so __doc__ is None.
PyMethodDef function_records[] = {
    record<levenshtein_bp_body>(
        "levenshtein_bp",
        "levenshtein_bp(str_1, str_2, max_len=None, case_insensitive=None, score_cutoff=None)\n--\n\n"),
    record<damerau_bp_body>(
        "damerau_bp", "damerau_bp(str_1, str_2, max_len=None, case_insensitive=None, score_cutoff=None)\n--\n\n"),
    record<jaro_winkler_similarity_body>(
        "jaro_winkler_similarity",
        "jaro_winkler_similarity(str_1, str_2, p=None, max_len=None, case_insensitive=None, score_cutoff=None)\n"
        "--\n\n"),
    record<levenshtein_batch_body>("levenshtein_batch",
                                   "levenshtein_batch(query, candidates, case_insensitive=None)\n--\n\n"),
    record<damerau_batch_body>("damerau_batch", "damerau_batch(query, candidates, case_insensitive=None)\n--\n\n"),
    record<jaro_winkler_batch_body>("jaro_winkler_batch",
                                    "jaro_winkler_batch(query, candidates, p=None, case_insensitive=None)\n--\n\n"),
    record<ingest_owned_body>("_ingest_owned", "_ingest_owned(candidates)\n--\n\n"),
    record<ingest_borrow_body>("_ingest_borrow", "_ingest_borrow(candidates)\n--\n\n"),
    record<ingest_borrow_and_deref_body>("_ingest_borrow_and_deref", "_ingest_borrow_and_deref(candidates)\n--\n\n"),
};

// The module's __all__, made as a new empty list when the module has none yet.
PyResult<OwnedRef> module_all(PyObject* module, PyObject* all_name) {
    OwnedRef all = OwnedRef::steal(PyObject_GetAttr(module, all_name));
    if (!all) {
        PyError error = take_error();
        if (!PyErr_GivenExceptionMatches(error.exception.get(), PyExc_AttributeError)) {
            return std::unexpected(std::move(error));
        }
        all = require_object(PyList_New(0));
        if (PyObject_SetAttr(module, all_name, all.get()) < 0) return std::unexpected(take_error());
    }
    if (!PyList_Check(all.get())) return std::unexpected(type_mismatch(all.get(), "list"));
    return all;
}

PyResult<void> add_function(PyObject* module, PyObject* module_name, PyMethodDef& definition) {
    PyResult<PyObject*> name_name = interned(InternedName::dunder_name);
    if (!name_name) return std::unexpected(std::move(name_name.error()));
    PyResult<PyObject*> all_name = interned(InternedName::dunder_all);
    if (!all_name) return std::unexpected(std::move(all_name.error()));

    const OwnedRef function = OwnedRef::steal(PyCMethod_New(&definition, module, module_name, nullptr));
    if (!function) return std::unexpected(take_error());
    const OwnedRef name = OwnedRef::steal(PyObject_GetAttr(function.get(), *name_name));
    if (!name) return std::unexpected(take_error());
    if (!PyUnicode_Check(name.get())) return std::unexpected(type_mismatch(name.get(), "str"));

    PyResult<OwnedRef> all = module_all(module, *all_name);
    if (!all) return std::unexpected(std::move(all.error()));
    if (PyList_Append(all->get(), name.get()) < 0) {
        if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
        quillmatch_core::raise_fault("could not append __name__ to __all__");
    }
    if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return std::unexpected(take_error());
    return {};
}

PyResult<void> add_functions(PyObject* module) {
    if (!PyModule_Check(module)) return std::unexpected(type_mismatch(module, "module"));
    const OwnedRef module_name = OwnedRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return std::unexpected(take_error());
    for (PyMethodDef& definition : function_records) {
        if (auto added = add_function(module, module_name.get(), definition); !added) {
            return std::unexpected(std::move(added.error()));
        }
    }
    return {};
}

int execute(PyObject* module) noexcept {
    return at_boundary([module] { return add_functions(module); });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&execute)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "quillmatch",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

}  // namespace quillmatch

PyMODINIT_FUNC PyInit_quillmatch() { return PyModuleDef_Init(&quillmatch::module_definition); }
