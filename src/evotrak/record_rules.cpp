// The messages of a record's rules, and the numbers they show.
#include "record_rules.h"

#include <cstdio>
#include <cstring>

#include "pyref.h"

namespace records {

namespace {

// With a sign, 20 digits, the "... (" and " digits)" parts and a 19-digit count, the longest text
// takes 54 bytes with its terminator, so it fits kShownSize; raising this limit uses up that
// margin.
constexpr std::size_t kWholeDigits = 20;  // digits shown in full

const char* kHigher = "each record needs a higher generation number";

// A number's text: `text` where given, else the clamped value.
const char* number_text(const char* text, long long value, char (&out)[kShownSize]) noexcept {
    // An empty text counts as not given, because whole_of leaves one for a number that fits an
    // int64. The result may point into `out`, so the caller's buffer has to outlive it.
    if (text != nullptr && text[0] != '\0') return text;
    std::snprintf(out, sizeof out, "%lld", value);
    return out;
}

const char* non_finite_text(double value) noexcept {
    // NaN is tested first: `value > 0` is false for it, so it would otherwise show as "-inf".
    if (std::isnan(value)) return "nan";
    return value > 0 ? "inf" : "-inf";
}

// The text of an int beyond an int64 whose absolute value is `size`: `sign`,
// then its digits, or their first 20 and their count. False with an exception
// on failure.
bool huge_digits(PyObject* size, const char* sign, char (&out)[kShownSize]) noexcept {
    Ref bits_object = steal(PyObject_CallMethod(size, "bit_length", nullptr));
    if (!bits_object) return false;
    const long long bits = PyLong_AsLongLong(bits_object.get());
    // A bit length is never negative, so a negative value here is the conversion's -1 with its
    // exception set.
    if (bits < 0) return false;
    // log10(2): the count is this estimate or one off it, settled below.
    long long digits = static_cast<long long>(static_cast<double>(bits - 1) * 0.301029995663981) + 1;
    Ref ten = steal(PyLong_FromLong(10));
    if (!ten) return false;
    // Gives 10**exponent as a Python int, which has no upper range to overflow, or an empty Ref
    // with the exception set.
    auto power = [&ten](long long exponent) {
        Ref e = steal(PyLong_FromLongLong(exponent));
        return e ? steal(PyNumber_Power(ten.get(), e.get(), Py_None)) : Ref();
    };
    // Raises `digits` until size < 10**digits. For 2**64 - 1, bits is 64 and the estimate 19; the
    // number is at least 10**19, so this loop settles on 20.
    for (;;) {
        Ref upper = power(digits);
        if (!upper) return false;
        const int above = PyObject_RichCompareBool(size, upper.get(), Py_GE);
        if (above < 0) return false;
        if (!above) break;
        ++digits;
    }
    // Lowers `digits` until size >= 10**(digits - 1); with the bound above, the count is then
    // exact.
    for (;;) {
        Ref lower = power(digits - 1);
        if (!lower) return false;
        const int below = PyObject_RichCompareBool(size, lower.get(), Py_LT);
        if (below < 0) return false;
        if (!below) break;
        --digits;
    }
    const bool whole = digits <= static_cast<long long>(kWholeDigits);
    Ref head;
    if (whole) {
        head = borrow(size);
    } else {
        // Dividing by 10**(digits - 20) leaves exactly the first 20 digits: a 5000-digit number is
        // divided by 10**4980. Only this short head goes to str(), which in newer CPython versions
        // refuses very long ints.
        Ref divisor = power(digits - static_cast<long long>(kWholeDigits));
        if (!divisor) return false;
        head = steal(PyNumber_FloorDivide(size, divisor.get()));
        if (!head) return false;
    }
    Ref text = steal(PyObject_Str(head.get()));
    if (!text) return false;
    // These bytes belong to `text`, so they are copied into `out` before it is released.
    const char* head_digits = PyUnicode_AsUTF8(text.get());
    if (head_digits == nullptr) return false;
    if (whole) {
        std::snprintf(out, sizeof out, "%s%s", sign, head_digits);
    } else {
        std::snprintf(out, sizeof out, "%s%s... (%lld digits)", sign, head_digits, digits);
    }
    return true;
}

}  // namespace

void shown_digits(const char* digits, std::size_t size, bool negative, char (&out)[kShownSize]) noexcept {
    const char* sign = negative ? "-" : "";
    if (size <= kWholeDigits) {
        // The precision bounds the read, so `digits` needs no terminator and may point into a
        // longer line.
        std::snprintf(out, sizeof out, "%s%.*s", sign, static_cast<int>(size), digits);
    } else {
        std::snprintf(out, sizeof out, "%s%.*s... (%zu digits)", sign, static_cast<int>(kWholeDigits),
                      digits, size);
    }
}

PyObject* fault_message(Fault fault, const Last& last, const Candidate& record,
                        const char* generation_text, const char* evaluations_text) noexcept {
    char generation_buffer[kShownSize];
    char evaluations_buffer[kShownSize];
    // Both buffers live until the return, and PyUnicode_FromFormat copies what it is given.
    const char* generation = number_text(generation_text, record.generation, generation_buffer);
    const char* evaluations = number_text(evaluations_text, record.evaluations, evaluations_buffer);
    switch (fault) {
        case Fault::kGenerationNegative:
            return PyUnicode_FromFormat("generation must be 0 or more, not %s", generation);
        case Fault::kGenerationAboveLimit:
            return PyUnicode_FromFormat(
                "generation %s is above MAX_GENERATION (%lld): the image would span every "
                "generation number up to it",
                generation, kMaxGeneration);
        case Fault::kGenerationRepeats:
            return PyUnicode_FromFormat("generation %s repeats the last recorded generation %lld: %s",
                                        generation, last.generation, kHigher);
        case Fault::kGenerationGoesBack:
            return PyUnicode_FromFormat(
                "generation %s goes back from the last recorded generation %lld: %s", generation,
                last.generation, kHigher);
        case Fault::kValueNotFinite:
            return PyUnicode_FromFormat("value must be finite, not %s", non_finite_text(record.value));
        case Fault::kEvaluationsNegative:
            return PyUnicode_FromFormat("evaluations must be 0 or more, not %s", evaluations);
        case Fault::kEvaluationsTooLarge:
            return PyUnicode_FromFormat("evaluations %s is too large: a count is at most %lld",
                                        evaluations, LLONG_MAX);
        case Fault::kEvaluationsFall:
            return PyUnicode_FromFormat("evaluations %s goes back from the last recorded count %lld",
                                        evaluations, last.evaluations);
        // Listed in place of a default, so that a compiler can warn when a new Fault has no
        // message.
        case Fault::kNone: break;
    }
    return PyUnicode_FromString("");
}

PyObject* raise_fault(Fault fault, const Last& last, const Candidate& record,
                      const char* generation_text, const char* evaluations_text) noexcept {
    Ref message = steal(fault_message(fault, last, record, generation_text, evaluations_text));
    // If the message could not be built, the exception from building it stays set.
    if (message) PyErr_SetObject(PyExc_ValueError, message.get());
    return nullptr;
}

bool whole_of(PyObject* number, long long& value, bool& beyond, char (&shown)[kShownSize]) noexcept {
    shown[0] = '\0';
    beyond = false;
    // Subclasses of int pass too, so True reads as 1; a float is refused, not truncated.
    if (!PyLong_Check(number)) {
        PyErr_Format(PyExc_TypeError, "an integer is required, not %.100s", Py_TYPE(number)->tp_name);
        return false;
    }
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(number, &overflow);
    // -1 is also a valid number and the result on overflow, so only a set exception marks a
    // failure.
    if (value == -1 && PyErr_Occurred()) return false;
    if (overflow == 0) return true;
    // Set in both directions; fault_of tests for a negative count first, so one below the range is
    // still reported as negative.
    beyond = true;
    value = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    // The digits are taken from the absolute value, since floor division of a negative number
    // would round away from zero and could change the last digit shown. For -2**63 - 1, `value` is
    // LLONG_MIN and `shown` is "-9223372036854775809".
    Ref size = steal(PyNumber_Absolute(number));
    if (!size) return false;
    return huge_digits(size.get(), overflow < 0 ? "-" : "", shown);
}

}  // namespace records
