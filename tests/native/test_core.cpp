// Compiled tests of the module's core, out of reach from Python: the init
// entry's interpreter-version comparison (only one interpreter version is at
// hand there) and the traceback entries' cache of code objects (Python sees
// one entry per failure, not which code object a later failure reuses). The
// executable embeds the interpreter and returns non-zero when a check fails.
#include "py_compat.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "native_tests.h"
#include "pyref.h"
#include "reported_lines.h"
#include "traceback_entry.h"

namespace {

// Runs two tests in turn from main, one on the text and buffer limits of version_mismatch_message,
// the other on which code object add_traceback_entry uses for a statement. A failed check prints
// to stderr, adds to this shared count and lets the test go on, so one run can report several
// failures. At the end main turns a non-zero count into exit status 1. The second test calls into
// Python, so it needs the interpreter that main starts first.
int failures = 0;

// The do/while wrapper makes the macro one statement that takes a semicolon. It doesn't return on
// failure, so code after it that depends on the condition needs its own guard.
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            ++failures;                                                             \
            std::fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, \
                         #condition);                                               \
        }                                                                           \
    } while (0)

// Both sides are widened to long long so that char, int and long values share one format.
// Arguments are evaluated once, and must not themselves be named actual_value or expected_value,
// which the macro declares.
#define CHECK_EQ(actual, expected)                                                       \
    do {                                                                                 \
        long long actual_value = static_cast<long long>(actual);                         \
        long long expected_value = static_cast<long long>(expected);                     \
        if (actual_value != expected_value) {                                            \
            ++failures;                                                                  \
            std::fprintf(stderr, "%s:%d: CHECK_EQ failed: %s is %lld, expected %lld\n", \
                         __FILE__, __LINE__, #actual, actual_value, expected_value);     \
        }                                                                                \
    } while (0)

// ---------------------------------------------------------------------------
// Version comparison

std::size_t text_length(const char* text, std::size_t size) {
    // Stops at size, so a message left without a terminator gives a wrong string to compare
    // instead of a read past the buffer.
    std::size_t length = 0;
    while (length < size && text[length] != '\0') ++length;
    return length;
}

struct VersionCase {
    int major;
    int minor;
    const char* runtime;
    const char* shown;  // the runtime version that the warning names; null: no warning
};

// Several rows catch a plain prefix comparison: "3.1" begins "3.10.0", and "3.11" begins
// "3.111.0", yet both must mismatch. An empty shown differs from a null one: it expects a warning
// whose version part is empty.
const VersionCase kVersionCases[] = {
    {3, 11, "3.11.7 (main, Dec 31 2026, 04:00:00) [GCC 12.2.0]", nullptr},
    {3, 11, "3.12.1", "3.12"},
    {3, 11, "3.12.1 (main, Jan  1 2027, 00:00:00) [GCC 12.2.0]", "3.12"},
    {3, 1, "3.10.0", "3.10"},
    {3, 10, "3.1.5", "3.1"},
    {3, 7, "3.7.3", nullptr},
    {3, 7, "3.6.9", "3.6"},
    {3, 11, "4.11.0", "4.11"},
    {3, 11, "3.11", nullptr},
    {3, 11, "3.11.0+ (heads/3.11:abc, Jan  1 2027)", nullptr},
    {3, 13, "3.13.0rc1", nullptr},
    {3, 11, "3.111.0", "3.111"},
    {3, 11, "3.11+abcdefghijklmnopqrstuvwxyz (main)", nullptr},
    // Not "major.minor": the runtime text's first word, whole.
    {3, 11, "3 (main, Jan  1 2027, 00:00:00) [GCC 12.2.0]", "3"},
    {3, 11, "3.x (main)", "3.x"},
    {3, 11, "main", "main"},
    {3, 11, "", ""},
    {3, 11, "nightly-abcdefghijklmnopqrstuvwxyz (main)", "nightly-abcdefghijklmnopqrstuvwxyz"},
};

void test_version_messages() {
    for (const VersionCase& c : kVersionCases) {
        char out[256];
        std::memset(out, 'X', sizeof out);
        bool mismatch = version_mismatch_message(c.major, c.minor, c.runtime, out, sizeof out);
        if (mismatch != (c.shown != nullptr)) {
            ++failures;
            std::fprintf(stderr, "version (%d,%d) vs \"%s\": got %s, expected %s\n", c.major,
                         c.minor, c.runtime, mismatch ? "mismatch" : "match",
                         c.shown != nullptr ? "mismatch" : "match");
            // Skipping here also keeps a null shown, wrongly reported as a mismatch, from being
            // appended to the std::string below.
            continue;
        }
        if (!mismatch) continue;
        const std::string expected = "compiletime version " + std::to_string(c.major) + "." +
                                     std::to_string(c.minor) +
                                     " of module 'evotrak' does not match runtime version " +
                                     c.shown;
        const std::string message(out, text_length(out, sizeof out));
        if (message != expected) {
            ++failures;
            std::fprintf(stderr, "version (%d,%d) vs \"%s\": message \"%s\", expected \"%s\"\n",
                         c.major, c.minor, c.runtime, message.c_str(), expected.c_str());
        }
    }

    // A message cut to the buffer stays NUL-terminated and writes nothing past it.
    const std::string full =
        "compiletime version 3.11 of module 'evotrak' does not match runtime version 3.12";
    // The full text has 80 characters, so size 80 loses the last one to the terminator and size 81
    // is the exact fit. No size may be 0, as size - 1 would wrap around, or exceed the 128 bytes
    // of out.
    const std::size_t sizes[] = {1, 2, 16, full.size(), full.size() + 1};
    for (std::size_t size : sizes) {
        char out[128];
        std::memset(out, 'X', sizeof out);
        CHECK(version_mismatch_message(3, 11, "3.12.1", out, size));
        // Characters expected to survive: size 16 keeps 15, "compiletime ver", with the terminator
        // at out[15].
        std::size_t kept = size - 1 < full.size() ? size - 1 : full.size();
        CHECK_EQ(out[kept], '\0');
        CHECK(std::string(out, kept) == full.substr(0, kept));
        // Bytes from size onwards must still hold the 'X' fill; the first changed one is reported.
        for (std::size_t i = size; i < sizeof out; ++i) {
            if (out[i] != 'X') {
                ++failures;
                std::fprintf(stderr, "out_size %zu: byte %zu written past the buffer\n", size, i);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Code-object cache

// The traceback of the exception being raised, which is cleared.
Ref take_traceback() {
#if EVOKIT_HAS_RAISED_EXCEPTION
    // An exception must be set on entry, since its traceback is read from the object returned
    // here.
    Ref exception = steal(PyErr_GetRaisedException());
    return steal(PyException_GetTraceback(exception.get()));
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Type and value are owned only so that they are released on return; the traceback's reference
    // passes to the caller.
    Ref owned_type = steal(type);
    Ref owned_value = steal(value);
    return steal(traceback);
#endif
}

// Holding the code reference keeps the object alive after its frame and traceback are gone, so
// equal pointers mean the same object, not a reused address.
struct Entry {
    Ref code;  // the entry's code object; null when the entry is missing
    long line = -1;
};

// Raises, has the module add its entry for `statement`, and reads that entry.
Entry report(ReportedLine statement, PyObject* globals) {
    PyErr_SetString(PyExc_RuntimeError, "native test");
    add_traceback_entry(globals, kFunctionName, statement);
    Entry entry;
    Ref traceback = take_traceback();
    if (!traceback) return entry;
    Ref frame = steal(PyObject_GetAttrString(traceback.get(), "tb_frame"));
    Ref line = steal(PyObject_GetAttrString(traceback.get(), "tb_lineno"));
    // A failed attribute lookup leaves its Python exception set, which the calling test looks for.
    if (!frame || !line) return entry;
    entry.code = steal(PyObject_GetAttrString(frame.get(), "f_code"));
    entry.line = PyLong_AsLong(line.get());
    return entry;
}

void test_code_object_cache() {
    // Both calls return borrowed references, so nothing is released here.
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    const Entry first = report(ReportedLine::kClear, globals);
    const Entry again = report(ReportedLine::kClear, globals);
    const Entry other = report(ReportedLine::kPlot, globals);
    const Entry binding = report(ReportedLine::kBinding, globals);
    const Entry definition = report(ReportedLine::kDefinition, globals);
    CHECK(first.code && again.code && other.code && binding.code && definition.code);
    // A null entry has already been counted; a pending Python exception ends the test here and is
    // left for main to print.
    if (PyErr_Occurred()) return;
    // A second failure at a line reuses that line's code object.
    CHECK(again.code.get() == first.code.get());
    CHECK(other.code.get() != first.code.get());
    // The binding and the definition share line 7, so they share its slot.
    CHECK(definition.code.get() == binding.code.get());
    CHECK(definition.code.get() != first.code.get() && definition.code.get() != other.code.get());
    CHECK_EQ(first.line, line_number(ReportedLine::kClear));
    CHECK_EQ(again.line, line_number(ReportedLine::kClear));
    CHECK_EQ(other.line, line_number(ReportedLine::kPlot));
    CHECK_EQ(binding.line, line_number(ReportedLine::kBinding));
    CHECK_EQ(definition.line, line_number(ReportedLine::kDefinition));
    Ref filename = steal(PyObject_GetAttrString(first.code.get(), "co_filename"));
    // The type check comes first because the comparison requires a str object.
    CHECK(filename && PyUnicode_Check(filename.get()) &&
          PyUnicode_CompareWithASCIIString(filename.get(), kSourcePath) == 0);
}

}  // namespace

int main() {
    // The 0 leaves Python's signal handlers uninstalled.
    Py_InitializeEx(0);
    test_version_messages();
    test_code_object_cache();
    // An exception left over by a test counts as a failure of its own.
    if (PyErr_Occurred()) {
        PyErr_Print();
        ++failures;
    }
    if (failures != 0) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        // A fixed 1, not the count: where exit statuses keep only 8 bits, 256 failures would read
        // as 0.
        return 1;
    }
    std::printf("all native checks passed\n");
    return 0;
}
