// Traceback entries that point into the module's source lines, and the
// process-wide cache of the code objects that describe those locations.
#ifndef EVOKIT_TRACEBACK_ENTRY_H
#define EVOKIT_TRACEBACK_ENTRY_H

#include "pyref.h"

// Adds one traceback entry (file `source_path`, function `function_name`,
// line `line`, frame globals `globals`, borrowed) to the exception being
// raised, which must be set. If the entry's code object or frame cannot be
// made, that failure's exception replaces the one being reported.
void add_traceback_entry(PyObject* globals, const char* function_name, int line,
                         const char* source_path) noexcept;

// The cache of location code objects, keyed by line, sorted ascending.
// Exposed for the native tests; the module itself only uses it through
// add_traceback_entry.
namespace code_cache {
PyObject* lookup(int line) noexcept;              // borrowed, or nullptr on a miss
void insert(int line, PyObject* code) noexcept;  // takes a reference of its own
int count() noexcept;
int capacity() noexcept;
int key_at(int index) noexcept;
PyObject* code_at(int index) noexcept;  // borrowed
}  // namespace code_cache

#endif  // EVOKIT_TRACEBACK_ENTRY_H
