// The function object `evotrak`. Its attributes make the interpreter's
// introspection take it for a Python function; its call binds the arguments
// to the seven parameters and runs the plotting routine. Binding reads none
// of the object's attributes: names and defaults come from the module state.
#include "evotrak_call.h"

#include <cstddef>

#include <structmember.h>  // T_OBJECT and PyMemberDef on every version

#include "evotrak_plot.h"
#include "module_state.h"
#include "source_lines.h"
#include "traceback_entry.h"

namespace {

// Defines a static extension type whose instances can be called, bound as methods, pickled by
// name, weakly referenced and garbage collected. A call turns the argument tuple and keyword dict
// into one array of borrowed pointers, one slot per parameter, and hands its entries to
// evotrak_plot; a null result on either stage ends in a traceback entry. The attributes live in
// EvotrakFunction as owned references that may be null, which the getters turn into None or an
// empty dict. evotrak_function_type_ready must succeed before evotrak_function_new runs, and
// evotrak_function_set_defaults works on the object that returns.
const char kDocumentation[] =
    "\n"
    "evotrak - 单目标进化动态绘图函数\n"
    "\n"
    "描述:\n"
    "    该函数根据传入的数据集和进化代数gen绘制动态图或进化结束后的静态图\n"
    "\n"
    "语法:\n"
    "    newAx = evotrak(ValueSet, Label, saveFlag)\n"
    "    newAx = evotrak(ValueSet, Label, saveFlag, ax)\n"
    "    newAx = evotrak(ValueSet, Label, saveFlag, ax, gen)\n"
    "    newAx = evotrak(ValueSet, Label, saveFlag, ax, gen, title)\n"
    "    newAx = evotrak(ValueSet, Label, saveFlag, ax, gen, title, save_path)\n"
    "\n"
    "输入参数：\n"
    "    ValueSet  : array  - 数据集列向量，其含义由label确定\n"
    "    \n"
    "    Label     : string - 代表数据集ValueSet含义的字符串\n"
    "                    \n"
    "    saveFlag  : bool   - (可选参数)是否保存图片\n"
    "                         True表示保存; False表示不保存\n"
    "    \n"
    "    ax        :        - (可选参数)表示旧的图形，默认为None,\n"
    "                         该参数为非None时可以实现动画绘制\n"
    "                         在绘制动画效果前，最好执行python命令:\n"
    "                         matplotlib qt5使图片在窗口中显示\n"
    "    \n"
    "    gen       : int    - (可选参数)表示当前进化代数，默认为None\n"
    "                         该参数没有缺省或为非None时，图片将绘制动态图\n"
    "                        \n"
    "    title     : str    - (可选参数)图片的名称\n"
    "    \n"
    "    save_path : str    - (可选参数)图片保存路径\n"
    "\n"
    "Created on Mon Oct 15 23:04:07 2018\n"
    "\n"
    "@author: lorvane\n";

// Typed as Py_ssize_t so that it compares with tuple sizes and loop indices without a sign change.
constexpr Py_ssize_t kParameterCount = parameter::kCount;

// Instance layout. Each PyObject* field except weakreflist is an owned reference, and a new one
// must be added to traverse, clear and evotrak_function_new together.
struct EvotrakFunction {
    // Has to stay first: as_function and the final cast in evotrak_function_new rely on the object
    // header lying at offset 0.
    PyObject_HEAD
    PyObject* code;
    PyObject* globals;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;
    PyObject* kwdefaults;
    PyObject* annotations;
    // Instance dict for arbitrary attributes, found by the interpreter through tp_dictoffset.
    PyObject* dict;
    // Head of the weak reference list, kept by the interpreter through tp_weaklistoffset. It is
    // not an owned reference, so traverse and clear leave it out, but it must start as null.
    PyObject* weakreflist;
};

// Unchecked cast: the caller guarantees that self is an EvotrakFunction.
EvotrakFunction* as_function(PyObject* self) noexcept {
    return reinterpret_cast<EvotrakFunction*>(self);
}

// ---- binding ---------------------------------------------------------------

// The defaults of the parameters from `from` on.
void fill_defaults(PyObject** values, Py_ssize_t from) noexcept {
    // The pointers stay borrowed from the module state. Parameters before kRequiredCount have no
    // default to give, so both callers pass a `from` of at least kRequiredCount.
    const ModuleState& state = module_state();
    for (Py_ssize_t i = from; i < kParameterCount; ++i) values[i] = state.parameter_defaults[i];
}

// Sets the TypeError for a wrong argument count. With seven parameters and eight positionals it
// reads "evotrak() takes at most 7 positional arguments (8 given)". The precision in %.8s just
// fits "at least".
void raise_positional_count(bool too_few, Py_ssize_t given) noexcept {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 "evotrak", too_few ? "at least" : "at most",
                 too_few ? kRequiredCount : kParameterCount, "s", given);
}

// Equal content: the same object, else equal length and equal code points.
bool same_text(PyObject* key, PyObject* name) noexcept {
    // Both arguments must be str objects, because PyUnicode_GET_LENGTH does not check. Identity
    // and length settle most cases before any characters are compared.
    if (key == name) return true;
    if (PyUnicode_GET_LENGTH(key) != PyUnicode_GET_LENGTH(name)) return false;
    return PyUnicode_Compare(key, name) == 0;
}

// Index among [from, to) of the parameter whose name is `key`, or -1.
Py_ssize_t find_by_identity(PyObject* key, Py_ssize_t from, Py_ssize_t to) noexcept {
    // Keyword names written in source code are normally interned, so a pointer comparison usually
    // finds them. A miss proves nothing, since an equal string built at run time is another
    // object; find_by_text settles that.
    PyObject* const* names = module_state().parameter_names;
    for (Py_ssize_t i = from; i < to; ++i) {
        if (key == names[i]) return i;
    }
    return -1;
}

// Same search by content. `key` must already be known to be a str, as same_text requires.
Py_ssize_t find_by_text(PyObject* key, Py_ssize_t from, Py_ssize_t to) noexcept {
    PyObject* const* names = module_state().parameter_names;
    for (Py_ssize_t i = from; i < to; ++i) {
        if (same_text(key, names[i])) return i;
    }
    return -1;
}

// The pass over every keyword entry, for entries the direct look-ups left.
bool bind_remaining_keywords(PyObject* kwargs, Py_ssize_t positional, PyObject** values) noexcept {
    // PyDict_Next keeps its cursor in `position` and lends out key and value. The dict must not
    // change size during the loop, and the body only reads it.
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        // The search starts at `positional`, so a keyword can never overwrite a slot that a
        // positional argument filled.
        Py_ssize_t index = find_by_identity(key, positional, kParameterCount);
        if (index < 0) {
            // Must come before find_by_text and the %U formats, which both need a real str. A call
            // such as f(**{1: 2}) can bring a non-string key this far.
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", "evotrak");
                return false;
            }
            index = find_by_text(key, positional, kParameterCount);
        }
        if (index < 0) {
            // The name is not among the open parameters. If it belongs to one already filled by
            // position, the argument was given twice; otherwise no parameter has that name.
            if (find_by_text(key, 0, positional) >= 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             "evotrak", key);
            } else {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             "evotrak", key);
            }
            return false;
        }
        // Entries that the direct look-ups already bound come by again here and store the same
        // pointer a second time, which changes nothing.
        values[index] = value;
    }
    return true;
}

// Binds the call's arguments to `values` (all borrowed). False with a
// TypeError (or the keyword look-up's own error) set.
bool bind_arguments(PyObject* args, PyObject* kwargs, PyObject** values) noexcept {
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    // Checked before the copy below, since `values` has room for kParameterCount pointers and no
    // more.
    if (positional > kParameterCount) {
        raise_positional_count(false, positional);
        return false;
    }
    // Without keywords nothing can supply the missing parameters, so the count alone decides. With
    // a dict, even an empty one, the loop over the required names finds the gap.
    if (kwargs == nullptr && positional < kRequiredCount) {
        raise_positional_count(true, positional);
        return false;
    }
    for (Py_ssize_t i = 0; i < positional; ++i) values[i] = PyTuple_GET_ITEM(args, i);
    // Here `positional` is at least kRequiredCount, so the defaults complete the array.
    if (kwargs == nullptr) {
        fill_defaults(values, positional);
        return true;
    }

    PyObject* const* names = module_state().parameter_names;
    // Counts the keyword entries not yet matched to a parameter. What is left at the end is a
    // duplicate, an unknown name or a key that is not a string.
    Py_ssize_t unconsumed = PyDict_GET_SIZE(kwargs);
    // Required parameters not given by position must be in the dict. This runs before unknown
    // names are looked at, so a missing required argument is reported first.
    for (Py_ssize_t i = positional; i < kRequiredCount; ++i) {
        // PyDict_GetItemWithError hashes with the interned name's cached hash.
        PyObject* value = PyDict_GetItemWithError(kwargs, names[i]);
        if (value == nullptr) {
            // A null without an exception means the name is absent, while a failed look-up keeps
            // its own error. The reported count is `i`: with one positional and the second
            // parameter missing it says 1 given, even if a later one was passed by keyword.
            if (!PyErr_Occurred()) raise_positional_count(true, i);
            return false;
        }
        values[i] = value;
        --unconsumed;
    }
    // The larger of the two, so neither a positional value nor a required keyword is replaced by a
    // default.
    const Py_ssize_t first_optional = positional > kRequiredCount ? positional : kRequiredCount;
    // Defaults go in first and keywords then overwrite them, so the loop below may stop as soon as
    // no entry is left without leaving a slot unset.
    fill_defaults(values, first_optional);
    for (Py_ssize_t i = first_optional; i < kParameterCount && unconsumed > 0; ++i) {
        PyObject* value = PyDict_GetItemWithError(kwargs, names[i]);
        if (value != nullptr) {
            values[i] = value;
            --unconsumed;
        } else if (PyErr_Occurred()) {
            return false;
        }
    }
    // With seven positionals and a `title` keyword, neither loop runs and `unconsumed` stays 1.
    // The remaining pass then finds the name among the filled slots and raises the "multiple
    // values" error. When the count reaches 0, every entry has been matched and the pass is
    // skipped.
    return unconsumed <= 0 || bind_remaining_keywords(kwargs, positional, values);
}

// ---- slots -----------------------------------------------------------------

PyObject* EvotrakFunction_call(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    using namespace parameter;
    // Left uninitialised: the slots are read only after bind_arguments has returned true, which
    // means all of them are set. They are borrowed, so nothing is released here.
    PyObject* values[kParameterCount];
    // Starts at the def statement, so an error in binding is reported there.
    int failing_line = source_line::kDefEvotrak;
    PyObject* result = nullptr;
    if (bind_arguments(args, kwargs, values)) {
        // `title` is bound and has no effect.
        result = evotrak_plot(values[ValueSet], values[Label], values[saveFlag], values[ax],
                              values[gen], values[save_path], &failing_line);
    }
    if (result == nullptr) {
        // Reached with an exception already set, by the binding or by the plotting; the entry is
        // added to that exception's traceback.
        add_traceback_entry(module_state().globals, kFunctionName, failing_line, kSourcePath);
    }
    return result;
}

// Makes the object act as a method when it is stored in a class: obj.f gives a bound method that
// passes obj as the first argument, while access through the class gives the function itself.
PyObject* EvotrakFunction_descr_get(PyObject* self, PyObject* instance, PyObject*) noexcept {
    if (instance == nullptr || instance == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, instance);
}

// Shows the current __qualname__, so an assignment to it changes the text. set_qualname refuses
// deletion and non-strings, which is what %U relies on.
PyObject* EvotrakFunction_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Reports each owned reference to the cycle collector. Cycles are ordinary here: the globals dict
// can hold this function while the function holds that dict.
int EvotrakFunction_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    EvotrakFunction* function = as_function(self);
    Py_VISIT(function->code);
    Py_VISIT(function->globals);
    Py_VISIT(function->name);
    Py_VISIT(function->qualname);
    Py_VISIT(function->module);
    Py_VISIT(function->doc);
    Py_VISIT(function->defaults);
    Py_VISIT(function->kwdefaults);
    Py_VISIT(function->annotations);
    Py_VISIT(function->dict);
    return 0;
}

// Breaks cycles for the collector and also serves dealloc. Py_CLEAR nulls a field before dropping
// the reference, so code run by a destructor finds null instead of a dying object, and a second
// pass does nothing.
int EvotrakFunction_clear(PyObject* self) noexcept {
    EvotrakFunction* function = as_function(self);
    Py_CLEAR(function->code);
    Py_CLEAR(function->globals);
    Py_CLEAR(function->name);
    Py_CLEAR(function->qualname);
    Py_CLEAR(function->module);
    Py_CLEAR(function->doc);
    Py_CLEAR(function->defaults);
    Py_CLEAR(function->kwdefaults);
    Py_CLEAR(function->annotations);
    Py_CLEAR(function->dict);
    return 0;
}

void EvotrakFunction_dealloc(PyObject* self) noexcept {
    // Untracking comes first, so that a collection started during the teardown does not traverse a
    // half-cleared object.
    PyObject_GC_UnTrack(self);
    // Weak references are cleared while the fields are still intact, because their callbacks can
    // run Python code.
    if (as_function(self)->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    EvotrakFunction_clear(self);
    PyObject_GC_Del(self);
}

// A string returned from __reduce__ tells pickle to store a global name, and copy.copy to return
// the object itself. The name comes from the module state, so assigning __name__ does not change
// it.
PyObject* EvotrakFunction_reduce(PyObject*, PyObject*) noexcept {
    // Pickled by reference: the name under which the module "evotrak" holds it.
    PyObject* name = module_state().name.evotrak;
    Py_INCREF(name);
    return name;
}

// ---- attributes --------------------------------------------------------------
// Plain fields are members; the fields whose setters check their value, and
// the constant ones, are getter/setter pairs.

// A new reference to the field, or None when it is unset.
PyObject* new_reference_or_none(PyObject* field) noexcept {
    PyObject* value = field != nullptr ? field : Py_None;
    Py_INCREF(value);
    return value;
}

// Stores `value` in `field`, releasing the old value after the store.
void replace_field(PyObject*& field, PyObject* value) noexcept {
    // Taken before the old reference is dropped, so assigning the object that the field already
    // holds cannot free it. A null value just empties the field.
    Py_XINCREF(value);
    Py_XSETREF(field, value);
}

PyObject* get_name(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->name);
}

// A null value is how the interpreter passes `del f.__name__`; it is refused, so the name cannot
// be removed from Python.
int set_name(PyObject* self, PyObject* value, void*) noexcept {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    replace_field(as_function(self)->name, value);
    return 0;
}

PyObject* get_qualname(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->qualname);
}

int set_qualname(PyObject* self, PyObject* value, void*) noexcept {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    replace_field(as_function(self)->qualname, value);
    return 0;
}

PyObject* get_defaults(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->defaults);
}

int set_defaults(PyObject* self, PyObject* value, void*) noexcept {
    // None and deletion both store null, which reads back as None. An empty tuple is kept as it
    // is.
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    replace_field(as_function(self)->defaults, value);
    return 0;
}

PyObject* get_kwdefaults(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->kwdefaults);
}

int set_kwdefaults(PyObject* self, PyObject* value, void*) noexcept {
    // Same rule as for __defaults__: None and deletion both empty the field, and anything else
    // must be a dict or a subclass of it.
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    replace_field(as_function(self)->kwdefaults, value);
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) noexcept {
    EvotrakFunction* function = as_function(self);
    // Created on first read and kept in the field, so that an entry added through
    // f.__annotations__ is still there on the next read.
    if (function->annotations == nullptr) {
        function->annotations = PyDict_New();
        if (function->annotations == nullptr) return nullptr;
    }
    Py_INCREF(function->annotations);
    return function->annotations;
}

int set_annotations(PyObject* self, PyObject* value, void*) noexcept {
    // Stores null, but unlike __defaults__ the next read does not give None: get_annotations makes
    // a fresh empty dict.
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    replace_field(as_function(self)->annotations, value);
    return 0;
}

PyObject* get_code(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->code);
}

int set_code(PyObject* self, PyObject* value, void*) noexcept {
    // Code cannot be deleted or set to None, unlike the defaults.
    if (value == nullptr || !PyCode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__code__ must be set to a code object");
        return -1;
    }
    replace_field(as_function(self)->code, value);
    return 0;
}

// Paired with a null setter in the table, which makes the attribute read-only.
PyObject* get_globals(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->globals);
}

// Shared by the attributes that are None on each instance, __closure__ and __self__, so they need
// no storage.
PyObject* get_none(PyObject*, void*) noexcept { Py_RETURN_NONE; }

// Unset (deleted) reads as None, as a Python function's do.
PyMemberDef EvotrakFunction_members[] = {
    {"__module__", T_OBJECT, offsetof(EvotrakFunction, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(EvotrakFunction, doc), 0, nullptr},
    {"func_doc", T_OBJECT, offsetof(EvotrakFunction, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Each attribute with its Python 2 era alias, as a Python function offers.
PyGetSetDef EvotrakFunction_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"func_name", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"func_defaults", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__code__", get_code, set_code, nullptr, nullptr},
    {"func_code", get_code, set_code, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"func_globals", get_globals, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"func_closure", get_none, nullptr, nullptr, nullptr},
    {"__self__", get_none, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"func_dict", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// METH_NOARGS makes the interpreter reject any argument before EvotrakFunction_reduce is entered.
PyMethodDef EvotrakFunction_methods[] = {
    {"__reduce__", EvotrakFunction_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The initialisers are positional, so each slot must keep its place, and the version conditions at
// the end must match the struct of the Python built against. Py_TPFLAGS_HAVE_GC ties the type to
// traverse, PyObject_GC_New and PyObject_GC_Del. Without Py_TPFLAGS_BASETYPE, Python code cannot
// subclass it.
PyTypeObject EvotrakFunction_Type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "evotrak.evotrak_function",                  // tp_name
    sizeof(EvotrakFunction),                     // tp_basicsize
    0,                                           // tp_itemsize
    EvotrakFunction_dealloc,                     // tp_dealloc
    0,                                           // tp_vectorcall_offset (3.7: tp_print)
    nullptr,                                     // tp_getattr
    nullptr,                                     // tp_setattr
    nullptr,                                     // tp_as_async
    EvotrakFunction_repr,                        // tp_repr
    nullptr,                                     // tp_as_number
    nullptr,                                     // tp_as_sequence
    nullptr,                                     // tp_as_mapping
    nullptr,                                     // tp_hash
    // tp_call and no vectorcall: non-string keywords must reach the
    // binding, which raises its own "keywords must be strings".
    EvotrakFunction_call,                        // tp_call
    nullptr,                                     // tp_str
    PyObject_GenericGetAttr,                     // tp_getattro
    PyObject_GenericSetAttr,                     // tp_setattro
    nullptr,                                     // tp_as_buffer
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,     // tp_flags
    nullptr,                                     // tp_doc
    EvotrakFunction_traverse,                    // tp_traverse
    EvotrakFunction_clear,                       // tp_clear
    nullptr,                                     // tp_richcompare
    offsetof(EvotrakFunction, weakreflist),      // tp_weaklistoffset
    nullptr,                                     // tp_iter
    nullptr,                                     // tp_iternext
    EvotrakFunction_methods,                     // tp_methods
    EvotrakFunction_members,                     // tp_members
    EvotrakFunction_getset,                      // tp_getset
    nullptr,                                     // tp_base
    nullptr,                                     // tp_dict
    EvotrakFunction_descr_get,                   // tp_descr_get
    nullptr,                                     // tp_descr_set
    offsetof(EvotrakFunction, dict),             // tp_dictoffset
    nullptr,                                     // tp_init
    nullptr,                                     // tp_alloc
    nullptr,                                     // tp_new: made only by the init entry
    nullptr,                                     // tp_free
    nullptr,                                     // tp_is_gc
    nullptr,                                     // tp_bases
    nullptr,                                     // tp_mro
    nullptr,                                     // tp_cache
    nullptr,                                     // tp_subclasses
    nullptr,                                     // tp_weaklist
    nullptr,                                     // tp_del
    0,                                           // tp_version_tag
    nullptr,                                     // tp_finalize
    // The fields that later versions added at the end.
#if PY_VERSION_HEX >= 0x03080000
    nullptr,                                     // tp_vectorcall (3.8 on)
#endif
#if PY_VERSION_HEX >= 0x03080000 && PY_VERSION_HEX < 0x03090000
    nullptr,                                     // tp_print (3.8 only)
#endif
#if PY_VERSION_HEX >= 0x030C0000
    0,                                           // tp_watched (3.12 on)
#endif
#if PY_VERSION_HEX >= 0x030D0000
    0,                                           // tp_versions_used (3.13 on)
#endif
};

}  // namespace

// Fills in the type pointer, the inherited slots and the attribute tables. Returns 0, or -1 with
// an exception set; no instance may be made before it succeeds.
int evotrak_function_type_ready() noexcept { return PyType_Ready(&EvotrakFunction_Type); }

// Returns a new reference, or null with an exception set. The four arguments are borrowed, and the
// object takes its own references to them. `qualname` serves as both __name__ and __qualname__,
// and __defaults__ reads as None until evotrak_function_set_defaults is called.
PyObject* evotrak_function_new(PyObject* code, PyObject* globals, PyObject* qualname,
                               PyObject* module_name) noexcept {
    // Everything that can fail comes first, so no half-made object exists.
    Ref doc = steal(PyUnicode_FromString(kDocumentation));
    if (!doc) return nullptr;
    Ref annotations = steal(PyDict_New());
    if (!annotations) return nullptr;
    Ref dict = steal(PyDict_New());
    if (!dict) return nullptr;
    // The memory after the header is not zeroed, so every field must be assigned below. If this
    // fails, the Ref holders release the three objects made so far.
    EvotrakFunction* function = PyObject_GC_New(EvotrakFunction, &EvotrakFunction_Type);
    if (function == nullptr) return nullptr;
    Py_INCREF(code);
    function->code = code;
    Py_INCREF(globals);
    function->globals = globals;
    Py_INCREF(qualname);
    // Name and qualname share one string but count as two references, because clear drops each
    // field on its own.
    function->name = qualname;
    Py_INCREF(qualname);
    function->qualname = qualname;
    Py_INCREF(module_name);
    function->module = module_name;
    // release() hands the reference over to the field, so no extra increment is needed.
    function->doc = doc.release();
    function->defaults = nullptr;
    function->kwdefaults = nullptr;
    function->annotations = annotations.release();
    function->dict = dict.release();
    function->weakreflist = nullptr;
    // Comes last, because once the object is tracked a collection may traverse it, and each field
    // must then hold null or a valid pointer.
    PyObject_GC_Track(function);
    return reinterpret_cast<PyObject*>(function);
}

// Takes its own reference and leaves the caller's untouched. There is no tuple check as in
// set_defaults, so the caller must pass a tuple or null.
void evotrak_function_set_defaults(PyObject* function, PyObject* defaults) noexcept {
    replace_field(as_function(function)->defaults, defaults);
}
