// Traceback entries for failures inside the module: a frame over a location
// code object whose file is the module's source path and whose line is the
// failing statement's. The code objects are cached by line, so a loop that
// fails at one line makes one code object in all.
#include "traceback_entry.h"

#include <cstdint>
#include <cstring>

#include <frameobject.h>  // PyFrame_New

namespace {

struct CacheEntry {
    PyObject* code;  // owned by the cache
    std::int32_t line;
};

constexpr std::int32_t kCacheGrowth = 64;

struct CodeCache {
    std::int32_t count = 0;
    std::int32_t capacity = 0;
    CacheEntry* entries = nullptr;
};

// Process-wide, touched only under the interpreter lock; never freed.
CodeCache cache;

// First position whose line is not less than `line` (count when none is).
std::int32_t lower_bound(int line) noexcept {
    std::int32_t low = 0;
    std::int32_t high = cache.count;
    while (low < high) {
        std::int32_t middle = low + (high - low) / 2;
        if (cache.entries[middle].line < line) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// The exception being reported, held aside while the entry's objects are made.
class PendingException {
public:
    PendingException() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        exception_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &exception_, &traceback_);
#endif
    }
    PendingException(const PendingException&) = delete;
    PendingException& operator=(const PendingException&) = delete;
    // Unless restored, the exception is dropped: a failure while making the
    // entry takes its place.
    ~PendingException() {
        Py_XDECREF(exception_);
#if PY_VERSION_HEX < 0x030C0000
        Py_XDECREF(type_);
        Py_XDECREF(traceback_);
#endif
    }
    void restore() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exception_);
#else
        PyErr_Restore(type_, exception_, traceback_);
        type_ = nullptr;
        traceback_ = nullptr;
#endif
        exception_ = nullptr;
    }

private:
    PyObject* exception_ = nullptr;
#if PY_VERSION_HEX < 0x030C0000
    PyObject* type_ = nullptr;
    PyObject* traceback_ = nullptr;
#endif
};

}  // namespace

namespace code_cache {

PyObject* lookup(int line) noexcept {
    if (cache.entries == nullptr || line == 0) return nullptr;
    std::int32_t position = lower_bound(line);
    if (position < cache.count && cache.entries[position].line == line) {
        return cache.entries[position].code;
    }
    return nullptr;
}

void insert(int line, PyObject* code) noexcept {
    if (line == 0) return;
    if (cache.entries == nullptr) {
        auto* entries = static_cast<CacheEntry*>(PyMem_Malloc(kCacheGrowth * sizeof(CacheEntry)));
        if (entries == nullptr) return;  // caching is skipped, the entry is still added
        Py_INCREF(code);
        entries[0] = CacheEntry{code, line};
        cache.entries = entries;
        cache.capacity = kCacheGrowth;
        cache.count = 1;
        return;
    }
    std::int32_t position = lower_bound(line);
    if (position < cache.count && cache.entries[position].line == line) {
        Py_INCREF(code);
        Py_SETREF(cache.entries[position].code, code);
        return;
    }
    if (cache.count == cache.capacity) {
        std::size_t grown = static_cast<std::size_t>(cache.capacity) + kCacheGrowth;
        auto* entries =
            static_cast<CacheEntry*>(PyMem_Realloc(cache.entries, grown * sizeof(CacheEntry)));
        if (entries == nullptr) return;
        cache.entries = entries;
        cache.capacity = static_cast<std::int32_t>(grown);
    }
    std::memmove(cache.entries + position + 1, cache.entries + position,
                 static_cast<std::size_t>(cache.count - position) * sizeof(CacheEntry));
    Py_INCREF(code);
    cache.entries[position] = CacheEntry{code, line};
    ++cache.count;
}

int count() noexcept { return cache.count; }
int capacity() noexcept { return cache.capacity; }
int key_at(int index) noexcept { return cache.entries[index].line; }
PyObject* code_at(int index) noexcept { return cache.entries[index].code; }

}  // namespace code_cache

void add_traceback_entry(PyObject* globals, const char* function_name, int line,
                         const char* source_path) noexcept {
    PendingException pending;
    Ref code = borrow(code_cache::lookup(line));
    if (!code) {
        // An empty code object whose first line is the line: the traceback
        // shows that line, as the frame never ran.
        code = steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(source_path, function_name, line)));
        if (!code) return;
        code_cache::insert(line, code.get());
    }
    Ref frame = steal(reinterpret_cast<PyObject*>(PyFrame_New(
        PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals, nullptr)));
    if (!frame) return;
    pending.restore();
    PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}
