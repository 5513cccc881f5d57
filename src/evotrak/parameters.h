// The seven parameters of `evotrak`, in order, with their defaults, and the
// values that binding gives them for one call.
#ifndef EVOKIT_PARAMETERS_H
#define EVOKIT_PARAMETERS_H

#include "py_compat.h"

// X(name, default)
#define EVOTRAK_PARAMETERS(X)   \
    X(ValueSet, kRequired)      \
    X(Label, kRequired)         \
    X(saveFlag, kRequired)      \
    X(ax, kNone)                \
    X(gen, kNone)               \
    X(title, kEmptyString)      \
    X(save_path, kEmptyString)

enum class ParameterDefault { kRequired, kNone, kEmptyString };

// parameter::ValueSet ... parameter::save_path index the bound values.
namespace parameter {
#define EVOTRAK_PARAMETER_INDEX(name, default_value) name,
enum Index : Py_ssize_t { EVOTRAK_PARAMETERS(EVOTRAK_PARAMETER_INDEX) kCount };
#undef EVOTRAK_PARAMETER_INDEX
}  // namespace parameter

#define EVOTRAK_PARAMETER_DEFAULT(name, default_value) ParameterDefault::default_value,
constexpr ParameterDefault kParameterDefaults[parameter::kCount] = {
    EVOTRAK_PARAMETERS(EVOTRAK_PARAMETER_DEFAULT)};
#undef EVOTRAK_PARAMETER_DEFAULT

// The required parameters are the leading ones without a default.
constexpr Py_ssize_t required_parameter_count() {
    Py_ssize_t count = 0;
    while (count < parameter::kCount && kParameterDefaults[count] == ParameterDefault::kRequired) {
        ++count;
    }
    return count;
}
constexpr Py_ssize_t kRequiredCount = required_parameter_count();
constexpr Py_ssize_t kParameterCount = parameter::kCount;

// One call's values, indexed by parameter::Index; all borrowed from the
// call's arguments or the state's defaults, for the length of the call.
struct BoundArguments {
    PyObject* value[parameter::kCount];
};

#endif  // EVOKIT_PARAMETERS_H
