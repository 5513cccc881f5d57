// The init entry PyInit__native of `evokit._native`, the package's internal
// native entries, and their method table. Not part of `evokit.evotrak`: that
// module keeps exactly its own namespace and its one function.
//
// Records (record_store.h) is the growing store of one run's records, each
// checked against the rules (record_rules.h) as it comes, from a record or a
// run log's line (log_lines.h); record_problem states those rules for the
// run log's writer.
#include "py_compat.h"

#include "record_store.h"

namespace {

PyMethodDef native_methods[] = {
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

}  // namespace

EVOKIT_MODINIT_FUNC PyInit__native(void) {
    PyObject* module = PyModule_Create2(&module_definition, PYTHON_API_VERSION);
    if (module == nullptr) return nullptr;
    if (!add_record_store(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
