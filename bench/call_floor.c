/* The floor under a pairwise call, for bench/run.py only (never part of the module or its wheel).
 *
 * Two functions with the flags of quillmatch's own (METH_FASTCALL | METH_KEYWORDS | METH_STATIC),
 * made the way quillmatch makes its functions (PyCMethod_New in the execution step, since a
 * module's method table may not carry METH_STATIC):
 *   call_only(str_1, str_2, ...)  takes the arguments and returns a small int without reading them;
 *   read_both(str_1, str_2, ...)  checks that both are str and reads each one's length, storage
 *                                 kind and first and last code point (its header and its data, as
 *                                 any scoring must), then returns a small int.
 * A pairwise call of quillmatch costs at least read_both; what it takes beyond that is the cost of
 * its own binding, conversions and scoring. Keywords are accepted and ignored.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject* call_only(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)self;
    (void)args;
    (void)kwnames;
    if (nargs < 2) {
        PyErr_SetString(PyExc_TypeError, "call_only() takes two texts");
        return NULL;
    }
    return PyLong_FromLong(0);
}

/* Length, first and last code point: the string's header and both ends of its data. */
static Py_UCS4 touch(PyObject* text, Py_ssize_t* length) {
    *length = PyUnicode_GET_LENGTH(text);
    if (*length == 0) return 0;
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    return PyUnicode_READ(kind, data, 0) ^ PyUnicode_READ(kind, data, *length - 1);
}

static PyObject* read_both(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    (void)self;
    (void)kwnames;
    if (nargs < 2 || !PyUnicode_Check(args[0]) || !PyUnicode_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "read_both() takes two str");
        return NULL;
    }
    Py_ssize_t first_length, second_length;
    const Py_UCS4 ends = touch(args[0], &first_length) ^ touch(args[1], &second_length);
    /* A small int, as a distance of short texts is: the interpreter's cached objects. */
    return PyLong_FromLong((long)((first_length + second_length + (Py_ssize_t)(ends & 1)) & 0x7f));
}

#define FLOOR_FLAGS (METH_FASTCALL | METH_KEYWORDS | METH_STATIC)

static PyMethodDef floor_functions[] = {
    {"call_only", (PyCFunction)(void (*)(void))call_only, FLOOR_FLAGS, NULL},
    {"read_both", (PyCFunction)(void (*)(void))read_both, FLOOR_FLAGS, NULL},
};

static int floor_exec(PyObject* module) {
    PyObject* module_name = PyModule_GetNameObject(module);
    if (module_name == NULL) return -1;
    for (size_t i = 0; i < sizeof floor_functions / sizeof floor_functions[0]; i++) {
        PyObject* function = PyCMethod_New(&floor_functions[i], module, module_name, NULL);
        if (function == NULL || PyModule_Add(module, floor_functions[i].ml_name, function) < 0) {
            Py_DECREF(module_name);
            return -1;
        }
    }
    Py_DECREF(module_name);
    return 0;
}

static PyModuleDef_Slot floor_slots[] = {
    {Py_mod_exec, floor_exec},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, NULL},
};

static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT, .m_name = "_call_floor", .m_size = 0, .m_slots = floor_slots,
};

PyMODINIT_FUNC PyInit__call_floor(void) { return PyModuleDef_Init(&floor_module); }
