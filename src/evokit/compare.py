"""Many runs compared on one plot: per group of runs the median best-so-far and the band between
its quartiles, against generations or evaluations, drawn once, saved, or live as the logs grow.

A group is a set of runs of one algorithm or setting (seeds, say). Groups come from a folder, each
immediate sub-folder a group named after it and its ``*.csv`` run logs the runs, or are given in
code, as ``Progress`` objects and log paths under a group name::

    from evokit.compare import Comparison

    comparison = Comparison.from_folder("runs")          # runs/GA/*.csv, runs/DE/*.csv, ...
    comparison.save("results")                           # -> results/<label>.png and .csv

and from a shell, ``python -m evokit.compare runs --save results`` (``--live`` to watch the runs as
they go, ``--x evaluations``, ``--yscale log``).

What is drawn. A run's best-so-far at x is the best of its records with x' <= x (the lowest for
"min", the highest for "max"), defined from its first record's x to its last's. At each x recorded
by a run of the group, the group's median, 25th and 75th percentiles are ``numpy.percentile``'s
(its default method) over the runs defined there; where fewer than half of the group's runs
(rounded up) are defined, the group has no point, so a curve never rests on a few long runs.

Live, the comparison reads only what was appended to each log since its last read and picks up new
logs and groups as they appear; it redraws within ``LIVE_SHARE`` of the wall time, as ``Progress``
does, until its ``stop`` is set, no log has grown for ``idle`` seconds, its window is closed, or
Ctrl-C. It never writes to a log. pyplot is imported only to draw.
"""
from __future__ import annotations

import argparse
import csv
import dataclasses
import io
import math
import os
import pathlib
import sys
import threading
import time
from typing import (TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple, Union,
                    cast)

import numpy as np

from evokit._display import Display, backend_kind
from evokit._files import write_beside
from evokit._pacing import DRAW, LIVE_SHARE, Pacing
from evokit._records import check_label
from evokit._runlog import LogFollower, RunRecords
from evokit._style import evotrak_style
from evokit.progress import Progress

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["LIVE_SHARE", "X_AXES", "YSCALES", "Comparison", "Curve", "main"]

#: What the x axis counts: the name given (``x=``, ``--x``) and the axis label drawn.
X_AXES = {"generation": "gen", "evaluations": "evaluations"}
#: The y axis scales on offer.
YSCALES = ("linear", "log")

#: The saved image: 6.4 x 4.8 inches at 600 dpi, 3840 x 2880 pixels, as evotrak saves.
FIGURE_SIZE = (6.4, 4.8)
DPI = 600

#: The columns of the saved CSV, one row per drawn point.
CSV_COLUMNS = ("group", "x", "median", "q25", "q75", "runs")

# Seconds between two reads of the logs while live: each read is a stat-and-read per log, cheap
# beside a redraw, and half a second keeps the picture fresh enough for runs of minutes.
_POLL_INTERVAL = 0.5

# How opaque the quartile band is drawn under its median line.
_BAND_ALPHA = 0.25

RunSource = Union[Progress, str, "os.PathLike[str]"]
Stop = Union[threading.Event, Callable[[], bool]]


@dataclasses.dataclass
class Curve:
    """One group's drawn points: at each ``x`` the median and quartiles over ``runs`` runs."""

    group: str
    count: int                   # the group's runs, defined anywhere or not
    x: NDArray[np.int64]
    median: NDArray[np.float64]
    q25: NDArray[np.float64]
    q75: NDArray[np.float64]
    runs: NDArray[np.int64]      # the runs defined at each x

    @property
    def legend(self) -> str:
        return f"{self.group} ({self.count} {'run' if self.count == 1 else 'runs'})"


class _Run:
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
        return RunRecords(pathlib.Path(), progress.label, progress.sense, progress.generations,
                          progress.values, progress.evaluations)


class _Group:
    def __init__(self, name: str, folder: Optional[pathlib.Path]) -> None:
        self.name = name
        self.folder = folder
        self.runs: List[_Run] = []
        self.paths: Dict[pathlib.Path, _Run] = {}

    def scan(self) -> None:
        """Take up the logs that have appeared in this group's folder."""
        assert self.folder is not None
        for path in sorted(self.folder.glob("*.csv")):
            if path not in self.paths and path.is_file():
                run = _Run(path)
                self.paths[path] = run
                self.runs.append(run)


class Comparison:
    """Groups of runs, compared by their median best-so-far and its quartile band.

    ``x`` is "generation" or "evaluations" (every record then needs its evaluation count);
    ``yscale`` "linear" or "log" (every drawn value must then be positive). Add groups with
    :meth:`add` and :meth:`add_folder`, or make one with :meth:`from_folder`; then
    :meth:`curves` computes, :meth:`draw` draws, :meth:`save` writes the image and its data, and
    :meth:`watch` redraws live as the runs go.
    """

    def __init__(self, *, x: str = "generation", yscale: str = "linear",
                 live: Optional[bool] = None) -> None:
        if not isinstance(x, str) or x not in X_AXES:
            raise ValueError(f"x must be 'generation' or 'evaluations', not {x!r}")
        if not isinstance(yscale, str) or yscale not in YSCALES:
            raise ValueError(f"yscale must be 'linear' or 'log', not {yscale!r}")
        if live is not None and not isinstance(live, bool):
            raise TypeError(f"live must be True, False or None, not {type(live).__name__}")
        self.x = x
        self.yscale = yscale
        self._groups: Dict[str, _Group] = {}
        self._folders: List[pathlib.Path] = []
        self._display = Display(live)
        self._figure: Any = None

    @classmethod
    def from_folder(cls, folder: Union[str, os.PathLike[str]], *, x: str = "generation",
                    yscale: str = "linear", live: Optional[bool] = None) -> Comparison:
        """A comparison of the groups in ``folder``: each sub-folder a group, its logs the runs."""
        comparison = cls(x=x, yscale=yscale, live=live)
        comparison.add_folder(folder)
        return comparison

    # -- groups ---------------------------------------------------------------------------

    def add(self, group: str, *runs: RunSource) -> Comparison:
        """Add runs (``Progress`` objects or log paths) to the group named ``group``."""
        if not isinstance(group, str) or not group:
            raise ValueError(f"a group's name is a non-empty str, not {group!r}")
        made = [_Run(run) for run in runs]
        self._groups.setdefault(group, _Group(group, None)).runs.extend(made)
        return self

    def add_folder(self, folder: Union[str, os.PathLike[str]]) -> Comparison:
        """Add each immediate sub-folder of ``folder`` as a group, its ``*.csv`` logs the runs.

        The folder is scanned again at each refresh, so that live, new groups and logs join in.
        """
        path = pathlib.Path(os.fspath(folder))
        if not path.is_dir():
            raise NotADirectoryError(f"{path}: no such folder of groups (one sub-folder of run "
                                     "logs per group)")
        self._folders.append(path)
        self._scan()
        return self

    def _scan(self) -> None:
        for folder in self._folders:
            for sub in sorted(p for p in folder.iterdir() if p.is_dir()):
                group = self._groups.get(sub.name)
                if group is None:
                    group = self._groups[sub.name] = _Group(sub.name, sub)
                elif group.folder is None:
                    group.folder = sub
                group.scan()

    def refresh(self) -> int:
        """Take up new groups and logs, read what the logs have appended; the new records."""
        self._scan()
        return sum(run.refresh() for group in self._groups.values() for run in group.runs)

    # -- the figures ----------------------------------------------------------------------

    def curves(self, *, waiting: bool = False) -> Tuple[str, List[Curve]]:
        """The logs' label and each group's curve, from the records read so far.

        Called with ``waiting`` (live), groups and logs still without records are left for later;
        without, a folder without groups, a group without logs and a log without its header are
        errors naming them.
        """
        groups: List[Tuple[str, List[_Run]]] = []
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
        label, sense = self._agreed([run for _, runs in groups for run in runs])
        curves = [group_curve(name, [run.records() for run in runs], [run.name for run in runs],
                              sense, self.x) for name, runs in groups]
        if self.yscale == "log":
            _check_positive(curves, X_AXES[self.x])
        return label, curves

    @staticmethod
    def _agreed(runs: Sequence[_Run]) -> Tuple[str, str]:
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

    def draw(self, figure: Any = None, *, waiting: bool = False) -> Any:
        """Draw the comparison on ``figure`` (cleared first; default a new Figure that pyplot
        does not manage) and return it. Unless ``waiting`` (live), the logs are read first."""
        if not waiting:
            self.refresh()
        label, curves = self.curves(waiting=waiting)
        if figure is None:
            figure = _new_figure()
        with evotrak_style():
            _draw(figure, label, curves, X_AXES[self.x], self.yscale)
            figure.canvas.draw()   # the text's fonts are found here, inside the style
        return figure

    def save(self, folder: Union[str, os.PathLike[str]] = "results") -> pathlib.Path:
        """Write ``<folder>/<label>.png`` (600 dpi, 3840 x 2880) and ``<folder>/<label>.csv``
        (``group,x,median,q25,q75,runs``, a row per drawn point), each beside its target and
        renamed into place; return the PNG's path. The logs are read to their last whole line."""
        self.refresh()
        label, curves = self.curves()
        try:
            check_label(label)
        except ValueError as error:
            raise ValueError(f"the runs' label cannot name the saved files: {error}") from None
        target = pathlib.Path(os.fspath(folder))
        target.mkdir(parents=True, exist_ok=True)
        figure = _new_figure()
        image = target / (label + ".png")
        with evotrak_style():
            _draw(figure, label, curves, X_AXES[self.x], self.yscale)
            write_beside(image, lambda path: figure.savefig(str(path), dpi=DPI, format="png"))
        data = target / (label + ".csv")
        text = _csv_text(curves)
        write_beside(data, lambda path: _write_text(path, text))
        return image

    # -- live -----------------------------------------------------------------------------

    def watch(self, stop: Optional[Stop] = None, *, idle: Optional[float] = None,
              interval: float = _POLL_INTERVAL) -> None:
        """Redraw as the logs grow, until ``stop`` is set (a ``threading.Event``, or a callable
        returning True), no log has grown for ``idle`` seconds, the window is closed, or Ctrl-C.

        The logs are read every ``interval`` seconds, only what each has appended; drawing keeps
        within ``LIVE_SHARE`` of the wall time. Where nobody would see it (a non-interactive
        backend and ``live`` not True) it only reads. The figure stays until :meth:`close`.
        """
        stopped = _stop_test(stop)
        for name, seconds in (("interval", interval), ("idle", idle)):
            if seconds is not None and not (isinstance(seconds, (int, float))
                                            and 0 < seconds < math.inf):
                raise ValueError(f"{name} must be a number of seconds above 0, not {seconds!r}")
        live = self._display.is_live()
        pacing = Pacing(None)
        pacing.start(pump=False)
        shown = -1            # records drawn at the last draw
        read = self.refresh()
        last_growth = time.monotonic()
        try:
            while True:
                if live and read != shown and (shown < 0 or pacing.due(0) == DRAW):
                    started = pacing.clock()
                    if not self._draw_live():
                        return   # its window was closed
                    pacing.drew(0, started)
                    shown = read
                if stopped() or (idle is not None and time.monotonic() - last_growth >= idle):
                    break
                if self._window_closed():
                    return
                self._wait(interval, live)
                grown = self.refresh()
                if grown:
                    read += grown
                    last_growth = time.monotonic()
            read += self.refresh()   # what came before the stop
            if live and read != shown:
                self._draw_live()
        except KeyboardInterrupt:
            pass

    def _draw_live(self) -> bool:
        """One live redraw; False where the window it was in has been closed."""
        kind = self._display.kind()
        if kind == "inline":
            import matplotlib.pyplot as plt

            figure = self._figure if self._figure is not None else _new_figure()
            self._figure = figure
            self._display.call_inline(plt, figure, lambda: _show_png(self.draw(figure,
                                                                               waiting=True)),
                                      False)
            return True
        import matplotlib.pyplot as plt

        figure = self._figure
        first = figure is None
        if figure is None:
            figure = self._figure = plt.figure()
        elif not plt.fignum_exists(figure.number):
            return False
        self.draw(figure, waiting=True)
        if first and kind == "window":
            figure.show()   # once: showing again would raise the window over the user's others
        return True

    def _window_closed(self) -> bool:
        figure = self._figure
        if figure is None or self._display.kind() != "window":
            return False
        import matplotlib.pyplot as plt

        return not plt.fignum_exists(figure.number)

    def _wait(self, seconds: float, live: bool) -> None:
        figure = self._figure
        if live and figure is not None and self._display.kind() == "window":
            figure.canvas.start_event_loop(seconds)   # the window repaints meanwhile
        else:
            time.sleep(seconds)

    def close(self) -> None:
        """Close the live figure, if one is open."""
        figure, self._figure = self._figure, None
        if figure is not None and getattr(figure, "number", None) is not None:
            import matplotlib.pyplot as plt

            plt.close(figure)


def _new_figure() -> Any:
    """A figure of the saved image's size, on an Agg canvas of its own, out of pyplot's sight."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=FIGURE_SIZE)
    FigureCanvasAgg(figure)
    return figure


def _show_png(figure: Any) -> None:
    """Display the figure as a PNG: a figure outside pyplot has no notebook formatter of its own."""
    import importlib

    display_module = importlib.import_module("IPython.display")
    image = io.BytesIO()
    with evotrak_style():   # its text is drawn again here
        figure.savefig(image, format="png")
    display_module.display(display_module.Image(data=image.getvalue(), format="png"))


def _stop_test(stop: Optional[Stop]) -> Callable[[], bool]:
    if stop is None:
        return lambda: False
    if isinstance(stop, threading.Event):
        return stop.is_set
    if callable(stop):
        return lambda: bool(stop())
    raise TypeError(f"stop must be a threading.Event or a callable, not {type(stop).__name__}")


# -- the statistics -------------------------------------------------------------------------

def group_curve(group: str, records: Sequence[RunRecords], names: Sequence[str], sense: str,
                x: str = "generation") -> Curve:
    """The median and quartiles of the runs' best-so-far at each x recorded by one of them.

    ``names`` name the runs in errors (a run without evaluation counts, compared by evaluations).
    """
    count = len(records)
    xs_of: List[NDArray[np.int64]] = []
    for run, name in zip(records, names):
        if x == "evaluations":
            unknown = np.flatnonzero(run.evaluations < 0)
            if unknown.size:
                raise ValueError(f"{name}: no evaluation count at generation "
                                 f"{int(run.generations[unknown[0]])}; comparing by "
                                 "evaluations needs every record's count")
            xs_of.append(run.evaluations)
        else:
            xs_of.append(run.generations)
    present = [xs for xs in xs_of if xs.size]
    xs = np.unique(np.concatenate(present)) if present else np.empty(0, np.int64)
    best_so_far: NDArray[np.float64] = np.full((count, xs.size), np.nan)
    accumulate = np.minimum.accumulate if sense == "min" else np.maximum.accumulate
    for row, (run, run_xs) in enumerate(zip(records, xs_of)):
        if not run_xs.size:
            continue
        best = accumulate(run.values)
        # The last record at or before each x: runs' x's may repeat (no evaluations in between).
        at = np.searchsorted(run_xs, xs, side="right") - 1
        defined = (xs >= run_xs[0]) & (xs <= run_xs[-1])
        best_so_far[row, defined] = best[at[defined]]
    defined_runs = np.count_nonzero(~np.isnan(best_so_far), axis=0)
    kept = defined_runs >= (count + 1) // 2
    kept &= defined_runs > 0
    xs, best_so_far, defined_runs = xs[kept], best_so_far[:, kept], defined_runs[kept]
    # Sorted down each column, the defined runs come first (NaN sorts last); numpy.percentile is
    # then called once per number of defined runs, on exactly the defined values.
    ordered = np.sort(best_so_far, axis=0)
    quartiles = np.empty((3, xs.size))
    for defined_count in np.unique(defined_runs):
        columns = defined_runs == defined_count
        quartiles[:, columns] = np.percentile(ordered[:defined_count][:, columns], [25, 50, 75],
                                              axis=0)
    return Curve(group, count, xs.astype(np.int64), quartiles[1], quartiles[0], quartiles[2],
                 defined_runs.astype(np.int64))


def _check_positive(curves: Sequence[Curve], x_label: str) -> None:
    for curve in curves:
        low = np.minimum(np.minimum(curve.q25, curve.median), curve.q75)
        bad = np.flatnonzero(low <= 0)
        if bad.size:
            at = bad[0]
            raise ValueError(f"a log y axis needs positive values, but group {curve.group!r} "
                             f"reaches {float(low[at])!r} at {x_label} {int(curve.x[at])}")


def _draw(figure: Any, label: str, curves: Sequence[Curve], x_label: str, yscale: str) -> None:
    figure.clear()
    axes = figure.add_subplot()
    for curve in curves:
        if not curve.x.size:
            continue
        (line,) = axes.plot(curve.x, curve.median, label=curve.legend)
        axes.fill_between(curve.x, curve.q25, curve.q75, color=line.get_color(),
                          alpha=_BAND_ALPHA, linewidth=0)
    axes.set_xlabel(x_label)
    axes.set_ylabel(label)
    if any(curve.x.size for curve in curves):
        axes.set_yscale(yscale)
        axes.legend()
    axes.grid(True)


def _write_text(path: pathlib.Path, text: str) -> None:
    path.write_bytes(text.encode("utf-8"))


def _csv_text(curves: Sequence[Curve]) -> str:
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    for curve in curves:
        for row in zip(curve.x.tolist(), curve.median.tolist(), curve.q25.tolist(),
                       curve.q75.tolist(), curve.runs.tolist()):
            x, median, q25, q75, runs = row
            writer.writerow([curve.group, x, repr(median), repr(q25), repr(q75), runs])
    return out.getvalue()


# -- the command line -----------------------------------------------------------------------

class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> Any:
        # One line on stderr and status 2, as for every other error of the command.
        raise _CommandError(message)


class _CommandError(Exception):
    pass


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="python -m evokit.compare",
                     description="Compare groups of runs: the median best-so-far of each group "
                                 "and the band between its quartiles.")
    parser.add_argument("folder", help="a folder whose sub-folders are the groups, each holding "
                                       "its runs' logs (*.csv)")
    parser.add_argument("--live", action="store_true",
                        help="redraw as the logs grow, until Ctrl-C (or --idle)")
    parser.add_argument("--idle", type=float, metavar="SECONDS",
                        help="with --live: stop once no log has grown for this long")
    parser.add_argument("--x", choices=list(X_AXES), default="generation", dest="x_axis")
    parser.add_argument("--yscale", choices=list(YSCALES), default="linear")
    parser.add_argument("--save", metavar="DIR",
                        help="write DIR/<label>.png (600 dpi) and DIR/<label>.csv")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; returns the exit status (2 after an error, its message on stderr)."""
    try:
        arguments = _parser().parse_args(argv)
        if arguments.idle is not None and not arguments.live:
            raise _CommandError("--idle is for --live: it says when to stop watching")
        comparison = Comparison.from_folder(arguments.folder, x=arguments.x_axis,
                                            yscale=arguments.yscale)
        if arguments.save is None:
            _need_window()
        if arguments.live:
            comparison.watch(idle=arguments.idle)
        if arguments.save is not None:
            print(comparison.save(arguments.save))
        elif not arguments.live:
            _show(comparison)
        comparison.close()
    except (_CommandError, ValueError, OSError) as error:
        print(f"python -m evokit.compare: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        # Ctrl-C while a window is shown or a save is written: the shell's status for it, no
        # traceback (the watch itself takes Ctrl-C as its end and goes on to save).
        return 130
    return 0


def _need_window() -> None:
    """Without --save the picture is only shown: an error where there is no window to show it."""
    if backend_kind() != "window":
        raise ValueError("no window to draw in (a non-interactive matplotlib backend): "
                         "give --save DIR to write the image")


def _show(comparison: Comparison) -> None:
    """Draw in a window until it is closed."""
    import matplotlib.pyplot as plt

    figure = comparison.draw(plt.figure())
    cast(Any, figure).show()
    plt.show()


if __name__ == "__main__":
    sys.exit(main())
