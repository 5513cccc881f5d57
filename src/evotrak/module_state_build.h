// The making of the module state, for the init entry alone, in the order of
// its steps. Each bool function returns false with an exception set. A slot
// that an earlier, failed attempt filled is released when it is made again.
#ifndef EVOKIT_MODULE_STATE_BUILD_H
#define EVOKIT_MODULE_STATE_BUILD_H

#include "py_compat.h"

bool make_empty_objects() noexcept;              // the empty tuple and the empty bytes
void set_module(PyObject* module) noexcept;      // the pointer only; null clears it
void set_globals(PyObject* globals) noexcept;    // takes a reference of its own
void set_builtins(PyObject* builtins) noexcept;  // borrowed
bool make_constants() noexcept;        // the strings and fonts, then 0.1, 0, 1, 50 and 600
bool make_cached_builtins() noexcept;  // RuntimeError, then range; NameError if missing
bool make_argument_tuples() noexcept;  // the fixed calls' arguments and keyword names
// Stores the function's code object and defaults, new references (null
// after a failed making).
bool store_code(PyObject* code) noexcept;
bool store_defaults(PyObject* defaults) noexcept;

#endif  // EVOKIT_MODULE_STATE_BUILD_H
