// Compiled tests of the module's core: the code-object cache behind the
// traceback entries, and the interpreter-version comparison of the init entry.
//
// Both are out of reach from Python: the module reports at most 30 distinct
// lines, so the cache never outgrows its first 64 entries, and only one
// interpreter version is at hand. The executable embeds the interpreter (the
// cache holds real code objects) and returns non-zero when a check fails.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "evotrak.h"
#include "traceback_entry.h"

namespace {

int failures = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            ++failures;                                                             \
            std::fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, \
                         #condition);                                               \
        }                                                                           \
    } while (0)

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
// Code-object cache

PyObject* new_code(int line) {
    PyObject* code = reinterpret_cast<PyObject*>(PyCode_NewEmpty("evokit\\evotrak", "test", line));
    if (code == nullptr) {
        PyErr_Print();
        std::fprintf(stderr, "PyCode_NewEmpty failed\n");
        std::exit(2);
    }
    return code;
}

// The same order on every platform: Fisher-Yates over a 64-bit LCG.
void shuffle(std::vector<int>& lines, std::uint64_t seed) {
    for (std::size_t i = lines.size(); i > 1; --i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::size_t j = static_cast<std::size_t>((seed >> 33) % i);
        std::swap(lines[i - 1], lines[j]);
    }
}

// Keys strictly ascending, every key found by lookup at its own object.
void check_sorted_and_found() {
    for (int i = 0; i < code_cache::count(); ++i) {
        if (i > 0) CHECK(code_cache::key_at(i - 1) < code_cache::key_at(i));
        CHECK(code_cache::lookup(code_cache::key_at(i)) == code_cache::code_at(i));
    }
}

void test_code_cache() {
    // Before first use: empty, every look-up misses.
    CHECK_EQ(code_cache::count(), 0);
    CHECK_EQ(code_cache::capacity(), 0);
    CHECK(code_cache::lookup(1) == nullptr);
    CHECK(code_cache::lookup(49) == nullptr);
    CHECK(code_cache::lookup(0) == nullptr);

    // Line 0 is never cached, not even as the first insertion.
    PyObject* zero = new_code(1);
    code_cache::insert(0, zero);
    CHECK_EQ(code_cache::count(), 0);
    CHECK_EQ(code_cache::capacity(), 0);
    CHECK(code_cache::lookup(0) == nullptr);
    CHECK_EQ(Py_REFCNT(zero), 1);

    // 150 distinct lines 3*i + 2 (so 3*i + 1 and 3*i + 3 stay absent), shuffled.
    const int kLines = 150;
    std::vector<int> lines;
    for (int i = 0; i < kLines; ++i) lines.push_back(3 * i + 2);
    shuffle(lines, 20181015);
    CHECK(!std::is_sorted(lines.begin(), lines.end()));

    std::vector<PyObject*> by_line(3 * kLines + 3, nullptr);
    for (int n = 0; n < kLines; ++n) {
        int line = lines[n];
        CHECK(code_cache::lookup(line) == nullptr);  // absent until inserted
        PyObject* code = new_code(line);
        by_line[line] = code;
        code_cache::insert(line, code);
        int inserted = n + 1;
        CHECK_EQ(code_cache::count(), inserted);
        // 64 entries at first, then 64 more each time the array is full.
        int expected_capacity = ((inserted + 63) / 64) * 64;
        CHECK_EQ(code_cache::capacity(), expected_capacity);
        CHECK(code_cache::lookup(line) == code);
        CHECK_EQ(Py_REFCNT(code), 2);  // ours and the cache's
        if (inserted == 64 || inserted == 65 || inserted == 128 || inserted == 129) {
            check_sorted_and_found();  // the order survives each growth
        }
    }
    CHECK_EQ(code_cache::count(), kLines);
    CHECK_EQ(code_cache::capacity(), 192);
    check_sorted_and_found();

    // Every entry is the very object inserted under its key, held once by the cache.
    for (int i = 0; i < code_cache::count(); ++i) {
        int key = code_cache::key_at(i);
        CHECK_EQ(key, 3 * i + 2);
        CHECK(code_cache::code_at(i) == by_line[key]);
        CHECK_EQ(Py_REFCNT(by_line[key]), 2);
    }

    // Absent lines miss: between keys, below the first, above the last, 0, negative.
    for (int i = 0; i < kLines; ++i) {
        CHECK(code_cache::lookup(3 * i + 1) == nullptr);
        CHECK(code_cache::lookup(3 * i + 3) == nullptr);
    }
    CHECK(code_cache::lookup(0) == nullptr);
    CHECK(code_cache::lookup(-2) == nullptr);
    CHECK(code_cache::lookup(100000) == nullptr);

    // Line 0 is still not cached once the array exists.
    code_cache::insert(0, zero);
    CHECK_EQ(code_cache::count(), kLines);
    CHECK(code_cache::lookup(0) == nullptr);
    CHECK_EQ(Py_REFCNT(zero), 1);

    // A key that is present: the new object takes the old one's place, the
    // old one's reference is released, count and capacity stay.
    const int replaced[] = {2, 3 * 75 + 2, 3 * (kLines - 1) + 2};
    for (int line : replaced) {
        PyObject* old_code = by_line[line];
        PyObject* new_object = new_code(line);
        code_cache::insert(line, new_object);
        CHECK_EQ(code_cache::count(), kLines);
        CHECK_EQ(code_cache::capacity(), 192);
        CHECK(code_cache::lookup(line) == new_object);
        CHECK_EQ(Py_REFCNT(new_object), 2);
        CHECK_EQ(Py_REFCNT(old_code), 1);
        Py_DECREF(old_code);
        by_line[line] = new_object;
    }
    // Replacing with the object already cached keeps it alive and held once.
    PyObject* same = by_line[3 * 10 + 2];
    code_cache::insert(3 * 10 + 2, same);
    CHECK(code_cache::lookup(3 * 10 + 2) == same);
    CHECK_EQ(Py_REFCNT(same), 2);
    CHECK_EQ(code_cache::count(), kLines);
    check_sorted_and_found();
    for (int i = 0; i < code_cache::count(); ++i) {
        CHECK(code_cache::code_at(i) == by_line[code_cache::key_at(i)]);
    }

    // Filled to 192 and one more, inserted at the front: every entry moves up
    // one place and the array grows to 256.
    int next = 3 * kLines + 100;
    std::vector<PyObject*> extra;
    while (code_cache::count() < 192) {
        PyObject* code = new_code(next);
        code_cache::insert(next, code);
        extra.push_back(code);
        next += 7;
    }
    CHECK_EQ(code_cache::capacity(), 192);
    PyObject* smallest = new_code(1);
    code_cache::insert(1, smallest);
    CHECK_EQ(code_cache::count(), 193);
    CHECK_EQ(code_cache::capacity(), 256);
    CHECK_EQ(code_cache::key_at(0), 1);
    CHECK(code_cache::code_at(0) == smallest);
    check_sorted_and_found();
    for (PyObject* code : extra) CHECK_EQ(Py_REFCNT(code), 2);

    // The test's own references go; the cache keeps its one on each.
    for (PyObject* code : by_line) Py_XDECREF(code);
    for (PyObject* code : extra) Py_DECREF(code);
    Py_DECREF(smallest);
    for (int i = 0; i < code_cache::count(); ++i) CHECK_EQ(Py_REFCNT(code_cache::code_at(i)), 1);
    Py_DECREF(zero);
}

// ---------------------------------------------------------------------------
// Version comparison

std::size_t text_length(const char* text, std::size_t size) {
    std::size_t length = 0;
    while (length < size && text[length] != '\0') ++length;
    return length;
}

struct VersionCase {
    int major;
    int minor;
    const char* runtime;
    bool mismatch;
    const char* message;  // when mismatch
};

const VersionCase kVersionCases[] = {
    {3, 11, "3.11.7 (main, Dec 31 2026, 04:00:00) [GCC 12.2.0]", false, nullptr},
    {3, 11, "3.12.1", true,
     "compiletime version 3.11 of module 'evotrak' does not match runtime version 3.12"},
    {3, 11, "3.12.1 (main, Jan  1 2027, 00:00:00) [GCC 12.2.0]", true,
     "compiletime version 3.11 of module 'evotrak' does not match runtime version 3.12"},
    {3, 1, "3.10.0", true,
     "compiletime version 3.1 of module 'evotrak' does not match runtime version 3.10"},
    {3, 10, "3.1.5", true,
     "compiletime version 3.10 of module 'evotrak' does not match runtime version 3.1"},
    {3, 7, "3.7.3", false, nullptr},
    {3, 7, "3.6.9", true,
     "compiletime version 3.7 of module 'evotrak' does not match runtime version 3.6"},
    {3, 11, "4.11.0", true,
     "compiletime version 3.11 of module 'evotrak' does not match runtime version 4.11"},
    {3, 11, "3.11", false, nullptr},
    {3, 11, "3.11.0+ (heads/3.11:abc, Jan  1 2027)", false, nullptr},
    {3, 13, "3.13.0rc1", false, nullptr},
    {3, 11, "3.111.0", true,
     "compiletime version 3.11 of module 'evotrak' does not match runtime version 3.111"},
};

void test_version_messages() {
    for (const VersionCase& c : kVersionCases) {
        char out[256];
        std::memset(out, 'X', sizeof out);
        bool mismatch = version_mismatch_message(c.major, c.minor, c.runtime, out, sizeof out);
        if (mismatch != c.mismatch) {
            ++failures;
            std::fprintf(stderr, "version (%d,%d) vs \"%s\": got %s, expected %s\n", c.major,
                         c.minor, c.runtime, mismatch ? "mismatch" : "match",
                         c.mismatch ? "mismatch" : "match");
            continue;
        }
        if (c.mismatch && std::string(out, text_length(out, sizeof out)) != c.message) {
            ++failures;
            std::fprintf(stderr, "version (%d,%d) vs \"%s\": message \"%.*s\", expected \"%s\"\n",
                         c.major, c.minor, c.runtime, static_cast<int>(text_length(out, sizeof out)),
                         out, c.message);
        }
    }

    // A message cut to the buffer stays NUL-terminated and writes nothing past it.
    const std::string full =
        "compiletime version 3.11 of module 'evotrak' does not match runtime version 3.12";
    const std::size_t sizes[] = {1, 2, 16, full.size(), full.size() + 1};
    for (std::size_t size : sizes) {
        char out[128];
        std::memset(out, 'X', sizeof out);
        CHECK(version_mismatch_message(3, 11, "3.12.1", out, size));
        std::size_t kept = size - 1 < full.size() ? size - 1 : full.size();
        CHECK_EQ(out[kept], '\0');
        CHECK(std::string(out, kept) == full.substr(0, kept));
        for (std::size_t i = size; i < sizeof out; ++i) {
            if (out[i] != 'X') {
                ++failures;
                std::fprintf(stderr, "out_size %zu: byte %zu written past the buffer\n", size, i);
                break;
            }
        }
    }
}

}  // namespace

int main() {
    Py_InitializeEx(0);
    test_version_messages();
    test_code_cache();
    if (PyErr_Occurred()) {
        PyErr_Print();
        ++failures;
    }
    if (failures != 0) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("all native checks passed\n");
    return 0;
}
