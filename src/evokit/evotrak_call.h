// The function object `evotrak`: its type, attributes, documentation string
// and the binding of a call's arguments to the seven parameters. The init
// entry makes the one instance; the binding hands over to evotrak_plot.
#ifndef EVOKIT_EVOTRAK_CALL_H
#define EVOKIT_EVOTRAK_CALL_H

#include "pyref.h"

// Makes the function type ready. 0 on success, -1 with an exception set.
int evotrak_function_type_ready() noexcept;

// New reference to a function object over `code` with `globals` as its
// globals, `qualname` as name and qualified name and `module_name` as
// __module__; its defaults are None until evotrak_function_set_defaults.
PyObject* evotrak_function_new(PyObject* code, PyObject* globals, PyObject* qualname,
                               PyObject* module_name) noexcept;

// Attaches `defaults` (a tuple, borrowed) with a reference of its own.
void evotrak_function_set_defaults(PyObject* function, PyObject* defaults) noexcept;

#endif  // EVOKIT_EVOTRAK_CALL_H
