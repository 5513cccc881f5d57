// The plotting routine: the body of `evotrak`, run by the call with six of
// the seven bound parameters (`title` has no effect).
#ifndef EVOKIT_EVOTRAK_PLOT_H
#define EVOKIT_EVOTRAK_PLOT_H

#include "pyref.h"

// All arguments borrowed. Returns a new reference to the drawing target, or
// null with an exception set and `*failing_line` set to the line of the
// statement that failed.
PyObject* evotrak_plot(PyObject* ValueSet, PyObject* Label, PyObject* saveFlag, PyObject* ax,
                       PyObject* gen, PyObject* save_path, int* failing_line) noexcept;

#endif  // EVOKIT_EVOTRAK_PLOT_H
