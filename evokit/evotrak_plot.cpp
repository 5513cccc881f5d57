// The plotting routine: checks the input, sets the three style settings,
// clears the target, draws the window of 50 generations (or every row),
// labels, optionally saves, pauses and shows. Each step names the source line
// that its failure reports. `matplotlib`, `plt` and `np` are looked up in the
// module namespace at every use, so rebinding them takes effect at once.
#include "evotrak_plot.h"

#include <climits>
#include <cstddef>

#include "evotrak.h"
#include "traceback_entry.h"

namespace {

#if PY_VERSION_HEX >= 0x03090000
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) noexcept {
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
#elif PY_VERSION_HEX >= 0x03080000
// 3.8: vectorcall exists under its provisional name.
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) noexcept {
    return _PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
#else
// 3.7: no public vectorcall; the arguments go into a tuple and the keywords
// into a dict, and the call is an ordinary one.
constexpr std::size_t PY_VECTORCALL_ARGUMENTS_OFFSET = std::size_t{1} << (8 * sizeof(std::size_t) - 1);
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf,
                            PyObject* kwnames) noexcept {
    const Py_ssize_t nargs = static_cast<Py_ssize_t>(nargsf & ~PY_VECTORCALL_ARGUMENTS_OFFSET);
    Ref positional = steal(PyTuple_New(nargs));
    if (!positional) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(positional.get(), i, args[i]);
    }
    Ref keywords;
    if (kwnames != nullptr) {
        keywords = steal(PyDict_New());
        if (!keywords) return nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
            if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
                return nullptr;
            }
        }
    }
    return PyObject_Call(callable, positional.get(), keywords.get());
}
#endif

// New reference to the module global `name`, else the built-in of that name;
// NameError when neither exists.
Ref load_global(PyObject* name) noexcept {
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

// `object.name`, new reference. On a plain module the namespace is read
// directly: the module type itself has none of the routine's attribute names,
// so the generic look-up would find the same entry, only later; a missing
// entry still takes the generic path (module __getattr__, the error).
Ref get_attribute(PyObject* object, PyObject* name) noexcept {
    PyObject* namespace_dict = PyModule_CheckExact(object) ? PyModule_GetDict(object) : nullptr;
    if (namespace_dict != nullptr) {
        PyObject* value = PyDict_GetItemWithError(namespace_dict, name);
        if (value != nullptr) return borrow(value);
        if (PyErr_Occurred()) return Ref();
    }
    return steal(PyObject_GetAttr(object, name));
}

// `global.attribute`, new reference.
Ref load_global_attribute(PyObject* global, PyObject* attribute) noexcept {
    Ref object = load_global(global);
    if (!object) return Ref();
    return get_attribute(object.get(), attribute);
}

// `container[index]`; an exact tuple (a shape, the result of np.where) is
// read in place, anything else through its own subscription.
Ref get_item(PyObject* container, Py_ssize_t index, PyObject* index_object) noexcept {
    if (PyTuple_CheckExact(container) && index < PyTuple_GET_SIZE(container)) {
        return borrow(PyTuple_GET_ITEM(container, index));
    }
    return steal(PyObject_GetItem(container, index_object));
}

// Truth of a comparison result (a new reference, possibly null): 1, 0, or -1
// with an exception set.
int is_true(Ref result) noexcept {
    if (!result) return -1;
    return PyObject_IsTrue(result.get());
}

// Truth of `left OP constant` for one of the integer constants. An exact int
// is compared in place: its comparison runs no Python code and gives a bool.
int compare_with_int(PyObject* left, PyObject* constant, long constant_value, int op) noexcept {
    if (PyLong_CheckExact(left)) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(left, &overflow);
        if (overflow == 0) {
            if (op == Py_NE) return value != constant_value;
            if (op == Py_GE) return value >= constant_value;
        }
    }
    return is_true(steal(PyObject_RichCompare(left, constant, op)));
}

// Truth of `flag OP constant` for True or False (bool has no subclasses).
int compare_with_bool(PyObject* flag, PyObject* constant, int op) noexcept {
    if (PyBool_Check(flag) && (op == Py_EQ || op == Py_NE)) {
        return (flag == constant) == (op == Py_EQ);
    }
    return is_true(steal(PyObject_RichCompare(flag, constant, op)));
}

// `gen - 50`; an exact int that fits a C long is subtracted in place.
Ref minus_50(PyObject* gen) noexcept {
    if (PyLong_CheckExact(gen)) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(gen, &overflow);
        if (overflow == 0 && value >= LONG_MIN + 50) return steal(PyLong_FromLong(value - 50));
    }
    return steal(PyNumber_Subtract(gen, module_state().int_50));
}

Ref call(PyObject* callable, PyObject* argument) noexcept {
    PyObject* args[2] = {nullptr, argument};
    return steal(vectorcall(callable, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// One positional argument and one keyword whose name `kwnames` holds.
Ref call_with_keyword(PyObject* callable, PyObject* argument, PyObject* keyword_value,
                      PyObject* kwnames) noexcept {
    PyObject* args[3] = {nullptr, argument, keyword_value};
    return steal(vectorcall(callable, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

// Two positional arguments and one keyword whose name `kwnames` holds.
Ref call(PyObject* callable, PyObject* first, PyObject* second, PyObject* keyword_value,
         PyObject* kwnames) noexcept {
    PyObject* args[4] = {nullptr, first, second, keyword_value};
    return steal(vectorcall(callable, args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

// `self.name(*args)`: `argv[0]` is self, `argv[1]` to `argv[nargs]` the
// arguments (then the keyword values that `kwnames` names), and `argv[-1]` is
// a spare slot that vectorcall's offset rule lets the callee borrow.
Ref call_method(PyObject* name, PyObject** argv, std::size_t nargs,
                PyObject* kwnames = nullptr) noexcept {
    PyObject* self = argv[0];
    if (PyModule_CheckExact(self)) {
        Ref method = get_attribute(self, name);
        if (!method) return Ref();
        return steal(vectorcall(method.get(), argv + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                kwnames));
    }
#if PY_VERSION_HEX >= 0x03090000
    // Finds a method without making a bound method; otherwise like getattr.
    return steal(
        PyObject_VectorcallMethod(name, argv, (nargs + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
#else
    // 3.7 and 3.8: no method-call entry in the C API.
    Ref method = steal(PyObject_GetAttr(self, name));
    if (!method) return Ref();
    return steal(vectorcall(method.get(), argv + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
#endif
}

// `self.name()`
bool call_method0(PyObject* self, PyObject* name) noexcept {
    PyObject* argv[2] = {nullptr, self};
    return static_cast<bool>(call_method(name, argv + 1, 0));
}

// `self.name(arguments[0])`, the argument taken from one of the fixed tuples.
bool call_method1(PyObject* self, PyObject* name, PyObject* arguments) noexcept {
    PyObject* argv[3] = {nullptr, self, PyTuple_GET_ITEM(arguments, 0)};
    return static_cast<bool>(call_method(name, argv + 1, 1));
}

// `plt.<name>(...)`, `plt` looked up anew; `arguments` is a fixed tuple or null.
bool call_pyplot(PyObject* name, PyObject* arguments = nullptr) noexcept {
    Ref plt = load_global(module_state().name.plt);
    if (!plt) return false;
    return arguments != nullptr ? call_method1(plt.get(), name, arguments)
                                : call_method0(plt.get(), name);
}

// Raises the cached RuntimeError made with one of the message tuples.
void raise_message(PyObject* message_args) noexcept {
    Ref error = steal(PyObject_Call(module_state().RuntimeError, message_args, nullptr));
    if (!error) return;
    if (PyExceptionInstance_Check(error.get())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
}

// matplotlib.rcParams[key] = value, `matplotlib` looked up anew.
bool set_rc_param(PyObject* key, PyObject* value) noexcept {
    Ref rc_params = load_global_attribute(module_state().name.matplotlib, module_state().name.rcParams);
    return rc_params && PyObject_SetItem(rc_params.get(), key, value) == 0;
}

Ref new_font_list() noexcept {
    const ModuleState& state = module_state();
    Ref fonts = steal(PyList_New(kFontCount));
    if (!fonts) return Ref();
    for (int i = 0; i < kFontCount; ++i) {
        Py_INCREF(state.fonts[i]);
        PyList_SET_ITEM(fonts.get(), i, state.fonts[i]);
    }
    return fonts;
}

// ValueSet[start:stop], with the message of a type that takes no slice.
Ref slice_rows(PyObject* value_set, PyObject* start, PyObject* stop) noexcept {
    PyMappingMethods* mapping = Py_TYPE(value_set)->tp_as_mapping;
    if ((mapping == nullptr || mapping->mp_subscript == nullptr) && !PyType_Check(value_set)) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(value_set)->tp_name);
        return Ref();
    }
    Ref slice = steal(PySlice_New(start, stop, nullptr));
    if (!slice) return Ref();
    return steal(PyObject_GetItem(value_set, slice.get()));
}

// array(range(start, stop)), `array` being np.array looked up before the
// range's bounds are computed.
Ref make_x_values(PyObject* array, PyObject* start, PyObject* stop) noexcept {
    PyObject* range_args[2] = {start, stop};
    Ref range = steal(vectorcall(module_state().range, range_args, 2, nullptr));
    if (!range) return Ref();
    return call(array, range.get());
}

// The steps of the routine; on failure `line` names the failing statement.
Ref run_steps(PyObject* value_set, PyObject* label, PyObject* save_flag, PyObject* ax_argument,
              PyObject* gen_argument, PyObject* save_path, int& line) noexcept {
    const ModuleState& state = module_state();
    const InternedNames& name = state.name;
    auto fail = [&line](int failing_line) {
        line = failing_line;
        return Ref();
    };
    Ref ax = borrow(ax_argument);
    Ref gen = borrow(gen_argument);

    // One column: element 1 of `shape` must be 1.
    {
        Ref shape = steal(PyObject_GetAttr(value_set, name.shape));
        if (!shape) return fail(48);
        Ref columns = get_item(shape.get(), 1, state.int_1);
        if (!columns) return fail(48);
        int wrong = compare_with_int(columns.get(), state.int_1, 1, Py_NE);
        if (wrong < 0) return fail(48);
        if (wrong) {
            raise_message(state.args_message_columns);
            return fail(49);
        }
    }
    // A passed target is redrawn and never saved.
    {
        int saving = compare_with_bool(save_flag, Py_False, Py_NE);
        if (saving < 0) return fail(51);
        if (saving && ax.get() != Py_None) {
            raise_message(state.args_message_save_with_target);
            return fail(52);
        }
    }

    {
        Ref fonts = new_font_list();
        if (!fonts || !set_rc_param(state.str.key_font_sans_serif, fonts.get())) return fail(55);
    }
    if (!set_rc_param(state.str.key_font_family, state.str.sans_serif)) return fail(56);
    if (!set_rc_param(state.str.key_axes_unicode_minus, Py_False)) return fail(58);

    if (ax.get() == Py_None) {
        ax = load_global(name.plt);
        if (!ax) return fail(62);
    }
    if (!call_method0(ax.get(), name.cla)) return fail(63);

    bool window = false;
    if (gen.get() != Py_None) {
        int at_least_50 = compare_with_int(gen.get(), state.int_50, 50, Py_GE);
        if (at_least_50 < 0) return fail(64);
        window = at_least_50 != 0;
    }

    Ref x;
    Ref y;
    if (window) {
        // The window of 50 generations: rows gen - 50 to gen - 1.
        {
            Ref array = load_global_attribute(name.np, name.array);
            if (!array) return fail(65);
            Ref start = minus_50(gen.get());
            if (!start) return fail(65);
            x = make_x_values(array.get(), start.get(), gen.get());
            if (!x) return fail(65);
        }
        Ref start = minus_50(gen.get());
        if (!start) return fail(66);
        y = slice_rows(value_set, start.get(), gen.get());
        if (!y) return fail(66);
    } else {
        // Every row: gen becomes the row count.
        {
            Ref shape = steal(PyObject_GetAttr(value_set, name.shape));
            if (!shape) return fail(68);
            gen = get_item(shape.get(), 0, state.int_0);
            if (!gen) return fail(68);
        }
        {
            Ref array = load_global_attribute(name.np, name.array);
            if (!array) return fail(69);
            x = make_x_values(array.get(), state.int_0, gen.get());
            if (!x) return fail(69);
        }
        y = slice_rows(value_set, state.int_0, gen.get());
        if (!y) return fail(70);
    }

    // Rows of y that hold a value (not NaN).
    Ref present_rows;
    Py_ssize_t present_count = 0;
    {
        Ref where = load_global_attribute(name.np, name.where);
        if (!where) return fail(71);
        Ref isnan = load_global_attribute(name.np, name.isnan);
        if (!isnan) return fail(71);
        Ref nan_mask = call(isnan.get(), y.get());
        if (!nan_mask) return fail(71);
        Ref value_mask = steal(PyNumber_Invert(nan_mask.get()));
        if (!value_mask) return fail(71);
        Ref found = call(where.get(), value_mask.get());
        if (!found) return fail(71);
        present_rows = get_item(found.get(), 0, state.int_0);
        if (!present_rows) return fail(71);
        present_count = PyObject_Length(present_rows.get());
        if (present_count < 0) return fail(71);
    }

    if (present_count == 1) {
        // A lone value is drawn as a point at its own generation.
        Ref scatter = load_global_attribute(name.plt, name.scatter);
        if (!scatter) return fail(72);
        Ref row = steal(PyObject_GetItem(present_rows.get(), state.int_0));
        if (!row) return fail(72);
        Ref x_value = steal(PyObject_GetItem(x.get(), row.get()));
        if (!x_value) return fail(72);
        Ref y_value = steal(PyObject_GetItem(y.get(), row.get()));
        if (!y_value) return fail(72);
        if (!call(scatter.get(), x_value.get(), y_value.get(), label, state.kwnames_label)) {
            return fail(72);
        }
    } else {
        PyObject* argv[5] = {nullptr, ax.get(), x.get(), y.get(), label};
        if (!call_method(name.plot, argv + 1, 2, state.kwnames_label)) return fail(74);
    }

    if (!call_method1(ax.get(), name.xlabel, state.args_gen)) return fail(75);
    if (!call_method1(ax.get(), name.grid, state.args_true)) return fail(76);
    if (!call_method0(ax.get(), name.legend)) return fail(78);

    int save = compare_with_bool(save_flag, Py_True, Py_EQ);
    if (save < 0) return fail(81);
    if (save) {
        Ref savefig = load_global_attribute(name.plt, name.savefig);
        if (!savefig) return fail(82);
        Ref stem = steal(PyNumber_Add(save_path, label));
        if (!stem) return fail(82);
        Ref path = steal(PyNumber_Add(stem.get(), state.str.png_suffix));
        if (!path) return fail(82);
        if (!call_with_keyword(savefig.get(), path.get(), state.int_600, state.kwnames_dpi)) {
            return fail(82);
        }
    }

    if (!call_pyplot(name.pause, state.args_pause)) return fail(85);
    if (!call_pyplot(name.show)) return fail(86);
    return ax;
}

}  // namespace

PyObject* evotrak_plot(PyObject* ValueSet, PyObject* Label, PyObject* saveFlag, PyObject* ax,
                       PyObject* gen, PyObject* save_path) noexcept {
    int line = 0;
    Ref target = run_steps(ValueSet, Label, saveFlag, ax, gen, save_path, line);
    if (!target) add_traceback_entry(kFunctionName, line, kSourcePath);
    return target.release();
}
