// The record lines of a run log, parsed: "generation,value,evaluations\n",
// the generation and a known count in decimal digits, the value as Python's
// float() reads it (exactly: repr(float) reads back bit for bit), the count
// empty where unknown. A "#" line after the header (a mark of how the run
// went) is left to the caller. Each record is checked against the rules
// (record_rules.h) as it is read.
#ifndef EVOKIT_LOG_LINES_H
#define EVOKIT_LOG_LINES_H

#include <cstddef>
#include <cstdint>

#include "record_rules.h"

namespace log_lines {

// What is wrong with a bad line. The values are the reader's codes (_runlog.py).
enum class Syntax {
    kNone = -1,
    kRule = 0,           // the record breaks a rule
    kFields = 1,         // not three fields (detail: the line)
    kGeneration = 2,     // the generation is not a whole number (detail: the field)
    kValue = 3,          // the value is not a number (detail: the field)
    kEvaluations = 4,    // the count is neither empty nor a whole number (detail: the field)
    kNote = 5,           // a "#" line, for the caller to read (detail: the line)
};

// The outcome of reading lines; offsets are from the start of the data read.
struct Reading {
    std::ptrdiff_t end = 0;         // after the last line taken
    std::ptrdiff_t records = 0;     // records stored, one per line taken
    Syntax syntax = Syntax::kNone;  // of the line after the ones taken, if it stopped the read
    std::ptrdiff_t detail_at = 0;
    std::ptrdiff_t detail_size = 0;
    records::Fault fault = records::Fault::kNone;
    records::Last last_before;      // for a broken rule: the records before it
    records::Candidate record;      // for a broken rule: the record
    char generation_text[records::kShownSize] = "";
    char evaluations_text[records::kShownSize] = "";
};

// The number of lines ("\n") in [begin, end).
std::ptrdiff_t count_lines(const char* begin, const char* end) noexcept;

// Reads the complete lines of [begin, end), each record checked against `last`
// (advanced as it is taken) and stored at the next cell of the three columns,
// which have room for one record per line. Stops before a "#" line and
// before a bad one.
Reading read_rows(const char* begin, const char* end, records::Last& last, int64_t* generations,
                  double* values, int64_t* evaluations) noexcept;

// A value field as float() reads it, spaces and underscores not allowed.
bool parse_value(const char* begin, const char* end, double& value) noexcept;

}  // namespace log_lines

#endif  // EVOKIT_LOG_LINES_H
