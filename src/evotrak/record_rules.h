// A record's rules and their messages, stated once for every place a record
// comes in: Progress.record, Records.load, the run log's writer and its
// readers. The rules: a generation from 0 to kMaxGeneration, above the last
// one; a finite value; an evaluation count, where known, from 0 to an
// int64's largest, never below the last known one.
#ifndef EVOKIT_RECORD_RULES_H
#define EVOKIT_RECORD_RULES_H

#include "py_compat.h"

#include <climits>
#include <cmath>
#include <cstddef>

namespace records {

// The largest generation number: the saved image spans every number from 0
// to the last (MAX_GENERATION in Python).
constexpr long long kMaxGeneration = 10000000;
// An unknown evaluation count, in the store and in memory (an empty field in a log).
constexpr long long kUnknownCount = -1;

// What the records so far leave for the next one to be checked against.
struct Last {
    long long generation = -1;
    long long evaluations = kUnknownCount;  // the last known count
};

// A record to be checked. A number beyond an int64 is clamped to the int64's
// range (so it breaks the rule it breaks), `evaluations_beyond` saying so for a
// count above the largest.
struct Candidate {
    long long generation = 0;
    double value = 0.0;
    bool counted = false;  // an evaluation count is known
    long long evaluations = kUnknownCount;
    bool evaluations_beyond = false;
};

enum class Fault {
    kNone,
    kGenerationNegative,
    kGenerationAboveLimit,
    kGenerationRepeats,
    kGenerationGoesBack,
    kValueNotFinite,
    kEvaluationsNegative,
    kEvaluationsTooLarge,
    kEvaluationsFall,
};

inline Fault fault_of(const Last& last, const Candidate& record) noexcept {
    if (record.generation < 0) return Fault::kGenerationNegative;
    if (record.generation > kMaxGeneration) return Fault::kGenerationAboveLimit;
    if (record.generation == last.generation) return Fault::kGenerationRepeats;
    if (record.generation < last.generation) return Fault::kGenerationGoesBack;
    if (!std::isfinite(record.value)) return Fault::kValueNotFinite;
    if (record.counted) {
        if (record.evaluations < 0) return Fault::kEvaluationsNegative;
        if (record.evaluations_beyond) return Fault::kEvaluationsTooLarge;
        if (record.evaluations < last.evaluations) return Fault::kEvaluationsFall;
    }
    return Fault::kNone;
}

// The records so far after `record` is taken.
inline void advance(Last& last, const Candidate& record) noexcept {
    last.generation = record.generation;
    if (record.counted) last.evaluations = record.evaluations;
}

// Room for a number as a message shows it (see shown_digits).
constexpr std::size_t kShownSize = 64;

// The text of a number written in decimal digits (no sign, no leading zeros)
// as a message shows it: whole up to 20 digits, else its first 20 digits and
// its length ("77777777777777777777... (5000 digits)"); a minus sign first
// where negative.
void shown_digits(const char* digits, std::size_t size, bool negative, char (&out)[kShownSize]) noexcept;

// The fault's one message, a new str (null with an exception set only when
// out of memory). `generation_text` and `evaluations_text`, where not null,
// show those numbers (ones beyond an int64); else they show as clamped.
PyObject* fault_message(Fault fault, const Last& last, const Candidate& record,
                        const char* generation_text, const char* evaluations_text) noexcept;

// ValueError with the fault's message; returns null.
PyObject* raise_fault(Fault fault, const Last& last, const Candidate& record,
                      const char* generation_text, const char* evaluations_text) noexcept;

// A Python int as the rules see it: clamped to an int64, with its shown text
// in `shown` (empty when it fits). False with an exception when `number` is
// not an int or an error occurs.
bool whole_of(PyObject* number, long long& value, bool& beyond, char (&shown)[kShownSize]) noexcept;

}  // namespace records

#endif  // EVOKIT_RECORD_RULES_H
