"""The Comparison object: its groups of runs, their curves, the figure drawn from them and the
saved image and CSV; its live view is in ``_live``."""
from __future__ import annotations

import os
import pathlib
import time
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union, cast

import numpy as np

from evokit.progress._display import Display
from evokit._files import text_path, write_beside
from evokit._records import check_label, check_live
from evokit._runlog import LogError, RunRecords, is_run_log
from evokit._style import evotrak_style
from evokit.compare._drawing import (DPI, Scales, csv_text, draw_curves, new_figure,
                                     runs_csv_text, write_text)
from evokit.compare._ioh import export_ioh
from evokit.compare._report import (check_budget, check_targets, report_of, report_paths,
                                    write_report)
from evokit.compare._live import POLL_INTERVAL, LiveFigure, Stop, watch
from evokit.compare._runs import (FINISHED, Folders, Group, Run, RunSource, check_group_name,
                                  note)
from evokit.compare._statistics import (Curve, check_linthresh, check_scales, final,
                                        group_curve, symlog_threshold)

__all__ = ["XSCALES", "X_AXES", "YSCALES", "Comparison"]

#: What the x axis counts: the name given (``x=``, ``--x``) and the axis label drawn.
X_AXES = {"generation": "gen", "evaluations": "evaluations"}
#: The y axis scales on offer: "symlog" is linear within ``linthresh`` of 0 and logarithmic
#: beyond, so that runs reaching 0 (or going below) are drawn on a log-like axis.
YSCALES = ("linear", "log", "symlog")
#: The x axis scales on offer.
XSCALES = ("linear", "log")


class Comparison:
    """Groups of runs, compared by their median best-so-far and its quartile band.

    ``x`` is "generation" or "evaluations" (every record then needs its evaluation count);
    ``yscale`` "linear", "log" (every drawn value must then be positive) or "symlog" (linear
    within ``linthresh`` of 0, by default the largest power of ten at or below the smallest
    non-zero drawn value); ``xscale`` "linear" or "log" (every drawn x above 0). Add groups with
    :meth:`add` and :meth:`add_folder`, or make one with :meth:`from_folder`; then
    :meth:`refresh` reads what the logs gained, :meth:`curves` computes, :meth:`draw` draws,
    :meth:`save` writes the image and its data, :meth:`report` the field's tables and ECDF,
    :meth:`export` the runs for IOHanalyzer and iohinspector, and :meth:`watch` redraws live as
    the runs go.
    """

    def __init__(self, *, x: str = "generation", yscale: str = "linear",
                 live: Union[bool, np.bool_, None] = None, xscale: str = "linear",
                 linthresh: Optional[float] = None) -> None:
        if not isinstance(x, str) or x not in X_AXES:
            raise ValueError(f"x must be 'generation' or 'evaluations', not {x!r}")
        if not isinstance(yscale, str) or yscale not in YSCALES:
            raise ValueError(f"yscale must be 'linear', 'log' or 'symlog', not {yscale!r}")
        if not isinstance(xscale, str) or xscale not in XSCALES:
            raise ValueError(f"xscale must be 'linear' or 'log', not {xscale!r}")
        self.x = x
        self.yscale = yscale
        self.xscale = xscale
        self.linthresh = check_linthresh(linthresh, yscale)
        self._groups: Dict[str, Group] = {}
        self._folders = Folders()
        self._changes = 0   # records read, runs gone, read anew or left out: what a frame shows
        self._view = LiveFigure(Display(check_live(live)))

    @classmethod
    def from_folder(cls, folder: Union[str, os.PathLike[str]], *, x: str = "generation",
                    yscale: str = "linear", live: Union[bool, np.bool_, None] = None,
                    xscale: str = "linear", linthresh: Optional[float] = None) -> Comparison:
        """A comparison of the groups in ``folder``: each sub-folder a group, its logs the runs."""
        comparison = cls(x=x, yscale=yscale, live=live, xscale=xscale, linthresh=linthresh)
        comparison.add_folder(folder)
        return comparison

    # -- groups ---------------------------------------------------------------------------

    def add(self, group: str, *runs: RunSource) -> Comparison:
        """Add runs (``Progress`` objects or log paths) to the group named ``group``.

        A name that a spreadsheet would run as a formula (its first character ``=``, ``+``,
        ``-``, ``@``, a tab or a CR) is refused, so that the saved CSV opens as text.
        """
        check_group_name(group)
        made = [Run(run) for run in runs]
        self._groups.setdefault(group, Group(group, None)).runs.extend(made)
        return self

    def add_folder(self, folder: Union[str, os.PathLike[str]]) -> Comparison:
        """Add each immediate sub-folder of ``folder`` that holds a run log as a group, its
        ``*.csv`` logs the runs.

        The folder is scanned again at each refresh, so that live, new groups and logs join in.
        """
        path = pathlib.Path(text_path("folder", folder))
        if not path.is_dir():
            raise NotADirectoryError(f"{path}: no such folder of groups (one sub-folder of run "
                                     "logs per group)")
        self._folders.add(path)
        self._folders.scan(self._groups, force=True, waiting=False)
        return self

    def refresh(self) -> int:
        """Take up new groups and logs, read what the logs have appended; the new records.

        For callers that follow the logs on their own: call it, then :meth:`draw` with
        ``waiting=True``. A log whose file is gone drops out with a one-line note on stderr; a
        log replaced or cut back is read anew. A malformed line raises LogError naming the file
        and line (during :meth:`watch` that run is left out instead, and named).
        """
        return self._refresh(waiting=False)

    def _refresh(self, waiting: bool, force: bool = True, every: bool = True) -> int:
        """Read what is new; ``force`` lists the folders whatever their stat says. While
        ``waiting`` (live) and not ``every``, a log that has not grown for a while is looked at
        less often (see ``Run.due``)."""
        self._folders.scan(self._groups, force=force, waiting=waiting)
        read = 0
        now = time.monotonic()
        for group in list(self._groups.values()):
            for run in list(group.runs):
                if run.bad is not None or (waiting and not every and not run.due(now)):
                    continue
                try:
                    grown = run.refresh()
                    run.polled(now, grown)
                except FileNotFoundError:
                    group.drop(run, f"{run.name}: the log is gone; left out of group "
                                    f"{group.name!r}")
                    self._changes += 1
                    continue
                except LogError as error:
                    if not waiting:
                        raise
                    run.bad = str(error)
                    note(f"{error} (this run is left out; the others go on)")
                    self._changes += 1
                    continue
                anew = run.follower is not None and run.follower.readings != run.readings
                if anew:
                    run.readings = run.follower.readings   # type: ignore[union-attr]
                    self._changes += 1
                if (grown or anew) and run.saved_copy:
                    group.skipped.add(run.follower.path)   # type: ignore[union-attr]
                    group.runs.remove(run)
                    group.paths.pop(run.follower.path, None)   # type: ignore[union-attr]
                    continue
                read += grown
        self._changes += read
        return read

    # -- the figures ----------------------------------------------------------------------

    def _chosen(self, waiting: bool) -> List[Tuple[Group, List[Run]]]:
        """Each group by name, with its runs that count: header read, not left out."""
        if not self._groups and not waiting:
            where = ", ".join(str(folder) for folder in self._folders.paths) or "this comparison"
            raise ValueError(f"{where}: no groups to compare (one sub-folder of run logs per "
                             "group)")
        chosen: List[Tuple[Group, List[Run]]] = []
        for name in sorted(self._groups):
            group = self._groups[name]
            if not waiting:
                for run in group.runs:
                    if run.follower is not None and run.bad is None:
                        run.follower.require_header()
            runs = [run for run in group.runs if run.ready or run.bad is not None]
            if not runs and not waiting and group.folder is None:
                raise ValueError(f"group {group.name!r}: no runs in this group")
            if runs:
                chosen.append((group, runs))
        return chosen

    def curves(self, *, waiting: bool = False,
               columns: Optional[int] = None) -> Tuple[str, List[Curve]]:
        """The logs' label and each group's curve (groups ordered by name), from the records
        read so far.

        Called with ``waiting`` (live), groups and logs still without records are left for later;
        without, a folder without groups, a group without runs and a log without its header are
        errors naming them. With ``columns``, long runs' curves are taken at that many x's at
        most (see ``group_curve``); the saved CSV has every x.
        """
        label, curves, _ = self._computed(waiting, columns)
        return label, curves

    def runs(self, *, waiting: bool = False) -> Tuple[str, str, List[Tuple[str, List[Run]]]]:
        """The logs' label and sense, and each group's runs (groups by name) whose header has
        been read and that are not left out; errors as for :meth:`curves`."""
        chosen = [(group.name, [run for run in runs if run.bad is None])
                  for group, runs in self._chosen(waiting)]
        label, sense = _agreed([(run, run.records()) for _, runs in chosen for run in runs])
        return label, sense, [(name, runs) for name, runs in chosen if runs]

    def _computed(self, waiting: bool, columns: Optional[int]
                  ) -> Tuple[str, List[Curve], List[Tuple[str, str, str, int, Optional[int],
                                                              Optional[float]]]]:
        chosen = self._chosen(waiting)
        taken = [(group, [(run, run.records()) for run in runs]) for group, runs in chosen]
        label, sense = _agreed([(run, records) for _, pairs in taken for run, records in pairs
                                if run.bad is None])
        curves: List[Curve] = []
        rows: List[Tuple[str, str, str, int, Optional[int], Optional[float]]] = []
        for group, pairs in taken:
            states: Dict[str, int] = {}
            good = []
            for run, records in pairs:
                state = run.state(records)
                states[state] = states.get(state, 0) + 1
                best = run.best(records, sense)
                if run.bad is None:
                    good.append((run, records, best, state))
                row = final(records, best, self.x) if run.bad is None else {
                    "records": len(records), "last_x": None, "final": None}
                rows.append((group.name, _log_name(run), state, int(cast(int, row["records"])),
                             cast(Optional[int], row["last_x"]),
                             cast(Optional[float], row["final"])))
            curves.append(group_curve(group.name, [r for _, r, _, _ in good],
                                      [run.name for run, _, _, _ in good], sense, self.x,
                                      finished=[state == FINISHED for _, _, _, state in good],
                                      best=[b for _, _, b, _ in good], columns=columns,
                                      states=states))
        check_scales(curves, X_AXES[self.x], self.xscale, self.yscale)
        return label, curves, rows

    def draw(self, figure: Any = None, *, waiting: bool = False) -> Any:
        """Draw the comparison on ``figure`` (cleared first; default a new Figure that pyplot
        does not manage) and return it. Unless ``waiting`` (live), the logs are read first.
        Waiting, long runs are drawn at one x per pixel column of the figure at most."""
        if not waiting:
            self.refresh()
        if figure is None:
            figure = new_figure()
        columns = _columns(figure) if waiting else None
        label, curves = self.curves(waiting=waiting, columns=columns)
        with evotrak_style():
            draw_curves(figure, label, curves, X_AXES[self.x], self._scales(curves))
            figure.canvas.draw()   # the text's fonts are found here, inside the style
        return figure

    def save(self, folder: Union[str, os.PathLike[str]] = "results") -> pathlib.Path:
        """Write ``<folder>/<label>.png`` (600 dpi, 3840 x 2880), ``<folder>/<label>.csv``
        (``group,x,median,q25,q75,runs``, a row per drawn point) and ``<folder>/<label>-runs.csv``
        (``group,log,state,records,last_x,final``, a row per run), each beside its target and
        renamed into place; return the PNG's path. The logs are read to their last whole line.

        Nothing is written over a run log: a folder of one of the comparison's groups, or a
        target that is a run log, is refused before anything is written.
        """
        target = pathlib.Path(text_path("folder", folder))
        self.refresh()
        return self._save(target, waiting=False)

    def _save(self, target: pathlib.Path, waiting: bool, dpi: int = DPI,
              columns: Optional[int] = None) -> pathlib.Path:
        label, curves, rows = self._computed(waiting, columns)
        try:
            check_label(label)
        except ValueError as error:
            raise ValueError(f"the runs' label cannot name the saved files: {error}") from None
        image = target / (label + ".png")
        data = target / (label + ".csv")
        runs = target / (label + "-runs.csv")
        self._check_target(target, (image, data, runs))
        made = _made_folders(target)
        try:
            figure = new_figure()
            with evotrak_style():
                draw_curves(figure, label, curves, X_AXES[self.x], self._scales(curves))
                write_beside(image, lambda path: figure.savefig(str(path), dpi=dpi, format="png"))
            text = csv_text(curves)
            write_beside(data, lambda path: write_text(path, text))
            listed = runs_csv_text(rows)
            write_beside(runs, lambda path: write_text(path, listed))
        except BaseException:
            _remove_empty(made)   # an interrupted first save leaves no empty folder behind
            raise
        return image

    def _scales(self, curves: Sequence[Curve]) -> Scales:
        linthresh = self.linthresh
        if self.yscale == "symlog" and linthresh is None:
            linthresh = symlog_threshold(curves)
        return Scales(self.xscale, self.yscale, linthresh)

    def report(self, folder: Union[str, os.PathLike[str]], *, targets: Sequence[float],
               budget: Optional[float] = None) -> pathlib.Path:
        """Write the field's tables and the ECDF of the runs into ``folder``; the ECDF image's
        path. ``<label>-final.csv`` holds each group's final best-so-far statistics (at x <=
        ``budget``, in the comparison's x, where given), ``-tests.csv`` the rank-sum tests and
        A12 between groups, ``-targets.csv`` the ERT per target, ``-ecdf.csv`` and ``-ecdf.png``
        the share of (run, target) pairs reached against evaluations. Needs scipy."""
        target = pathlib.Path(text_path("folder", folder))
        checked = check_targets(targets)
        limit = check_budget(budget)
        self.refresh()
        report = report_of(self, checked, limit)
        self._check_target(target, report_paths(target, report.label))
        return write_report(target, report)

    def export(self, folder: Union[str, os.PathLike[str]], *, problem: str,
               dimension: int = 0) -> List[pathlib.Path]:
        """Write the runs into ``folder`` as the ``ioh`` package's Analyzer logger writes them,
        for IOHanalyzer and iohinspector: ``<group>/IOHprofiler_f1_<problem>.json`` and its
        ``.dat`` file. Every record needs its evaluation count. The JSON files' paths."""
        target = pathlib.Path(text_path("folder", folder))
        self.refresh()
        return export_ioh(target, [(problem, self)], dimension)

    def _check_target(self, target: pathlib.Path, files: Sequence[pathlib.Path]) -> None:
        """Refuse a save that could write over a run log (its folder one of a group's, or one of
        its files a run log), before anything is written."""
        where = _real(target)
        for group in self._groups.values():
            if group.folder is not None and _real(group.folder) == where:
                raise ValueError(f"{target}: is the folder of group {group.name!r}; the "
                                 "comparison never saves among the run logs (its CSVs would "
                                 "sit beside them): save into another folder")
        for path in files:
            if is_run_log(path):
                raise ValueError(f"{path}: is a run log; the comparison never writes over one: "
                                 "save into another folder")

    # -- live -----------------------------------------------------------------------------

    def watch(self, stop: Optional[Stop] = None, *, idle: Optional[float] = None,
              interval: float = POLL_INTERVAL,
              save: Union[str, os.PathLike[str], None] = None,
              get_time: Optional[Callable[[], float]] = None) -> Optional[pathlib.Path]:
        """Redraw as the logs grow, until ``stop`` is set (a ``threading.Event``, or a callable
        returning True), no log has grown for ``idle`` seconds, the window is closed, or Ctrl-C.

        The logs are read every ``interval`` seconds, only what each has appended; drawing keeps
        within ``LIVE_SHARE`` of the wall time, the first frame at once. Where nobody would see
        it (a non-interactive backend and ``live`` not True) it only reads, or with ``save`` it
        writes each frame into that folder (``<label>.png`` at 640 x 480, its CSVs), at least
        every 10 s while the logs grow. A log that disappears, or that gains a line that cannot
        be read, is left out with a one-line note; the rest goes on. With ``save``, however the
        watch ends, it then saves as :meth:`save` does (a second Ctrl-C waits for that) and
        returns the image's path. The figure stays until :meth:`close`. The drawing's share is
        timed on ``get_time`` (``time.perf_counter`` by default), as ``Progress`` takes it.
        """
        target = None if save is None else pathlib.Path(text_path("save", save))
        return watch(self, self._view, stop, idle, interval, target, get_time)

    def _label(self) -> str:
        """The runs' label, once a log's header has been read ("" before)."""
        for group in self._groups.values():
            for run in group.runs:
                if run.ready and run.bad is None:
                    return run.records().label
        return ""

    def _has_records(self) -> bool:
        return any(len(run.records()) for group in self._groups.values() for run in group.runs
                   if run.bad is None)

    @property
    def figure(self) -> Any:
        """The live figure (None before the first live draw and after :meth:`close`)."""
        return self._view.figure

    def close(self) -> None:
        """Close the live figure, if one is open."""
        self._view.close()


def _agreed(runs: Sequence[Tuple[Run, RunRecords]]) -> Tuple[str, str]:
    """The label and sense that all runs share; else an error naming the runs that differ."""
    if not runs:
        return "", "min"
    first_run, first = runs[0]
    for run, records in runs[1:]:
        for what, mine, theirs in (("label", first.label, records.label),
                                   ("sense", first.sense, records.sense)):
            if mine != theirs:
                raise ValueError(f"runs of one comparison share their {what}, but "
                                 f"{first_run.name} has {mine!r} and {run.name} has {theirs!r}")
    return first.label, first.sense


def _log_name(run: Run) -> str:
    """How the runs' CSV names a run: its log's absolute path (a spreadsheet never takes one for
    a formula), or "Progress 'label'"."""
    if run.follower is None:
        return run.name
    return os.path.abspath(str(run.follower.path))


def _columns(figure: Any) -> int:
    """The figure's width in pixel columns (a live frame needs no more x's than that)."""
    try:
        width = int(figure.bbox.width)
    except (AttributeError, TypeError, ValueError):
        width = 0
    return max(width, 100)


def _real(path: pathlib.Path) -> str:
    return os.path.normcase(os.path.realpath(str(path)))


def _made_folders(target: pathlib.Path) -> List[pathlib.Path]:
    """Make ``target`` and its missing parents; the folders made, deepest first."""
    missing = []
    folder = target
    while not folder.exists() and folder != folder.parent:
        missing.append(folder)
        folder = folder.parent
    target.mkdir(parents=True, exist_ok=True)
    return missing


def _remove_empty(folders: Sequence[pathlib.Path]) -> None:
    for folder in folders:
        try:
            folder.rmdir()   # only where empty
        except OSError:
            return

