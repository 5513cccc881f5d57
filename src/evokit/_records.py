"""The records of one run and their checks: what a record may be, and the column evotrak reads.

A run's records are three growing arrays (generation numbers, values, evaluation counts), doubled
when full, so that a record costs constant time and the memory follows the records, not the
largest generation number. ``Column`` stands for them where evotrak expects its ValueSet.
"""
from __future__ import annotations

import math
import numbers
import operator
import os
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


def check_label(label: object) -> str:
    if not isinstance(label, str):
        raise TypeError(f"label must be a str, not {type(label).__name__}")
    if not label:
        raise ValueError("label must not be empty: it is the image's file name")
    separators = [sep for sep in ("/", os.sep, os.altsep) if sep]
    if any(sep in label for sep in separators) or "\0" in label:
        raise ValueError(f"label {label!r} holds a path separator or NUL: it is the image's file name "
                         "and the folder is given to save()")
    return label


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


def check_value(value: object) -> float:
    """The value as a float64, exactly as given, or TypeError / ValueError."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("value must be a real number, not a bool")
    number: float
    if isinstance(value, np.ndarray):
        if value.ndim != 0:
            raise TypeError(f"value must be a scalar, not an array of shape {value.shape}: "
                            "record the best value itself (for example values.min())")
        if value.dtype.kind not in "iuf":
            raise TypeError(f"value must be a real number, not an array of dtype {value.dtype}")
        number = float(value)
    elif isinstance(value, np.generic):
        if value.dtype.kind not in "iuf":
            raise TypeError(f"value must be a real number, not {type(value).__name__}")
        number = float(cast(Any, value))
    elif isinstance(value, numbers.Real):
        try:
            number = float(value)
        except OverflowError:
            raise ValueError(f"value {value!r} is too large for a float64") from None
    else:
        raise TypeError(f"value must be a real number (int, float, numpy scalar or 0-d array), "
                        f"not {type(value).__name__}")
    if not math.isfinite(number):
        raise ValueError(f"value must be finite, not {number!r}: nothing was recorded")
    return number


class Records:
    """The (generation, value, evaluations) records of one run, in increasing generation order."""

    def __init__(self) -> None:
        self._generations: NDArray[np.int64] = np.empty(16, dtype=np.int64)
        self._values: NDArray[np.float64] = np.empty(16, dtype=np.float64)
        self._evaluations: NDArray[np.int64] = np.empty(16, dtype=np.int64)
        self.count = 0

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

    @property
    def last(self) -> Optional[Tuple[int, float]]:
        if not self.count:
            return None
        return int(self._generations[self.count - 1]), float(self._values[self.count - 1])

    def check(self, generation: object, value: object,
              evaluations: object = None) -> Tuple[int, float, int]:
        """The record as stored, or TypeError / ValueError; nothing changes either way."""
        number = self._check_generation(generation)
        stored = check_value(value)
        counted = NO_EVALUATIONS if evaluations is None else self._check_evaluations(evaluations)
        return number, stored, counted

    def add(self, generation: int, value: float, evaluations: int) -> None:
        """Append a record that check() returned."""
        if self.count == self._generations.size:
            self._grow()
        self._generations[self.count] = generation
        self._values[self.count] = value
        self._evaluations[self.count] = evaluations
        # Counted last: an interruption before this line leaves the record out, never half in.
        self.count += 1

    def _check_generation(self, generation: object) -> int:
        number = integer("generation", generation)
        if number < 0:
            raise ValueError(f"generation must be 0 or more, not {number}")
        if number > MAX_GENERATION:
            raise ValueError(f"generation {number} is above MAX_GENERATION ({MAX_GENERATION}): "
                             "the image would span every generation number up to it")
        if self.count:
            last = int(self._generations[self.count - 1])
            if number <= last:
                word = "repeats" if number == last else "goes back from"
                raise ValueError(f"generation {number} {word} the last recorded generation {last}: "
                                 "each record needs a higher generation number")
        return number

    def _check_evaluations(self, evaluations: object) -> int:
        count = integer("evaluations", evaluations)
        if count < 0:
            raise ValueError(f"evaluations must be 0 or more, not {count}")
        if self.count:
            last = int(self._evaluations[self.count - 1])
            if count < last:
                raise ValueError(f"evaluations {count} goes back from the last recorded count {last}")
        return count

    def _grow(self) -> None:
        size = 2 * self._generations.size
        for name in ("_generations", "_values", "_evaluations"):
            old = getattr(self, name)
            new = np.empty(size, dtype=old.dtype)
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
