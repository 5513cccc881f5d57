// The binding of a call's arguments to the seven parameters of `evotrak`:
// the positional arguments, then the keywords (looked up by the interned
// names first, then by a pass over the rest), then the defaults. Names and
// defaults come from the module state, none from the function object's
// attributes. The messages are the module's own texts, not the
// interpreter's: the counts read "at least" and "at most", never a range.
#include "argument_binding.h"

#include "module_state.h"

namespace {

// The function's name in every message of the binding.
constexpr const char kName[] = "evotrak";

// The defaults of the parameters from `from` on.
void fill_defaults(PyObject** values, Py_ssize_t from) noexcept {
    const ModuleState& state = module_state();
    for (Py_ssize_t i = from; i < kParameterCount; ++i) values[i] = state.parameter_defaults[i];
}

enum class CountBound { kAtLeast, kAtMost };

// "takes at least 3 ..." or "takes at most 7 ...", with the number given.
void raise_positional_count(CountBound bound, Py_ssize_t given) noexcept {
    const bool at_least = bound == CountBound::kAtLeast;
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 kName, at_least ? "at least" : "at most",
                 at_least ? kRequiredCount : kParameterCount, "s", given);
}

// Equal content: the same object, else equal length and equal code points.
bool same_text(PyObject* key, PyObject* name) noexcept {
    if (key == name) return true;
    if (PyUnicode_GET_LENGTH(key) != PyUnicode_GET_LENGTH(name)) return false;
    return PyUnicode_Compare(key, name) == 0;
}

// Index among [from, to) of the parameter whose name is `key`, or -1.
Py_ssize_t find_by_identity(PyObject* key, Py_ssize_t from, Py_ssize_t to) noexcept {
    PyObject* const* names = module_state().parameter_names;
    for (Py_ssize_t i = from; i < to; ++i) {
        if (key == names[i]) return i;
    }
    return -1;
}

Py_ssize_t find_by_text(PyObject* key, Py_ssize_t from, Py_ssize_t to) noexcept {
    PyObject* const* names = module_state().parameter_names;
    for (Py_ssize_t i = from; i < to; ++i) {
        if (same_text(key, names[i])) return i;
    }
    return -1;
}

// The pass over every keyword entry, for entries the direct look-ups left.
bool bind_remaining_keywords(PyObject* kwargs, Py_ssize_t positional, PyObject** values) noexcept {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        Py_ssize_t index = find_by_identity(key, positional, kParameterCount);
        if (index < 0) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", kName);
                return false;
            }
            index = find_by_text(key, positional, kParameterCount);
        }
        if (index < 0) {
            if (find_by_text(key, 0, positional) >= 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             kName, key);
            } else {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             kName, key);
            }
            return false;
        }
        values[index] = value;
    }
    return true;
}

}  // namespace

bool bind_arguments(PyObject* args, PyObject* kwargs, BoundArguments& bound) noexcept {
    PyObject** values = bound.value;
    const Py_ssize_t positional = PyTuple_GET_SIZE(args);
    if (positional > kParameterCount) {
        raise_positional_count(CountBound::kAtMost, positional);
        return false;
    }
    if (kwargs == nullptr && positional < kRequiredCount) {
        raise_positional_count(CountBound::kAtLeast, positional);
        return false;
    }
    for (Py_ssize_t i = 0; i < positional; ++i) values[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs == nullptr) {
        fill_defaults(values, positional);
        return true;
    }

    PyObject* const* names = module_state().parameter_names;
    Py_ssize_t unconsumed = PyDict_GET_SIZE(kwargs);
    for (Py_ssize_t i = positional; i < kRequiredCount; ++i) {
        // PyDict_GetItemWithError hashes with the interned name's cached hash.
        PyObject* value = PyDict_GetItemWithError(kwargs, names[i]);
        if (value == nullptr) {
            if (!PyErr_Occurred()) raise_positional_count(CountBound::kAtLeast, i);
            return false;
        }
        values[i] = value;
        --unconsumed;
    }
    const Py_ssize_t first_optional = positional > kRequiredCount ? positional : kRequiredCount;
    fill_defaults(values, first_optional);
    for (Py_ssize_t i = first_optional; i < kParameterCount && unconsumed > 0; ++i) {
        PyObject* value = PyDict_GetItemWithError(kwargs, names[i]);
        if (value != nullptr) {
            values[i] = value;
            --unconsumed;
        } else if (PyErr_Occurred()) {
            return false;
        }
    }
    return unconsumed <= 0 || bind_remaining_keywords(kwargs, positional, values);
}
