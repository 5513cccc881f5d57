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
import os
import pathlib
from typing import IO, TYPE_CHECKING, NoReturn, Optional, Sequence, Union

import numpy as np

from evokit._files import write_beside
from evokit._records import NO_EVALUATIONS, SENSES, Records, record_problem

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["FIRST_LINE", "HEADER", "LogError", "LogFollower", "RunLog", "RunRecords", "read_log",
           "write_records"]

#: The first line of every run log: the format and its version.
FIRST_LINE = "# evokit run log 1"
#: The column header, the line after the metadata.
HEADER = "generation,value,evaluations"

#: The line that ends a run closed normally, and the start of one that ends a run stopped by an
#: exception (its class name follows).
END_MARK = "# end"
STOPPED_MARK = "# stopped: "
#: The head line that marks a saved copy (``Progress.save``), not a run: directly after the sense.
SAVED_COPY = "# saved copy"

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
        number = float(value)
        problem = record_problem(generation, number,
                                 None if evaluations == NO_EVALUATIONS else evaluations,
                                 self._last_generation, self._last_evaluations)
        if problem is not None:
            raise ValueError(f"{self.path}: {problem}")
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

# The parts of a log, in the order they come.
_FIRST, _META, _ROWS = range(3)

# The bytes read at a time, and the records after which a read gives back the store's spare room.
_PIECE = 1 << 20
_TRIM_AFTER = 1 << 16

# What the native reader says of a bad line that breaks no rule but the syntax of a line or
# field (it gives that line's or field's bytes), each worded here.
_SYNTAX = {
    1: "{} is not three fields generation,value,evaluations",
    2: "generation {} is not a whole number",
    3: "value {} is not a number",
    4: "evaluations {} is neither empty nor a whole number",
}


class LogFollower:
    """A reader of one run log as it grows: each ``poll`` reads only the bytes added since the last.

    A last line without its ``\\n`` is kept back until the rest arrives. ``records`` is every record
    read so far; its arrays are read-only views, which later polls never change. The file is opened
    read-only for each poll and closed again.
    """

    def __init__(self, path: PathLike) -> None:
        self.path = pathlib.Path(os.fspath(path))
        self._offset = 0            # bytes of the file read so far
        self._pending = b""         # the read part of a line whose "\n" has not come yet
        self._line = 0              # complete lines read so far
        self._part = _FIRST
        self._label: Optional[str] = None
        self._sense: Optional[str] = None
        # The records read so far, each checked by the store as it is read.
        self._records = Records()
        self._error: Optional[LogError] = None
        self._mark: Optional[str] = None
        self._saved_copy = False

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
    def mark(self) -> Optional[str]:
        """How the log says its run ended, after its last record: "end" (closed normally),
        "stopped: <exception class name>", or None (no mark: running, or killed)."""
        return self._mark

    @property
    def saved_copy(self) -> bool:
        """Whether the head says that this file is a saved copy (``Progress.save``), not a run."""
        return self._saved_copy

    @property
    def pending(self) -> bool:
        """Whether the last bytes read are part of a line still being written."""
        return bool(self._pending)

    @property
    def records(self) -> RunRecords:
        """The records read so far (label and sense empty while the header is still to come)."""
        store = self._records
        # Read-only views, which later polls never change.
        return RunRecords(self.path, self._label or "", self._sense or "", store.generations,
                          store.values, store.evaluations)

    def poll(self) -> int:
        """Read what has been appended since the last poll; return the number of new records.

        A malformed line raises LogError, at this poll and every later one: the records before it
        stay in ``records``.
        """
        if self._error is not None:
            raise self._error
        try:
            return self._read()
        except LogError as error:
            self._error = error
            raise

    def _read(self) -> int:
        before = self._records.count
        with open(self.path, "rb") as file:
            size = os.fstat(file.fileno()).st_size
            if size < self._offset:
                raise LogError(self.path, None, f"shrank from {self._offset} to {size} bytes: a "
                               "run log is only ever appended to")
            file.seek(self._offset)
            # In pieces: a long log never stands whole in memory beside its records.
            while True:
                data = file.read(_PIECE)
                if not data:
                    break
                self._offset += len(data)
                self._take(self._pending + data)
        added = self._records.count - before
        if added >= _TRIM_AFTER:
            self._records.trim()
        return added

    def _take(self, data: bytes) -> None:
        """Read the complete lines of ``data``; keep the rest for the next read."""
        end = data.rfind(b"\n") + 1
        self._pending = data[end:]
        start = 0
        while self._part != _ROWS and start < end:
            stop = data.index(b"\n", start)
            self._line += 1
            self._head_line(data[start:stop])
            start = stop + 1
        if start < end:
            self._rows(data, start)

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
        elif line == SAVED_COPY and self._sense is not None and not self._saved_copy:
            self._saved_copy = True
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

    def _rows(self, data: bytes, start: int) -> None:
        """The record lines of ``data`` from ``start``, parsed, checked and stored by the store's
        native reader; the records before a bad line are kept."""
        _, lines, mark, error = self._records.read_rows(data, start)
        if lines:
            self._mark = mark
        self._line += lines
        if error is not None:
            kind, detail = error
            # A broken rule comes with its message (str), a syntax error with its bytes.
            self._bad(self._line + 1, detail if isinstance(detail, str)
                      else _SYNTAX[kind].format(_shown(detail)))

    def _bad(self, line: int, problem: str) -> NoReturn:
        raise LogError(self.path, line, problem)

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
