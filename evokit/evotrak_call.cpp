// The function object `evotrak`. Its attributes make the interpreter's
// introspection take it for a Python function; its call binds the arguments
// to the seven parameters and runs the plotting routine. Binding reads none
// of the object's attributes: names and defaults come from the module state.
#include "evotrak_call.h"

#include <cstddef>

#include "evotrak.h"
#include "evotrak_plot.h"
#include "traceback_entry.h"

namespace {

// Becomes the initial __doc__ of each function object. PyUnicode_FromString decodes it as UTF-8,
// so the Chinese text must reach the compiled literal as UTF-8; bytes that do not decode make
// evotrak_function_new fail, and the import with it.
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

// Sizes the value, name and default arrays below, which all share one index order. The code object
// built in evotrak.cpp states the same 7, so a new parameter has to be added in both places.
constexpr Py_ssize_t kParameterCount = 7;
// Parameters 0 to 2 have no default. The other 7 - 3 = 4 match the four entries of the state's
// defaults tuple.
constexpr Py_ssize_t kRequiredCount = 3;

// Each PyObject pointer except weakreflist is a reference the object owns, or null for "unset". A
// new owned field must also be visited in traverse, released in clear and initialised in
// evotrak_function_new.
struct EvotrakFunction {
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
    PyObject* dict;
    // Head of the interpreter's list of weak references, located through tp_weaklistoffset. It is
    // not an owned reference, so traverse and clear leave it out.
    PyObject* weakreflist;
};

// Unchecked cast, valid because PyObject_HEAD comes first in the struct. Callers must pass an
// instance of this type.
EvotrakFunction* as_function(PyObject* self) noexcept {
    return reinterpret_cast<EvotrakFunction*>(self);
}

// ---- binding ---------------------------------------------------------------

// The seven parameter names, in order, from the module state.
PyObject* parameter_name(Py_ssize_t index) noexcept {
    const InternedNames& name = module_state().name;
    // Borrowed pointers to interned strings, which is what lets find_by_identity succeed with a
    // plain pointer comparison. The index must lie in 0 to 6; nothing checks it.
    PyObject* const names[kParameterCount] = {name.ValueSet, name.Label, name.saveFlag, name.ax,
                                              name.gen,      name.title, name.save_path};
    return names[index];
}

// Fills values[from] to values[6] and leaves the earlier ones alone: with from = 4, `ax` keeps the
// caller's value and gen, title and save_path get None, '' and ''. Both callers pass at least 3,
// so the null entries of the required parameters are never copied.
void fill_defaults(PyObject** values, Py_ssize_t from) noexcept {
    PyObject* const defaults[kParameterCount] = {nullptr, nullptr, nullptr, Py_None, Py_None,
                                                 module_state().str.empty,
                                                 module_state().str.empty};
    for (Py_ssize_t i = from; i < kParameterCount; ++i) values[i] = defaults[i];
}

// Eight positional arguments give "evotrak() takes at most 7 positional arguments (8 given)"; two
// and no keywords give "at least 3 ... (2 given)".
void raise_positional_count(bool too_few, Py_ssize_t given) noexcept {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 "evotrak", too_few ? "at least" : "at most",
                 too_few ? kRequiredCount : kParameterCount, "s", given);
}

// Equal content: the same object, else equal length and equal code points.
bool same_text(PyObject* key, PyObject* name) noexcept {
    if (key == name) return true;
    // PyUnicode_GET_LENGTH does no type check, so both arguments must already be known to be
    // strings. Differing lengths settle the answer without comparing characters.
    if (PyUnicode_GET_LENGTH(key) != PyUnicode_GET_LENGTH(name)) return false;
    return PyUnicode_Compare(key, name) == 0;
}

// Index among [from, to) of the parameter whose name is `key`, or -1.
Py_ssize_t find_by_identity(PyObject* key, Py_ssize_t from, Py_ssize_t to) noexcept {
    // Keyword names written out in a call are normally interned, so this pointer pass usually
    // finds them before any text is compared.
    for (Py_ssize_t i = from; i < to; ++i) {
        if (key == parameter_name(i)) return i;
    }
    return -1;
}

// Slower counterpart of find_by_identity for strings that are equal but not the same object. The
// key must have passed PyUnicode_Check; an empty range gives -1.
Py_ssize_t find_by_text(PyObject* key, Py_ssize_t from, Py_ssize_t to) noexcept {
    for (Py_ssize_t i = from; i < to; ++i) {
        if (same_text(key, parameter_name(i))) return i;
    }
    return -1;
}

// The pass over every keyword entry, for entries the direct look-ups left.
bool bind_remaining_keywords(PyObject* kwargs, Py_ssize_t positional, PyObject** values) noexcept {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        // The search starts at `positional`, so a name already filled by position is not matched
        // here and falls through to the duplicate check below.
        Py_ssize_t index = find_by_identity(key, positional, kParameterCount);
        if (index < 0) {
            // A key that is one of the parameter names is a string already, so the type check can
            // wait until identity fails. It must precede find_by_text, which reads the key as a
            // string. A call with **{1: 2} can end here.
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", "evotrak");
                return false;
            }
            index = find_by_text(key, positional, kParameterCount);
        }
        if (index < 0) {
            // Tells a duplicate from an unknown name. In evotrak(v, l, f, Label=m), Label sits at
            // index 1, below positional = 3, so the error is "multiple values"; foo=1 is found in
            // neither range and is "unexpected".
            if (find_by_text(key, 0, positional) >= 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             "evotrak", key);
            } else {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             "evotrak", key);
            }
            return false;
        }
        // The pass covers the whole dict, so an entry that a direct look-up has already bound is
        // written again with the value it got there.
        values[index] = value;
    }
    return true;
}

// Binds the call's arguments to `values` (all borrowed). False with a
// TypeError (or the keyword look-up's own error) set.
bool bind_arguments(PyObject* args, PyObject* kwargs, PyObject** values) noexcept {
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    if (positional > kParameterCount) {
        raise_positional_count(false, positional);
        return false;
    }
    // Only without a keyword dict is a short argument tuple certainly an error; otherwise the
    // missing required values may still be among the keywords.
    if (kwargs == nullptr && positional < kRequiredCount) {
        raise_positional_count(true, positional);
        return false;
    }
    // Slots from `positional` on are still uninitialised after this loop and must be filled by a
    // default or a keyword before a successful return.
    for (Py_ssize_t i = 0; i < positional; ++i) values[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs == nullptr) {
        fill_defaults(values, positional);
        return true;
    }

    // Number of keyword entries not yet matched to a parameter. Zero after the look-ups proves
    // that no unknown or duplicate name is left, so the full pass can be skipped.
    Py_ssize_t unconsumed = PyDict_GET_SIZE(kwargs);
    for (Py_ssize_t i = positional; i < kRequiredCount; ++i) {
        // PyDict_GetItemWithError hashes with the interned name's cached hash.
        PyObject* value = PyDict_GetItemWithError(kwargs, parameter_name(i));
        if (value == nullptr) {
            // A null result means either an absent key or a failed look-up; only the latter leaves
            // an exception set, and that one is passed on. The count reported is the index of the
            // first gap, so evotrak(v, Label=l) says "2 given" although only one argument was
            // positional.
            if (!PyErr_Occurred()) raise_positional_count(true, i);
            return false;
        }
        values[i] = value;
        --unconsumed;
    }
    // Five positional arguments start the optional part at index 5; one positional argument starts
    // it at 3, as the loop above has filled 1 and 2.
    const Py_ssize_t first_optional = positional > kRequiredCount ? positional : kRequiredCount;
    // Defaults go in first and keywords overwrite them, so an absent optional keyword needs no
    // handling of its own.
    fill_defaults(values, first_optional);
    // Stops as soon as all keywords are accounted for: evotrak(v, l, f, ax=a) makes one look-up,
    // and gen, title and save_path keep their defaults.
    for (Py_ssize_t i = first_optional; i < kParameterCount && unconsumed > 0; ++i) {
        PyObject* value = PyDict_GetItemWithError(kwargs, parameter_name(i));
        if (value != nullptr) {
            values[i] = value;
            --unconsumed;
        } else if (PyErr_Occurred()) {
            return false;
        }
    }
    // With evotrak(v, l, f, ax=a, foo=1) the count goes from 2 to 1, and the full pass then
    // rejects foo. It also binds a key whose text matches but which the dict look-up missed, such
    // as a str subclass with its own hash.
    return unconsumed <= 0 || bind_remaining_keywords(kwargs, positional, values);
}

// ---- slots -----------------------------------------------------------------

PyObject* EvotrakFunction_call(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    // Holds borrowed pointers, uninitialised until bind_arguments returns true. The argument
    // tuple, the keyword dict and the module state keep the objects alive, so nothing is released
    // here on either path.
    PyObject* values[kParameterCount];
    if (!bind_arguments(args, kwargs, values)) {
        add_traceback_entry(kFunctionName, 7, kSourcePath);
        return nullptr;
    }
    // `title` (values[5]) is bound and has no effect.
    return evotrak_plot(values[0], values[1], values[2], values[3], values[4], values[6]);
}

// Makes the object behave as a method when stored in a class: access through an instance yields a
// bound method, whose call puts the instance first, in the ValueSet position. Without an instance
// the function itself is returned, with a new reference for the caller.
PyObject* EvotrakFunction_descr_get(PyObject* self, PyObject* instance, PyObject*) noexcept {
    if (instance == nullptr || instance == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, instance);
}

PyObject* EvotrakFunction_repr(PyObject* self) noexcept {
    // Uses the qualified name, so assigning __qualname__ changes this text and assigning __name__
    // does not.
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Reports every owned reference to the cycle collector. The function and its globals form a cycle,
// since the module namespace holds the function; an owned field left out here would hide such
// cycles from the collector.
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

int EvotrakFunction_clear(PyObject* self) noexcept {
    EvotrakFunction* function = as_function(self);
    // Py_CLEAR nulls the field before dropping the reference, so code run by a destructor meets an
    // unset field rather than a dying object. Running this function a second time does nothing.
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
    // Untracking comes first so that a collection triggered by the releases below cannot traverse
    // a half-dismantled object. Weak references are cleared while the fields are still intact, and
    // PyObject_GC_Del pairs with the PyObject_GC_New of the factory.
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    EvotrakFunction_clear(self);
    PyObject_GC_Del(self);
}

PyObject* EvotrakFunction_reduce(PyObject*, PyObject*) noexcept {
    // Pickled by reference: the name under which the module "evotrak" holds it.
    PyObject* name = module_state().name.evotrak;
    // The state keeps its own reference to the name; the caller receives this additional one.
    Py_INCREF(name);
    return name;
}

// ---- attributes --------------------------------------------------------------

// Getters return a new reference to the field, or None when it is unset.
PyObject* new_reference_or_none(PyObject* field) noexcept {
    PyObject* value = field != nullptr ? field : Py_None;
    Py_INCREF(value);
    return value;
}

// Stores `value` in `field`, releasing the old value after the store.
void replace_field(PyObject*& field, PyObject* value) noexcept {
    // The new reference is taken before the old one is dropped, so assigning a field's current
    // object back to it cannot free that object.
    Py_XINCREF(value);
    Py_XSETREF(field, value);
}

PyObject* get_name(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->name);
}

int set_name(PyObject* self, PyObject* value, void*) noexcept {
    // The interpreter passes null for `del f.__name__`, so deletion and non-string values end in
    // the same TypeError.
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

PyObject* get_module(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->module);
}

int set_module(PyObject* self, PyObject* value, void*) noexcept {
    // Deleting __module__ stores None instead of leaving the field null. __doc__ is treated the
    // same way.
    replace_field(as_function(self)->module, value != nullptr ? value : Py_None);
    return 0;
}

PyObject* get_doc(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->doc);
}

int set_doc(PyObject* self, PyObject* value, void*) noexcept {
    replace_field(as_function(self)->doc, value != nullptr ? value : Py_None);
    return 0;
}

PyObject* get_defaults(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->defaults);
}

int set_defaults(PyObject* self, PyObject* value, void*) noexcept {
    // None and deletion both unset the field, which then reads back as None. The tuple is seen by
    // introspection only: calls take their defaults from fill_defaults, so changing it does not
    // change a call.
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
    // The dict is created on demand and kept, not returned as a throwaway, so that
    // f.__annotations__['x'] = int is still there on the next read. The field is null after a
    // deletion or an assignment of None.
    if (function->annotations == nullptr) {
        function->annotations = PyDict_New();
        if (function->annotations == nullptr) return nullptr;
    }
    Py_INCREF(function->annotations);
    return function->annotations;
}

int set_annotations(PyObject* self, PyObject* value, void*) noexcept {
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
    if (value == nullptr || !PyCode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__code__ must be set to a code object");
        return -1;
    }
    // Replacing the code object changes what introspection reports and nothing else; a call still
    // goes to EvotrakFunction_call.
    replace_field(as_function(self)->code, value);
    return 0;
}

PyObject* get_globals(PyObject* self, void*) noexcept {
    return new_reference_or_none(as_function(self)->globals);
}

// Shared by __closure__, func_closure and __self__. These entries have no setter in the table, so
// assigning to them raises AttributeError.
PyObject* get_none(PyObject*, void*) noexcept { Py_RETURN_NONE; }

PyObject* get_dict(PyObject* self, void*) noexcept {
    EvotrakFunction* function = as_function(self);
    // Stored in the object for the same reason as the annotations: writes through the returned
    // dict must persist. This is also the dict that generic attribute access uses through
    // tp_dictoffset.
    if (function->dict == nullptr) {
        function->dict = PyDict_New();
        if (function->dict == nullptr) return nullptr;
    }
    Py_INCREF(function->dict);
    return function->dict;
}

int set_dict(PyObject* self, PyObject* value, void*) noexcept {
    // Unlike __annotations__, neither deletion nor None is accepted here.
    if (value == nullptr || !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__dict__ must be set to a dictionary");
        return -1;
    }
    replace_field(as_function(self)->dict, value);
    return 0;
}

// Each attribute with its Python 2 era alias, as a Python function offers.
PyGetSetDef EvotrakFunction_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"func_name", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__module__", get_module, set_module, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"func_doc", get_doc, set_doc, nullptr, nullptr},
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
    {"__dict__", get_dict, set_dict, nullptr, nullptr},
    {"func_dict", get_dict, set_dict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef EvotrakFunction_methods[] = {
    {"__reduce__", EvotrakFunction_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject EvotrakFunction_Type{};  // filled in by evotrak_function_type_ready

}  // namespace

// Must succeed before the first evotrak_function_new, an order the init entry keeps. Returns 0, or
// a negative value with an exception set.
int evotrak_function_type_ready() noexcept {
    PyTypeObject& type = EvotrakFunction_Type;
    // An init attempt that failed after this step can be repeated. Without this return, the
    // assignments below would overwrite the flags and reference count of a type already in use.
    if (type.tp_flags & Py_TPFLAGS_READY) return 0;
    // A static type holds one reference to itself, as PyVarObject_HEAD_INIT gives it.
#if PY_VERSION_HEX >= 0x03090000
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
#else
    Py_REFCNT(&type) = 1;  // 3.7 and 3.8
#endif
    type.tp_name = "evotrak.evotrak_function";
    type.tp_basicsize = sizeof(EvotrakFunction);
    // Py_TPFLAGS_HAVE_GC obliges the type to supply tp_traverse and to allocate and free through
    // the PyObject_GC functions. Without Py_TPFLAGS_BASETYPE, Python code cannot subclass it.
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    type.tp_dealloc = EvotrakFunction_dealloc;
    type.tp_repr = EvotrakFunction_repr;
    // tp_call and no vectorcall: non-string keywords must reach the binding,
    // which raises its own "keywords must be strings".
    type.tp_call = EvotrakFunction_call;
    type.tp_getattro = PyObject_GenericGetAttr;
    type.tp_setattro = PyObject_GenericSetAttr;
    type.tp_traverse = EvotrakFunction_traverse;
    type.tp_clear = EvotrakFunction_clear;
    type.tp_weaklistoffset = offsetof(EvotrakFunction, weakreflist);
    type.tp_methods = EvotrakFunction_methods;
    type.tp_getset = EvotrakFunction_getset;
    type.tp_descr_get = EvotrakFunction_descr_get;
    // Lets the generic getter and setter keep arbitrary attributes, such as f.note = 1, in the
    // object's own dict. Names in the getset table with a setter or getter take precedence over
    // that dict.
    type.tp_dictoffset = offsetof(EvotrakFunction, dict);
    return PyType_Ready(&type);
}

// Returns a new reference, or null with an exception set. The four arguments are borrowed and must
// not be null; the object takes its own references to them.
PyObject* evotrak_function_new(PyObject* code, PyObject* globals, PyObject* qualname,
                               PyObject* module_name) noexcept {
    // Everything that can fail comes first, so no half-made object exists.
    Ref doc = steal(PyUnicode_FromString(kDocumentation));
    if (!doc) return nullptr;
    Ref annotations = steal(PyDict_New());
    if (!annotations) return nullptr;
    Ref dict = steal(PyDict_New());
    if (!dict) return nullptr;
    // The allocation leaves the fields below the header uninitialised, so each one has to be set
    // before the object is tracked.
    EvotrakFunction* function = PyObject_GC_New(EvotrakFunction, &EvotrakFunction_Type);
    if (function == nullptr) return nullptr;
    Py_INCREF(code);
    function->code = code;
    Py_INCREF(globals);
    function->globals = globals;
    // One string serves as both __name__ and __qualname__, hence two increments: each field gives
    // up its own reference later.
    Py_INCREF(qualname);
    function->name = qualname;
    Py_INCREF(qualname);
    function->qualname = qualname;
    Py_INCREF(module_name);
    function->module = module_name;
    function->doc = doc.release();
    // Reads as None until evotrak_function_set_defaults is called, which the init entry does right
    // after creation.
    function->defaults = nullptr;
    function->kwdefaults = nullptr;
    function->annotations = annotations.release();
    function->dict = dict.release();
    function->weakreflist = nullptr;
    // Comes last because the collector may traverse the object from here on and would follow any
    // pointer not yet set.
    PyObject_GC_Track(function);
    return reinterpret_cast<PyObject*>(function);
}

// For callers in C++: it skips the tuple check that the __defaults__ setter makes, so `defaults`
// must be a tuple or null. The function takes its own reference and the caller keeps the one it
// had.
void evotrak_function_set_defaults(PyObject* function, PyObject* defaults) noexcept {
    replace_field(as_function(function)->defaults, defaults);
}
