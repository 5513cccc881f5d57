// Traceback entries that point into the module's source lines.
#ifndef EVOKIT_TRACEBACK_ENTRY_H
#define EVOKIT_TRACEBACK_ENTRY_H

#include "py_compat.h"
#include "reported_lines.h"

// Adds one traceback entry (file kSourcePath, function `function_name`, the
// line of `statement`, frame globals `globals`, borrowed) to the exception
// being raised, which must be set. If the entry's code object or frame cannot
// be made, that failure's exception replaces the one being reported.
void add_traceback_entry(PyObject* globals, const char* function_name,
                         ReportedLine statement) noexcept;

#endif  // EVOKIT_TRACEBACK_ENTRY_H
