"""The run log: one run's records in a CSV file, appended as the run goes and read back by others.

The file is UTF-8 with ``\\n`` line ends: a first line naming the format, the label and the sense as
``#`` lines, the header ``generation,value,evaluations``, one line per record, and a last ``#`` line
saying how the run ended::

    # evokit run log 1
    # label: best objective
    # sense: min
    generation,value,evaluations
    0,12.5,20
    1,11.25,40
    2,10.0,
    # end

Values are written with ``repr(float)``, which reads back to the same float; ``evaluations`` is empty
where unknown (-1 in memory). ``pandas.read_csv(path, comment="#")`` reads it. The run's end is
``# end`` (closed normally) or ``# stopped: <exception class name>`` (a ``with`` block left by an
exception); a log without either is of a run still going, or killed. ``# resumed`` follows such a
mark where a run went on after it (``if_exists="resume"``). A copy written by ``Progress.save`` says
``# saved copy`` after its sense: it is not a run's log. Each line is written whole by one
``os.write``, so a line without its final ``\\n`` is one being written: ``read_log`` ignores it and
``LogFollower`` waits for the rest. One writer per file; readers open it read-only and never write.
This module imports ``_records`` (the senses, the unknown count), never the reverse.
"""
from __future__ import annotations

import dataclasses
import os
import pathlib
import stat
from typing import IO, TYPE_CHECKING, Callable, NoReturn, Optional, Sequence, Tuple, Union

import numpy as np

from evokit._files import write_beside
from evokit._records import NO_EVALUATIONS, SENSES, Records, record_problem

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["END_MARK", "FINISHED", "FIRST_LINE", "HEADER", "IF_EXISTS", "LogError", "LogFollower",
           "RESUMED_MARK", "RUNNING", "RunLog", "RunRecords", "SAVED_COPY", "STOPPED",
           "STOPPED_MARK", "check_if_exists", "is_run_log", "open_regular", "read_log",
           "write_records"]

#: The first line of every run log: the format and its version.
FIRST_LINE = "# evokit run log 1"
#: The column header, the line after the metadata.
HEADER = "generation,value,evaluations"
#: The line after the sense in a copy that ``Progress.save`` writes: such a file is not a run.
SAVED_COPY = "# saved copy"
#: The last line of a run closed normally.
END_MARK = "# end"
#: The start of the last line of a run whose ``with`` block an exception left; its class name follows.
STOPPED_MARK = "# stopped: "
#: The line after an end mark where the run went on (records may follow).
RESUMED_MARK = "# resumed"

#: A run's state by its log: the last line after its last record is ``# end``; ``# stopped: ...``;
#: anything else (no mark, records after a mark, ``# resumed``).
FINISHED, STOPPED, RUNNING = "finished", "stopped", "running"

#: What ``RunLog`` (and ``Progress(log=...)``) does where a run log with records is there already.
IF_EXISTS = ("error", "restart", "resume")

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
    """One run's records as read from its log: generations rising, evaluations -1 where unknown.

    ``state`` is FINISHED, STOPPED or RUNNING (see the module's marks); ``stopped_by`` the exception
    class name of a stopped run; ``saved_copy`` whether the file is a copy that ``Progress.save``
    wrote rather than a run's own log.
    """

    path: pathlib.Path
    label: str
    sense: str
    generations: NDArray[np.int64]
    values: NDArray[np.float64]
    evaluations: NDArray[np.int64]
    state: str = RUNNING
    stopped_by: str = ""
    saved_copy: bool = False

    def __len__(self) -> int:
        return int(self.generations.shape[0])


# -- what is at a path ----------------------------------------------------------------------

def _kind(mode: int) -> Optional[str]:
    """What a file of ``mode`` is, where it is not a regular file."""
    for test, name in ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO (named pipe)"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return None if stat.S_ISREG(mode) else "not a regular file"


def _not_a_file(path: pathlib.Path, kind: str) -> LogError:
    return LogError(path, None, f"is {kind}, not a run log: a run log is a regular file")


def _refuse_what_is_not_a_file(path: pathlib.Path) -> bool:
    """Whether something is at ``path``; LogError where it is not a regular file (or a link to
    one): a FIFO would block its opening, a device read without end."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        if os.path.islink(path):
            raise LogError(path, None, f"is a dangling symbolic link (to {os.readlink(path)!r}), "
                           "not a run log") from None
        return False
    kind = _kind(mode)
    if kind is not None:
        raise _not_a_file(path, kind)
    return True


def _nonblocking(path: str, flags: int) -> int:
    # Opening a FIFO without a writer would wait for one; O_NONBLOCK returns at once (POSIX).
    return os.open(path, flags | getattr(os, "O_NONBLOCK", 0))


def open_regular(path: pathlib.Path) -> IO[bytes]:
    """``path`` opened to read, or LogError at once where it is not a regular file (a FIFO, a
    device, a directory, a socket, a dangling symbolic link); FileNotFoundError where nothing is."""
    try:
        file = open(path, "rb", opener=_nonblocking)
    except OSError as error:
        # A directory (IsADirectoryError, PermissionError on Windows), a socket (ENXIO), a link.
        if not isinstance(error, FileNotFoundError) or os.path.islink(path):
            _refuse_what_is_not_a_file(path)
        raise
    kind = _kind(os.fstat(file.fileno()).st_mode)
    if kind is not None:
        file.close()
        raise _not_a_file(path, kind)
    return file


# The first line as the writer writes it, which a file of any other start is not.
_FIRST_BYTES = (FIRST_LINE + "\n").encode("ascii")

# Bytes read to find a saved copy's mark: a head is at most a label (one file name) and three lines.
_HEAD_BYTES = 4096


def _starts_as_log(path: pathlib.Path) -> bool:
    """Whether the regular file at ``path`` is a run log, or the start of one (empty included)."""
    with open_regular(path) as file:
        start = file.read(len(_FIRST_BYTES))
    return _FIRST_BYTES.startswith(start)


def is_run_log(path: PathLike) -> bool:
    """Whether ``path`` is a run's log (not a saved copy): a file that nothing may write over.

    A file that starts as a run log and whose head is not over within its first 4 KiB counts as
    one: better refused than lost.
    """
    target = pathlib.Path(os.fspath(path))
    try:
        if not _refuse_what_is_not_a_file(target):
            return False
        with open_regular(target) as file:
            head = file.read(_HEAD_BYTES)
    except (LogError, OSError):
        return False
    if not head.startswith(_FIRST_BYTES):
        return False
    lines = head.split(b"\n")
    saved = SAVED_COPY.encode("ascii")
    for line in lines[1:-1]:
        if line == saved:
            return False
        if line == HEADER.encode("ascii"):
            return True
    return True


def check_if_exists(if_exists: object) -> str:
    """``if_exists`` as given, or ValueError unless it is one of IF_EXISTS."""
    if not isinstance(if_exists, str) or if_exists not in IF_EXISTS:
        raise ValueError(f"if_exists must be 'error', 'restart' or 'resume', not {_shown_value(if_exists)}")
    return if_exists


def _shown_value(value: object) -> str:
    try:
        shown = repr(value)
    except Exception:  # a user's object whose repr fails is named by its type
        shown = f"<{type(value).__name__}>"
    return shown if len(shown) <= 40 else shown[:37] + "..."


# -- writing --------------------------------------------------------------------------------

def _check_head(label: str, sense: str) -> None:
    if not isinstance(label, str) or not label or "\n" in label or "\r" in label:
        raise ValueError(f"a run log's label is one non-empty line of text, not {label!r}")
    if sense not in SENSES:
        raise ValueError(f"sense must be 'min' or 'max', not {sense!r}")


def _head(label: str, sense: str, saved_copy: bool = False) -> bytes:
    copy = f"{SAVED_COPY}\n" if saved_copy else ""
    return f"{FIRST_LINE}\n{_LABEL}{label}\n{_SENSE}{sense}\n{copy}{HEADER}\n".encode("utf-8")


def _line(generation: int, value: float, evaluations: int) -> str:
    counted = "" if evaluations < 0 else str(evaluations)
    return f"{generation},{value!r},{counted}\n"


def _stopped_mark(name: str) -> str:
    # A class name is one line; one made with type() may hold anything, so it is kept to one.
    shown = " ".join(str(name).split()) or "?"
    return STOPPED_MARK + shown


# Looks at the path before the log is made: a file made or removed meanwhile is looked at again.
_TRIES = 8


class RunLog:
    """The log of one run being made: each ``append`` writes one whole line with one ``os.write``.

    The file is created here (its folders too). Where a file is there already, ``if_exists`` says
    what happens: "error" refuses a run log that holds a record (a run never overwrites another's
    records), "restart" replaces the run log with a new one, "resume" goes on after its last
    complete record (``resumed`` then holds them, and ``take(resumed)`` is called before the file
    changes). A file that starts as a run log but holds no record (a run killed before its first)
    is taken over under any of them; a file that is not a run log is never written over.

    A replaced log is replaced by renaming a new file onto it (``write_beside``), never by
    truncating it: until the rename the old log stays whole, a reader sees the old file or the new
    one, and a writer that still has the old one open (the first try of a retried task, on a
    worker taken for dead) writes into the old file, not between the new one's lines.

    The file is unbuffered: a line is in the operating system's hands once ``append`` returns,
    which is what survives the process being killed (SIGKILL included); ``os.fsync`` would also
    survive a power cut, at the cost of a disk write per record, so it is not done. A write that
    fails (a full disk, an interrupt) is cut back to the last complete line before its error
    reaches the caller, so no half line stays and a retry writes the record once. ``end`` and
    ``stop`` write the run's last line and close; ``close`` (and garbage collection) closes
    without one. One thread appends at a time.
    """

    def __init__(self, path: PathLike, label: str, sense: str, if_exists: str = "error", *,
                 adopt_sense: bool = False,
                 take: Optional[Callable[[RunRecords], None]] = None) -> None:
        _check_head(label, sense)
        mode = check_if_exists(if_exists)
        self.path = pathlib.Path(os.fspath(path))
        self.label = label
        #: The run's sense: the given one, or with ``adopt_sense`` that of the log resumed.
        self.sense = sense
        #: The records of the log resumed (if_exists="resume"), None otherwise.
        self.resumed: Optional[RunRecords] = None
        self._fd: Optional[int] = None
        self._end = 0                   # bytes of complete lines in the file
        self._last_generation = -1
        self._last_evaluations = NO_EVALUATIONS
        # (end, last generation, last evaluations) before the last append, for take_back().
        self._before: Optional[Tuple[int, int, int]] = None
        self._broken: Optional[str] = None
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self._open(mode, adopt_sense, take)

    def _open(self, mode: str, adopt_sense: bool,
              take: Optional[Callable[[RunRecords], None]]) -> None:
        for _ in range(_TRIES):
            if not _refuse_what_is_not_a_file(self.path):
                try:
                    self._fd = os.open(str(self.path),
                                       os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_APPEND, 0o666)
                except FileExistsError:
                    continue
                self._write_head()
                return
            try:
                if not _starts_as_log(self.path):
                    raise FileExistsError(
                        f"{self.path}: a file that is not a run log is there (it does not start "
                        f"with {FIRST_LINE!r}): a run never writes over it, whatever if_exists says")
                follower = LogFollower(self.path)
                try:
                    follower.poll()
                    bad: Optional[LogError] = None
                except LogError as error:
                    bad = error
            except FileNotFoundError:
                continue
            run = follower.records
            if bad is None and not len(run) and not run.saved_copy:
                self._replace()          # a head at most: nothing to lose
            elif mode == "restart":
                self._replace()
            elif mode == "resume":
                if bad is not None:
                    raise LogError(bad.path, bad.line, f"{str(bad).split(': ', 1)[1]} (so the run "
                                   "cannot be resumed from it)")
                self._resume(follower, adopt_sense, take)
            else:
                held = "" if bad is not None else (
                    f", holding {len(run)} record{'' if len(run) == 1 else 's'}")
                raise FileExistsError(
                    f"{self.path}: a run log exists there already{held}; a run never writes over "
                    "another run's records: give each run its own log path, or if_exists="
                    "'restart' (a retried run, started anew) or 'resume' (going on after its "
                    "records)")
            return
        raise FileExistsError(f"{self.path}: the file kept changing while the log was opened")

    def _write_head(self) -> None:
        try:
            self._write(_head(self.label, self.sense))
        except BaseException:
            self.close()
            raise

    def _replace(self) -> None:
        """The log made anew: its head written beside it, then renamed onto it."""
        # Through a symbolic link the file it leads to is replaced, not the link.
        target = pathlib.Path(os.path.realpath(self.path))
        head = _head(self.label, self.sense)

        def write(temporary: pathlib.Path) -> None:
            fd = os.open(str(temporary), os.O_WRONLY)
            try:
                _write_whole(fd, head)
            finally:
                os.close(fd)

        write_beside(target, write)
        self._fd = os.open(str(target), os.O_WRONLY | os.O_APPEND)
        self._end = len(head)

    def _resume(self, follower: LogFollower, adopt_sense: bool,
                take: Optional[Callable[[RunRecords], None]]) -> None:
        run = follower.records
        if run.saved_copy:
            raise ValueError(f"{self.path}: is a copy that Progress.save wrote, not a run's log: "
                             "a run resumes only its own log")
        if run.label != self.label:
            raise ValueError(f"{self.path}: is the log of {run.label!r}, not of {self.label!r}: "
                             "a run resumes only its own log")
        if run.sense != self.sense and not adopt_sense:
            raise ValueError(f"{self.path}: the run logged there is of sense {run.sense!r}, not "
                             f"{self.sense!r}")
        fd = os.open(str(self.path), os.O_WRONLY | os.O_APPEND)
        try:
            size = os.fstat(fd).st_size
            if size != follower.read_bytes:
                raise ValueError(f"{self.path}: the log grew while it was read for resuming: "
                                 "another process writes to it")
            if take is not None:
                take(run)
            complete = follower.complete_bytes
            if size > complete:
                # A line cut short by the crash of the run before: this run owns the file now.
                os.ftruncate(fd, complete)
        except BaseException:
            os.close(fd)
            raise
        self._fd = fd
        self._end = complete
        self.sense = run.sense
        self.resumed = run
        if len(run):
            self._last_generation = int(run.generations[-1])
            known = run.evaluations[run.evaluations != NO_EVALUATIONS]
            if known.size:
                self._last_evaluations = int(known[-1])
        if run.state != RUNNING:
            self._write((RESUMED_MARK + "\n").encode("ascii"))

    @property
    def size(self) -> int:
        """The bytes of the log's complete lines."""
        return self._end

    def append(self, generation: int, value: float, evaluations: int = NO_EVALUATIONS) -> None:
        """Write the record ``generation, value, evaluations`` (-1: unknown).

        A record that the log's readers would refuse (the record's rules, in their words) raises
        ValueError and writes nothing. A write that fails leaves
        the log as it was before the call.
        """
        if self._fd is None:
            raise ValueError(f"{self.path}: this run log is closed")
        number = float(value)
        problem = record_problem(generation, number,
                                 None if evaluations == NO_EVALUATIONS else evaluations,
                                 self._last_generation, self._last_evaluations)
        if problem is not None:
            raise ValueError(f"{self.path}: {problem}")
        self._before = (self._end, self._last_generation, self._last_evaluations)
        self._write(_line(generation, number, evaluations).encode("ascii"))
        self._last_generation = generation
        if evaluations >= 0:
            self._last_evaluations = evaluations

    def take_back(self) -> None:
        """Cut off the line of the last ``append``: the caller could not store its record."""
        before, self._before = self._before, None
        if before is None or self._fd is None:
            return
        end, self._last_generation, self._last_evaluations = before
        self._cut(end)

    def _write(self, data: bytes) -> None:
        """``data`` written whole after the complete lines, or cut back off and the error raised."""
        if self._broken is not None:
            raise OSError(f"{self.path}: {self._broken}")
        assert self._fd is not None
        start = self._end
        try:
            _write_whole(self._fd, data)
            self._end = start + len(data)
        except BaseException:
            # Ctrl-C or a full disk part way: the log ends at its last complete line again.
            self._cut(start)
            raise

    def _cut(self, end: int) -> None:
        assert self._fd is not None
        try:
            os.ftruncate(self._fd, end)
        except OSError as error:
            self._broken = (f"a failed write could not be cut back to the last complete line "
                            f"({error}): the log takes no more lines")
            raise
        self._end = end

    def end(self) -> None:
        """Write ``# end`` (the run ended normally) and close; nothing if closed already."""
        self._finish(END_MARK)

    def stop(self, exception_name: str) -> None:
        """Write ``# stopped: <exception_name>`` (an exception ended the run) and close."""
        self._finish(_stopped_mark(exception_name))

    def _finish(self, mark: str) -> None:
        if self._fd is None:
            return
        try:
            self._write((mark + "\n").encode("utf-8"))
        finally:
            self.close()

    def close(self) -> None:
        """Close the file without saying how the run ended (as garbage collection does)."""
        fd, self._fd = self._fd, None
        if fd is not None:
            os.close(fd)

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # at interpreter exit os may be gone; the process closes the file
            pass

    def __enter__(self) -> RunLog:
        return self

    def __exit__(self, kind: Optional[type], *exc_info: object) -> None:
        if kind is None:
            self.end()
        else:
            self.stop(kind.__name__)


def _write_whole(fd: int, data: bytes) -> None:
    # A regular file takes the whole line at once; a short write (a disk filling up) is followed by
    # the rest, whose write then raises.
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        if written <= 0:
            raise OSError(f"write() wrote {written} bytes")
        view = view[written:]


def write_records(path: PathLike, label: str, sense: str, generations: Sequence[int],
                  values: Sequence[float], evaluations: Sequence[int], *,
                  saved_copy: bool = False) -> None:
    """Write a whole run log at ``path`` (beside it, then renamed into place; folders made).

    ``saved_copy`` marks it as a copy (``Progress.save``'s), which is not a run's log.
    """
    _check_head(label, sense)
    if not len(generations) == len(values) == len(evaluations):
        raise ValueError("generations, values and evaluations must be of one length")
    target = pathlib.Path(os.fspath(path))
    lines = [_line(int(g), float(v), int(e)) for g, v, e in zip(generations, values, evaluations)]
    target.parent.mkdir(parents=True, exist_ok=True)

    def write(temporary: pathlib.Path) -> None:
        with open(temporary, "wb") as file:
            file.write(_head(label, sense, saved_copy))
            file.write("".join(lines).encode("ascii"))

    write_beside(target, write)


# -- reading --------------------------------------------------------------------------------

_END_BYTES = END_MARK.encode("ascii")
_RESUMED_BYTES = RESUMED_MARK.encode("ascii")
_STOPPED_BYTES = STOPPED_MARK.encode("ascii")

# The parts of a log, in the order they come.
_FIRST, _META, _ROWS = range(3)

# The bytes read at a time, and the records after which a read gives back the store's spare room.
_PIECE = 1 << 20

# The last bytes read that a poll checks again before it reads on (a line or two).
_TAIL = 64
_TRIM_AFTER = 1 << 16

# What the native reader says of a line that it does not take and that breaks no rule: a "#" line
# (a mark, read here), or a line or field of the wrong syntax, each worded here.
_NOTE = 5
_SYNTAX = {
    1: "{} is not three fields generation,value,evaluations",
    2: "generation {} is not a whole number",
    3: "value {} is not a number",
    4: "evaluations {} is neither empty nor a whole number",
}


class LogFollower:
    """A reader of one run log as it grows: each ``poll`` reads only the bytes added since the last.

    A last line without its ``\\n`` is kept back until the rest arrives. ``records`` is every record
    read so far; its arrays are read-only views, which later polls never change. Each poll looks at
    the file's stat first and opens it (read-only, closed again) only where it grew. A file that
    is another one than the last poll's (its device and inode, or the last bytes read no longer
    where they were: a log deleted and written again) or shorter than what was read (cut back) is
    read anew from its start; ``readings`` counts those.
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
        # The records read so far, each checked by the store as it is read.
        self._records = Records()
        self._state = RUNNING
        self._stopped_by = ""
        self._saved_copy = False
        self._previous = ""         # the head line before this one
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
    def read_bytes(self) -> int:
        """The bytes of the file read so far."""
        return self._offset

    @property
    def complete_bytes(self) -> int:
        """The bytes of the file read so far up to the end of its last complete line."""
        return self._offset - len(self._pending)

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
                          store.values, store.evaluations, self._state, self._stopped_by,
                          self._saved_copy)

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
        try:
            info = os.stat(self.path)
        except FileNotFoundError:
            open_regular(self.path)   # a dangling link is named as one; else FileNotFoundError
            raise
        if not stat.S_ISREG(info.st_mode):
            open_regular(self.path)   # LogError naming what it is (a FIFO is not waited on)
        identity = (info.st_dev, info.st_ino)
        self._anew(identity, info.st_size)
        if identity == self._identity and info.st_size == self._offset:
            return 0
        before = self._records.count
        with open_regular(self.path) as file:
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
            # In pieces: a long log never stands whole in memory beside its records.
            while True:
                data = file.read(_PIECE)
                if not data:
                    break
                self._offset += len(data)
                self._tail = (self._tail + data[-_TAIL:])[-_TAIL:]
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
        previous, self._previous = self._previous, line
        if self._part == _FIRST:
            if line != FIRST_LINE:
                self._bad(self._line, f"is not a run log: its first line is "
                               f"{_shown(line)}, not {FIRST_LINE!r}")
            self._part = _META
        elif line == SAVED_COPY and previous.startswith(_SENSE) and not self._saved_copy:
            self._saved_copy = True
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
                           f" (each once), {SAVED_COPY!r} after the sense, nor the header "
                           f"{HEADER!r}")

    def _rows(self, data: bytes, start: int) -> None:
        """The lines of ``data`` from ``start``: records parsed, checked and stored by the store's
        native reader, which stops at a "#" line (a mark, read here) and at a bad line (its records
        before are kept)."""
        while start < len(data):
            end, records, error = self._records.read_rows(data, start)
            self._line += records
            if records:
                self._state, self._stopped_by = RUNNING, ""
            if error is None:
                return
            kind, detail = error
            self._line += 1
            if kind == _NOTE:
                assert isinstance(detail, bytes)
                self._state, self._stopped_by = self._mark(self._line, detail)
                start = end + len(detail) + 1
                continue
            # A broken rule comes with its message (str), a syntax error with its bytes.
            self._bad(self._line, detail if isinstance(detail, str)
                      else _SYNTAX[kind].format(_shown(detail)))

    def _mark(self, number: int, raw: bytes) -> Tuple[str, str]:
        """The run's state and the name of what stopped it after the mark line ``raw``."""
        if raw == _END_BYTES:
            return FINISHED, ""
        if raw == _RESUMED_BYTES:
            return RUNNING, ""
        if raw.startswith(_STOPPED_BYTES) and len(raw) > len(_STOPPED_BYTES):
            try:
                return STOPPED, raw[len(_STOPPED_BYTES):].decode("utf-8")
            except UnicodeDecodeError:
                self._bad(number, "is not UTF-8 text")
        self._bad(number, f"{_shown(raw)} is neither a record nor a mark of how the run went "
                  f"({END_MARK!r}, '{STOPPED_MARK}<exception>', {RESUMED_MARK!r})")

    def _bad(self, line: int, problem: str) -> NoReturn:
        raise LogError(self.path, line, problem)

def _shown(text: Union[str, bytes]) -> str:
    """A line or field as shown in a message: quoted, and cut short if long."""
    shown = repr(text if isinstance(text, str) else text.decode("utf-8", "replace"))
    return shown if len(shown) <= 60 else shown[:57] + "..."


def read_log(path: PathLike) -> RunRecords:
    """Every complete record of the run log at ``path``, and how the run went (``state``); a
    half-written last line is left out. A FIFO, a device, a directory or a dangling symbolic link
    is refused at once (LogError)."""
    follower = LogFollower(path)
    follower.poll()
    follower.require_header()
    return follower.records
