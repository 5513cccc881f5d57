// The module state: every name, constant, fixed tuple and cached object that
// the module uses, made once by the init entry through the functions below
// and only read everywhere else, through module_state().
#ifndef EVOKIT_MODULE_STATE_H
#define EVOKIT_MODULE_STATE_H

#include "pyref.h"

// The parameters of `evotrak`, in order, with their defaults. X(name, default)
#define EVOTRAK_PARAMETERS(X)   \
    X(ValueSet, kRequired)      \
    X(Label, kRequired)         \
    X(saveFlag, kRequired)      \
    X(ax, kNone)                \
    X(gen, kNone)               \
    X(title, kEmptyString)      \
    X(save_path, kEmptyString)

enum class ParameterDefault { kRequired, kNone, kEmptyString };

// parameter::ValueSet ... parameter::save_path index the bound values.
namespace parameter {
#define EVOTRAK_PARAMETER_INDEX(name, default_value) name,
enum Index : Py_ssize_t { EVOTRAK_PARAMETERS(EVOTRAK_PARAMETER_INDEX) kCount };
#undef EVOTRAK_PARAMETER_INDEX
}  // namespace parameter

#define EVOTRAK_PARAMETER_DEFAULT(name, default_value) ParameterDefault::default_value,
constexpr ParameterDefault kParameterDefaults[parameter::kCount] = {
    EVOTRAK_PARAMETERS(EVOTRAK_PARAMETER_DEFAULT)};
#undef EVOTRAK_PARAMETER_DEFAULT

// The required parameters are the leading ones without a default.
constexpr Py_ssize_t required_parameter_count() {
    Py_ssize_t count = 0;
    while (count < parameter::kCount && kParameterDefaults[count] == ParameterDefault::kRequired) {
        ++count;
    }
    return count;
}
constexpr Py_ssize_t kRequiredCount = required_parameter_count();

// The fixed values of the routine, each with the object that stands for it.
constexpr long kWindowLength = 50;     // generations drawn while a run goes on
constexpr long kDotsPerInch = 600;     // of the saved image
constexpr double kPauseSeconds = 0.1;  // after each redraw

// Interned names besides the parameters': locals, globals, modules,
// attributes and keywords. X(field, text)
#define EVOTRAK_INTERNED_NAMES(X)             \
    X(x, "x")                                 \
    X(y, "y")                                 \
    X(evotrak, "evotrak")                     \
    X(matplotlib, "matplotlib")               \
    X(matplotlib_pyplot, "matplotlib.pyplot") \
    X(numpy, "numpy")                         \
    X(plt, "plt")                             \
    X(np, "np")                               \
    X(star, "*")                              \
    X(test_dict, "__test__")                  \
    X(RuntimeError, "RuntimeError")           \
    X(range, "range")                         \
    X(shape, "shape")                         \
    X(rcParams, "rcParams")                   \
    X(cla, "cla")                             \
    X(array, "array")                         \
    X(isnan, "isnan")                         \
    X(where, "where")                         \
    X(scatter, "scatter")                     \
    X(plot, "plot")                           \
    X(xlabel, "xlabel")                       \
    X(grid, "grid")                           \
    X(legend, "legend")                       \
    X(savefig, "savefig")                     \
    X(pause, "pause")                         \
    X(show, "show")                           \
    X(label, "label")                         \
    X(dpi, "dpi")                             \
    X(SimHei, "SimHei")

// Plain (not interned) string constants. X(field, text)
#define EVOTRAK_STRING_CONSTANTS(X)                                          \
    X(empty, "")                                                             \
    X(key_font_sans_serif, "font.sans-serif")                                \
    X(key_font_family, "font.family")                                        \
    X(key_axes_unicode_minus, "axes.unicode_minus")                          \
    X(sans_serif, "sans-serif")                                              \
    X(png_suffix, ".png")                                                    \
    X(message_columns,                                                       \
      "error in evotrak: ValueSet must be n*1 numpy array. "                 \
      "(ValueSet必须是n行1列的Numpy类型列向量。)")                           \
    X(message_save_with_target,                                              \
      "error in evotrak: The saveFlag must be False when ax is not None. "   \
      "(当ax不为None时，saveFlag必须为False。)")                             \
    X(source_path, kSourcePath)                                              \
    X(font_microsoft_yahei, "Microsoft YaHei")                               \
    X(font_pingfang_sc, "PingFang SC")                                       \
    X(font_heiti_sc, "Heiti SC")                                             \
    X(font_noto_sans_cjk_sc, "Noto Sans CJK SC")                             \
    X(font_source_han_sans_sc, "Source Han Sans SC")                         \
    X(font_wenquanyi_zen_hei, "WenQuanYi Zen Hei")                           \
    X(font_arial_unicode_ms, "Arial Unicode MS")                             \
    X(font_dejavu_sans, "DejaVu Sans")

#define EVOTRAK_DECLARE_FIELD(field, text) PyObject* field = nullptr;
struct InternedNames {
    EVOTRAK_INTERNED_NAMES(EVOTRAK_DECLARE_FIELD)
};
struct StringConstants {
    EVOTRAK_STRING_CONSTANTS(EVOTRAK_DECLARE_FIELD)
};
#undef EVOTRAK_DECLARE_FIELD

// "font.sans-serif": SimHei first (Windows), then the CJK fonts of other
// platforms, then matplotlib's own DejaVu Sans so that a font is always found.
constexpr int kFontCount = 9;

// An int constant: the object, and the C value it was made from.
struct IntConstant {
    long value = 0;
    PyObject* object = nullptr;
};

// All pointers are owned by the state for the life of the process, except
// `module` (the interpreter owns the module once the init entry returns it),
// `builtins` (kept alive by the module table) and the borrowed arrays.
struct ModuleState {
    PyObject* module = nullptr;
    PyObject* globals = nullptr;
    PyObject* builtins = nullptr;
    PyObject* empty_tuple = nullptr;
    PyObject* empty_bytes = nullptr;
    PyObject* parameter_names[parameter::kCount] = {};     // interned
    PyObject* parameter_defaults[parameter::kCount] = {};  // borrowed; null when required
    InternedNames name;
    StringConstants str;
    PyObject* fonts[kFontCount] = {};  // borrowed from `name` and `str`
    PyObject* pause_seconds = nullptr;
    IntConstant int_0;
    IntConstant int_1;
    IntConstant window_length;
    IntConstant dots_per_inch;
    PyObject* RuntimeError = nullptr;
    PyObject* range = nullptr;
    // One-element argument tuples of the fixed calls.
    PyObject* args_message_columns = nullptr;
    PyObject* args_message_save_with_target = nullptr;
    PyObject* args_gen = nullptr;
    PyObject* args_true = nullptr;
    PyObject* args_pause = nullptr;
    // One-name keyword tuples of the calls with `label=` and `dpi=`.
    PyObject* kwnames_label = nullptr;
    PyObject* kwnames_dpi = nullptr;
    PyObject* code = nullptr;      // code object of `evotrak`
    PyObject* defaults = nullptr;  // (None, None, '', '')
};

namespace module_state_detail {
extern ModuleState state;  // filled only through the functions below
}

inline const ModuleState& module_state() noexcept { return module_state_detail::state; }

// The making of the state, for the init entry alone, in the order of its
// steps. Each returns false with an exception set. A slot that an earlier,
// failed attempt filled is released when it is made again.
bool make_empty_objects() noexcept;  // the empty tuple and the empty bytes
void set_module(PyObject* module) noexcept;  // the pointer only; null clears it
void set_globals(PyObject* globals) noexcept;    // takes a reference of its own, for good
void set_builtins(PyObject* builtins) noexcept;  // borrowed
bool make_constants() noexcept;        // the strings, then 0.1, 0, 1, 50 and 600
bool make_cached_builtins() noexcept;  // RuntimeError, then range; NameError if missing
bool make_tuples_and_code() noexcept;  // argument tuples, code object, defaults

#endif  // EVOKIT_MODULE_STATE_H
