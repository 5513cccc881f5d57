// The growing store of one run's records. Each column is a Block, a run of
// 8-byte cells that numpy reads through the buffer protocol, read-only, so
// that the arrays handed out are views that no later record changes: a full
// Block that nothing else holds grows in place (realloc: for a large one the
// system moves pages rather than copying), and one that a view holds is
// copied into a new Block, the old one staying whole for its views.
//
// A record is checked and appended in one call that runs no Python code
// between its check and its store, so under the GIL records from several
// threads are taken one at a time, each checked against the one before; on a
// free-threaded build a critical section on the store does the same.
#include "record_store.h"

#include <cstdint>
#include <cstring>

#include "log_lines.h"
#include "pyref.h"
#include "record_rules.h"

namespace {

using records::Candidate;
using records::Fault;
using records::kShownSize;

constexpr Py_ssize_t kCell = 8;             // bytes of a generation, value or count
constexpr Py_ssize_t kFirstCapacity = 16;   // cells of a new store

enum Column { kGenerations, kValues, kEvaluations, kColumns };

// What the store reads numpy's arrays with, looked up once at import.
struct NumpyNames {
    PyObject* frombuffer = nullptr;  // numpy.frombuffer
    PyObject* int64 = nullptr;       // numpy.int64
    PyObject* float64 = nullptr;     // numpy.float64: a value of this exact type is taken as a float
    PyObject* copy = nullptr;        // "copy"
} numpy_names;

// ---- Block: one column's cells ---------------------------------------------

struct Block {
    PyObject_HEAD
    char* data;
    Py_ssize_t capacity;  // cells
    Py_ssize_t exports;   // buffer views open
    const char* format;   // "q" or "d"
};

PyTypeObject Block_Type{};

Block* block_new(Py_ssize_t capacity, const char* format) noexcept {
    Block* block = PyObject_New(Block, &Block_Type);
    if (block == nullptr) return nullptr;
    Ref owner = steal(reinterpret_cast<PyObject*>(block));  // released here on failure
    block->data = static_cast<char*>(PyMem_RawMalloc(static_cast<std::size_t>(capacity * kCell)));
    block->capacity = capacity;
    block->exports = 0;
    block->format = format;
    if (block->data == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    return reinterpret_cast<Block*>(owner.release());
}

void Block_dealloc(PyObject* self) noexcept {
    Block* block = reinterpret_cast<Block*>(self);
    PyMem_RawFree(block->data);
    PyObject_Del(self);
}

int Block_getbuffer(PyObject* self, Py_buffer* view, int flags) noexcept {
    Block* block = reinterpret_cast<Block*>(self);
    if (flags & PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, "recorded columns are read-only");
        view->obj = nullptr;
        return -1;
    }
    view->obj = Py_NewRef(self);
    view->buf = block->data;
    view->len = block->capacity * kCell;
    view->readonly = 1;
    view->itemsize = kCell;
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>(block->format) : nullptr;
    view->ndim = 1;
    // One dimension: its length is the capacity, its stride one cell. The
    // shape points into the Block, which the view keeps alive.
    view->shape = (flags & PyBUF_ND) ? &block->capacity : nullptr;
    static Py_ssize_t stride = kCell;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &stride : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    ++block->exports;
    return 0;
}

void Block_releasebuffer(PyObject* self, Py_buffer*) noexcept {
    --reinterpret_cast<Block*>(self)->exports;
}

PyBufferProcs Block_buffer = {Block_getbuffer, Block_releasebuffer};

// Whether only the store holds the block, so that it may move.
bool block_is_own(Block* block) noexcept { return Py_REFCNT(block) == 1 && block->exports == 0; }

// ---- Records ------------------------------------------------------------------

struct RecordsObject {
    PyObject_HEAD
    Block* columns[kColumns];
    Py_ssize_t count;
    records::Last last;
    PyObject* convert;  // (generation, value, evaluations) -> (int, float, int or None)
    PyObject* weakreflist;
};

PyTypeObject Records_Type{};

const char* const kFormats[kColumns] = {"q", "d", "q"};

int64_t* generations_of(RecordsObject* self) noexcept {
    return reinterpret_cast<int64_t*>(self->columns[kGenerations]->data);
}
double* values_of(RecordsObject* self) noexcept {
    return reinterpret_cast<double*>(self->columns[kValues]->data);
}
int64_t* evaluations_of(RecordsObject* self) noexcept {
    return reinterpret_cast<int64_t*>(self->columns[kEvaluations]->data);
}

// Room for `more` records after the ones stored; the records stay as they are
// either way. False with MemoryError.
bool make_room(RecordsObject* self, Py_ssize_t more) noexcept {
    if (more > PY_SSIZE_T_MAX / kCell - self->count) {
        PyErr_NoMemory();
        return false;
    }
    const Py_ssize_t needed = self->count + more;
    for (int column = 0; column < kColumns; ++column) {
        Block* block = self->columns[column];
        if (block->capacity >= needed) continue;
        Py_ssize_t capacity = block->capacity;
        while (capacity < needed) capacity = capacity > PY_SSIZE_T_MAX / (2 * kCell) ? needed : 2 * capacity;
        if (block_is_own(block)) {
            void* grown = PyMem_RawRealloc(block->data, static_cast<std::size_t>(capacity * kCell));
            if (grown == nullptr) {
                PyErr_NoMemory();
                return false;
            }
            block->data = static_cast<char*>(grown);
            block->capacity = capacity;
            continue;
        }
        Block* fresh = block_new(capacity, kFormats[column]);
        if (fresh == nullptr) return false;
        std::memcpy(fresh->data, block->data, static_cast<std::size_t>(self->count * kCell));
        // The old block goes with this store's reference; a view still open on it keeps its own.
        Ref previous = steal(reinterpret_cast<PyObject*>(block));
        self->columns[column] = fresh;
    }
    return true;
}

// Stores a checked record; there is room for it.
inline void store(RecordsObject* self, const Candidate& record) noexcept {
    const Py_ssize_t at = self->count;
    generations_of(self)[at] = record.generation;
    values_of(self)[at] = record.value;
    evaluations_of(self)[at] = record.counted ? record.evaluations : records::kUnknownCount;
    records::advance(self->last, record);
    self->count = at + 1;
}

PyObject* Records_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"convert", nullptr};
    PyObject* convert = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Records", const_cast<char**>(keywords),
                                     &convert)) {
        return nullptr;
    }
    if (!PyCallable_Check(convert)) {
        PyErr_SetString(PyExc_TypeError, "Records(convert): convert must be callable");
        return nullptr;
    }
    Ref made = steal(type->tp_alloc(type, 0));
    if (!made) return nullptr;
    RecordsObject* self = reinterpret_cast<RecordsObject*>(made.get());
    self->count = 0;
    self->last = records::Last();
    self->convert = Py_NewRef(convert);
    self->weakreflist = nullptr;
    for (int column = 0; column < kColumns; ++column) {
        self->columns[column] = block_new(kFirstCapacity, kFormats[column]);
        if (self->columns[column] == nullptr) return nullptr;
    }
    return made.release();
}

int Records_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Py_VISIT(reinterpret_cast<RecordsObject*>(self)->convert);
    // 3.9 on, an instance of a heap type visits its type; this type is static.
    return 0;
}

int Records_clear(PyObject* self) noexcept {
    Py_CLEAR(reinterpret_cast<RecordsObject*>(self)->convert);
    return 0;
}

void Records_dealloc(PyObject* self) noexcept {
    RecordsObject* records = reinterpret_cast<RecordsObject*>(self);
    PyObject_GC_UnTrack(self);
    if (records->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    Records_clear(self);
    for (Block*& block : records->columns) Py_CLEAR(block);
    Py_TYPE(self)->tp_free(self);
}

// A record given to append / check / add, made a Candidate: an int generation,
// a float or numpy float64 value and an int or no count as they are, anything
// else through `convert` first. False with an exception set.
struct Given {
    Candidate record;
    char generation_text[kShownSize];
    char evaluations_text[kShownSize];
};

bool candidate_of(RecordsObject* self, PyObject* generation, PyObject* value, PyObject* evaluations,
                  bool unknown_is_negative_one, Given& given) noexcept {
    Ref converted;
    const bool plain = PyLong_CheckExact(generation) &&
                       (PyFloat_CheckExact(value) || Py_TYPE(value) == reinterpret_cast<PyTypeObject*>(numpy_names.float64)) &&
                       (evaluations == Py_None || PyLong_CheckExact(evaluations));
    if (!plain) {
        converted = steal(PyObject_CallFunctionObjArgs(self->convert, generation, value, evaluations, nullptr));
        if (!converted) return false;
        if (!PyTuple_Check(converted.get()) || PyTuple_GET_SIZE(converted.get()) != 3) {
            PyErr_SetString(PyExc_TypeError, "convert must return (generation, value, evaluations)");
            return false;
        }
        generation = PyTuple_GET_ITEM(converted.get(), 0);
        value = PyTuple_GET_ITEM(converted.get(), 1);
        evaluations = PyTuple_GET_ITEM(converted.get(), 2);
        if (!PyFloat_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "convert must return a float value");
            return false;
        }
    }
    Candidate& record = given.record;
    bool beyond = false;
    if (!records::whole_of(generation, record.generation, beyond, given.generation_text)) return false;
    record.value = PyFloat_AS_DOUBLE(value);
    record.counted = evaluations != Py_None;
    record.evaluations = records::kUnknownCount;
    record.evaluations_beyond = false;
    given.evaluations_text[0] = '\0';
    if (record.counted) {
        if (!records::whole_of(evaluations, record.evaluations, record.evaluations_beyond,
                               given.evaluations_text)) {
            return false;
        }
        // The unknown count of a record that check() returned.
        if (unknown_is_negative_one && !record.evaluations_beyond &&
            record.evaluations == records::kUnknownCount) {
            record.counted = false;
        }
    }
    return true;
}

// The three arguments (generation, value, evaluations=None), by position or keyword.
bool unpack(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
            PyObject* (&out)[3]) noexcept {
    static const char* const names[3] = {"generation", "value", "evaluations"};
    out[0] = out[1] = nullptr;
    out[2] = Py_None;
    if (nargs > 3) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most 3 arguments (%zd given)", name, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int slot = -1;
        for (int i = 0; i < 3; ++i) {
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
        }
        if (slot < 0 || slot < nargs) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected or repeated keyword argument %R",
                         name, key);
            return false;
        }
        out[slot] = args[nargs + k];
    }
    if (out[0] == nullptr || out[1] == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() needs a generation and a value", name);
        return false;
    }
    return true;
}

// Checks and stores one record; the shared body of append and add.
PyObject* take(RecordsObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               const char* name, bool unknown_is_negative_one) noexcept {
    PyObject* given_args[3];
    if (!unpack(name, args, nargs, kwnames, given_args)) return nullptr;
    Given given;
    if (!candidate_of(self, given_args[0], given_args[1], given_args[2], unknown_is_negative_one, given)) {
        return nullptr;
    }
    PyObject* result = nullptr;
    EVOKIT_BEGIN_CRITICAL_SECTION(self);
    const Fault fault = records::fault_of(self->last, given.record);
    if (fault != Fault::kNone) {
        records::raise_fault(fault, self->last, given.record, given.generation_text,
                             given.evaluations_text);
    } else if (make_room(self, 1)) {
        store(self, given.record);
        result = Py_NewRef(Py_None);
    }
    EVOKIT_END_CRITICAL_SECTION();
    return result;
}

// The record's fast path, the whole of Progress.record without a log or a
// live view: the check and the append in one call, no Python frame of its
// own. Measured (python bench/record_cost.py, CPython 3.11): see the
// README's figures; the Python method it replaced cost 4.5 to 4.8 times a
// list.append((g, v)), this one about 2.
PyObject* Records_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
    return take(reinterpret_cast<RecordsObject*>(self), args, nargs, kwnames, "append", false);
}

PyObject* Records_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
    return take(reinterpret_cast<RecordsObject*>(self), args, nargs, kwnames, "add", true);
}

PyObject* Records_check(PyObject* self_object, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept {
    RecordsObject* self = reinterpret_cast<RecordsObject*>(self_object);
    PyObject* given_args[3];
    if (!unpack("check", args, nargs, kwnames, given_args)) return nullptr;
    Given given;
    if (!candidate_of(self, given_args[0], given_args[1], given_args[2], false, given)) return nullptr;
    Fault fault;
    records::Last last;
    EVOKIT_BEGIN_CRITICAL_SECTION(self);
    last = self->last;
    fault = records::fault_of(last, given.record);
    EVOKIT_END_CRITICAL_SECTION();
    if (fault != Fault::kNone) {
        return records::raise_fault(fault, last, given.record, given.generation_text,
                                    given.evaluations_text);
    }
    const Candidate& record = given.record;
    return Py_BuildValue("(LdL)", record.generation, record.value,
                         record.counted ? record.evaluations : records::kUnknownCount);
}

// A read-only numpy array over the first `count` cells of a column.
PyObject* column_view(RecordsObject* self, int column, Py_ssize_t count) noexcept {
    PyObject* dtype = column == kValues ? numpy_names.float64 : numpy_names.int64;
    Ref size = steal(PyLong_FromSsize_t(count));
    if (!size) return nullptr;
    Ref positional = steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(self->columns[column])));
    Ref keywords = steal(PyDict_New());
    if (!positional || !keywords || PyDict_SetItemString(keywords.get(), "dtype", dtype) < 0 ||
        PyDict_SetItemString(keywords.get(), "count", size.get()) < 0) {
        return nullptr;
    }
    return PyObject_Call(numpy_names.frombuffer, positional.get(), keywords.get());
}

PyObject* get_generations(PyObject* self, void*) noexcept {
    RecordsObject* records = reinterpret_cast<RecordsObject*>(self);
    return column_view(records, kGenerations, records->count);
}
PyObject* get_values(PyObject* self, void*) noexcept {
    RecordsObject* records = reinterpret_cast<RecordsObject*>(self);
    return column_view(records, kValues, records->count);
}
PyObject* get_evaluations(PyObject* self, void*) noexcept {
    RecordsObject* records = reinterpret_cast<RecordsObject*>(self);
    return column_view(records, kEvaluations, records->count);
}
PyObject* get_count(PyObject* self, void*) noexcept {
    return PyLong_FromSsize_t(reinterpret_cast<RecordsObject*>(self)->count);
}
PyObject* get_last_generation(PyObject* self, void*) noexcept {
    return PyLong_FromLongLong(reinterpret_cast<RecordsObject*>(self)->last.generation);
}
PyObject* get_last_evaluations(PyObject* self, void*) noexcept {
    return PyLong_FromLongLong(reinterpret_cast<RecordsObject*>(self)->last.evaluations);
}
PyObject* get_last(PyObject* self_object, void*) noexcept {
    RecordsObject* self = reinterpret_cast<RecordsObject*>(self_object);
    if (self->count == 0) return Py_NewRef(Py_None);
    return Py_BuildValue("(Ld)", self->last.generation, values_of(self)[self->count - 1]);
}

Py_ssize_t Records_length(PyObject* self) noexcept {
    return reinterpret_cast<RecordsObject*>(self)->count;
}

// The three columns of one moment: views first, each over the same count, then
// their copies (the views hold the blocks, so no record moves them meanwhile).
PyObject* Records_snapshot(PyObject* self_object, PyObject*) noexcept {
    RecordsObject* self = reinterpret_cast<RecordsObject*>(self_object);
    Ref views[kColumns];
    EVOKIT_BEGIN_CRITICAL_SECTION(self);
    const Py_ssize_t count = self->count;
    for (int column = 0; column < kColumns; ++column) {
        views[column] = steal(column_view(self, column, count));
        if (!views[column]) break;
    }
    EVOKIT_END_CRITICAL_SECTION();
    Ref copies[kColumns];
    for (int column = 0; column < kColumns; ++column) {
        if (!views[column]) return nullptr;
        copies[column] = steal(PyObject_CallMethodObjArgs(views[column].get(), numpy_names.copy, nullptr));
        if (!copies[column]) return nullptr;
    }
    return PyTuple_Pack(3, copies[0].get(), copies[1].get(), copies[2].get());
}

// A C-contiguous buffer of `count` 8-byte cells of the kind `format` names.
bool column_buffer(PyObject* array, char kind, Py_buffer& view, Py_ssize_t& count) noexcept {
    if (PyObject_GetBuffer(array, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return false;
    const char* format = view.format == nullptr ? "B" : view.format;
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    const bool integer = kind == 'q' && (std::strcmp(format, "q") == 0 || std::strcmp(format, "l") == 0);
    const bool real = kind == 'd' && std::strcmp(format, "d") == 0;
    if (view.itemsize != kCell || view.ndim != 1 || !(integer || real)) {
        PyBuffer_Release(&view);
        PyErr_Format(PyExc_TypeError, "load: a column of %s is needed",
                     kind == 'd' ? "float64" : "int64");
        return false;
    }
    count = view.len / kCell;
    return true;
}

// The buffers of load's three columns, released on every exit.
struct HeldBuffers {
    Py_buffer views[kColumns];
    int held = 0;
    ~HeldBuffers() {
        for (int i = 0; i < held; ++i) PyBuffer_Release(&views[i]);
    }
};

PyObject* Records_load(PyObject* self_object, PyObject* args) noexcept {
    RecordsObject* self = reinterpret_cast<RecordsObject*>(self_object);
    PyObject* arrays[kColumns];
    if (!PyArg_UnpackTuple(args, "load", 3, 3, &arrays[0], &arrays[1], &arrays[2])) return nullptr;
    HeldBuffers held;
    Py_ssize_t counts[kColumns];
    for (int column = 0; column < kColumns; ++column) {
        if (!column_buffer(arrays[column], kFormats[column][0], held.views[column], counts[column])) {
            return nullptr;
        }
        held.held = column + 1;
    }
    if (counts[0] != counts[1] || counts[0] != counts[2]) {
        PyErr_SetString(PyExc_ValueError, "load: the three columns must be of one length");
        return nullptr;
    }
    const Py_ssize_t count = counts[0];
    const int64_t* generations = static_cast<const int64_t*>(held.views[kGenerations].buf);
    const double* values = static_cast<const double*>(held.views[kValues].buf);
    const int64_t* evaluations = static_cast<const int64_t*>(held.views[kEvaluations].buf);
    PyObject* result = nullptr;
    EVOKIT_BEGIN_CRITICAL_SECTION(self);
    if (self->count != 0) {
        PyErr_SetString(PyExc_ValueError, "records are loaded only into an empty Progress");
    } else {
        records::Last last;
        Py_ssize_t index = 0;
        for (; index < count; ++index) {
            Candidate record;
            record.generation = generations[index];
            record.value = values[index];
            record.counted = evaluations[index] != records::kUnknownCount;
            record.evaluations = evaluations[index];
            const Fault fault = records::fault_of(last, record);
            if (fault != Fault::kNone) {
                Ref message = steal(records::fault_message(fault, last, record, nullptr, nullptr));
                if (message) {
                    PyErr_Format(PyExc_ValueError, "record %zd: %U", index + 1, message.get());
                }
                break;
            }
            records::advance(last, record);
        }
        if (index == count && make_room(self, count)) {
            std::memcpy(generations_of(self), generations, static_cast<std::size_t>(count * kCell));
            std::memcpy(values_of(self), values, static_cast<std::size_t>(count * kCell));
            std::memcpy(evaluations_of(self), evaluations, static_cast<std::size_t>(count * kCell));
            self->last = last;
            self->count = count;
            result = Py_NewRef(Py_None);
        }
    }
    EVOKIT_END_CRITICAL_SECTION();
    return result;
}

// Gives back the room beyond the records (never below the first capacity),
// where no view holds a column: a log read whole keeps no spare cells.
PyObject* Records_trim(PyObject* self_object, PyObject*) noexcept {
    RecordsObject* self = reinterpret_cast<RecordsObject*>(self_object);
    EVOKIT_BEGIN_CRITICAL_SECTION(self);
    const Py_ssize_t capacity = self->count > kFirstCapacity ? self->count : kFirstCapacity;
    for (Block* block : self->columns) {
        if (block->capacity <= capacity || !block_is_own(block)) continue;
        void* trimmed = PyMem_RawRealloc(block->data, static_cast<std::size_t>(capacity * kCell));
        if (trimmed == nullptr) continue;  // the larger block stays: nothing is lost
        block->data = static_cast<char*>(trimmed);
        block->capacity = capacity;
    }
    EVOKIT_END_CRITICAL_SECTION();
    Py_RETURN_NONE;
}

// read_rows(data, start): the record lines of a run log in `data` (a bytes-like
// object) from offset `start` to its last "\n", checked and appended. Returns
// (end, records, stop): the offset after the last line taken, the records (one
// per line) taken, and None or (kind, detail) for the line at `end`, which
// stopped the read: kind 0, a broken rule (detail: its message); else the
// log_lines::Syntax of a "#" line, a bad line or field (detail: its bytes).
PyObject* Records_read_rows(PyObject* self_object, PyObject* args) noexcept {
    RecordsObject* self = reinterpret_cast<RecordsObject*>(self_object);
    Py_buffer data;
    Py_ssize_t start = 0;
    if (!PyArg_ParseTuple(args, "y*n:read_rows", &data, &start)) return nullptr;
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&data};
    if (start < 0 || start > data.len) {
        PyErr_SetString(PyExc_ValueError, "read_rows: start is outside the data");
        return nullptr;
    }
    const char* begin = static_cast<const char*>(data.buf);
    log_lines::Reading reading;
    bool ok = true;
    EVOKIT_BEGIN_CRITICAL_SECTION(self);
    // Room for a record per line, the most the data can hold.
    ok = make_room(self, log_lines::count_lines(begin + start, begin + data.len));
    if (ok) {
        reading = log_lines::read_rows(begin + start, begin + data.len, self->last,
                                       generations_of(self) + self->count,
                                       values_of(self) + self->count,
                                       evaluations_of(self) + self->count);
        self->count += reading.records;
    }
    EVOKIT_END_CRITICAL_SECTION();
    if (!ok) return nullptr;
    Ref error;
    if (reading.syntax == log_lines::Syntax::kRule) {
        Ref message = steal(records::fault_message(reading.fault, reading.last_before, reading.record,
                                                   reading.generation_text, reading.evaluations_text));
        if (!message) return nullptr;
        error = steal(Py_BuildValue("(iO)", 0, message.get()));
    } else if (reading.syntax != log_lines::Syntax::kNone) {
        error = steal(Py_BuildValue("(iy#)", static_cast<int>(reading.syntax),
                                    begin + start + reading.detail_at, reading.detail_size));
    } else {
        error = borrow(Py_None);
    }
    if (!error) return nullptr;
    return Py_BuildValue("(nnO)", start + reading.end, reading.records, error.get());
}

PyMethodDef Records_methods[] = {
    {"append", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(Records_append)),
     METH_FASTCALL | METH_KEYWORDS,
     "append(generation, value, evaluations=None): check the record against the rules and the "
     "records before it, and store it; TypeError or ValueError and nothing stored otherwise."},
    {"add", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(Records_add)),
     METH_FASTCALL | METH_KEYWORDS,
     "add(generation, value, evaluations): append a record as check() returned it (-1: unknown)."},
    {"check", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(Records_check)),
     METH_FASTCALL | METH_KEYWORDS,
     "check(generation, value, evaluations=None): the record as it would be stored, "
     "(int, float, int; -1 for an unknown count), or TypeError / ValueError; nothing changes."},
    {"snapshot", Records_snapshot, METH_NOARGS,
     "snapshot(): copies of (generations, values, evaluations), all of one moment."},
    {"load", Records_load, METH_VARARGS,
     "load(generations, values, evaluations): a whole run's records into this empty store, each "
     "checked; ValueError naming the first bad record and nothing taken otherwise."},
    {"trim", Records_trim, METH_NOARGS, "trim(): give back the room beyond the records."},
    {"read_rows", Records_read_rows, METH_VARARGS,
     "read_rows(data, start) -> (end, records, stop): a run log's record lines, appended."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef Records_getset[] = {
    {"generations", get_generations, nullptr, "The generation numbers (a read-only view).", nullptr},
    {"values", get_values, nullptr, "The values (a read-only view).", nullptr},
    {"evaluations", get_evaluations, nullptr, "The evaluation counts, -1 where unknown (a read-only view).", nullptr},
    {"count", get_count, nullptr, "The number of records.", nullptr},
    {"last_generation", get_last_generation, nullptr, "The last generation, -1 before the first.", nullptr},
    {"last_evaluations", get_last_evaluations, nullptr, "The last known count, -1 before one.", nullptr},
    {"last", get_last, nullptr, "(generation, value) of the last record, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods Records_sequence = {};

struct TypeHead {
    PyVarObject head;
};

void fill_types() noexcept {
    static const TypeHead kHead = {PyVarObject_HEAD_INIT(nullptr, 0)};
    Block_Type.ob_base = kHead.head;
    Block_Type.tp_name = "evokit._native.Block";
    Block_Type.tp_basicsize = sizeof(Block);
    Block_Type.tp_dealloc = Block_dealloc;
    Block_Type.tp_as_buffer = &Block_buffer;
    Block_Type.tp_flags = Py_TPFLAGS_DEFAULT;
    Block_Type.tp_doc = "One recorded column's cells, read through the buffer protocol.";

    Records_sequence.sq_length = Records_length;
    Records_Type.ob_base = kHead.head;
    Records_Type.tp_name = "evokit._native.Records";
    Records_Type.tp_basicsize = sizeof(RecordsObject);
    Records_Type.tp_dealloc = Records_dealloc;
    Records_Type.tp_as_sequence = &Records_sequence;
    // Not a base type: the fast path relies on its own methods.
    Records_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    Records_Type.tp_doc = "Records(convert): the growing, checked records of one run.";
    Records_Type.tp_traverse = Records_traverse;
    Records_Type.tp_clear = Records_clear;
    Records_Type.tp_weaklistoffset = offsetof(RecordsObject, weakreflist);
    Records_Type.tp_methods = Records_methods;
    Records_Type.tp_getset = Records_getset;
    Records_Type.tp_new = Records_new;
}

bool store_name(PyObject*& slot, PyObject* value) noexcept {
    Py_XSETREF(slot, value);
    return value != nullptr;
}

}  // namespace

PyObject* record_problem(PyObject*, PyObject* args) noexcept {
    PyObject* generation;
    double value;
    PyObject* evaluations;
    records::Last last;
    if (!PyArg_ParseTuple(args, "OdOLL:record_problem", &generation, &value, &evaluations,
                          &last.generation, &last.evaluations)) {
        return nullptr;
    }
    Given given;
    Candidate& record = given.record;
    bool beyond = false;
    if (!records::whole_of(generation, record.generation, beyond, given.generation_text)) return nullptr;
    record.value = value;
    record.counted = evaluations != Py_None;
    given.evaluations_text[0] = '\0';
    if (record.counted &&
        !records::whole_of(evaluations, record.evaluations, record.evaluations_beyond,
                           given.evaluations_text)) {
        return nullptr;
    }
    const Fault fault = records::fault_of(last, record);
    if (fault == Fault::kNone) Py_RETURN_NONE;
    return records::fault_message(fault, last, record, given.generation_text, given.evaluations_text);
}

bool add_record_store(PyObject* module) noexcept {
    if (Records_Type.tp_name == nullptr) fill_types();
    if (PyType_Ready(&Block_Type) < 0 || PyType_Ready(&Records_Type) < 0) return false;
    Ref numpy = steal(PyImport_ImportModule("numpy"));
    if (!numpy) return false;
    if (!store_name(numpy_names.frombuffer, PyObject_GetAttrString(numpy.get(), "frombuffer")) ||
        !store_name(numpy_names.int64, PyObject_GetAttrString(numpy.get(), "int64")) ||
        !store_name(numpy_names.float64, PyObject_GetAttrString(numpy.get(), "float64")) ||
        !store_name(numpy_names.copy, PyUnicode_InternFromString("copy"))) {
        return false;
    }
    if (!PyType_Check(numpy_names.float64)) {
        PyErr_SetString(PyExc_ImportError, "numpy.float64 is not a type");
        return false;
    }
    Ref type = borrow(reinterpret_cast<PyObject*>(&Records_Type));
    if (PyModule_AddObject(module, "Records", type.get()) < 0) return false;  // released with `type`
    type.release();  // the module's now
    if (PyModule_AddIntConstant(module, "MAX_GENERATION", records::kMaxGeneration) < 0) return false;
    return true;
}
