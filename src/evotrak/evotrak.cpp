// The init entry PyInit_evotrak. It checks the interpreter's version, has
// the module state make every name, constant and fixed tuple once, then runs
// the module's top-level statements: import matplotlib, matplotlib.pyplot as
// plt and numpy as np, define `evotrak`, bind __test__.
#include "py_compat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "evotrak_call.h"
#include "module_state.h"
#include "module_state_build.h"
#include "native_tests.h"
#include "pyref.h"
#include "reported_lines.h"
#include "traceback_entry.h"

namespace {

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

// Enters the module in the module table under "evotrak" unless that key is taken.
bool enter_short_name() noexcept {
    const ModuleState& state = module_state();
    PyObject* modules = PyImport_GetModuleDict();
    if (modules == nullptr) return false;
    int present = PySequence_Contains(modules, state.name.evotrak);
    if (present < 0) return false;
    return present == 1 || PyObject_SetItem(modules, state.name.evotrak, state.module) == 0;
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
    return steal(PyImport_ImportModuleLevelObject(name, module_state().globals, locals.get(), fromlist, 0));
}

// globals[key] = value, where value is a new reference (possibly null).
bool bind(PyObject* key, Ref value) noexcept {
    return value && PyDict_SetItem(module_state().globals, key, value.get()) == 0;
}

// The set-up and the top-level statements, once the namespace exists.
// False with an exception set and `failing_line` naming the failing statement.
bool run_module_body(ReportedLine& failing_line) noexcept {
    using at = ReportedLine;
    auto fail = [&failing_line](ReportedLine statement) {
        failing_line = statement;
        return false;
    };
    const ModuleState& state = module_state();
    const InternedNames& name = state.name;
    PyObject* builtins = compat::builtins_module();
    if (builtins == nullptr) return fail(at::kModuleSetUp);
    set_builtins(builtins);
    if (PyObject_SetAttrString(state.module, "__builtins__", builtins) < 0) {
        return fail(at::kModuleSetUp);
    }
    if (!make_constants() || !enter_short_name() || !make_cached_builtins() ||
        !make_argument_tuples() || !store_code(evotrak_function_code_new()) ||
        !store_defaults(evotrak_function_defaults_new())) {
        return fail(at::kModuleSetUp);
    }

    // import matplotlib
    if (!bind(name.matplotlib, import_module(name.matplotlib, nullptr))) {
        return fail(at::kImportMatplotlib);
    }
    // import matplotlib.pyplot as plt
    {
        Ref fromlist = steal(PyList_New(1));
        if (!fromlist) return fail(at::kImportPyplot);
        PyList_SET_ITEM(fromlist.get(), 0, Py_NewRef(name.star));
        if (!bind(name.plt, import_module(name.matplotlib_pyplot, fromlist.get()))) {
            return fail(at::kImportPyplot);
        }
    }
    // import numpy as np
    if (!bind(name.np, import_module(name.numpy, nullptr))) return fail(at::kImportNumpy);
    // def evotrak(ValueSet, Label, saveFlag, ax=None, gen=None, title='', save_path=''):
    if (!bind(name.evotrak, steal(evotrak_function_new()))) return fail(at::kDefinition);
    // __test__ = {}
    if (!bind(name.test_dict, steal(PyDict_New()))) return fail(at::kModuleSetUp);
    return true;
}

// Warns (RuntimeWarning, stack level 1, the module's own text) when the
// running interpreter is not the version the module was built for. Negative
// when the warning is an error.
int check_version() noexcept {
    char message[200];
    if (!version_mismatch_message(PY_MAJOR_VERSION, PY_MINOR_VERSION, Py_GetVersion(), message,
                                  sizeof message)) {
        return 0;
    }
    return PyErr_WarnEx(nullptr, message, 1);
}

// Failure before the module object exists: no traceback entry. The text is
// the module's own.
PyObject* fail_without_module() noexcept {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, kInitName);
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
        // Not a "major.minor" text: its first word as it stands.
        const int word = static_cast<int>(std::strcspn(runtime_version, " "));
        std::snprintf(out, out_size,
                      "compiletime version %d.%d of module '%.100s' does not match runtime "
                      "version %.*s",
                      built_major, built_minor, "evotrak", word, runtime_version);
    }
    return true;
}

EVOKIT_MODINIT_FUNC PyInit_evotrak(void) {
    const ModuleState& state = module_state();
    if (state.module != nullptr) return Py_NewRef(state.module);
    if (check_version() < 0) return fail_without_module();
    if (!make_empty_objects() || evotrak_function_type_ready() < 0) return fail_without_module();
    Ref module = steal(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    if (!module) return fail_without_module();
    set_module(module.get());

    // Without a namespace there is no traceback entry, only the failure.
    PyObject* globals = PyModule_GetDict(module.get());
    if (globals != nullptr) {
        set_globals(globals);
        ReportedLine failing_line = ReportedLine::kModuleSetUp;
        // The reference made at creation goes to the caller; the state keeps the pointer.
        if (run_module_body(failing_line)) return module.release();
        add_traceback_entry(globals, kInitName, failing_line);
    }
    // The state forgets the module before its one reference goes.
    set_module(nullptr);
    return nullptr;
}
