// The routine's layer for calling Python: calls, attribute and item reads,
// the module-global look-up and the comparisons, each with the fast path
// that the routine's hot call takes. Inline, for the one unit that uses it.
//
// The savings quoted below are callgrind counts of the call that a run makes
// once per generation (bench/run.py, dispatch variant), with the fast path
// against without it.
#ifndef EVOKIT_PYTHON_CALLS_H
#define EVOKIT_PYTHON_CALLS_H

#include "py_compat.h"

#include <cstddef>

#include "module_state.h"
#include "pyref.h"

// ---- calls -----------------------------------------------------------------
// `args` holds the positional arguments, then the values of the keywords that
// `kwnames` names; args[-1] is a spare slot that vectorcall's offset rule lets
// the callee borrow.

#if EVOKIT_HAS_VECTORCALL
inline Ref call(PyObject* callable, PyObject** args, std::size_t nargs,
                PyObject* kwnames = nullptr) noexcept {
    return steal(
        compat::vectorcall(callable, args, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

// `callable(*arguments)` for one of the state's one-element argument tuples.
inline Ref call_fixed(PyObject* callable, PyObject* arguments) noexcept {
    PyObject* args[2] = {nullptr, PyTuple_GET_ITEM(arguments, 0)};
    return call(callable, args + 1, 1);
}
#else
// Without vectorcall: the same call, with the positional arguments in a
// tuple and the keywords in a dict.
inline Ref call(PyObject* callable, PyObject** args, std::size_t nargs,
                PyObject* kwnames = nullptr) noexcept {
    const Py_ssize_t count = static_cast<Py_ssize_t>(nargs);
    Ref positional = steal(PyTuple_New(count));
    if (!positional) return Ref();
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyTuple_SET_ITEM(positional.get(), i, Py_NewRef(args[i]));
    }
    Ref keywords;
    if (kwnames != nullptr) {
        keywords = steal(PyDict_New());
        if (!keywords) return Ref();
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
            if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[count + i]) < 0) {
                return Ref();
            }
        }
    }
    return steal(PyObject_Call(callable, positional.get(), keywords.get()));
}

// `callable(*arguments)` for one of the state's argument tuples, as it stands.
inline Ref call_fixed(PyObject* callable, PyObject* arguments) noexcept {
    return steal(PyObject_Call(callable, arguments, nullptr));
}
#endif

// `object.name`, new reference.
inline Ref get_attribute(PyObject* object, PyObject* name) noexcept {
    // On a plain module the namespace is read directly: the module type
    // itself has none of the routine's attribute names, so the generic
    // look-up would find the same entry, only later; a missing entry still
    // takes the generic path (module __getattr__, the error). Saves 1,344
    // instructions a call on 3.11 and 1,909 on 3.13.
    if (PyModule_CheckExact(object)) {
        PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(object), name);
        if (value != nullptr) return borrow(value);
        if (PyErr_Occurred()) return Ref();
    }
    return steal(PyObject_GetAttr(object, name));
}

// `self.name(*args)`, where args[-1] is `self`, a spare slot for the call.
inline Ref call_method(PyObject* name, PyObject** args, std::size_t nargs,
                       PyObject* kwnames = nullptr) noexcept {
    Ref method = get_attribute(args[-1], name);
    if (!method) return Ref();
    return call(method.get(), args, nargs, kwnames);
}

// `self.name()`
inline bool call_method0(PyObject* self, PyObject* name) noexcept {
    PyObject* args[1] = {self};
    return static_cast<bool>(call_method(name, args + 1, 0));
}

// `self.name(*arguments)`, `arguments` one of the state's fixed tuples.
inline bool call_method_fixed(PyObject* self, PyObject* name, PyObject* arguments) noexcept {
    Ref method = get_attribute(self, name);
    return method && call_fixed(method.get(), arguments);
}

// ---- globals and values ----------------------------------------------------

// New reference to the module global `name`, else the built-in of that name;
// NameError, with the interpreter's own text, when neither exists.
inline Ref load_global(PyObject* name) noexcept {
    const ModuleState& state = module_state();
    PyObject* value = PyDict_GetItemWithError(state.globals, name);
    if (value == nullptr && !PyErr_Occurred()) {
        value = PyDict_GetItemWithError(PyModule_GetDict(state.builtins), name);
        if (value == nullptr && !PyErr_Occurred()) {
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        }
    }
    return borrow(value);
}

// `global.attribute`, new reference.
inline Ref load_global_attribute(PyObject* global, PyObject* attribute) noexcept {
    Ref object = load_global(global);
    if (!object) return Ref();
    return get_attribute(object.get(), attribute);
}

// `container[index]`. An exact tuple (a shape, the result of np.where) is
// read in place: saves 145 instructions a call on 3.11 and 165 on 3.13.
inline Ref get_item(PyObject* container, const IntConstant& index) noexcept {
    if (PyTuple_CheckExact(container) && index.value < PyTuple_GET_SIZE(container)) {
        return borrow(PyTuple_GET_ITEM(container, index.value));
    }
    return steal(PyObject_GetItem(container, index.object));
}

// Truth of `left OP right`: 1, 0, or -1 with an exception set.
inline int compare(PyObject* left, PyObject* right, int op) noexcept {
    Ref result = steal(PyObject_RichCompare(left, right, op));
    if (!result) return -1;
    return PyObject_IsTrue(result.get());
}

// Truth of `left OP constant`. For != and >= (the routine's two), an exact
// int that fits a C long is compared in place: saves 148 instructions a call
// on 3.11 and 161 on 3.13; other operators take the generic comparison. Two
// tests rather than a switch over all six: with the switch, GCC 12 compiled
// the routine around it less tightly (36 instructions a call more on 3.11).
inline int compare_int(PyObject* left, const IntConstant& constant, int op) noexcept {
    if (PyLong_CheckExact(left)) {
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(left, &overflow);
        if (overflow == 0) {
            if (op == Py_NE) return value != constant.value;
            if (op == Py_GE) return value >= constant.value;
        }
    }
    return compare(left, constant.object, op);
}

// Truth of `flag OP constant`, `constant` True or False. A bool (which has
// no subclasses) is compared by identity for == and !=: saves 143
// instructions a call on 3.11 and 201 on 3.13.
inline int compare_flag(PyObject* flag, PyObject* constant, int op) noexcept {
    if (PyBool_Check(flag)) {
        if (op == Py_EQ) return flag == constant;
        if (op == Py_NE) return flag != constant;
    }
    return compare(flag, constant, op);
}

#endif  // EVOKIT_PYTHON_CALLS_H
