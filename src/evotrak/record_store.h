// The growing store of one run's records, `evokit._native.Records`: three
// columns (generation int64, value float64, evaluations int64, -1 where
// unknown) that every record checks against the rules and appends to, from
// Progress.record, Records.load and the run log's readers alike.
#ifndef EVOKIT_RECORD_STORE_H
#define EVOKIT_RECORD_STORE_H

#include "py_compat.h"

// Readies the types and adds `Records` to the module. False with an exception set.
bool add_record_store(PyObject* module) noexcept;

// record_problem(generation, value, evaluations, last_generation, last_evaluations):
// the rules' message for a record after the last one, or None (evaluations None: unknown).
PyObject* record_problem(PyObject* self, PyObject* args) noexcept;

#endif  // EVOKIT_RECORD_STORE_H
