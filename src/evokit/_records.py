"""The records of one run and their checks: what a record may be, and the column evotrak reads.

A run's records live in ``evokit._native.Records``, the one store of every record (a record, a run
log read back, a log followed): three growing columns (generation numbers, values, evaluation
counts) in which each record is checked against the rules before it is appended. The rules and
their messages are stated once, there (``record_problem`` says them to the run log's writer);
this module converts what a record is given into an int, a float and an int, and ``Column`` stands
for the records where evotrak expects its ValueSet.
"""
from __future__ import annotations

import math
import operator
import os
import unicodedata
from typing import TYPE_CHECKING, Any, Optional, Tuple, cast

import numpy as np

from evokit import _native

if TYPE_CHECKING:
    from numpy.typing import NDArray

#: The largest generation number accepted: the saved image spans every number from 0 to the last.
MAX_GENERATION: int = _native.MAX_GENERATION

#: The two senses of a run: whether its value is minimised or maximised.
SENSES = ("min", "max")

# Where a record's evaluation count is unknown.
NO_EVALUATIONS = -1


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


def record_problem(generation: int, value: float, evaluations: Optional[int],
                   last_generation: int, last_evaluations: int) -> Optional[str]:
    """What is wrong with a record after the last one (generation ``last_generation``, the last
    known count ``last_evaluations``), or None: the rules' one message, as every record gets it.

    The rules: a generation from 0 to MAX_GENERATION, above the last; a finite value; an
    evaluation count (None: unknown) from 0 to an int64's largest, never below the last known one.
    """
    return _native.record_problem(generation, value, evaluations, last_generation,
                                  last_evaluations)


def _convert(generation: object, value: object,
             evaluations: object) -> Tuple[int, float, Optional[int]]:
    """A record's parts as the store takes them; TypeError / ValueError for what is none."""
    return (integer("generation", generation), check_value(value),
            None if evaluations is None else integer("evaluations", evaluations))


Columns = Tuple["NDArray[np.int64]", "NDArray[np.float64]", "NDArray[np.int64]"]


class Records:
    """The (generation, value, evaluations) records of one run, in increasing generation order,
    each checked as it comes; the arrays handed out are read-only views that no later record
    changes (``snapshot`` copies all three of one moment).

    ``append(generation, value, evaluations=None)`` is the record's fast path: the store's own
    method, no Python frame between (an int generation, a float or numpy float64 value and an
    int count or None go straight in; anything else is converted by ``_convert`` first).
    ``check`` returns a record as it would be stored (-1: no count) without storing it, and
    ``add`` stores what ``check`` returned; a record is in once ``count`` counts it, never half.
    """

    __slots__ = ("_store", "append", "add", "check", "read_rows", "trim")

    def __init__(self) -> None:
        store = _native.Records(_convert)
        self._store = store
        self.append = store.append
        self.add = store.add
        self.check = store.check
        self.read_rows = store.read_rows
        self.trim = store.trim

    @property
    def count(self) -> int:
        return self._store.count

    @property
    def last_generation(self) -> int:
        return self._store.last_generation

    @property
    def generations(self) -> NDArray[np.int64]:
        return self._store.generations

    @property
    def values(self) -> NDArray[np.float64]:
        return self._store.values

    @property
    def evaluations(self) -> NDArray[np.int64]:
        """The evaluation counts, NO_EVALUATIONS where unknown."""
        return self._store.evaluations

    def snapshot(self) -> Columns:
        """Copies of the generations, values and evaluation counts, all of one moment: a record
        taken meanwhile by another thread is in all three or in none."""
        return self._store.snapshot()

    @property
    def last(self) -> Optional[Tuple[int, float]]:
        return self._store.last

    def load(self, generations: NDArray[np.int64], values: NDArray[np.float64],
             evaluations: NDArray[np.int64]) -> None:
        """Take a whole run's records at once (a run log read back) into these empty records,
        each checked as record() checks it; ValueError naming the first bad record (from 1) and
        nothing taken otherwise."""
        self._store.load(np.ascontiguousarray(generations, dtype=np.int64),
                         np.ascontiguousarray(values, dtype=np.float64),
                         np.ascontiguousarray(evaluations, dtype=np.int64))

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
