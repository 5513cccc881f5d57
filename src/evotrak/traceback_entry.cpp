// Traceback entries for failures inside the module: a frame over a location
// code object whose file is the module's source path and whose line is the
// failing statement's. The code objects are cached, one slot per reported
// line, so a loop that fails at one line makes one code object in all.
#include "traceback_entry.h"

#include <frameobject.h>  // PyFrame_New

#include "pyref.h"

namespace {

// Slot of each reported statement: statements on one line share the slot,
// so the binding and the definition (both line 7) share one code object,
// made by whichever fails first.
constexpr int first_with_line(int statement) noexcept {
    int first = 0;
    while (kLineNumbers[first] != kLineNumbers[statement]) ++first;
    return first;
}

constexpr int distinct_lines_before(int statement) noexcept {
    int count = 0;
    for (int i = 0; i < statement; ++i) {
        if (first_with_line(i) == i) ++count;
    }
    return count;
}

constexpr int slot_of(int statement) noexcept {
    return distinct_lines_before(first_with_line(statement));
}

constexpr int kSlotCount = distinct_lines_before(kReportedLineCount);

struct SlotTable {
    int slot[kReportedLineCount];
};

constexpr SlotTable make_slot_table() noexcept {
    SlotTable table{};
    for (int statement = 0; statement < kReportedLineCount; ++statement) {
        table.slot[statement] = slot_of(statement);
    }
    return table;
}

constexpr SlotTable kSlots = make_slot_table();

static_assert(slot_of(static_cast<int>(ReportedLine::kBinding)) ==
                  slot_of(static_cast<int>(ReportedLine::kDefinition)),
              "the binding reports the definition's line");
static_assert(kSlotCount == kReportedLineCount - 1, "line 7 is the only shared line");

// Process-wide, touched only under the interpreter lock; each slot holds its
// code object's reference for the life of the process.
PyObject* code_objects[kSlotCount] = {};

// The exception being reported, held aside while the entry's objects are made.
// Unless restored, it is dropped with the holder: a failure while making the
// entry takes its place.
class PendingException {
public:
    PendingException() noexcept {
#if EVOKIT_HAS_RAISED_EXCEPTION
        exception_ = steal(PyErr_GetRaisedException());
#else
        PyObject* type = nullptr;
        PyObject* exception = nullptr;
        PyObject* traceback = nullptr;
        PyErr_Fetch(&type, &exception, &traceback);
        type_ = steal(type);
        exception_ = steal(exception);
        traceback_ = steal(traceback);
#endif
    }
    PendingException(const PendingException&) = delete;
    PendingException& operator=(const PendingException&) = delete;
    // Both restoring calls take over the references.
    void restore() noexcept {
#if EVOKIT_HAS_RAISED_EXCEPTION
        PyErr_SetRaisedException(exception_.release());
#else
        PyErr_Restore(type_.release(), exception_.release(), traceback_.release());
#endif
    }

private:
    Ref exception_;
#if !EVOKIT_HAS_RAISED_EXCEPTION
    Ref type_;
    Ref traceback_;
#endif
};

}  // namespace

void add_traceback_entry(PyObject* globals, const char* function_name,
                         ReportedLine statement) noexcept {
    PendingException pending;
    PyObject*& slot = code_objects[kSlots.slot[static_cast<int>(statement)]];
    if (slot == nullptr) {
        // An empty code object whose first line is the line: the traceback
        // shows that line, as the frame never ran.
        slot = reinterpret_cast<PyObject*>(
            PyCode_NewEmpty(kSourcePath, function_name, line_number(statement)));
        if (slot == nullptr) return;
    }
    Ref frame = steal(reinterpret_cast<PyObject*>(PyFrame_New(
        PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(slot), globals, nullptr)));
    if (!frame) return;
    pending.restore();
    PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}
