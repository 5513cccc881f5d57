// The init entry PyInit__native of `evokit._native`, the package's internal
// native entries, and their method table. Not part of `evokit.evotrak`: that
// module keeps exactly its own namespace and its one function.
//
// evotrak_unpaused(ValueSet, Label, saveFlag, ax, gen, save_path) runs the
// plotting routine of `evotrak` (compiled into this module too) without its
// pause. Its state is made here as the init entry of `evotrak` makes that
// module's, and its globals are that module's namespace: `matplotlib`, `plt`
// and `np` are looked up there at every use, so a rebinding counts here as it
// does for `evotrak`, and a failure carries the same traceback entry. The
// state is made at the first call: importing this module imports neither
// evotrak nor matplotlib, as the records (below) are read without them.
//
// Records (record_store.h) is the growing store of one run's records, each
// checked against the rules (record_rules.h) as it comes, from a record or a
// run log's line (log_lines.h); record_problem states those rules for the
// run log's writer.
#include "py_compat.h"

#include "evotrak_plot.h"
#include "module_state.h"
#include "module_state_build.h"
#include "parameters.h"
#include "pyref.h"
#include "record_store.h"
#include "reported_lines.h"
#include "traceback_entry.h"

namespace {

bool make_routine_state() noexcept;

// The six values that the routine reads, positionally; `title`, which has no
// effect, is the empty string.
PyObject* evotrak_unpaused(PyObject*, PyObject* args) noexcept {
    // Made once, at the first call; a failed attempt is made again at the next.
    static bool made = false;
    if (!made && !(made = make_routine_state())) return nullptr;
    BoundArguments bound;
    if (!PyArg_UnpackTuple(args, "evotrak_unpaused", 6, 6, &bound.value[parameter::ValueSet],
                           &bound.value[parameter::Label], &bound.value[parameter::saveFlag],
                           &bound.value[parameter::ax], &bound.value[parameter::gen],
                           &bound.value[parameter::save_path])) {
        return nullptr;
    }
    bound.value[parameter::title] = module_state().str.empty;
    ReportedLine failing_line = ReportedLine::kBinding;
    PyObject* result = evotrak_plot(bound, failing_line, Pause::kSkip);
    if (result == nullptr) {
        add_traceback_entry(module_state().globals, kFunctionName, failing_line);
    }
    return result;
}

PyMethodDef native_methods[] = {
    {"evotrak_unpaused", evotrak_unpaused, METH_VARARGS,
     "evotrak_unpaused(ValueSet, Label, saveFlag, ax, gen, save_path): the drawing of evotrak(ValueSet, Label, saveFlag, ax, gen, '', save_path) without its "
     "pause of 0.1 s: for callers that let the window handle its events themselves."},
    {"record_problem", record_problem, METH_VARARGS,
     "record_problem(generation, value, evaluations, last_generation, last_evaluations): what is "
     "wrong with the record after the last one, or None (evaluations None: unknown)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "evokit._native",  // m_name
    "Internal native entries of evokit; not a public interface.",
    -1,                // m_size: all state is process-wide
    native_methods,    // m_methods
    nullptr,           // m_slots
    nullptr,           // m_traverse
    nullptr,           // m_clear
    nullptr,           // m_free
};

// The routine's state: evotrak's namespace as its globals, then the names,
// constants, built-ins and argument tuples, made as evotrak's init entry
// makes them.
bool make_routine_state() noexcept {
    Ref evotrak = steal(PyImport_ImportModule("evokit.evotrak"));
    if (!evotrak) return false;
    PyObject* globals = PyModule_GetDict(evotrak.get());  // borrowed
    if (globals == nullptr) return false;
    PyObject* builtins = compat::builtins_module();  // borrowed
    if (builtins == nullptr) return false;
    set_globals(globals);
    set_builtins(builtins);
    return make_empty_objects() && make_constants() && make_cached_builtins() &&
           make_argument_tuples();
}

}  // namespace

EVOKIT_MODINIT_FUNC PyInit__native(void) {
    Ref module = steal(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    if (!module || !add_record_store(module.get())) return nullptr;
    return module.release();
}
