// The plotting routine: the body of `evotrak`, called by the binding with six
// of the seven bound parameters (`title` has no effect).
#ifndef EVOKIT_EVOTRAK_PLOT_H
#define EVOKIT_EVOTRAK_PLOT_H

#include "pyref.h"

// All arguments borrowed. Returns a new reference to the drawing target, or
// null with an exception set that carries the failing step's traceback entry.
PyObject* evotrak_plot(PyObject* ValueSet, PyObject* Label, PyObject* saveFlag, PyObject* ax,
                       PyObject* gen, PyObject* save_path) noexcept;

#endif  // EVOKIT_EVOTRAK_PLOT_H
