// The binding of a call's arguments to the seven parameters of `evotrak`,
// for the call slot: positional arguments, keywords and the defaults, with
// the binding's own TypeError messages.
#ifndef EVOKIT_ARGUMENT_BINDING_H
#define EVOKIT_ARGUMENT_BINDING_H

#include "parameters.h"
#include "py_compat.h"

// Binds the argument tuple `args` and the keyword dict `kwargs` (null when
// the call has none) to `bound`, every value borrowed. False with a TypeError
// (or the keyword look-up's own error) set.
bool bind_arguments(PyObject* args, PyObject* kwargs, BoundArguments& bound) noexcept;

#endif  // EVOKIT_ARGUMENT_BINDING_H
