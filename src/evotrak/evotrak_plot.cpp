// The plotting routine: checks the input, sets the three style settings,
// clears the target, draws the window of 50 generations (or every row),
// labels, optionally saves, pauses (unless told not to) and shows. Each step names the statement
// whose line its failure reports. Each statement evaluates its own
// expressions, as the source does: `matplotlib`, `plt` and `np` are looked up
// at every use (so a rebinding counts from the next use), `shape` is read by
// each statement that reads it and `gen - 50` is computed for x and again for
// y; a caller's object sees every one of these operations.
#include "evotrak_plot.h"

#include "module_state.h"
#include "python_calls.h"

namespace {

// `gen - 50`
Ref window_start(PyObject* gen) noexcept {
    return steal(PyNumber_Subtract(gen, module_state().window_length.object));
}

// Raises the cached RuntimeError made with one of the message tuples. If the
// call made something other than an exception, the TypeError carries the
// interpreter's own text for raising one.
void raise_message(PyObject* message_args) noexcept {
    Ref error = call_fixed(module_state().RuntimeError, message_args);
    if (!error) return;
    if (PyExceptionInstance_Check(error.get())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
}

// matplotlib.rcParams[key] = value, `matplotlib` looked up anew: each of
// the three settings is a statement of its own.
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
        PyList_SET_ITEM(fonts.get(), i, Py_NewRef(state.fonts[i]));
    }
    return fonts;
}

// ValueSet[start:stop]. A type that takes no slice gets the interpreter's own
// text for it (PySequence_GetSlice's).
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

// The steps in order; on failure `failing_line` names the failing statement.
Ref run_steps(const BoundArguments& arguments, ReportedLine& failing_line, Pause pause) noexcept {
    using at = ReportedLine;
    const ModuleState& state = module_state();
    const InternedNames& name = state.name;
    auto fail = [&failing_line](ReportedLine statement) {
        failing_line = statement;
        return Ref();
    };
    PyObject* const value_set = arguments.value[parameter::ValueSet];
    PyObject* const label = arguments.value[parameter::Label];
    PyObject* const save_flag = arguments.value[parameter::saveFlag];
    PyObject* const save_path = arguments.value[parameter::save_path];
    Ref ax = borrow(arguments.value[parameter::ax]);
    Ref gen = borrow(arguments.value[parameter::gen]);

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
        // `gen - 50` again: the statement for y computes its own.
        Ref start = window_start(gen.get());
        if (!start) return fail(at::kWindowY);
        y = slice_rows(value_set, start.get(), gen.get());
        if (!y) return fail(at::kWindowY);
    } else {
        // Every row: gen becomes the row count, from `shape` read anew.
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
        PyObject* args[4] = {ax.get(), x.get(), y.get(), label};
        if (!call_method(name.plot, args + 1, 2, state.kwnames_label)) return fail(at::kPlot);
    }

    if (!call_method_fixed(ax.get(), name.xlabel, state.args_gen)) return fail(at::kXlabel);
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

    // `plt` once more for each of the last two statements, not the target
    // found at the start: a rebinding made meanwhile counts.
    if (pause == Pause::kPause) {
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

PyObject* evotrak_plot(const BoundArguments& arguments, ReportedLine& failing_line,
                       Pause pause) noexcept {
    return run_steps(arguments, failing_line, pause).release();
}
