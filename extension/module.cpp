// The module as the interpreter sees it: PyInit_quillmatch, the multi-phase definition, the
// method definitions made from the function records (functions.hpp), and the execution step
// that adds the functions to the module and to its __all__, and sets __version__. Every entry
// point, the execution step included, runs at the fault boundary.
#include <Python.h>

#include <cstddef>
#include <iterator>

#include "errors.hpp"
#include "fault.hpp"
#include "functions.hpp"
#include "python_ref.hpp"
#include "quillmatch_core/fault.hpp"

#ifndef QUILLMATCH_VERSION
#error "QUILLMATCH_VERSION, the distribution's version as a string literal, comes from the build"
#endif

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

// A method definition made from a function's record; its documentation is the text signature
// alone, so that the function's __doc__ is None.
template <const auto& function>
PyMethodDef method_definition() {
    // PyMethodDef stores every calling convention as PyCFunction; going through void (*)() is
    // the cast that compilers accept between unrelated function pointer types.
    const auto method = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry<function.body>));
    return PyMethodDef{function.name, method, function_flags, text_signature<function>.data()};
}

// In the order of __all__.
PyMethodDef method_definitions[] = {
    method_definition<levenshtein_bp_record>(),
    method_definition<damerau_bp_record>(),
    method_definition<jaro_winkler_similarity_record>(),
    method_definition<levenshtein_batch_record>(),
    method_definition<damerau_batch_record>(),
    method_definition<jaro_winkler_batch_record>(),
    method_definition<ingest_owned_record>(),
    method_definition<ingest_borrow_record>(),
    method_definition<ingest_borrow_and_deref_record>(),
    method_definition<levenshtein_extract_record>(),
    method_definition<damerau_extract_record>(),
    method_definition<jaro_winkler_extract_record>(),
    method_definition<levenshtein_cdist_record>(),
    method_definition<damerau_cdist_record>(),
    method_definition<jaro_winkler_cdist_record>(),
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
    QM_TRY(name_name, interned(InternedName::dunder_name));
    QM_TRY(all_name, interned(InternedName::dunder_all));

    const OwnedRef function = OwnedRef::steal(PyCMethod_New(&definition, module, module_name, nullptr));
    if (!function) return std::unexpected(take_error());
    const OwnedRef name = OwnedRef::steal(PyObject_GetAttr(function.get(), name_name));
    if (!name) return std::unexpected(take_error());
    if (!PyUnicode_Check(name.get())) return std::unexpected(type_mismatch(name.get(), "str"));

    QM_TRY(all, module_all(module, all_name));
    if (PyList_Append(all.get(), name.get()) < 0) {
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
    for (PyMethodDef& definition : method_definitions) {
        QM_TRY_VOID(add_function(module, module_name.get(), definition));
    }
    return {};
}

// The distribution's version, which the build passes on from the project's.
PyResult<void> add_version(PyObject* module) {
    if (PyModule_AddStringConstant(module, "__version__", QUILLMATCH_VERSION) < 0) return std::unexpected(take_error());
    return {};
}

int execute(PyObject* module) noexcept {
    return at_boundary([module]() -> PyResult<void> {
        QM_TRY_VOID(add_functions(module));
        return add_version(module);
    });
}

// The interned names, the Sequence class and the fault class are kept once for the whole process,
// whichever interpreter made them, so the module cannot be isolated per interpreter: an
// interpreter that checks its extensions (as concurrent.interpreters makes them, and as every
// subinterpreter of a free-threaded interpreter is) refuses the import with an ImportError. A
// legacy subinterpreter with the global lock does not check, and shares those objects.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&execute)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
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
