"""Finding the runs to compare: a run is a log followed as it grows or a Progress read as it is; a
group is a named set of runs, given in code or found as a sub-folder of run logs."""
from __future__ import annotations

import os
import pathlib
from typing import Dict, List, Optional, Union

from evokit._runlog import LogFollower, RunRecords
from evokit.progress import Progress

__all__ = ["Group", "Run", "RunSource", "scan_folders"]

RunSource = Union[Progress, str, "os.PathLike[str]"]


class Run:
    """One run of a group: its log, followed as it grows, or a Progress, read as it is."""

    def __init__(self, source: RunSource) -> None:
        self.progress: Optional[Progress] = None
        self.follower: Optional[LogFollower] = None
        self._seen = 0   # a Progress's records at the last refresh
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

    def refresh(self) -> int:
        """Read what is new; the number of new records."""
        if self.follower is not None:
            return self.follower.poll()
        assert self.progress is not None
        seen, self._seen = self._seen, len(self.progress)
        return self._seen - seen

    @property
    def ready(self) -> bool:
        """Whether the label and sense are known (a log's header has been read)."""
        return self.follower is None or self.follower.has_header

    def records(self) -> RunRecords:
        if self.follower is not None:
            return self.follower.records
        progress = self.progress
        assert progress is not None
        # The three columns of one moment: another thread may be recording into it.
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

    def scan(self) -> None:
        """Take up the logs that have appeared in this group's folder."""
        assert self.folder is not None
        for path in sorted(self.folder.glob("*.csv")):
            if path not in self.paths and path.is_file():
                run = Run(path)
                self.paths[path] = run
                self.runs.append(run)


def scan_folders(folders: List[pathlib.Path], groups: Dict[str, Group]) -> None:
    """Take up the groups (sub-folders) and logs that have appeared in ``folders``."""
    for folder in folders:
        for sub in sorted(p for p in folder.iterdir() if p.is_dir()):
            group = groups.get(sub.name)
            if group is None:
                group = groups[sub.name] = Group(sub.name, sub)
            elif group.folder is None:
                group.folder = sub
            group.scan()
