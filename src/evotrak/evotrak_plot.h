// The plotting routine: the body of `evotrak`, run by the call slot with the
// bound arguments (`title` has no effect).
#ifndef EVOKIT_EVOTRAK_PLOT_H
#define EVOKIT_EVOTRAK_PLOT_H

#include "parameters.h"
#include "py_compat.h"
#include "reported_lines.h"

// Returns a new reference to the drawing target, or null with an exception
// set and `failing_line` naming the statement that failed.
PyObject* evotrak_plot(const BoundArguments& arguments, ReportedLine& failing_line) noexcept;

#endif  // EVOKIT_EVOTRAK_PLOT_H
