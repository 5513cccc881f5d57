// What the compiled tests (tests/native) reach besides the interpreter's
// entry, declared for them alone; each is defined in the unit that owns it.
#ifndef EVOKIT_NATIVE_TESTS_H
#define EVOKIT_NATIVE_TESTS_H

#include <cstddef>

// The init entry's version comparison (evotrak.cpp): compares the major and
// minor numbers of the version text `runtime_version` (as Py_GetVersion()
// gives it) with the ones the module was built for. Returns true and writes
// the warning text into `out` (cut to `out_size`, always NUL-terminated)
// when they differ.
bool version_mismatch_message(int built_major, int built_minor, const char* runtime_version,
                              char* out, std::size_t out_size) noexcept;

#endif  // EVOKIT_NATIVE_TESTS_H
