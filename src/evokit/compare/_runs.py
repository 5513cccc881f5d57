"""Finding the runs to compare: a run is a log followed as it grows or a Progress read as it is; a
group is a named set of runs, given in code or found as a sub-folder of run logs.

A folder's sub-folder is a group once it holds a run log: an empty folder, or a hidden one (a
save's temporary folder, say), is not. A file that is not a run's log - a copy that
``Progress.save`` wrote, the comparison's own CSVs - is never counted as a run. A log or group
folder that disappears drops out with a one-line note on stderr.
"""
from __future__ import annotations

import os
import pathlib
import sys
import time
from typing import TYPE_CHECKING, Dict, List, Optional, Set, Tuple, Union

import numpy as np

from evokit._runlog import LogError, LogFollower, RunRecords, open_regular
from evokit.progress import Progress

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["BAD", "FINISHED", "RUNNING", "STATES", "STOPPED", "Group", "Run", "RunSource",
           "check_group_name", "note", "scan_folders"]

RunSource = Union[Progress, str, "os.PathLike[str]"]

#: A run's state: its log ends with "# end", with "# stopped: ...", with neither; or a line of it
#: could not be read during a live watch (the run is then left out, and named).
FINISHED, STOPPED, RUNNING, BAD = "finished", "stopped", "running", "bad"
#: The states in the order the legend and the runs' CSV name them.
STATES = (FINISHED, STOPPED, RUNNING, BAD)

# The first bytes of the comparison's own CSVs (the curves' and the runs'): files of this kind in a
# group folder are what a save into it wrote, never runs.
_OWN_CSV_STARTS = (b"group,x,median,q25,q75,runs\n", b"group,log,state,records,last_x,final\n")

#: Seconds between two looks at a log that has been quiet for a long time, during a live watch: a
#: quiet log is looked at after a quarter of the time it has been quiet, up to this. So 10,000
#: idle logs cost 2,000 stats a second rather than 20,000, and a log that grows again is seen
#: within a quarter of its pause.
QUIET_POLL = 5.0

# First characters that make a spreadsheet run a cell as a formula (tab and CR too, as they are
# taken away before the rest is read by some).
_FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def note(text: str) -> None:
    """A one-line note on stderr: something left out of the comparison, which goes on."""
    print(f"evokit.compare: {' '.join(text.split())}", file=sys.stderr, flush=True)


def check_group_name(name: object) -> str:
    """The group's name, or ValueError: non-empty text that a spreadsheet shows as text."""
    if not isinstance(name, str) or not name:
        raise ValueError(f"a group's name is a non-empty str, not {name!r}")
    if name.startswith(_FORMULA_STARTS):
        raise ValueError(f"group name {name!r} starts with {name[0]!r}: a spreadsheet opening "
                         "the saved CSV would run it as a formula; give the group another name")
    return name


class Run:
    """One run of a group: its log, followed as it grows, or a Progress, read as it is."""

    def __init__(self, source: RunSource) -> None:
        self.progress: Optional[Progress] = None
        self.follower: Optional[LogFollower] = None
        #: Why the run is left out (a line of its log that could not be read), or None.
        self.bad: Optional[str] = None
        self.readings = 0   # the follower's readings anew that the comparison has seen
        self._quiet_since = time.monotonic()   # when the log last grew
        self._next_poll = 0.0                  # when a live watch next looks at it
        self._seen = 0   # a Progress's records at the last refresh
        # The running best of the values, kept as the records grow: (its array, records in it,
        # the follower's readings from the start when it was made).
        self._best: Tuple[NDArray[np.float64], int, int] = (np.empty(0), 0, -1)
        if isinstance(source, Progress):
            self.progress = source
            self.name = f"Progress {source.label!r}"
        else:
            path: object = None
            try:
                path = os.fspath(source)
            except TypeError:
                pass
            if not isinstance(path, str):
                raise TypeError(f"a run is a Progress or a log's path, not {type(source).__name__}")
            self.follower = LogFollower(path)
            self.name = str(self.follower.path)

    def due(self, now: float) -> bool:
        """Whether a live watch looks at this run's log at ``now`` (time.monotonic()): at every
        read while it grows, then less often the longer it has been quiet, at least every
        QUIET_POLL seconds (a quiet log costs a stat at each look)."""
        return now >= self._next_poll

    def polled(self, now: float, grown: int) -> None:
        if grown:
            self._quiet_since = now
        self._next_poll = now + min((now - self._quiet_since) / 4, QUIET_POLL)

    def refresh(self) -> int:
        """Read what is new; the number of records read (anew, for a log replaced or cut)."""
        if self.follower is not None:
            return self.follower.poll()
        assert self.progress is not None
        seen, self._seen = self._seen, len(self.progress)
        return self._seen - seen

    @property
    def ready(self) -> bool:
        """Whether the label and sense are known (a log's header has been read)."""
        return self.follower is None or self.follower.has_header

    @property
    def saved_copy(self) -> bool:
        """Whether the log is a copy that Progress.save wrote, not a run."""
        follower = self.follower
        return follower is not None and follower.records.saved_copy

    def records(self) -> RunRecords:
        if self.follower is not None:
            return self.follower.records
        progress = self.progress
        assert progress is not None
        return _snapshot(progress)

    def state(self, records: RunRecords) -> str:
        """FINISHED, STOPPED or RUNNING by the log's last mark after its last record; BAD for a
        run left out (a Progress in this process is running)."""
        if self.bad is not None:
            return BAD
        return records.state

    def best(self, records: RunRecords, sense: str) -> NDArray[np.float64]:
        """The running best of ``records``' values (the lowest so far for "min"), updated from
        the last call's for the records added since."""
        best, count, readings = self._best
        now = self.follower.readings if self.follower is not None else 0
        values = records.values
        if readings != now or count > values.shape[0]:
            best, count = np.empty(0), 0
        if count < values.shape[0]:
            accumulate = np.minimum.accumulate if sense == "min" else np.maximum.accumulate
            new = values[count:]
            if count:
                new = np.concatenate((best[count - 1:count], new))
                grown = accumulate(new)[1:]
            else:
                grown = accumulate(new)
            best = np.concatenate((best[:count], grown))
            self._best = (best, values.shape[0], now)
        return best[:values.shape[0]]


def _snapshot(progress: Progress) -> RunRecords:
    """A Progress's columns of one moment: another thread may be recording into it."""
    generations, values, evaluations = progress.snapshot()
    return RunRecords(pathlib.Path(), progress.label, progress.sense, generations, values,
                      evaluations)


class Group:
    """A named set of runs; with a folder, its ``*.csv`` logs join as they appear."""

    def __init__(self, name: str, folder: Optional[pathlib.Path]) -> None:
        self.name = name
        self.folder = folder
        self.runs: List[Run] = []
        self.paths: Dict[pathlib.Path, Run] = {}
        self.skipped: Set[pathlib.Path] = set()   # files that are not runs
        self._seen: Optional[Tuple[int, int, int]] = None   # the folder's stat at the last scan
        self._names: Set[str] = set()   # the file names taken up (or passed over) so far

    def scan(self, force: bool) -> bool:
        """Take up the logs that have appeared in this group's folder; False where the folder is
        gone. The folder is listed only where its stat changed since the last scan, or with
        ``force``."""
        assert self.folder is not None
        try:
            info = os.stat(self.folder)
        except FileNotFoundError:
            return False
        seen = (info.st_ino, info.st_mtime_ns, info.st_size)
        if seen == self._seen and not force:
            return True
        self._seen = seen
        try:
            names = sorted(entry.name for entry in os.scandir(self.folder)
                           if entry.name.endswith(".csv") and not entry.name.startswith("."))
        except (FileNotFoundError, NotADirectoryError):
            return False
        for name in names:
            if name in self._names:
                continue
            self._names.add(name)
            path = self.folder / name
            if path in self.paths or path in self.skipped:
                continue
            if _own_csv(path):
                self.skipped.add(path)
                continue
            run = Run(path)
            self.paths[path] = run
            self.runs.append(run)
        return True

    def drop(self, run: Run, why: str) -> None:
        """Leave ``run`` out from now on, with a note saying why."""
        self.runs.remove(run)
        if run.follower is not None:
            self.paths.pop(run.follower.path, None)
            self._names.discard(run.follower.path.name)   # a log written there again joins
        note(why)


def _own_csv(path: pathlib.Path) -> bool:
    """Whether ``path`` is one of the comparison's own CSVs (what a save wrote), not a run."""
    try:
        with open_regular(path) as file:   # a FIFO or a device is not waited on
            start = file.read(64)
    except (OSError, LogError):
        return False   # the follower says what it is
    return start.startswith(_OWN_CSV_STARTS)


class Folders:
    """The folders of groups (each sub-folder that holds a log is a group) and when to list them
    again: a folder is listed where its stat changed since it was last listed, or with ``force``
    (a file system whose times are coarse)."""

    def __init__(self) -> None:
        self.paths: List[pathlib.Path] = []
        self._seen: Dict[pathlib.Path, Tuple[int, int, int]] = {}
        self._pending: Dict[pathlib.Path, Group] = {}   # sub-folders without a log so far
        self._refused: Set[pathlib.Path] = set()        # sub-folders refused while live

    def add(self, folder: pathlib.Path) -> None:
        self.paths.append(folder)

    def scan(self, groups: Dict[str, Group], force: bool, waiting: bool) -> None:
        """Take up the groups and logs that have appeared; groups whose folder has gone drop out
        with a note. A folder whose name a spreadsheet would run as a formula is an error, or
        while ``waiting`` (live) a note, once, and left out."""
        for group in [group for group in groups.values() if group.folder is not None]:
            if not group.scan(force):
                del groups[group.name]
                note(f"{group.folder}: the group's folder is gone; group {group.name!r} is left "
                     "out")
        for folder in self.paths:
            try:
                info = os.stat(folder)
            except FileNotFoundError:
                continue
            seen = (info.st_ino, info.st_mtime_ns, info.st_size)
            if seen != self._seen.get(folder) or force:
                self._seen[folder] = seen
                try:
                    subs = sorted(entry.name for entry in os.scandir(folder)
                                  if not entry.name.startswith(".") and entry.is_dir())
                except (FileNotFoundError, NotADirectoryError):
                    continue
                for name in subs:
                    self._take(folder / name, groups)
        for path, candidate in list(self._pending.items()):
            if not candidate.scan(force):
                del self._pending[path]
            elif candidate.runs and path.name not in groups:
                del self._pending[path]
                try:
                    check_group_name(path.name)
                except ValueError as error:
                    if not waiting:
                        raise ValueError(f"{path}: {error}") from None
                    self._refused.add(path)
                    note(f"{path}: {error}; left out")
                    continue
                groups[path.name] = candidate

    def _take(self, path: pathlib.Path, groups: Dict[str, Group]) -> None:
        name = path.name
        group = groups.get(name)
        if (group is not None and group.folder is not None) or path in self._pending \
                or path in self._refused:
            return
        if group is not None:   # a group given in code takes the folder's logs too
            group.folder = path
            group.scan(force=True)
            return
        self._pending[path] = Group(name, path)   # a group once it holds a log (just above)
