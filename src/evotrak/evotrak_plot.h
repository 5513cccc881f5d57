// The plotting routine: the body of `evotrak`, run by the call slot with the
// bound arguments (`title` has no effect).
#ifndef EVOKIT_EVOTRAK_PLOT_H
#define EVOKIT_EVOTRAK_PLOT_H

#include "parameters.h"
#include "py_compat.h"
#include "reported_lines.h"

// Whether a call ends with pyplot's pause of 0.1 s. `evotrak` always pauses;
// the live frames of evokit.progress skip it (evokit._native), since they let
// the window handle its events between frames themselves.
enum class Pause { kPause, kSkip };

// Returns a new reference to the drawing target, or null with an exception
// set and `failing_line` naming the statement that failed.
PyObject* evotrak_plot(const BoundArguments& arguments, ReportedLine& failing_line,
                       Pause pause = Pause::kPause) noexcept;

#endif  // EVOKIT_EVOTRAK_PLOT_H
