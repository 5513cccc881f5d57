// The init entry PyInit_evotrak and the module state it owns. The entry
// checks the interpreter's version, makes every name, constant and fixed
// tuple once, then runs the module's top-level statements: import matplotlib,
// matplotlib.pyplot as plt and numpy as np, define `evotrak`, bind __test__.
#include "evotrak.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "evotrak_call.h"
#include "traceback_entry.h"

namespace evotrak_detail {
ModuleState module_state;
}

namespace {

ModuleState& state = evotrak_detail::module_state;

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "evotrak",  // m_name
    nullptr,    // m_doc: the module has no documentation string
    -1,         // m_size: all state is process-wide
    nullptr,    // m_methods: the one function is a function object in the namespace
    nullptr,    // m_slots
    nullptr,    // m_traverse
    nullptr,    // m_clear
    nullptr,    // m_free
};

// Stores a new reference in a state slot. A slot left by an earlier, failed
// attempt is released: nothing else holds the state's reference to it.
bool store(PyObject*& slot, PyObject* value) noexcept {
    Py_XSETREF(slot, value);
    return value != nullptr;
}

// A string made and hashed; interned or plain.
PyObject* make_string(const char* text, bool interned) noexcept {
    Ref string = steal(interned ? PyUnicode_InternFromString(text) : PyUnicode_FromString(text));
    if (!string || PyObject_Hash(string.get()) == -1) return nullptr;
    return string.release();
}

bool make_strings() noexcept {
#define EVOTRAK_MAKE_INTERNED(field, text) \
    if (!store(state.name.field, make_string(text, true))) return false;
#define EVOTRAK_MAKE_CONSTANT(field, text) \
    if (!store(state.str.field, make_string(text, false))) return false;
    EVOTRAK_INTERNED_NAMES(EVOTRAK_MAKE_INTERNED)
    EVOTRAK_STRING_CONSTANTS(EVOTRAK_MAKE_CONSTANT)
#undef EVOTRAK_MAKE_INTERNED
#undef EVOTRAK_MAKE_CONSTANT
    PyObject* const fonts[kFontCount] = {
        state.name.SimHei,           state.str.font_microsoft_yahei,
        state.str.font_pingfang_sc,  state.str.font_heiti_sc,
        state.str.font_noto_sans_cjk_sc, state.str.font_source_han_sans_sc,
        state.str.font_wenquanyi_zen_hei, state.str.font_arial_unicode_ms,
        state.str.font_dejavu_sans,
    };
    for (int i = 0; i < kFontCount; ++i) state.fonts[i] = fonts[i];
    return true;
}

bool make_numbers() noexcept {
    return store(state.float_pause, PyFloat_FromDouble(0.1)) &&
           store(state.int_0, PyLong_FromLong(0)) && store(state.int_1, PyLong_FromLong(1)) &&
           store(state.int_50, PyLong_FromLong(50)) && store(state.int_600, PyLong_FromLong(600));
}

// Enters the module in the module table under "evotrak" unless that key is taken.
bool enter_short_name() noexcept {
    PyObject* modules = PyImport_GetModuleDict();
    if (modules == nullptr) return false;
    int present = PySequence_Contains(modules, state.name.evotrak);
    if (present < 0) return false;
    return present == 1 || PyObject_SetItem(modules, state.name.evotrak, state.module) == 0;
}

// A built-in, looked up once; a missing one is a NameError.
PyObject* builtin(PyObject* name) noexcept {
    PyObject* value = PyObject_GetAttr(state.builtins, name);
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

// New reference to the code object of `evotrak`: seven positional parameters,
// nine locals, no byte code; it describes the function to introspection.
PyObject* make_function_code(PyObject* varnames) noexcept {
    PyObject* empty = state.empty_tuple;
    PyObject* bytes = state.empty_bytes;
    const int flags = CO_OPTIMIZED | CO_NEWLOCALS;
#if PY_VERSION_HEX >= 0x030C0000
    // 3.12 on: the constructor is unstable API under a new name.
    PyCodeObject* code = PyUnstable_Code_New(7, 0, 9, 0, flags, bytes, empty, empty, varnames,
                                             empty, empty, state.str.source_path,
                                             state.name.evotrak, state.name.evotrak, 7, bytes,
                                             bytes);
#elif PY_VERSION_HEX >= 0x030B0000
    // 3.11: qualified name and exception table added.
    PyCodeObject* code = PyCode_New(7, 0, 9, 0, flags, bytes, empty, empty, varnames, empty,
                                    empty, state.str.source_path, state.name.evotrak,
                                    state.name.evotrak, 7, bytes, bytes);
#else
    // 3.7 to 3.10.
    PyCodeObject* code = PyCode_New(7, 0, 9, 0, flags, bytes, empty, empty, varnames, empty,
                                    empty, state.str.source_path, state.name.evotrak, 7, bytes);
#endif
    return reinterpret_cast<PyObject*>(code);
}

bool make_tuples_and_code() noexcept {
    const InternedNames& name = state.name;
    if (!store(state.args_message_columns, PyTuple_Pack(1, state.str.message_columns)) ||
        !store(state.args_message_save_with_target,
               PyTuple_Pack(1, state.str.message_save_with_target)) ||
        !store(state.args_gen, PyTuple_Pack(1, name.gen)) ||
        !store(state.args_true, PyTuple_Pack(1, Py_True)) ||
        !store(state.args_pause, PyTuple_Pack(1, state.float_pause)) ||
        !store(state.kwnames_label, PyTuple_Pack(1, name.label)) ||
        !store(state.kwnames_dpi, PyTuple_Pack(1, name.dpi))) {
        return false;
    }
    Ref varnames = steal(PyTuple_Pack(9, name.ValueSet, name.Label, name.saveFlag, name.ax,
                                      name.gen, name.title, name.save_path, name.x, name.y));
    if (!varnames) return false;
    return store(state.code, make_function_code(varnames.get())) &&
           store(state.defaults,
                 PyTuple_Pack(4, Py_None, Py_None, state.str.empty, state.str.empty));
}

// Absolute import with the module namespace as globals and a fresh locals dict.
Ref import_module(PyObject* name, PyObject* fromlist) noexcept {
    Ref own_fromlist;
    if (fromlist == nullptr) {
        own_fromlist = steal(PyList_New(0));
        if (!own_fromlist) return Ref();
        fromlist = own_fromlist.get();
    }
    Ref locals = steal(PyDict_New());
    if (!locals) return Ref();
    return steal(PyImport_ImportModuleLevelObject(name, state.globals, locals.get(), fromlist, 0));
}

// globals[key] = value, where value is a new reference (possibly null).
bool bind(PyObject* key, Ref value) noexcept {
    return value && PyDict_SetItem(state.globals, key, value.get()) == 0;
}

// The set-up and the top-level statements, once the namespace exists.
// Returns 0, or the source line of the failing statement.
int run_module_body() noexcept {
    const InternedNames& name = state.name;
    // Set-up, reported as line 1.
#if PY_VERSION_HEX >= 0x030D0000
    // 3.13 on: the borrowing form is deprecated; the module table keeps
    // builtins alive, so the new reference is given back at once.
    state.builtins = PyImport_AddModuleRef("builtins");
    if (state.builtins == nullptr) return 1;
    Py_DECREF(state.builtins);
#else
    state.builtins = PyImport_AddModule("builtins");  // borrowed
    if (state.builtins == nullptr) return 1;
#endif
    if (PyObject_SetAttrString(state.module, "__builtins__", state.builtins) < 0) return 1;
    if (!make_strings() || !make_numbers()) return 1;
    if (!enter_short_name()) return 1;
    if (!store(state.RuntimeError, builtin(name.RuntimeError)) ||
        !store(state.range, builtin(name.range))) {
        return 1;
    }
    if (!make_tuples_and_code()) return 1;

    // import matplotlib
    if (!bind(name.matplotlib, import_module(name.matplotlib, nullptr))) return 3;
    // import matplotlib.pyplot as plt
    {
        Ref fromlist = steal(PyList_New(1));
        if (!fromlist) return 4;
        Py_INCREF(name.star);
        PyList_SET_ITEM(fromlist.get(), 0, name.star);
        if (!bind(name.plt, import_module(name.matplotlib_pyplot, fromlist.get()))) return 4;
    }
    // import numpy as np
    if (!bind(name.np, import_module(name.numpy, nullptr))) return 5;
    // def evotrak(ValueSet, Label, saveFlag, ax=None, gen=None, title='', save_path=''):
    {
        Ref function = steal(
            evotrak_function_new(state.code, state.globals, name.evotrak, name.evotrak));
        if (!function) return 7;
        evotrak_function_set_defaults(function.get(), state.defaults);
        if (!bind(name.evotrak, std::move(function))) return 7;
    }
    // __test__ = {}
    if (!bind(name.test_dict, steal(PyDict_New()))) return 1;
    return 0;
}

// Warns (RuntimeWarning, stack level 1) when the running interpreter is not
// the version the module was built for. Negative when the warning is an error.
int check_version() noexcept {
    char message[200];
    if (!version_mismatch_message(PY_MAJOR_VERSION, PY_MINOR_VERSION, Py_GetVersion(), message,
                                  sizeof message)) {
        return 0;
    }
    return PyErr_WarnEx(nullptr, message, 1);
}

// Failure before the module object exists: no traceback entry.
PyObject* fail_without_module() noexcept {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init evotrak");
    return nullptr;
}

// Reads a decimal number at `text`; advances past it. -1 when none is there.
long read_number(const char*& text) noexcept {
    if (*text < '0' || *text > '9') return -1;
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    text = end;
    return number;
}

}  // namespace

bool version_mismatch_message(int built_major, int built_minor, const char* runtime_version,
                              char* out, std::size_t out_size) noexcept {
    const char* text = runtime_version;
    long major = read_number(text);
    long minor = -1;
    if (major >= 0 && *text == '.') {
        ++text;
        minor = read_number(text);
    }
    if (major == built_major && minor == built_minor) return false;
    if (out_size == 0) return true;
    if (minor >= 0) {
        std::snprintf(out, out_size,
                      "compiletime version %d.%d of module '%.100s' does not match runtime "
                      "version %ld.%ld",
                      built_major, built_minor, "evotrak", major, minor);
    } else {
        // Not a "major.minor" text: show its first word as it stands.
        std::snprintf(out, out_size,
                      "compiletime version %d.%d of module '%.100s' does not match runtime "
                      "version %.20s",
                      built_major, built_minor, "evotrak", runtime_version);
        for (char* space = out; *space != '\0'; ++space) {
            if (*space == ' ') {
                *space = '\0';
                break;
            }
        }
    }
    return true;
}

// 3.7 and 3.8: PyMODINIT_FUNC carries no visibility attribute (3.9 added
// one), so under a hidden visibility preset the init entry would not leave
// the library.
#if PY_VERSION_HEX < 0x03090000 && defined(__GNUC__) && !defined(_WIN32)
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_evotrak(void) {
#else
PyMODINIT_FUNC PyInit_evotrak(void) {
#endif
    if (state.module != nullptr) {
        Py_INCREF(state.module);
        return state.module;
    }
    if (check_version() < 0) return fail_without_module();
    if (!store(state.empty_tuple, PyTuple_New(0)) ||
        !store(state.empty_bytes, PyBytes_FromStringAndSize("", 0)) ||
        evotrak_function_type_ready() < 0) {
        return fail_without_module();
    }
    state.module = PyModule_Create2(&module_definition, 1013);
    if (state.module == nullptr) return fail_without_module();

    // The state keeps a reference of its own to the namespace for good.
    state.globals = PyModule_GetDict(state.module);
    if (state.globals == nullptr) {
        Py_CLEAR(state.module);
        return nullptr;
    }
    Py_INCREF(state.globals);

    int failing_line = run_module_body();
    if (failing_line != 0) {
        add_traceback_entry(kInitName, failing_line, kSourcePath);
        Py_CLEAR(state.module);
        return nullptr;
    }
    // The reference made at creation goes to the caller; the state keeps the pointer.
    return state.module;
}
