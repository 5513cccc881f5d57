// Every difference between the CPython versions the module builds for (3.7
// to 3.15), each stated once, as a named predicate or a shim with the
// versions it stands for. No other file compares PY_VERSION_HEX: a new
// CPython is an edit here or nowhere.
#ifndef EVOKIT_PY_COMPAT_H
#define EVOKIT_PY_COMPAT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

// 3.8 on: calls by vectorcall; 3.7 calls with an argument tuple and a dict.
#define EVOKIT_HAS_VECTORCALL (PY_VERSION_HEX >= 0x03080000)

// 3.12 on: the raised exception is one object (PyErr_GetRaisedException);
// 3.7 to 3.11 hold it as type, value and traceback (PyErr_Fetch).
#define EVOKIT_HAS_RAISED_EXCEPTION (PY_VERSION_HEX >= 0x030C0000)

// The init entry's declaration. 3.7 and 3.8: PyMODINIT_FUNC carries no
// visibility attribute (3.9 added one), so under the hidden visibility preset
// the entry would not leave the library without this one.
#if PY_VERSION_HEX < 0x03090000 && defined(__GNUC__) && !defined(_WIN32)
#define EVOKIT_MODINIT_FUNC extern "C" __attribute__((visibility("default"))) PyObject*
#else
#define EVOKIT_MODINIT_FUNC PyMODINIT_FUNC
#endif

// 3.10 on: Py_NewRef and Py_XNewRef, a new reference as an expression. For
// 3.7 to 3.9 the same two are defined here, so that every version writes
// `field = Py_NewRef(value)` rather than an increment beside the store.
#define EVOKIT_HAS_NEW_REF (PY_VERSION_HEX >= 0x030A0000)

#if !EVOKIT_HAS_NEW_REF
inline PyObject* Py_NewRef(PyObject* object) noexcept {
    Py_INCREF(object);
    return object;
}
inline PyObject* Py_XNewRef(PyObject* object) noexcept {
    Py_XINCREF(object);
    return object;
}
#endif

// A free-threaded build (3.13 on, Py_GIL_DISABLED): an object's critical
// section takes the place of the GIL around an update that must not be seen
// half made. With the GIL, the update runs no Python code and is whole
// anyway: the pair is a plain block.
#ifdef Py_GIL_DISABLED
#define EVOKIT_BEGIN_CRITICAL_SECTION(object) Py_BEGIN_CRITICAL_SECTION(object)
#define EVOKIT_END_CRITICAL_SECTION() Py_END_CRITICAL_SECTION()
#else
#define EVOKIT_BEGIN_CRITICAL_SECTION(object) {
#define EVOKIT_END_CRITICAL_SECTION() }
#endif

namespace compat {

#if EVOKIT_HAS_VECTORCALL
// PyObject_Vectorcall; 3.8 has it under its provisional name.
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) noexcept {
#if PY_VERSION_HEX >= 0x03090000
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
#else
    return _PyObject_Vectorcall(callable, args, nargsf, kwnames);
#endif
}
#endif

// New reference to a code object without byte code. 3.11 added the
// qualified name and the exception table; 3.12 on, the constructor is
// unstable API under a new name; 3.7 to 3.10 take neither and use the line
// table as lnotab.
inline PyCodeObject* new_code(int argcount, int nlocals, int flags, PyObject* bytecode,
                              PyObject* consts, PyObject* names, PyObject* varnames,
                              PyObject* freevars, PyObject* cellvars, PyObject* filename,
                              PyObject* name, PyObject* qualname, int first_line,
                              PyObject* line_table, PyObject* exception_table) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return PyUnstable_Code_New(argcount, 0, nlocals, 0, flags, bytecode, consts, names, varnames,
                               freevars, cellvars, filename, name, qualname, first_line, line_table,
                               exception_table);
#elif PY_VERSION_HEX >= 0x030B0000
    return PyCode_New(argcount, 0, nlocals, 0, flags, bytecode, consts, names, varnames, freevars,
                      cellvars, filename, name, qualname, first_line, line_table, exception_table);
#else
    (void)qualname;
    (void)exception_table;
    return PyCode_New(argcount, 0, nlocals, 0, flags, bytecode, consts, names, varnames, freevars,
                      cellvars, filename, name, first_line, line_table);
#endif
}

// The builtins module, borrowed: the module table keeps it alive. 3.13 on,
// the borrowing PyImport_AddModule is deprecated; the new reference of its
// successor is given back at once.
inline PyObject* builtins_module() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* builtins = PyImport_AddModuleRef("builtins");
    Py_XDECREF(builtins);
    return builtins;
#else
    return PyImport_AddModule("builtins");
#endif
}

}  // namespace compat

#endif  // EVOKIT_PY_COMPAT_H
