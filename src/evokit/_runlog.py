"""The run log: one run's records in a CSV file, appended as the run goes and read back by others.

The file is UTF-8 with ``\\n`` line ends: a first line naming the format, the label and the sense as
``#`` lines, the header ``generation,value,evaluations`` and one line per record::

    # evokit run log 1
    # label: best objective
    # sense: min
    generation,value,evaluations
    0,12.5,20
    1,11.25,40
    2,10.0,

Values are written with ``repr(float)``, which reads back to the same float; ``evaluations`` is empty
where unknown (-1 in memory). ``pandas.read_csv(path, comment="#")`` reads it. Each line is written
whole and flushed, so a line without its final ``\\n`` is one being written: ``read_log`` ignores it
and ``LogFollower`` waits for the rest. One writer per file; readers open it read-only and never
write. This module imports ``_records`` (the senses, the unknown count), never the reverse.
"""
from __future__ import annotations

import dataclasses
import math
import os
import pathlib
from typing import IO, TYPE_CHECKING, Any, List, NoReturn, Optional, Sequence, Tuple, Union

import numpy as np

from evokit._files import write_beside
from evokit._records import NO_EVALUATIONS, SENSES

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["FIRST_LINE", "HEADER", "LogError", "LogFollower", "RunLog", "RunRecords", "read_log",
           "write_records"]

#: The first line of every run log: the format and its version.
FIRST_LINE = "# evokit run log 1"
#: The column header, the line after the metadata.
HEADER = "generation,value,evaluations"

_LABEL = "# label: "
_SENSE = "# sense: "

PathLike = Union[str, "os.PathLike[str]"]


class LogError(ValueError):
    """A run log that is not what the writer writes; the message starts with the file (and line)."""

    def __init__(self, path: pathlib.Path, line: Optional[int], problem: str) -> None:
        where = str(path) if line is None else f"{path}:{line}"
        super().__init__(f"{where}: {problem}")
        self.path = path
        self.line = line


@dataclasses.dataclass
class RunRecords:
    """One run's records as read from its log: generations rising, evaluations -1 where unknown."""

    path: pathlib.Path
    label: str
    sense: str
    generations: NDArray[np.int64]
    values: NDArray[np.float64]
    evaluations: NDArray[np.int64]

    def __len__(self) -> int:
        return int(self.generations.shape[0])


# -- writing --------------------------------------------------------------------------------

def _check_head(label: str, sense: str) -> None:
    if not isinstance(label, str) or not label or "\n" in label or "\r" in label:
        raise ValueError(f"a run log's label is one non-empty line of text, not {label!r}")
    if sense not in SENSES:
        raise ValueError(f"sense must be 'min' or 'max', not {sense!r}")


def _head(label: str, sense: str) -> bytes:
    return f"{FIRST_LINE}\n{_LABEL}{label}\n{_SENSE}{sense}\n{HEADER}\n".encode("utf-8")


def _line(generation: int, value: float, evaluations: int) -> str:
    counted = "" if evaluations < 0 else str(evaluations)
    return f"{generation},{value!r},{counted}\n"


class RunLog:
    """The log of one run being made: each ``append`` writes one line and flushes it.

    The file is created here (its folders too) and never opened over an existing one, so a run never
    overwrites another's records. Flushing hands each line to the operating system, which is what
    survives the process being killed (SIGKILL included); ``os.fsync`` would also survive a power
    cut, at the cost of a disk write per record, so it is not done. One thread appends at a time.
    """

    def __init__(self, path: PathLike, label: str, sense: str) -> None:
        _check_head(label, sense)
        self.path = pathlib.Path(os.fspath(path))
        self.path.parent.mkdir(parents=True, exist_ok=True)
        try:
            self._file: Optional[IO[bytes]] = open(self.path, "xb")
        except FileExistsError:
            raise FileExistsError(
                f"{self.path}: a run log exists there already; a run never writes over another "
                "run's records (give each run its own log path)") from None
        self._last_generation = -1
        self._last_evaluations = NO_EVALUATIONS
        try:
            self._file.write(_head(label, sense))
            self._file.flush()
        except BaseException:
            self.close()
            raise

    def append(self, generation: int, value: float, evaluations: int = NO_EVALUATIONS) -> None:
        """Write the record ``generation, value, evaluations`` (-1: unknown) and flush it.

        A record that the log's readers would refuse (a generation not above the last, a value not
        finite, a count that falls) raises ValueError and writes nothing.
        """
        file = self._file
        if file is None:
            raise ValueError(f"{self.path}: this run log is closed")
        if generation <= self._last_generation:
            raise ValueError(f"{self.path}: generation {generation} does not follow "
                             f"{self._last_generation}")
        number = float(value)
        if not math.isfinite(number):
            raise ValueError(f"{self.path}: value must be finite, not {number!r}")
        if 0 <= evaluations < self._last_evaluations:
            raise ValueError(f"{self.path}: evaluations {evaluations} fall below "
                             f"{self._last_evaluations}")
        file.write(_line(generation, number, evaluations).encode("ascii"))
        file.flush()
        self._last_generation = generation
        if evaluations >= 0:
            self._last_evaluations = evaluations

    def close(self) -> None:
        file, self._file = self._file, None
        if file is not None:
            file.close()

    def __enter__(self) -> RunLog:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()


def write_records(path: PathLike, label: str, sense: str, generations: Sequence[int],
                  values: Sequence[float], evaluations: Sequence[int]) -> None:
    """Write a whole run log at ``path`` (beside it, then renamed into place; folders made)."""
    _check_head(label, sense)
    if not len(generations) == len(values) == len(evaluations):
        raise ValueError("generations, values and evaluations must be of one length")
    target = pathlib.Path(os.fspath(path))
    lines = [_line(int(g), float(v), int(e)) for g, v, e in zip(generations, values, evaluations)]
    target.parent.mkdir(parents=True, exist_ok=True)

    def write(temporary: pathlib.Path) -> None:
        with open(temporary, "wb") as file:
            file.write(_head(label, sense))
            file.write("".join(lines).encode("ascii"))

    write_beside(target, write)


# -- reading --------------------------------------------------------------------------------

# The largest generation or count that the int64 arrays hold.
_LARGEST = 2**63 - 1

# The last bytes read that a poll checks again before it reads on (a line or two).
_TAIL = 64

# The parts of a log, in the order they come.
_FIRST, _META, _ROWS = range(3)


class LogFollower:
    """A reader of one run log as it grows: each ``poll`` reads only the bytes added since the last.

    A last line without its ``\\n`` is kept back until the rest arrives. ``records`` is every record
    read so far; its arrays are read-only views, which later polls never change. Each poll looks at
    the file's stat first and opens it (read-only, closed again) only where it grew. A file that
    is another one than the last poll's (its device and inode: a log deleted and written again) or
    shorter than what was read (cut back) is read anew from its start; ``readings`` counts those.
    """

    def __init__(self, path: PathLike) -> None:
        self.path = pathlib.Path(os.fspath(path))
        self.readings = 0           # times the file was taken up anew (replaced, cut back)
        self._identity: Optional[Tuple[int, int]] = None   # (st_dev, st_ino) of the file read
        self._start()

    def _start(self) -> None:
        """Forget what was read: the next poll reads the file from its start."""
        self._offset = 0            # bytes of the file read so far
        self._tail = b""            # the last bytes read, to see that the file is still the one
        self._pending = b""         # the read part of a line whose "\n" has not come yet
        self._line = 0              # complete lines read so far
        self._part = _FIRST
        self._label: Optional[str] = None
        self._sense: Optional[str] = None
        self._count = 0
        self._generations: NDArray[np.int64] = np.empty(64, np.int64)
        self._values: NDArray[np.float64] = np.empty(64, np.float64)
        self._evaluations: NDArray[np.int64] = np.empty(64, np.int64)
        self._last_generation = -1
        self._last_evaluations = NO_EVALUATIONS
        self._error: Optional[LogError] = None

    @property
    def has_header(self) -> bool:
        """Whether the metadata and the header have been read (so label and sense are known)."""
        return self._part == _ROWS

    def require_header(self) -> None:
        """LogError unless the metadata and the header have been read: a log read whole has them."""
        if not self.has_header:
            raise LogError(self.path, None, f"ends before its header line {HEADER!r}: a run log "
                           f"starts with {FIRST_LINE!r}, its label and its sense")

    @property
    def pending(self) -> bool:
        """Whether the last bytes read are part of a line still being written."""
        return bool(self._pending)

    @property
    def records(self) -> RunRecords:
        """The records read so far (label and sense empty while the header is still to come)."""
        count = self._count
        return RunRecords(self.path, self._label or "", self._sense or "",
                          _frozen(self._generations[:count]), _frozen(self._values[:count]),
                          _frozen(self._evaluations[:count]))

    def poll(self) -> int:
        """Read what has been appended since the last poll; return the number of new records.

        A malformed line raises LogError, at this poll and every later one: the records before it
        stay in ``records``.
        """
        if self._error is not None:
            # A bad log stays bad until it is replaced or cut back: then it is read anew.
            info = os.stat(self.path)
            if not self._anew((info.st_dev, info.st_ino), info.st_size):
                raise self._error
        try:
            return self._read()
        except LogError as error:
            self._error = error
            raise

    def _anew(self, identity: Tuple[int, int], size: int) -> bool:
        """Whether the file at the path is not the one read so far (another file, or cut back
        below what was read); if so, what was read is forgotten."""
        if self._identity is None or (identity == self._identity and size >= self._offset):
            return False
        self._start()
        self._identity = identity
        self.readings += 1
        return True

    def _read(self) -> int:
        # The stat alone where nothing was added: no open, no read (an idle log costs one stat).
        info = os.stat(self.path)
        identity = (info.st_dev, info.st_ino)
        before = 0 if self._anew(identity, info.st_size) else self._count
        if identity == self._identity and info.st_size == self._offset:
            return 0
        with open(self.path, "rb") as file:
            opened = os.fstat(file.fileno())
            identity = (opened.st_dev, opened.st_ino)
            if self._anew(identity, opened.st_size):
                before = 0
            self._identity = identity
            if self._tail:
                # A file deleted and written again may get the same inode back: the bytes before
                # the offset must still be the ones read there, or the file is read anew.
                file.seek(self._offset - len(self._tail))
                if file.read(len(self._tail)) != self._tail:
                    self._start()
                    self.readings += 1
                    before = 0
                    file.seek(0)
            data = file.read()
        if not data:
            return self._count - before
        self._offset += len(data)
        self._tail = (self._tail + data)[-_TAIL:]
        data = self._pending + data
        end = data.rfind(b"\n") + 1
        self._pending = data[end:]
        if not end:
            return self._count - before
        lines = data[:end - 1].split(b"\n")
        first = 0
        while self._part != _ROWS and first < len(lines):
            self._line += 1
            self._head_line(lines[first])
            first += 1
        if first < len(lines):
            self._rows(lines, first)
        return self._count - before

    def _head_line(self, raw: bytes) -> None:
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError:
            self._bad(self._line, "is not UTF-8 text")
        if self._part == _FIRST:
            if line != FIRST_LINE:
                self._bad(self._line, f"is not a run log: its first line is "
                               f"{_shown(line)}, not {FIRST_LINE!r}")
            self._part = _META
        elif line.startswith(_LABEL) and self._label is None and line != _LABEL:
            self._label = line[len(_LABEL):]
        elif line.startswith(_SENSE) and self._sense is None:
            sense = line[len(_SENSE):]
            if sense not in SENSES:
                self._bad(self._line, f"unknown sense {_shown(sense)}: it is "
                               "'min' or 'max'")
            self._sense = sense
        elif line == HEADER:
            missing = [name for name, given in (("label", self._label), ("sense", self._sense))
                       if given is None]
            if missing:
                self._bad(self._line, f"the header comes before the "
                               f"{' and '.join(missing)} line ('# {missing[0]}: ...')")
            self._part = _ROWS
        else:
            self._bad(self._line, f"{_shown(line)} is neither the label, the sense"
                           f" (each once) nor the header {HEADER!r}")

    def _rows(self, lines: List[bytes], first: int) -> None:
        generations: List[int] = []
        values: List[float] = []
        evaluations: List[int] = []
        last_generation = self._last_generation
        last_evaluations = self._last_evaluations
        number = self._line
        try:
            for index in range(first, len(lines)):
                number += 1
                fields = lines[index].split(b",")
                if len(fields) != 3:
                    self._bad(number, f"{_shown(lines[index])} is not three fields "
                              "generation,value,evaluations")
                generation_field, value_field, counted_field = fields
                if not generation_field.isdigit():
                    self._bad(number, f"generation {_shown(generation_field)} is not a whole number")
                generation = int(generation_field)
                if generation > _LARGEST:
                    self._bad(number, f"generation {_shown(generation_field)} is too large")
                if generation <= last_generation:
                    self._bad(number, f"generation {generation} does not rise above {last_generation}")
                try:
                    # float() also takes spaces around and "_" between digits; repr never writes them.
                    if b"_" in value_field or value_field.strip() != value_field:
                        raise ValueError
                    value = float(value_field)
                except ValueError:
                    self._bad(number, f"value {_shown(value_field)} is not a number")
                if not math.isfinite(value):
                    self._bad(number, f"value {_shown(value_field)} is not finite")
                if not counted_field:
                    counted = NO_EVALUATIONS
                elif counted_field.isdigit():
                    counted = int(counted_field)
                    if counted > _LARGEST:
                        self._bad(number, f"evaluations {_shown(counted_field)} is too large")
                    if counted < last_evaluations:
                        self._bad(number, f"evaluations {counted} fall below {last_evaluations}")
                    last_evaluations = counted
                else:
                    self._bad(number, f"evaluations {_shown(counted_field)} is neither empty nor a "
                              "whole number")
                generations.append(generation)
                values.append(value)
                evaluations.append(counted)
                last_generation = generation
        finally:
            # The records before a malformed line are kept.
            self._line = number
            self._last_generation = last_generation
            self._last_evaluations = last_evaluations
            self._extend(generations, values, evaluations)

    def _bad(self, line: int, problem: str) -> NoReturn:
        raise LogError(self.path, line, problem)

    def _extend(self, generations: List[int], values: List[float], evaluations: List[int]) -> None:
        count = self._count
        new = count + len(generations)
        if new > self._generations.shape[0]:
            size = max(new, 2 * self._generations.shape[0])
            self._generations = _grown(self._generations, count, size)
            self._values = _grown(self._values, count, size)
            self._evaluations = _grown(self._evaluations, count, size)
        self._generations[count:new] = generations
        self._values[count:new] = values
        self._evaluations[count:new] = evaluations
        self._count = new


def _grown(array: NDArray[Any], count: int, size: int) -> NDArray[Any]:
    # A new buffer rather than resize: views handed out by ``records`` keep the old one intact.
    grown = np.empty(size, array.dtype)
    grown[:count] = array[:count]
    return grown


def _frozen(view: NDArray[Any]) -> NDArray[Any]:
    view = view.view()
    view.flags.writeable = False
    return view


def _shown(text: Union[str, bytes]) -> str:
    """A line or field as shown in a message: quoted, and cut short if long."""
    shown = repr(text if isinstance(text, str) else text.decode("utf-8", "replace"))
    return shown if len(shown) <= 60 else shown[:57] + "..."


def read_log(path: PathLike) -> RunRecords:
    """Every complete record of the run log at ``path``; a half-written last line is left out."""
    follower = LogFollower(path)
    follower.poll()
    follower.require_header()
    return follower.records
