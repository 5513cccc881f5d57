// Module state of evotrak: every name, constant, argument tuple and cached
// object that the module uses, made once by the init entry (evotrak.cpp, the
// only writer) and only read everywhere else.
#ifndef EVOKIT_EVOTRAK_H
#define EVOKIT_EVOTRAK_H

#include <cstddef>

#include "pyref.h"

// The file name of the function's code object and of every traceback entry.
constexpr const char kSourcePath[] = "evokit\\evotrak";
// Function names that failure exits hand to add_traceback_entry.
constexpr const char kFunctionName[] = "evotrak.evotrak";
constexpr const char kInitName[] = "init evotrak";

// Interned names: identifiers, parameter names, attribute and keyword names.
// X(field, text)
#define EVOTRAK_INTERNED_NAMES(X)             \
    X(ValueSet, "ValueSet")                   \
    X(Label, "Label")                         \
    X(saveFlag, "saveFlag")                   \
    X(ax, "ax")                               \
    X(gen, "gen")                             \
    X(title, "title")                         \
    X(save_path, "save_path")                 \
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
#define EVOTRAK_STRING_CONSTANTS(X)                                                     \
    X(empty, "")                                                                        \
    X(key_font_sans_serif, "font.sans-serif")                                           \
    X(key_font_family, "font.family")                                                   \
    X(key_axes_unicode_minus, "axes.unicode_minus")                                     \
    X(sans_serif, "sans-serif")                                                         \
    X(png_suffix, ".png")                                                               \
    X(message_columns,                                                                  \
      "error in evotrak: ValueSet must be n*1 numpy array. "                            \
      "(ValueSet必须是n行1列的Numpy类型列向量。)")                                      \
    X(message_save_with_target,                                                         \
      "error in evotrak: The saveFlag must be False when ax is not None. "              \
      "(当ax不为None时，saveFlag必须为False。)")                                        \
    X(source_path, kSourcePath)                                                         \
    X(font_microsoft_yahei, "Microsoft YaHei")                                          \
    X(font_pingfang_sc, "PingFang SC")                                                  \
    X(font_heiti_sc, "Heiti SC")                                                        \
    X(font_noto_sans_cjk_sc, "Noto Sans CJK SC")                                        \
    X(font_source_han_sans_sc, "Source Han Sans SC")                                    \
    X(font_wenquanyi_zen_hei, "WenQuanYi Zen Hei")                                      \
    X(font_arial_unicode_ms, "Arial Unicode MS")                                        \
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

// All pointers are owned by the state for the life of the process, except
// `module` (the interpreter owns the module once the init entry returns it)
// and `builtins` (borrowed from the module table).
struct ModuleState {
    PyObject* module = nullptr;
    PyObject* globals = nullptr;
    PyObject* builtins = nullptr;
    PyObject* empty_tuple = nullptr;
    PyObject* empty_bytes = nullptr;
    InternedNames name;
    StringConstants str;
    PyObject* fonts[kFontCount] = {};  // borrowed from `name` and `str`
    PyObject* float_pause = nullptr;  // 0.1 seconds
    PyObject* int_0 = nullptr;
    PyObject* int_1 = nullptr;
    PyObject* int_50 = nullptr;
    PyObject* int_600 = nullptr;
    PyObject* RuntimeError = nullptr;
    PyObject* range = nullptr;
    // One-element argument tuples of the fixed calls.
    PyObject* args_message_columns = nullptr;
    PyObject* args_message_save_with_target = nullptr;
    PyObject* args_gen = nullptr;
    PyObject* args_true = nullptr;
    PyObject* args_pause = nullptr;
    // Keyword-name tuples of the vectorcalls with `label=` and `dpi=`.
    PyObject* kwnames_label = nullptr;
    PyObject* kwnames_dpi = nullptr;
    PyObject* code = nullptr;      // code object of `evotrak`
    PyObject* defaults = nullptr;  // (None, None, '', '')
};

namespace evotrak_detail {
extern ModuleState module_state;  // written only by the init entry
}

inline const ModuleState& module_state() noexcept { return evotrak_detail::module_state; }

// Compares the major and minor numbers of the version text `runtime_version`
// (as Py_GetVersion() gives it) with the ones the module was built for.
// Returns true and writes the warning text into `out` (cut to `out_size`,
// always NUL-terminated) when they differ.
bool version_mismatch_message(int built_major, int built_minor, const char* runtime_version,
                              char* out, std::size_t out_size) noexcept;

#endif  // EVOKIT_EVOTRAK_H
