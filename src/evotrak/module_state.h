// The module state: every name, constant, fixed tuple and cached object that
// the module uses, made once by the init entry (module_state_build.h) and
// only read everywhere else, through module_state().
#ifndef EVOKIT_MODULE_STATE_H
#define EVOKIT_MODULE_STATE_H

#include "parameters.h"
#include "py_compat.h"
#include "reported_lines.h"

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
    X(dpi, "dpi")

// Plain (not interned) string constants. The two messages are the module's
// own texts. X(field, text)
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
    X(source_path, kSourcePath)

// The list stored as "font.sans-serif", in order: the Chinese fonts of
// Windows, macOS and Linux, then matplotlib's own DejaVu Sans so that a font
// is always found. X(text, interned): "SimHei" is an interned string, as the
// names are; the others are plain strings.
#define EVOTRAK_FONTS(X)            \
    X("SimHei", true)               \
    X("Microsoft YaHei", false)     \
    X("PingFang SC", false)         \
    X("Heiti SC", false)            \
    X("Noto Sans CJK SC", false)    \
    X("Source Han Sans SC", false)  \
    X("WenQuanYi Zen Hei", false)   \
    X("Arial Unicode MS", false)    \
    X("DejaVu Sans", false)

#define EVOTRAK_COUNT_FONT(text, interned) +1
constexpr int kFontCount = 0 EVOTRAK_FONTS(EVOTRAK_COUNT_FONT);
#undef EVOTRAK_COUNT_FONT

#define EVOTRAK_DECLARE_FIELD(field, text) PyObject* field = nullptr;
struct InternedNames {
    EVOTRAK_INTERNED_NAMES(EVOTRAK_DECLARE_FIELD)
};
struct StringConstants {
    EVOTRAK_STRING_CONSTANTS(EVOTRAK_DECLARE_FIELD)
};
#undef EVOTRAK_DECLARE_FIELD

// An int constant: the object, and the C value it was made from.
struct IntConstant {
    long value = 0;
    PyObject* object = nullptr;
};

// All pointers are owned by the state for the life of the process, except
// `module` (the interpreter owns the module once the init entry returns it),
// `builtins` (kept alive by the module table) and `parameter_defaults`
// (borrowed: None, or the empty string of `str`).
struct ModuleState {
    PyObject* module = nullptr;
    PyObject* globals = nullptr;
    PyObject* builtins = nullptr;
    PyObject* empty_tuple = nullptr;
    PyObject* empty_bytes = nullptr;
    PyObject* parameter_names[parameter::kCount] = {};     // interned
    PyObject* parameter_defaults[parameter::kCount] = {};  // null when required
    InternedNames name;
    StringConstants str;
    PyObject* fonts[kFontCount] = {};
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
extern ModuleState state;  // filled only through module_state_build.h
}

inline const ModuleState& module_state() noexcept { return module_state_detail::state; }

#endif  // EVOKIT_MODULE_STATE_H
