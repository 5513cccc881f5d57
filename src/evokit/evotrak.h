// The init entry of the extension, PyInit_evotrak, which builds the module
// state and runs the module's top-level statements. What else it offers is
// the version comparison, open to the native tests.
#ifndef EVOKIT_EVOTRAK_H
#define EVOKIT_EVOTRAK_H

#include <cstddef>

// Compares the major and minor numbers of the version text `runtime_version`
// (as Py_GetVersion() gives it) with the ones the module was built for.
// Returns true and writes the warning text into `out` (cut to `out_size`,
// always NUL-terminated) when they differ.
bool version_mismatch_message(int built_major, int built_minor, const char* runtime_version,
                              char* out, std::size_t out_size) noexcept;

#endif  // EVOKIT_EVOTRAK_H
