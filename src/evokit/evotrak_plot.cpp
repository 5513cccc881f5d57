// The plotting routine: checks the input, sets the three style settings,
// clears the target, draws the window of 50 generations (or every row),
// labels, optionally saves, pauses and shows. Each step names the source line
// that its failure reports. `matplotlib`, `plt` and `np` are looked up in the
// module namespace at every use, so rebinding them takes effect at once.
#include "evotrak_plot.h"

#include <cstddef>

#include "module_state.h"
#include "source_lines.h"

namespace {

// The savings quoted below are callgrind counts of the call that a run makes
// once per generation (bench/run.py, dispatch variant), with the fast path
// against without it.

// ---- calls -----------------------------------------------------------------
// `args` holds the positional arguments, then the values of the keywords that
// `kwnames` names; args[-1] is a spare slot that vectorcall's offset rule lets
// the callee borrow.

#if PY_VERSION_HEX >= 0x03080000
Ref call(PyObject* callable, PyObject** args, std::size_t nargs,
         PyObject* kwnames = nullptr) noexcept {
    const std::size_t nargsf = nargs | PY_VECTORCALL_ARGUMENTS_OFFSET;
#if PY_VERSION_HEX >= 0x03090000
    return steal(PyObject_Vectorcall(callable, args, nargsf, kwnames));
#else
    // 3.8: vectorcall under its provisional name.
    return steal(_PyObject_Vectorcall(callable, args, nargsf, kwnames));
#endif
}

// `callable(*arguments)` for one of the state's one-element argument tuples.
Ref call_fixed(PyObject* callable, PyObject* arguments) noexcept {
    PyObject* args[2] = {nullptr, PyTuple_GET_ITEM(arguments, 0)};
    return call(callable, args + 1, 1);
}
#else
// 3.7 has no public vectorcall: the same call, with the positional arguments
// in a tuple and the keywords in a dict.
Ref call(PyObject* callable, PyObject** args, std::size_t nargs,
         PyObject* kwnames = nullptr) noexcept {
    const Py_ssize_t count = static_cast<Py_ssize_t>(nargs);
    Ref positional = steal(PyTuple_New(count));
    if (!positional) return Ref();
    for (Py_ssize_t i = 0; i < count; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(positional.get(), i, args[i]);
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
Ref call_fixed(PyObject* callable, PyObject* arguments) noexcept {
    return steal(PyObject_Call(callable, arguments, nullptr));
}
#endif

// `object.name`, new reference.
Ref get_attribute(PyObject* object, PyObject* name) noexcept {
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
Ref call_method(PyObject* name, PyObject** args, std::size_t nargs,
                PyObject* kwnames = nullptr) noexcept {
    Ref method = get_attribute(args[-1], name);
    if (!method) return Ref();
    return call(method.get(), args, nargs, kwnames);
}

// `self.name()`
bool call_method0(PyObject* self, PyObject* name) noexcept {
    PyObject* args[1] = {self};
    return static_cast<bool>(call_method(name, args + 1, 0));
}

// `self.name(*arguments)`, `arguments` one of the state's fixed tuples.
bool call_method_fixed(PyObject* self, PyObject* name, PyObject* arguments) noexcept {
    Ref method = get_attribute(self, name);
    return method && call_fixed(method.get(), arguments);
}

// ---- globals and values ----------------------------------------------------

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

// `global.attribute`, new reference.
Ref load_global_attribute(PyObject* global, PyObject* attribute) noexcept {
    Ref object = load_global(global);
    if (!object) return Ref();
    return get_attribute(object.get(), attribute);
}

// `container[index]`. An exact tuple (a shape, the result of np.where) is
// read in place: saves 145 instructions a call on 3.11 and 165 on 3.13.
Ref get_item(PyObject* container, const IntConstant& index) noexcept {
    if (PyTuple_CheckExact(container) && index.value < PyTuple_GET_SIZE(container)) {
        return borrow(PyTuple_GET_ITEM(container, index.value));
    }
    return steal(PyObject_GetItem(container, index.object));
}

// Truth of `left OP right`: 1, 0, or -1 with an exception set.
int compare(PyObject* left, PyObject* right, int op) noexcept {
    Ref result = steal(PyObject_RichCompare(left, right, op));
    if (!result) return -1;
    return PyObject_IsTrue(result.get());
}

// Truth of `left OP constant` for `!=` and `>=`. An exact int that fits a C
// long is compared in place: saves 148 instructions a call on 3.11 and 161
// on 3.13.
int compare_int(PyObject* left, const IntConstant& constant, int op) noexcept {
    if (PyLong_CheckExact(left)) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(left, &overflow);
        if (overflow == 0) return op == Py_NE ? value != constant.value : value >= constant.value;
    }
    return compare(left, constant.object, op);
}

// Truth of `flag OP constant`, `constant` True or False. A bool (which has
// no subclasses) is compared by identity: saves 143 instructions a call on
// 3.11 and 201 on 3.13.
int compare_flag(PyObject* flag, PyObject* constant, int op) noexcept {
    if (PyBool_Check(flag)) return (flag == constant) == (op == Py_EQ);
    return compare(flag, constant, op);
}

// `gen - 50`
Ref window_start(PyObject* gen) noexcept {
    return steal(PyNumber_Subtract(gen, module_state().window_length.object));
}

// Raises the cached RuntimeError made with one of the message tuples.
void raise_message(PyObject* message_args) noexcept {
    Ref error = call_fixed(module_state().RuntimeError, message_args);
    if (!error) return;
    if (PyExceptionInstance_Check(error.get())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
}

// matplotlib.rcParams[key] = value, `matplotlib` looked up anew.
bool set_rc_param(PyObject* key, PyObject* value) noexcept {
    const InternedNames& name = module_state().name;
    Ref rc_params = load_global_attribute(name.matplotlib, name.rcParams);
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

// array(range(start, stop)), `array` being np.array, looked up before the
// range's bounds were computed.
Ref make_x_values(PyObject* array, PyObject* start, PyObject* stop) noexcept {
    PyObject* range_args[3] = {nullptr, start, stop};
    Ref range = call(module_state().range, range_args + 1, 2);
    if (!range) return Ref();
    PyObject* array_args[2] = {nullptr, range.get()};
    return call(array, array_args + 1, 1);
}

// ---- the routine -----------------------------------------------------------

// The steps in order; on failure `line` names the failing statement.
Ref run_steps(PyObject* value_set, PyObject* label, PyObject* save_flag, PyObject* ax_argument,
              PyObject* gen_argument, PyObject* save_path, int& line) noexcept {
    namespace at = source_line;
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
        if (!shape) return fail(at::kColumnCheck);
        Ref columns = get_item(shape.get(), state.int_1);
        if (!columns) return fail(at::kColumnCheck);
        int wrong = compare_int(columns.get(), state.int_1, Py_NE);
        if (wrong < 0) return fail(at::kColumnCheck);
        if (wrong) {
            raise_message(state.args_message_columns);
            return fail(at::kColumnError);
        }
    }
    // A passed target is redrawn and never saved.
    {
        int saving = compare_flag(save_flag, Py_False, Py_NE);
        if (saving < 0) return fail(at::kSaveCheck);
        if (saving && ax.get() != Py_None) {
            raise_message(state.args_message_save_with_target);
            return fail(at::kSaveError);
        }
    }

    {
        Ref fonts = new_font_list();
        if (!fonts || !set_rc_param(state.str.key_font_sans_serif, fonts.get())) {
            return fail(at::kFontList);
        }
    }
    if (!set_rc_param(state.str.key_font_family, state.str.sans_serif)) {
        return fail(at::kFontFamily);
    }
    if (!set_rc_param(state.str.key_axes_unicode_minus, Py_False)) return fail(at::kUnicodeMinus);

    if (ax.get() == Py_None) {
        ax = load_global(name.plt);
        if (!ax) return fail(at::kDefaultTarget);
    }
    if (!call_method0(ax.get(), name.cla)) return fail(at::kClear);

    bool window = false;
    if (gen.get() != Py_None) {
        int at_least_50 = compare_int(gen.get(), state.window_length, Py_GE);
        if (at_least_50 < 0) return fail(at::kModeCheck);
        window = at_least_50 != 0;
    }

    Ref x;
    Ref y;
    if (window) {
        // The window of 50 generations: rows gen - 50 to gen - 1.
        {
            Ref array = load_global_attribute(name.np, name.array);
            if (!array) return fail(at::kWindowX);
            Ref start = window_start(gen.get());
            if (!start) return fail(at::kWindowX);
            x = make_x_values(array.get(), start.get(), gen.get());
            if (!x) return fail(at::kWindowX);
        }
        Ref start = window_start(gen.get());
        if (!start) return fail(at::kWindowY);
        y = slice_rows(value_set, start.get(), gen.get());
        if (!y) return fail(at::kWindowY);
    } else {
        // Every row: gen becomes the row count.
        {
            Ref shape = steal(PyObject_GetAttr(value_set, name.shape));
            if (!shape) return fail(at::kRowCount);
            gen = get_item(shape.get(), state.int_0);
            if (!gen) return fail(at::kRowCount);
        }
        {
            Ref array = load_global_attribute(name.np, name.array);
            if (!array) return fail(at::kAllX);
            x = make_x_values(array.get(), state.int_0.object, gen.get());
            if (!x) return fail(at::kAllX);
        }
        y = slice_rows(value_set, state.int_0.object, gen.get());
        if (!y) return fail(at::kAllY);
    }

    // Rows of y that hold a value (not NaN).
    Ref present_rows;
    Py_ssize_t present_count = 0;
    {
        Ref where = load_global_attribute(name.np, name.where);
        if (!where) return fail(at::kValueCount);
        Ref isnan = load_global_attribute(name.np, name.isnan);
        if (!isnan) return fail(at::kValueCount);
        PyObject* isnan_args[2] = {nullptr, y.get()};
        Ref nan_mask = call(isnan.get(), isnan_args + 1, 1);
        if (!nan_mask) return fail(at::kValueCount);
        Ref value_mask = steal(PyNumber_Invert(nan_mask.get()));
        if (!value_mask) return fail(at::kValueCount);
        PyObject* where_args[2] = {nullptr, value_mask.get()};
        Ref found = call(where.get(), where_args + 1, 1);
        if (!found) return fail(at::kValueCount);
        present_rows = get_item(found.get(), state.int_0);
        if (!present_rows) return fail(at::kValueCount);
        present_count = PyObject_Length(present_rows.get());
        if (present_count < 0) return fail(at::kValueCount);
    }

    if (present_count == 1) {
        // A lone value is drawn as a point at its own generation.
        Ref scatter = load_global_attribute(name.plt, name.scatter);
        if (!scatter) return fail(at::kScatter);
        Ref row = steal(PyObject_GetItem(present_rows.get(), state.int_0.object));
        if (!row) return fail(at::kScatter);
        Ref x_value = steal(PyObject_GetItem(x.get(), row.get()));
        if (!x_value) return fail(at::kScatter);
        Ref y_value = steal(PyObject_GetItem(y.get(), row.get()));
        if (!y_value) return fail(at::kScatter);
        PyObject* args[4] = {nullptr, x_value.get(), y_value.get(), label};
        if (!call(scatter.get(), args + 1, 2, state.kwnames_label)) return fail(at::kScatter);
    } else {
        PyObject* args[5] = {nullptr, ax.get(), x.get(), y.get(), label};
        if (!call_method(name.plot, args + 2, 2, state.kwnames_label)) return fail(at::kPlot);
    }

    if (!call_method_fixed(ax.get(), name.xlabel, state.args_gen)) return fail(at::kXLabel);
    if (!call_method_fixed(ax.get(), name.grid, state.args_true)) return fail(at::kGrid);
    if (!call_method0(ax.get(), name.legend)) return fail(at::kLegend);

    int save = compare_flag(save_flag, Py_True, Py_EQ);
    if (save < 0) return fail(at::kSaveTest);
    if (save) {
        Ref savefig = load_global_attribute(name.plt, name.savefig);
        if (!savefig) return fail(at::kSavefig);
        Ref stem = steal(PyNumber_Add(save_path, label));
        if (!stem) return fail(at::kSavefig);
        Ref path = steal(PyNumber_Add(stem.get(), state.str.png_suffix));
        if (!path) return fail(at::kSavefig);
        PyObject* args[3] = {nullptr, path.get(), state.dots_per_inch.object};
        if (!call(savefig.get(), args + 1, 1, state.kwnames_dpi)) return fail(at::kSavefig);
    }

    {
        Ref plt = load_global(name.plt);
        if (!plt || !call_method_fixed(plt.get(), name.pause, state.args_pause)) {
            return fail(at::kPause);
        }
    }
    {
        Ref plt = load_global(name.plt);
        if (!plt || !call_method0(plt.get(), name.show)) return fail(at::kShow);
    }
    return ax;
}

}  // namespace

PyObject* evotrak_plot(PyObject* ValueSet, PyObject* Label, PyObject* saveFlag, PyObject* ax,
                       PyObject* gen, PyObject* save_path, int* failing_line) noexcept {
    return run_steps(ValueSet, Label, saveFlag, ax, gen, save_path, *failing_line).release();
}
