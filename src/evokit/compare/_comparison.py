"""The Comparison object: its groups of runs, their curves, the figure drawn from them and the
saved image and CSV; its live view is in ``_live``."""
from __future__ import annotations

import os
import pathlib
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from evokit._display import Display
from evokit._files import text_path, write_beside
from evokit._records import check_label, check_live
from evokit._style import evotrak_style
from evokit.compare._drawing import DPI, Scales, csv_text, draw_curves, new_figure, write_text
from evokit.compare._live import POLL_INTERVAL, LiveFigure, Stop, watch
from evokit.compare._runs import Group, Run, RunSource, scan_folders
from evokit.compare._ioh import export_ioh
from evokit.compare._report import check_budget, check_targets, report_of, write_report
from evokit.compare._statistics import (Curve, check_linthresh, check_scales, group_curve,
                                        symlog_threshold)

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
        self._folders: List[pathlib.Path] = []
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
        """Add runs (``Progress`` objects or log paths) to the group named ``group``."""
        if not isinstance(group, str) or not group:
            raise ValueError(f"a group's name is a non-empty str, not {group!r}")
        made = [Run(run) for run in runs]
        self._groups.setdefault(group, Group(group, None)).runs.extend(made)
        return self

    def add_folder(self, folder: Union[str, os.PathLike[str]]) -> Comparison:
        """Add each immediate sub-folder of ``folder`` as a group, its ``*.csv`` logs the runs.

        The folder is scanned again at each refresh, so that live, new groups and logs join in.
        """
        path = pathlib.Path(text_path("folder", folder))
        if not path.is_dir():
            raise NotADirectoryError(f"{path}: no such folder of groups (one sub-folder of run "
                                     "logs per group)")
        self._folders.append(path)
        scan_folders(self._folders, self._groups)
        return self

    def refresh(self) -> int:
        """Take up new groups and logs, read what the logs have appended; the new records.

        For callers that follow the logs on their own: call it, then :meth:`draw` with
        ``waiting=True``.
        """
        scan_folders(self._folders, self._groups)
        return sum(run.refresh() for group in self._groups.values() for run in group.runs)

    # -- the figures ----------------------------------------------------------------------

    def curves(self, *, waiting: bool = False) -> Tuple[str, List[Curve]]:
        """The logs' label and each group's curve, from the records read so far.

        Called with ``waiting`` (live), groups and logs still without records are left for later;
        without, a folder without groups, a group without logs and a log without its header are
        errors naming them.
        """
        label, sense, groups = self.runs(waiting=waiting)
        curves = [group_curve(name, [run.records() for run in runs], [run.name for run in runs],
                              sense, self.x) for name, runs in groups]
        check_scales(curves, X_AXES[self.x], self.xscale, self.yscale)
        return label, curves

    def runs(self, *, waiting: bool = False) -> Tuple[str, str, List[Tuple[str, List[Run]]]]:
        """The logs' label and sense, and each group's runs whose header has been read; errors
        as for :meth:`curves`."""
        groups: List[Tuple[str, List[Run]]] = []
        if not self._groups and not waiting:
            where = ", ".join(str(folder) for folder in self._folders) or "this comparison"
            raise ValueError(f"{where}: no groups to compare (one sub-folder of run logs per "
                             "group)")
        for group in self._groups.values():
            if not waiting:
                for run in group.runs:
                    if run.follower is not None:
                        run.follower.require_header()
            runs = [run for run in group.runs if run.ready]
            if not runs and not waiting:
                where = str(group.folder) if group.folder is not None else f"group {group.name!r}"
                raise ValueError(f"{where}: no run logs (*.csv) in this group")
            if runs:
                groups.append((group.name, runs))
        label, sense = _agreed([run for _, runs in groups for run in runs])
        return label, sense, groups

    def draw(self, figure: Any = None, *, waiting: bool = False) -> Any:
        """Draw the comparison on ``figure`` (cleared first; default a new Figure that pyplot
        does not manage) and return it. Unless ``waiting`` (live), the logs are read first."""
        if not waiting:
            self.refresh()
        label, curves = self.curves(waiting=waiting)
        if figure is None:
            figure = new_figure()
        with evotrak_style():
            draw_curves(figure, label, curves, X_AXES[self.x], self._scales(curves))
            figure.canvas.draw()   # the text's fonts are found here, inside the style
        return figure

    def save(self, folder: Union[str, os.PathLike[str]] = "results") -> pathlib.Path:
        """Write ``<folder>/<label>.png`` (600 dpi, 3840 x 2880) and ``<folder>/<label>.csv``
        (``group,x,median,q25,q75,runs``, a row per drawn point), each beside its target and
        renamed into place; return the PNG's path. The logs are read to their last whole line."""
        target = pathlib.Path(text_path("folder", folder))
        self.refresh()
        label, curves = self.curves()
        try:
            check_label(label)
        except ValueError as error:
            raise ValueError(f"the runs' label cannot name the saved files: {error}") from None
        target.mkdir(parents=True, exist_ok=True)
        figure = new_figure()
        image = target / (label + ".png")
        with evotrak_style():
            draw_curves(figure, label, curves, X_AXES[self.x], self._scales(curves))
            write_beside(image, lambda path: figure.savefig(str(path), dpi=DPI, format="png"))
        data = target / (label + ".csv")
        text = csv_text(curves)
        write_beside(data, lambda path: write_text(path, text))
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
        return write_report(target, report_of(self, checked, limit))

    def export(self, folder: Union[str, os.PathLike[str]], *, problem: str,
               dimension: int = 0) -> List[pathlib.Path]:
        """Write the runs into ``folder`` as the ``ioh`` package's Analyzer logger writes them,
        for IOHanalyzer and iohinspector: ``<group>/IOHprofiler_f1_<problem>.json`` and its
        ``.dat`` file. Every record needs its evaluation count. The JSON files' paths."""
        target = pathlib.Path(text_path("folder", folder))
        self.refresh()
        return export_ioh(target, [(problem, self)], dimension)

    # -- live -----------------------------------------------------------------------------

    def watch(self, stop: Optional[Stop] = None, *, idle: Optional[float] = None,
              interval: float = POLL_INTERVAL) -> None:
        """Redraw as the logs grow, until ``stop`` is set (a ``threading.Event``, or a callable
        returning True), no log has grown for ``idle`` seconds, the window is closed, or Ctrl-C.

        The logs are read every ``interval`` seconds, only what each has appended; drawing keeps
        within ``LIVE_SHARE`` of the wall time. Where nobody would see it (a non-interactive
        backend and ``live`` not True) it only reads. The figure stays until :meth:`close`.
        """
        watch(self, self._view, stop, idle, interval)

    @property
    def figure(self) -> Any:
        """The live figure (None before the first live draw and after :meth:`close`)."""
        return self._view.figure

    def close(self) -> None:
        """Close the live figure, if one is open."""
        self._view.close()


def _agreed(runs: Sequence[Run]) -> Tuple[str, str]:
    """The label and sense that all runs share; else an error naming the runs that differ."""
    if not runs:
        return "", "min"
    first = runs[0].records()
    for run in runs[1:]:
        records = run.records()
        for what, mine, theirs in (("label", first.label, records.label),
                                   ("sense", first.sense, records.sense)):
            if mine != theirs:
                raise ValueError(f"runs of one comparison share their {what}, but "
                                 f"{runs[0].name} has {mine!r} and {run.name} has {theirs!r}")
    return first.label, first.sense
