// The module state and the making of its parts. Only the init entry calls
// the functions of module_state_build.h; everything else reads module_state().
#include "module_state.h"

#include "module_state_build.h"
#include "pyref.h"

namespace module_state_detail {
ModuleState state;
}

namespace {

// The fixed values of the routine, each made into the object that stands for it.
constexpr long kWindowLength = 50;     // generations drawn while a run goes on
constexpr long kDotsPerInch = 600;     // of the saved image
constexpr double kPauseSeconds = 0.1;  // after each redraw

ModuleState& state = module_state_detail::state;

// Stores a new reference in a state slot, releasing what an earlier, failed
// attempt left there: nothing else holds the state's reference to it.
bool store(PyObject*& slot, PyObject* value) noexcept {
    Py_XSETREF(slot, value);
    return value != nullptr;
}

// A string made and hashed, so that every look-up with it finds its hash.
PyObject* make_string(const char* text, bool interned) noexcept {
    Ref string = steal(interned ? PyUnicode_InternFromString(text) : PyUnicode_FromString(text));
    if (!string || PyObject_Hash(string.get()) == -1) return nullptr;
    return string.release();
}

bool make_int(IntConstant& constant, long value) noexcept {
    constant.value = value;
    return store(constant.object, PyLong_FromLong(value));
}

// A built-in, looked up once; a missing one is a NameError with the
// interpreter's own text for an unknown name.
PyObject* builtin(PyObject* name) noexcept {
    PyObject* value = PyObject_GetAttr(state.builtins, name);
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

PyObject* default_value(ParameterDefault kind) noexcept {
    switch (kind) {
        case ParameterDefault::kNone: return Py_None;
        case ParameterDefault::kEmptyString: return state.str.empty;
        case ParameterDefault::kRequired: break;
    }
    return nullptr;
}

}  // namespace

bool make_empty_objects() noexcept {
    return store(state.empty_tuple, PyTuple_New(0)) &&
           store(state.empty_bytes, PyBytes_FromStringAndSize("", 0));
}

void set_module(PyObject* module) noexcept { state.module = module; }

void set_globals(PyObject* globals) noexcept {
    Py_XSETREF(state.globals, Py_NewRef(globals));
}

void set_builtins(PyObject* builtins) noexcept { state.builtins = builtins; }

bool make_constants() noexcept {
#define EVOTRAK_MAKE_PARAMETER(name, default_value) \
    if (!store(state.parameter_names[parameter::name], make_string(#name, true))) return false;
#define EVOTRAK_MAKE_INTERNED(field, text) \
    if (!store(state.name.field, make_string(text, true))) return false;
#define EVOTRAK_MAKE_CONSTANT(field, text) \
    if (!store(state.str.field, make_string(text, false))) return false;
    EVOTRAK_PARAMETERS(EVOTRAK_MAKE_PARAMETER)
    EVOTRAK_INTERNED_NAMES(EVOTRAK_MAKE_INTERNED)
    EVOTRAK_STRING_CONSTANTS(EVOTRAK_MAKE_CONSTANT)
#undef EVOTRAK_MAKE_PARAMETER
#undef EVOTRAK_MAKE_INTERNED
#undef EVOTRAK_MAKE_CONSTANT
    int font = 0;
#define EVOTRAK_MAKE_FONT(text, interned) \
    if (!store(state.fonts[font++], make_string(text, interned))) return false;
    EVOTRAK_FONTS(EVOTRAK_MAKE_FONT)
#undef EVOTRAK_MAKE_FONT
    for (Py_ssize_t i = 0; i < parameter::kCount; ++i) {
        state.parameter_defaults[i] = default_value(kParameterDefaults[i]);
    }
    return store(state.pause_seconds, PyFloat_FromDouble(kPauseSeconds)) &&
           make_int(state.int_0, 0) && make_int(state.int_1, 1) &&
           make_int(state.window_length, kWindowLength) &&
           make_int(state.dots_per_inch, kDotsPerInch);
}

bool make_cached_builtins() noexcept {
    return store(state.RuntimeError, builtin(state.name.RuntimeError)) &&
           store(state.range, builtin(state.name.range));
}

bool make_argument_tuples() noexcept {
    const InternedNames& name = state.name;
    return store(state.args_message_columns, PyTuple_Pack(1, state.str.message_columns)) &&
           store(state.args_message_save_with_target,
                 PyTuple_Pack(1, state.str.message_save_with_target)) &&
           store(state.args_gen, PyTuple_Pack(1, state.parameter_names[parameter::gen])) &&
           store(state.args_true, PyTuple_Pack(1, Py_True)) &&
           store(state.args_pause, PyTuple_Pack(1, state.pause_seconds)) &&
           store(state.kwnames_label, PyTuple_Pack(1, name.label)) &&
           store(state.kwnames_dpi, PyTuple_Pack(1, name.dpi));
}

bool store_code(PyObject* code) noexcept { return store(state.code, code); }

bool store_defaults(PyObject* defaults) noexcept { return store(state.defaults, defaults); }
