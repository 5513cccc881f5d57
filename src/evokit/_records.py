"""The records of one run and their checks: what a record may be, and the column evotrak reads.

A run's records are three growing arrays (generation numbers, values, evaluation counts), doubled
when full, so that a record costs constant time and the memory follows the records, not the
largest generation number. ``Column`` stands for them where evotrak expects its ValueSet.
"""
from __future__ import annotations

import math
import operator
import os
import unicodedata
from typing import TYPE_CHECKING, Any, Optional, Tuple, cast

import numpy as np

if TYPE_CHECKING:
    from numpy.typing import NDArray

#: The largest generation number accepted: the saved image spans every number from 0 to the last.
MAX_GENERATION = 10**7

#: The two senses of a run: whether its value is minimised or maximised.
SENSES = ("min", "max")

# Where a record's evaluation count is unknown.
NO_EVALUATIONS = -1

# Module names for Records.take, which reads them at every record.
_FLOAT64 = np.float64
_isfinite = math.isfinite


# The longest file name where the file system does not say (os.pathconf is POSIX only).
_NAME_MAX = 255

# The suffixes that save() adds to the label: the image and the records behind it, of one length.
_SUFFIXES = (".png", ".csv")


def _name_limit() -> int:
    """The longest file name, in bytes, on the file system of the working folder."""
    try:
        return int(os.pathconf(".", "PC_NAME_MAX"))
    except (AttributeError, OSError, ValueError):
        return _NAME_MAX


def _is_math_text(text: str) -> bool:
    """Whether matplotlib draws ``text`` as mathtext: an even, non-zero count of unescaped $."""
    dollars = text.count("$") - text.count("\\$")
    return dollars > 0 and dollars % 2 == 0


def check_label(label: object) -> str:
    """The label as plain text, or TypeError / ValueError saying why it cannot name or draw a run.

    A str subclass is used as its plain text, so that none of its methods (an ``__radd__``
    joining it to the folder, say) runs later.
    """
    if not isinstance(label, str):
        raise TypeError(f"label must be a str, not {type(label).__name__}")
    text = str.__str__(label)
    if not text:
        raise ValueError("label must not be empty: it is the image's file name")
    separators = [sep for sep in ("/", os.sep, os.altsep) if sep]
    if any(sep in text for sep in separators) or "\0" in text:
        raise ValueError(f"label {text!r} holds a path separator or NUL: it is the image's file name "
                         "and the folder is given to save()")
    if not text.strip("."):
        raise ValueError(f"label {text!r} is made of dots only: it is the image's file name, and "
                         "such a name is a folder's or makes matplotlib add a second suffix")
    control = [c for c in text if unicodedata.category(c) in ("Cc", "Zl", "Zp")]
    if control:
        raise ValueError(f"label {text!r} holds the control character {control[0]!r}: the label is "
                         "one line of text (it is a line of the run log too)")
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError(f"label {text!r} holds a lone surrogate ({text[error.start]!r}), which "
                         "cannot be written as UTF-8 nor drawn") from None
    limit = _name_limit()
    length = max(len(os.fsencode(text + suffix)) for suffix in _SUFFIXES)
    if length > limit:
        raise ValueError(f"label of {len(text)} characters is too long: {text[:20]!r}... + "
                         f"{_SUFFIXES[0]!r} is {length} bytes as a file name, and the file "
                         f"system's limit is {limit}")
    if _is_math_text(text):
        _check_math_text(text)
    return text


def _check_math_text(text: str) -> None:
    """A ValueError unless matplotlib's mathtext parser reads ``text`` (as the legend would draw it)."""
    # The one place the records import matplotlib, and only for a label with a $ in it.
    from matplotlib.mathtext import MathTextParser

    try:
        MathTextParser("path").parse(text)
    except ValueError as error:
        first = str(error).strip().splitlines()
        why = first[-1] if first else "it does not parse"
        raise ValueError(f"label {text!r} is mathtext (between $ signs) that matplotlib cannot "
                         f"draw: {why}; write \\$ for a dollar sign") from None


def check_sense(sense: object) -> str:
    if not isinstance(sense, str) or sense not in SENSES:
        raise ValueError(f"sense must be 'min' or 'max', not {sense!r}")
    return sense


def integer(name: str, value: object) -> int:
    """An int, a numpy integer or anything with __index__, but not a bool; else TypeError."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not a bool")
    try:
        return operator.index(cast(Any, value))
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def check_count(name: str, value: object) -> int:
    count = integer(name, value)
    if count < 1:
        raise ValueError(f"{name} must be 1 or more, not {count}")
    return count


def check_live(live: object) -> Optional[bool]:
    """None, or the choice as a bool: True, False or a numpy bool (the result of a comparison)."""
    if live is None or isinstance(live, bool):
        return live
    if isinstance(live, np.bool_):
        return bool(live)
    raise TypeError(f"live must be True, False (a bool or numpy bool) or None, "
                    f"not {type(live).__name__}")


def check_value(value: object) -> float:
    """The value as the float64 that ``float()`` makes of it (inf and nan too), or TypeError /
    ValueError.

    Accepted: anything with ``__float__`` (int, float, Decimal, Fraction, numpy integer and float
    scalars, 0-d arrays of those) but a bool, a complex number or an array of any other shape.
    """
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("value must be a real number, not a bool")
    number: float
    if isinstance(value, np.ndarray):
        if value.ndim != 0:
            raise TypeError(f"value must be a scalar, not an array of shape {value.shape}: "
                            "record the best value itself (for example values.min())")
        if value.dtype.kind not in "iuf":
            raise TypeError(f"value must be a real number, not an array of dtype {value.dtype}")
        value = value[()]
    if isinstance(value, np.generic):
        if value.dtype.kind not in "iuf":
            raise TypeError(f"value must be a real number, not {type(value).__name__}")
    elif isinstance(value, complex) or not hasattr(type(value), "__float__"):
        raise TypeError(f"value must be a real number (int, float, Decimal, Fraction, numpy "
                        f"scalar or 0-d array: anything with __float__ but complex), "
                        f"not {type(value).__name__}")
    try:
        if isinstance(value, np.floating) and value.dtype.itemsize > 8:
            # A long double beyond a float64's range becomes inf, said below; numpy would also
            # warn. The errstate costs 1 us, so only where it can happen.
            with np.errstate(over="ignore"):
                number = float(value)
        else:
            number = float(cast(Any, value))
    except OverflowError:
        raise ValueError(f"value {_shown(value)} is too large for a float64") from None
    if math.isinf(number) and not _equals(value, number):
        # A finite number of a wider type (np.longdouble, Decimal) that a float64 cannot hold.
        raise ValueError(f"value {_shown(value)} is too large for a float64")
    # Whether it is finite is a rule of the record (record_problem), not of its conversion.
    return number


def _equals(value: object, number: float) -> bool:
    try:
        return bool(value == number)
    except Exception:  # a comparison of the user's type may raise anything; then it is not inf
        return False


def _shown(value: object) -> str:
    """The value's repr for a message, cut short: a huge int has thousands of digits."""
    try:
        shown = repr(value)
    except Exception:
        shown = f"<{type(value).__name__}>"
    return shown if len(shown) <= 40 else shown[:37] + "..."


#: The largest evaluation count stored: the counts are an int64 column.
LARGEST_COUNT = 2**63 - 1


def shown_integer(number: int) -> str:
    """An integer as a message shows it: in full up to 20 digits, else its first 20 digits and
    its length (``str`` of an int over 4300 digits raises, and such a message says nothing)."""
    if -10**20 < number < 10**20:
        return str(number)
    size = abs(number)
    digits = int((size.bit_length() - 1) * 0.301029995663981) + 1
    while size >= 10**digits:
        digits += 1
    while size < 10**(digits - 1):
        digits -= 1
    return f"{'-' if number < 0 else ''}{size // 10**(digits - 20)}... ({digits} digits)"


def record_problem(generation: int, value: float, evaluations: Optional[int],
                   last_generation: int, last_evaluations: int) -> Optional[str]:
    """What is wrong with a record after the last one (generation ``last_generation``, the last
    known count ``last_evaluations``), or None: the one statement of a record's rules and their
    messages, for ``record``, the run log's writer and its readers alike.

    The rules: a generation from 0 to MAX_GENERATION, above the last; a finite value; an
    evaluation count (None: unknown) from 0, never below the last known one.
    """
    if generation < 0:
        return f"generation must be 0 or more, not {shown_integer(generation)}"
    if generation > MAX_GENERATION:
        return (f"generation {shown_integer(generation)} is above MAX_GENERATION "
                f"({MAX_GENERATION}): the image would span every generation number up to it")
    if generation <= last_generation:
        word = "repeats" if generation == last_generation else "goes back from"
        return (f"generation {generation} {word} the last recorded generation {last_generation}: "
                "each record needs a higher generation number")
    if not _isfinite(value):
        return f"value must be finite, not {value!r}"
    if evaluations is not None:
        if evaluations < 0:
            return f"evaluations must be 0 or more, not {shown_integer(evaluations)}"
        if evaluations > LARGEST_COUNT:
            return (f"evaluations {shown_integer(evaluations)} is too large: a count is at most "
                    f"{LARGEST_COUNT}")
        if evaluations < last_evaluations:
            return (f"evaluations {evaluations} goes back from the last recorded count "
                    f"{last_evaluations}")
    return None


class Records:
    """The (generation, value, evaluations) records of one run, in increasing generation order.

    Three numpy arrays, doubled when full; a record is in once ``count`` counts it, so an
    interruption part way through an append leaves it out, never half in. The evaluation counts
    are filled with NO_EVALUATIONS ahead, so that a record without one writes two numbers.
    """

    def __init__(self) -> None:
        self._generations: NDArray[np.int64] = np.empty(16, dtype=np.int64)
        self._values: NDArray[np.float64] = np.empty(16, dtype=np.float64)
        self._evaluations: NDArray[np.int64] = np.full(16, NO_EVALUATIONS, dtype=np.int64)
        self.count = 0
        self.last_generation = -1
        self._last_evaluations = NO_EVALUATIONS

    @property
    def generations(self) -> NDArray[np.int64]:
        return self._generations[:self.count]

    @property
    def values(self) -> NDArray[np.float64]:
        return self._values[:self.count]

    @property
    def evaluations(self) -> NDArray[np.int64]:
        """The evaluation counts, NO_EVALUATIONS where unknown."""
        return self._evaluations[:self.count]

    def snapshot(self) -> Tuple[NDArray[np.int64], NDArray[np.float64], NDArray[np.int64]]:
        """Copies of the generations, values and evaluation counts, all of one moment: a record
        taken meanwhile by another thread is in all three or in none."""
        count = self.count
        return (self._generations[:count].copy(), self._values[:count].copy(),
                self._evaluations[:count].copy())

    @property
    def last(self) -> Optional[Tuple[int, float]]:
        if not self.count:
            return None
        return self.last_generation, float(self._values[self.count - 1])

    def take(self, generation: object, value: object, evaluations: object = None) -> bool:
        """Store the record if it is of the common kind and valid: an int generation above the
        last, a finite float or numpy float64 value, no count or an int count not below the
        last; else store nothing and return False, and check() says what is wrong or returns
        the record for add(). Its conditions are record_problem's, written out for speed.

        The fast path of every plain record and of the hooks' (which give counts):
        ``python bench/record_cost.py`` measured record() at 0.55 us with a float or float64
        through here, 2.1 us with a float32 through check(); ``python bench/log_cost.py``
        4.2 us for a record with a count through check(), 0.6 us through here.
        """
        if not (type(generation) is int and self.last_generation < generation <= MAX_GENERATION
                and (type(value) is float or type(value) is _FLOAT64) and _isfinite(value)):
            return False
        count = self.count
        if evaluations is not None:
            if (type(evaluations) is not int or evaluations < 0 or evaluations > LARGEST_COUNT
                    or evaluations < self._last_evaluations):
                return False
            try:
                self._evaluations[count] = evaluations
            except IndexError:
                self._grow()
                self._evaluations[count] = evaluations
            self._last_evaluations = evaluations
        try:
            self._generations[count] = generation
        except IndexError:
            self._grow()
            self._generations[count] = generation
        self._values[count] = value
        self.last_generation = generation
        self.count = count + 1
        return True

    def check(self, generation: object, value: object,
              evaluations: object = None) -> Tuple[int, float, int]:
        """The record as stored, or TypeError / ValueError; nothing changes either way."""
        number = integer("generation", generation)
        stored = check_value(value)
        counted = None if evaluations is None else integer("evaluations", evaluations)
        problem = record_problem(number, stored, counted, self.last_generation,
                                 self._last_evaluations)
        if problem is not None:
            raise ValueError(problem)
        return number, stored, NO_EVALUATIONS if counted is None else counted

    def add(self, generation: int, value: float, evaluations: int) -> None:
        """Append a record that check() returned."""
        count = self.count
        if count == self._generations.size:
            self._grow()
        self._generations[count] = generation
        self._values[count] = value
        self._evaluations[count] = evaluations
        self.last_generation = generation
        if evaluations != NO_EVALUATIONS:
            self._last_evaluations = evaluations
        # Counted last: an interruption before this line leaves the record out, never half in.
        self.count = count + 1

    def load(self, generations: NDArray[np.int64], values: NDArray[np.float64],
             evaluations: NDArray[np.int64]) -> None:
        """Take a whole run's records at once (a run log read back) into these empty records,
        each checked as record() checks it; ValueError naming the first bad record (from 1) and
        nothing taken otherwise."""
        if self.count:
            raise ValueError("records are loaded only into an empty Progress")
        count = int(generations.shape[0])
        if not count:
            return
        last_generation, last_evaluations = -1, NO_EVALUATIONS
        for index, (generation, value, counted) in enumerate(
                zip(generations.tolist(), values.tolist(), evaluations.tolist())):
            problem = record_problem(generation, value,
                                     None if counted == NO_EVALUATIONS else counted,
                                     last_generation, last_evaluations)
            if problem is not None:
                raise ValueError(f"record {index + 1}: {problem}")
            last_generation = generation
            if counted != NO_EVALUATIONS:
                last_evaluations = counted
        size = max(16, 1 << (count - 1).bit_length())
        self._generations = np.empty(size, dtype=np.int64)
        self._values = np.empty(size, dtype=np.float64)
        self._evaluations = np.full(size, NO_EVALUATIONS, dtype=np.int64)
        self._generations[:count] = generations
        self._values[:count] = values
        self._evaluations[:count] = evaluations
        self.last_generation = last_generation
        self._last_evaluations = last_evaluations
        self.count = count

    def _grow(self) -> None:
        size = 2 * self._generations.size
        for name in ("_generations", "_values", "_evaluations"):
            old = getattr(self, name)
            new = np.full(size, NO_EVALUATIONS, dtype=old.dtype)
            new[:self.count] = old[:self.count]
            setattr(self, name, new)

    def column(self) -> Column:
        return Column(self.generations, self.values)


class Column:
    """What evotrak reads as its ValueSet: one row per generation number, 0 to the last recorded.

    Only the records are stored; a slice of rows is built when evotrak asks for it, with the
    generations between two records on the straight line joining them (a column with NaN between
    its values would draw nothing) and NaN before the first record. So a live draw costs the 50
    rows of its window, whatever the generation numbers.
    """

    def __init__(self, generations: NDArray[np.int64], values: NDArray[np.float64]) -> None:
        self._generations = generations
        self._values = values
        self.shape: Tuple[int, int] = (int(generations[-1]) + 1, 1)

    def __getitem__(self, rows: slice) -> NDArray[np.float64]:
        if not isinstance(rows, slice):
            raise TypeError("a recorded column is read by slices of rows")
        start, stop, step = rows.indices(self.shape[0])
        wanted = np.arange(start, stop, step, dtype=np.int64)
        if step != 1 or wanted.size == 0:
            # evotrak slices with step None; anything else is answered exactly too.
            return self._rows(wanted)
        # Only the records around the window take part: a live draw stays 50 rows of work.
        low = max(int(np.searchsorted(self._generations, start, side="right")) - 1, 0)
        high = int(np.searchsorted(self._generations, stop - 1, side="left")) + 1
        return self._rows(wanted, low, high)

    def _rows(self, wanted: NDArray[np.int64], low: int = 0,
              high: Optional[int] = None) -> NDArray[np.float64]:
        generations = self._generations[low:high]
        values = self._values[low:high]
        column: NDArray[np.float64] = np.interp(
            wanted.astype(np.float64), generations.astype(np.float64), values,
            left=np.nan, right=np.nan)
        # The recorded rows carry the recorded values bit for bit, not an interpolation of them.
        if wanted.size and generations.size:
            first = int(wanted[0])
            if wanted.size == 1 or int(wanted[1]) - first == 1:
                inside = (generations >= first) & (generations <= int(wanted[-1]))
                column[generations[inside] - first] = values[inside]
        return column.reshape(-1, 1)
