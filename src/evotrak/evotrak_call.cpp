// The function object `evotrak`: its struct and type, attributes and
// documentation string, the making of its code object and defaults (which
// the init entry stores in the module state), and its call slot, which binds
// the call's arguments (argument_binding.h), runs the plotting routine and is
// where a failure's line becomes a traceback entry.
#include "evotrak_call.h"

#include <cstddef>

#include <structmember.h>  // T_OBJECT and PyMemberDef on every version

#include "argument_binding.h"
#include "evotrak_plot.h"
#include "module_state.h"
#include "parameters.h"
#include "pyref.h"
#include "reported_lines.h"
#include "traceback_entry.h"

namespace {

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

// The object's reference fields, each visited and cleared by the collector.
#define EVOTRAK_FUNCTION_FIELDS(X) \
    X(code)                        \
    X(globals)                     \
    X(name)                        \
    X(qualname)                    \
    X(module)                      \
    X(doc)                         \
    X(defaults)                    \
    X(kwdefaults)                  \
    X(annotations)                 \
    X(dict)

#define EVOTRAK_DECLARE_FIELD(field) PyObject* field;
struct EvotrakFunction {
    PyObject_HEAD
    EVOTRAK_FUNCTION_FIELDS(EVOTRAK_DECLARE_FIELD)
    PyObject* weakreflist;
};
#undef EVOTRAK_DECLARE_FIELD

EvotrakFunction* as_function(PyObject* self) noexcept {
    return reinterpret_cast<EvotrakFunction*>(self);
}

// ---- slots -----------------------------------------------------------------

PyObject* EvotrakFunction_call(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    BoundArguments bound;
    // A failed binding reports the binding; the routine names its own statement.
    ReportedLine failing_line = ReportedLine::kBinding;
    PyObject* result = nullptr;
    if (bind_arguments(args, kwargs, bound)) {
        result = evotrak_plot(bound, failing_line);
    }
    if (result == nullptr) {
        add_traceback_entry(module_state().globals, kFunctionName, failing_line);
    }
    return result;
}

PyObject* EvotrakFunction_descr_get(PyObject* self, PyObject* instance, PyObject*) noexcept {
    if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

PyObject* EvotrakFunction_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

int EvotrakFunction_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    EvotrakFunction* function = as_function(self);
#define EVOTRAK_VISIT_FIELD(field) Py_VISIT(function->field);
    EVOTRAK_FUNCTION_FIELDS(EVOTRAK_VISIT_FIELD)
#undef EVOTRAK_VISIT_FIELD
    return 0;
}

int EvotrakFunction_clear(PyObject* self) noexcept {
    EvotrakFunction* function = as_function(self);
#define EVOTRAK_CLEAR_FIELD(field) Py_CLEAR(function->field);
    EVOTRAK_FUNCTION_FIELDS(EVOTRAK_CLEAR_FIELD)
#undef EVOTRAK_CLEAR_FIELD
    return 0;
}

void EvotrakFunction_dealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    EvotrakFunction_clear(self);
    PyObject_GC_Del(self);
}

PyObject* EvotrakFunction_reduce(PyObject*, PyObject*) noexcept {
    // Pickled by reference: the name under which the module "evotrak" holds it.
    return Py_NewRef(module_state().name.evotrak);
}

// ---- attributes --------------------------------------------------------------
// Plain fields are members; the fields whose setters check their value, and
// the constant ones, are getter/setter pairs.

// What a checked field accepts. A tuple or dict field also takes None, and
// deletion, to unset it; a string or code field takes neither.
enum class Accepts { kString, kCode, kTuple, kDict };

// A field read and written through the getset table; the closure of its entries.
struct CheckedField {
    PyObject* EvotrakFunction::*member;
    const char* attribute;  // its name in the setter's message
    Accepts accepts;
};

CheckedField field_name = {&EvotrakFunction::name, "__name__", Accepts::kString};
CheckedField field_qualname = {&EvotrakFunction::qualname, "__qualname__", Accepts::kString};
CheckedField field_defaults = {&EvotrakFunction::defaults, "__defaults__", Accepts::kTuple};
CheckedField field_kwdefaults = {&EvotrakFunction::kwdefaults, "__kwdefaults__", Accepts::kDict};
CheckedField field_annotations = {&EvotrakFunction::annotations, "__annotations__",
                                  Accepts::kDict};
CheckedField field_code = {&EvotrakFunction::code, "__code__", Accepts::kCode};
// Read-only: no setter reads its rule.
CheckedField field_globals = {&EvotrakFunction::globals, "__globals__", Accepts::kDict};

PyObject*& field_of(PyObject* self, void* closure) noexcept {
    return as_function(self)->*(static_cast<const CheckedField*>(closure)->member);
}

// A new reference to the field, or None when it is unset.
PyObject* get_field(PyObject* self, void* closure) noexcept {
    PyObject* value = field_of(self, closure);
    return Py_NewRef(value != nullptr ? value : Py_None);
}

// The annotations dict, made empty on first read after an unset.
PyObject* get_annotations(PyObject* self, void* closure) noexcept {
    PyObject*& annotations = field_of(self, closure);
    if (annotations == nullptr) {
        annotations = PyDict_New();
        if (annotations == nullptr) return nullptr;
    }
    return Py_NewRef(annotations);
}

bool accepted(Accepts accepts, PyObject* value) noexcept {
    switch (accepts) {
        case Accepts::kString: return PyUnicode_Check(value);
        case Accepts::kCode: return PyCode_Check(value);
        case Accepts::kTuple: return PyTuple_Check(value);
        case Accepts::kDict: return PyDict_Check(value);
    }
    return false;
}

const char* kind_word(Accepts accepts) noexcept {
    switch (accepts) {
        case Accepts::kString: return "string";
        case Accepts::kCode: return "code";
        case Accepts::kTuple: return "tuple";
        case Accepts::kDict: return "dict";
    }
    return "";
}

// Stores the checked value, releasing the old value after the store. The
// message copies the interpreter's own for the same attribute of a function.
int set_field(PyObject* self, PyObject* value, void* closure) noexcept {
    const CheckedField& field = *static_cast<const CheckedField*>(closure);
    const bool unsettable = field.accepts == Accepts::kTuple || field.accepts == Accepts::kDict;
    if (unsettable && value == Py_None) value = nullptr;
    if (value == nullptr ? !unsettable : !accepted(field.accepts, value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a %s object", field.attribute,
                     kind_word(field.accepts));
        return -1;
    }
    Py_XSETREF(field_of(self, closure), Py_XNewRef(value));
    return 0;
}

PyObject* get_none(PyObject*, void*) noexcept { Py_RETURN_NONE; }

// Unset (deleted) reads as None, as a Python function's do.
PyMemberDef EvotrakFunction_members[] = {
    {"__module__", T_OBJECT, offsetof(EvotrakFunction, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(EvotrakFunction, doc), 0, nullptr},
    {"func_doc", T_OBJECT, offsetof(EvotrakFunction, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The func_* names are the Python 2 spellings of the same attributes, for
// code written against them; a CPython 3 function has none of them, nor
// `__self__`, which reads None here: the function is bound to nothing.
PyGetSetDef EvotrakFunction_getset[] = {
    {"__name__", get_field, set_field, nullptr, &field_name},
    {"func_name", get_field, set_field, nullptr, &field_name},
    {"__qualname__", get_field, set_field, nullptr, &field_qualname},
    {"__defaults__", get_field, set_field, nullptr, &field_defaults},
    {"func_defaults", get_field, set_field, nullptr, &field_defaults},
    {"__kwdefaults__", get_field, set_field, nullptr, &field_kwdefaults},
    {"__annotations__", get_annotations, set_field, nullptr, &field_annotations},
    {"__code__", get_field, set_field, nullptr, &field_code},
    {"func_code", get_field, set_field, nullptr, &field_code},
    {"__globals__", get_field, nullptr, nullptr, &field_globals},
    {"func_globals", get_field, nullptr, nullptr, &field_globals},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"func_closure", get_none, nullptr, nullptr, nullptr},
    {"__self__", get_none, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"func_dict", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef EvotrakFunction_methods[] = {
    {"__reduce__", EvotrakFunction_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- the type ----------------------------------------------------------------
// Zero-initialised and filled by fill_type: a field that a newer CPython adds
// to PyTypeObject stays zero, as a static type wants it, with no edit here.

PyTypeObject EvotrakFunction_Type{};

// PyVarObject_HEAD_INIT ends in a comma, so it initialises a member.
struct TypeHead {
    PyVarObject head;
};

void fill_type(PyTypeObject& type) noexcept {
    static const TypeHead kHead = {PyVarObject_HEAD_INIT(nullptr, 0)};
    type.ob_base = kHead.head;
    type.tp_name = "evotrak.evotrak_function";
    type.tp_basicsize = sizeof(EvotrakFunction);
    type.tp_dealloc = EvotrakFunction_dealloc;
    type.tp_repr = EvotrakFunction_repr;
    // tp_call and no vectorcall: non-string keywords must reach the binding,
    // which raises its own "keywords must be strings".
    type.tp_call = EvotrakFunction_call;
    type.tp_getattro = PyObject_GenericGetAttr;
    type.tp_setattro = PyObject_GenericSetAttr;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    type.tp_traverse = EvotrakFunction_traverse;
    type.tp_clear = EvotrakFunction_clear;
    type.tp_weaklistoffset = offsetof(EvotrakFunction, weakreflist);
    type.tp_methods = EvotrakFunction_methods;
    type.tp_members = EvotrakFunction_members;
    type.tp_getset = EvotrakFunction_getset;
    type.tp_descr_get = EvotrakFunction_descr_get;
    type.tp_dictoffset = offsetof(EvotrakFunction, dict);
    // No tp_new: only the init entry makes the one instance.
}

}  // namespace

int evotrak_function_type_ready() noexcept {
    // Filled once: a later attempt of the init entry finds the type filled,
    // perhaps already ready and referenced.
    if (EvotrakFunction_Type.tp_name == nullptr) fill_type(EvotrakFunction_Type);
    return PyType_Ready(&EvotrakFunction_Type);
}

PyObject* evotrak_function_code_new() noexcept {
    const ModuleState& state = module_state();
    // The parameters, then the two locals x and y.
    Ref varnames = steal(PyTuple_New(kParameterCount + 2));
    if (!varnames) return nullptr;
    for (Py_ssize_t i = 0; i < kParameterCount; ++i) {
        PyTuple_SET_ITEM(varnames.get(), i, Py_NewRef(state.parameter_names[i]));
    }
    PyTuple_SET_ITEM(varnames.get(), kParameterCount, Py_NewRef(state.name.x));
    PyTuple_SET_ITEM(varnames.get(), kParameterCount + 1, Py_NewRef(state.name.y));

    // Seven positional parameters, nine locals, no byte code: it describes the
    // function to introspection.
    PyObject* empty = state.empty_tuple;
    PyObject* bytes = state.empty_bytes;
    PyCodeObject* code = compat::new_code(
        static_cast<int>(kParameterCount), static_cast<int>(PyTuple_GET_SIZE(varnames.get())),
        CO_OPTIMIZED | CO_NEWLOCALS, bytes, empty, empty, varnames.get(), empty, empty,
        state.str.source_path, state.name.evotrak, state.name.evotrak,
        line_number(ReportedLine::kDefinition), bytes, bytes);
    return reinterpret_cast<PyObject*>(code);
}

PyObject* evotrak_function_defaults_new() noexcept {
    const ModuleState& state = module_state();
    Ref defaults = steal(PyTuple_New(kParameterCount - kRequiredCount));
    if (!defaults) return nullptr;
    for (Py_ssize_t i = kRequiredCount; i < kParameterCount; ++i) {
        PyObject* value = Py_NewRef(state.parameter_defaults[i]);
        PyTuple_SET_ITEM(defaults.get(), i - kRequiredCount, value);
    }
    return defaults.release();
}

PyObject* evotrak_function_new() noexcept {
    const ModuleState& state = module_state();
    // Everything that can fail comes first, so no half-made object exists.
    Ref doc = steal(PyUnicode_FromString(kDocumentation));
    if (!doc) return nullptr;
    Ref annotations = steal(PyDict_New());
    if (!annotations) return nullptr;
    Ref dict = steal(PyDict_New());
    if (!dict) return nullptr;
    EvotrakFunction* function = PyObject_GC_New(EvotrakFunction, &EvotrakFunction_Type);
    if (function == nullptr) return nullptr;
    // The name, the qualified name and __module__ are all "evotrak".
    PyObject* name = state.name.evotrak;
    function->code = Py_NewRef(state.code);
    function->globals = Py_NewRef(state.globals);
    function->name = Py_NewRef(name);
    function->qualname = Py_NewRef(name);
    function->module = Py_NewRef(name);
    function->doc = doc.release();
    function->defaults = Py_NewRef(state.defaults);
    function->kwdefaults = nullptr;
    function->annotations = annotations.release();
    function->dict = dict.release();
    function->weakreflist = nullptr;
    PyObject_GC_Track(function);
    return reinterpret_cast<PyObject*>(function);
}
