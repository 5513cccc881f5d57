// The module state and the making of its parts. Only the init entry calls
// the make_ and set_ functions; everything else reads module_state().
#include "module_state.h"

#include "source_lines.h"

namespace module_state_detail {
// The one instance that the rest of the module reads. Having static storage it starts zeroed, so
// the first store into a slot finds null and releases nothing. The parts depend on each other: the
// built-ins module and the names come before the cached built-ins, and the empty objects and
// constants before the tuples and the code object.
ModuleState state;
}

namespace {

ModuleState& state = module_state_detail::state;

// Stores a new reference in a state slot, releasing what an earlier, failed
// attempt left there: nothing else holds the state's reference to it.
bool store(PyObject*& slot, PyObject* value) noexcept {
    // Takes over the caller's reference to `value`. A null `value` still empties the slot and
    // gives false, so a chain of stores stops at the first failure with its exception set.
    Py_XSETREF(slot, value);
    return value != nullptr;
}

// A string made and hashed, so that every look-up with it finds its hash.
PyObject* make_string(const char* text, bool interned) noexcept {
    // Interned strings let a dict look-up match a key by identity before comparing text. If
    // hashing fails, the Ref releases the string.
    Ref string = steal(interned ? PyUnicode_InternFromString(text) : PyUnicode_FromString(text));
    if (!string || PyObject_Hash(string.get()) == -1) return nullptr;
    return string.release();
}

bool make_int(IntConstant& constant, long value) noexcept {
    // The C value is kept beside the object so that compare_int and get_item can work without
    // converting it back.
    constant.value = value;
    return store(constant.object, PyLong_FromLong(value));
}

// A built-in, looked up once; a missing one is a NameError.
PyObject* builtin(PyObject* name) noexcept {
    PyObject* value = PyObject_GetAttr(state.builtins, name);
    // Only a missing attribute is turned into a NameError; another exception passes through
    // unchanged.
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

// Returns a borrowed pointer, null for a required parameter. The string constants must exist by
// then, since one default is taken from them.
PyObject* default_value(ParameterDefault kind) noexcept {
    switch (kind) {
        case ParameterDefault::kNone: return Py_None;
        case ParameterDefault::kEmptyString: return state.str.empty;
        case ParameterDefault::kRequired: break;
    }
    return nullptr;
}

// New reference to the code object of `evotrak`: seven positional
// parameters, nine locals, no byte code; it describes the function to
// introspection.
PyObject* make_function_code(PyObject* varnames) noexcept {
    PyObject* empty = state.empty_tuple;
    PyObject* bytes = state.empty_bytes;
    const int flags = CO_OPTIMIZED | CO_NEWLOCALS;
    const int argcount = static_cast<int>(parameter::kCount);
    // The first `argcount` entries of `varnames` are the parameters, so 7 arguments and 9 names
    // leave 2 plain locals.
    const int nlocals = static_cast<int>(PyTuple_GET_SIZE(varnames));
#if PY_VERSION_HEX >= 0x030C0000
    // 3.12 on: the constructor is unstable API under a new name.
    PyCodeObject* code = PyUnstable_Code_New(
        argcount, 0, nlocals, 0, flags, bytes, empty, empty, varnames, empty, empty,
        state.str.source_path, state.name.evotrak, state.name.evotrak, source_line::kDefEvotrak,
        bytes, bytes);
#elif PY_VERSION_HEX >= 0x030B0000
    // 3.11: qualified name and exception table added.
    PyCodeObject* code = PyCode_New(argcount, 0, nlocals, 0, flags, bytes, empty, empty, varnames,
                                    empty, empty, state.str.source_path, state.name.evotrak,
                                    state.name.evotrak, source_line::kDefEvotrak, bytes, bytes);
#else
    // 3.7 to 3.10.
    PyCodeObject* code = PyCode_New(argcount, 0, nlocals, 0, flags, bytes, empty, empty, varnames,
                                    empty, empty, state.str.source_path, state.name.evotrak,
                                    source_line::kDefEvotrak, bytes);
#endif
    return reinterpret_cast<PyObject*>(code);
}

}  // namespace

bool make_empty_objects() noexcept {
    return store(state.empty_tuple, PyTuple_New(0)) &&
           store(state.empty_bytes, PyBytes_FromStringAndSize("", 0));
}

void set_module(PyObject* module) noexcept { state.module = module; }

// Takes a reference of its own, unlike set_module and set_builtins, which store the bare pointer
// and rely on the object staying alive.
void set_globals(PyObject* globals) noexcept {
    Py_INCREF(globals);
    state.globals = globals;
}

void set_builtins(PyObject* builtins) noexcept { state.builtins = builtins; }

bool make_constants() noexcept {
// Each of these macros returns false from make_constants at the first string that fails. Here the
// parameter's identifier serves as both the array index and the text.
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
    for (Py_ssize_t i = 0; i < parameter::kCount; ++i) {
        // Borrowed from None or a string slot, so this must follow the string making above; a
        // repeated run refills it with the new pointers.
        state.parameter_defaults[i] = default_value(kParameterDefaults[i]);
    }
    // The order matters: matplotlib tries the families of font.sans-serif from first to last. The
    // entries are borrowed from the string slots, and new_font_list takes references for each list
    // it builds.
    PyObject* const fonts[kFontCount] = {
        state.name.SimHei,
        state.str.font_microsoft_yahei,
        state.str.font_pingfang_sc,
        state.str.font_heiti_sc,
        state.str.font_noto_sans_cjk_sc,
        state.str.font_source_han_sans_sc,
        state.str.font_wenquanyi_zen_hei,
        state.str.font_arial_unicode_ms,
        state.str.font_dejavu_sans,
    };
    for (int i = 0; i < kFontCount; ++i) state.fonts[i] = fonts[i];
    return store(state.pause_seconds, PyFloat_FromDouble(kPauseSeconds)) &&
           make_int(state.int_0, 0) && make_int(state.int_1, 1) &&
           make_int(state.window_length, kWindowLength) &&
           make_int(state.dots_per_inch, kDotsPerInch);
}

// Needs set_builtins and make_constants first. The plotting steps use these two objects directly,
// so rebinding either name later does not affect them, unlike names read through load_global.
bool make_cached_builtins() noexcept {
    return store(state.RuntimeError, builtin(state.name.RuntimeError)) &&
           store(state.range, builtin(state.name.range));
}

bool make_tuples_and_code() noexcept {
    const InternedNames& name = state.name;
    // PyTuple_Pack takes its own references and needs non-null items, so make_constants must have
    // succeeded. The interned parameter name `gen` doubles as the x label's text.
    if (!store(state.args_message_columns, PyTuple_Pack(1, state.str.message_columns)) ||
        !store(state.args_message_save_with_target,
               PyTuple_Pack(1, state.str.message_save_with_target)) ||
        !store(state.args_gen, PyTuple_Pack(1, state.parameter_names[parameter::gen])) ||
        !store(state.args_true, PyTuple_Pack(1, Py_True)) ||
        !store(state.args_pause, PyTuple_Pack(1, state.pause_seconds)) ||
        !store(state.kwnames_label, PyTuple_Pack(1, name.label)) ||
        !store(state.kwnames_dpi, PyTuple_Pack(1, name.dpi))) {
        return false;
    }
    // The parameters, then the two locals x and y.
    Ref varnames = steal(PyTuple_New(parameter::kCount + 2));
    if (!varnames) return false;
    for (Py_ssize_t i = 0; i < parameter::kCount; ++i) {
        // PyTuple_SET_ITEM steals a reference, so one is added first to keep the state's own.
        Py_INCREF(state.parameter_names[i]);
        PyTuple_SET_ITEM(varnames.get(), i, state.parameter_names[i]);
    }
    Py_INCREF(name.x);
    // With seven parameters in slots 0 to 6, x lands in slot 7 and y in slot 8.
    PyTuple_SET_ITEM(varnames.get(), parameter::kCount, name.x);
    Py_INCREF(name.y);
    PyTuple_SET_ITEM(varnames.get(), parameter::kCount + 1, name.y);
    if (!store(state.code, make_function_code(varnames.get()))) return false;

    Ref defaults = steal(PyTuple_New(parameter::kCount - kRequiredCount));
    if (!defaults) return false;
    // Defaults belong to the last parameters, so parameter kRequiredCount fills slot 0. Each
    // parameter from there on must have a non-null default, because Py_INCREF does not accept
    // null.
    for (Py_ssize_t i = kRequiredCount; i < parameter::kCount; ++i) {
        Py_INCREF(state.parameter_defaults[i]);
        PyTuple_SET_ITEM(defaults.get(), i - kRequiredCount, state.parameter_defaults[i]);
    }
    return store(state.defaults, defaults.release());
}
