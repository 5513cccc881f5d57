// The record lines of a run log, parsed and checked (see log_lines.h).
#include "log_lines.h"

#include <climits>
#include <cstring>

// std::from_chars for double, correctly rounded and locale-free, where the
// C++ library has it (libstdc++ 11 on, MSVC 2019 16.4 on; libc++ only
// lately): it reads a value in some tens of nanoseconds. Elsewhere, and for
// what it does not take (a leading "+", a value out of a double's range),
// CPython's own correctly rounded parser, which float() uses.
#if defined(__has_include)
#if __has_include(<charconv>)
#include <charconv>
#endif
#endif
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define EVOKIT_HAS_FROM_CHARS_DOUBLE 1
#else
#define EVOKIT_HAS_FROM_CHARS_DOUBLE 0
#endif

namespace log_lines {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A field of decimal digits (not empty) as an int64, clamped with `beyond` and
// its shown text where larger. False when the field is not all digits.
bool parse_whole(const char* begin, const char* end, long long& value, bool& beyond,
                 char (&shown)[records::kShownSize]) noexcept {
    if (begin == end) return false;
    for (const char* c = begin; c != end; ++c) {
        if (!is_digit(*c)) return false;
    }
    while (end - begin > 1 && *begin == '0') ++begin;  // the number, not its leading zeros
    beyond = false;
    unsigned long long number = 0;
    const std::ptrdiff_t size = end - begin;
    if (size <= 19) {
        for (const char* c = begin; c != end; ++c) number = number * 10 + static_cast<unsigned>(*c - '0');
        beyond = number > static_cast<unsigned long long>(LLONG_MAX);
    } else {
        beyond = true;
    }
    if (beyond) {
        value = LLONG_MAX;
        records::shown_digits(begin, static_cast<std::size_t>(size), false, shown);
    } else {
        value = static_cast<long long>(number);
    }
    return true;
}

// CPython's parser over a copy that ends in NUL, as it needs.
bool parse_value_as_python(const char* begin, const char* end, double& value) noexcept {
    char small[128];
    const std::size_t size = static_cast<std::size_t>(end - begin);
    char* text = size < sizeof small ? small : static_cast<char*>(PyMem_Malloc(size + 1));
    if (text == nullptr) return false;  // too long to be a number anyway
    std::memcpy(text, begin, size);
    text[size] = '\0';
    // No endptr: the whole text is a number or ValueError; beyond a double's
    // range, an infinity of its sign (as float() gives).
    value = PyOS_string_to_double(text, nullptr, nullptr);
    const bool ok = !PyErr_Occurred();
    if (!ok) PyErr_Clear();
    if (text != small) PyMem_Free(text);
    return ok;
}

}  // namespace

bool parse_value(const char* begin, const char* end, double& value) noexcept {
    if (begin == end) return false;
    for (const char* c = begin; c != end; ++c) {
        // float() takes spaces around and "_" between digits; repr never writes them.
        if (*c == '_' || *c == ' ' || *c == '\t' || *c == '\r' || *c == '\f' || *c == '\v' ||
            *c == '\n' || *c == '\0') {
            return false;
        }
    }
#if EVOKIT_HAS_FROM_CHARS_DOUBLE
    const std::from_chars_result result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc() && result.ptr == end && std::isfinite(value)) return true;
#endif
    return parse_value_as_python(begin, end, value);
}

std::ptrdiff_t count_lines(const char* begin, const char* end) noexcept {
    std::ptrdiff_t lines = 0;
    const char* at = begin;
    while (at < end) {
        const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (found == nullptr) break;
        ++lines;
        at = static_cast<const char*>(found) + 1;
    }
    return lines;
}

Reading read_rows(const char* begin, const char* end, records::Last& last, int64_t* generations,
                  double* values, int64_t* evaluations) noexcept {
    Reading reading;
    const char* line = begin;
    auto bad = [&](Syntax syntax, const char* detail, const char* detail_end) {
        reading.syntax = syntax;
        reading.detail_at = detail - begin;
        reading.detail_size = detail_end - detail;
    };
    while (line < end) {
        const char* stop = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (stop == nullptr) break;  // a line still being written
        const std::size_t size = static_cast<std::size_t>(stop - line);
        if (size > 0 && line[0] == '#') {
            bad(Syntax::kNote, line, stop);  // a mark, rare: the caller reads it
            break;
        }
        const char* first_comma = static_cast<const char*>(std::memchr(line, ',', size));
        const char* second_comma =
            first_comma == nullptr
                ? nullptr
                : static_cast<const char*>(std::memchr(first_comma + 1, ',', static_cast<std::size_t>(stop - first_comma - 1)));
        if (second_comma == nullptr ||
            std::memchr(second_comma + 1, ',', static_cast<std::size_t>(stop - second_comma - 1)) != nullptr) {
            bad(Syntax::kFields, line, stop);
            break;
        }
        records::Candidate record;
        bool generation_beyond = false;
        reading.generation_text[0] = '\0';
        reading.evaluations_text[0] = '\0';
        if (!parse_whole(line, first_comma, record.generation, generation_beyond, reading.generation_text)) {
            bad(Syntax::kGeneration, line, first_comma);
            break;
        }
        if (!parse_value(first_comma + 1, second_comma, record.value)) {
            bad(Syntax::kValue, first_comma + 1, second_comma);
            break;
        }
        record.counted = second_comma + 1 != stop;
        if (record.counted &&
            !parse_whole(second_comma + 1, stop, record.evaluations, record.evaluations_beyond,
                         reading.evaluations_text)) {
            bad(Syntax::kEvaluations, second_comma + 1, stop);
            break;
        }
        const records::Fault fault = records::fault_of(last, record);
        if (fault != records::Fault::kNone) {
            reading.syntax = Syntax::kRule;
            reading.fault = fault;
            reading.last_before = last;
            reading.record = record;
            break;
        }
        const std::ptrdiff_t at = reading.records;
        generations[at] = record.generation;
        values[at] = record.value;
        evaluations[at] = record.counted ? record.evaluations : records::kUnknownCount;
        records::advance(last, record);
        ++reading.records;
        line = stop + 1;
        reading.end = line - begin;
    }
    return reading;
}

}  // namespace log_lines
