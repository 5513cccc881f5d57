// The function object `evotrak`, for the init entry: its type, its code
// object and defaults (which the init entry stores in the module state), and
// the one instance.
#ifndef EVOKIT_EVOTRAK_CALL_H
#define EVOKIT_EVOTRAK_CALL_H

#include "py_compat.h"

// Makes the function type ready. 0 on success, -1 with an exception set.
int evotrak_function_type_ready() noexcept;

// New references, or null with an exception set. The code object and the
// defaults are made from the state's constants; the function over the
// state's code object, defaults and globals.
PyObject* evotrak_function_code_new() noexcept;
PyObject* evotrak_function_defaults_new() noexcept;
PyObject* evotrak_function_new() noexcept;

#endif  // EVOKIT_EVOTRAK_CALL_H
