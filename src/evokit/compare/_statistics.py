"""A group's statistics, as pure numpy functions: each run's best-so-far at each x, and the median
and quartiles over the runs defined there. Nothing here draws or reads a file."""
from __future__ import annotations

import dataclasses
import math
from typing import TYPE_CHECKING, Dict, Optional, Sequence

import numpy as np

from evokit._runlog import RunRecords

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["Curve", "STATE_ORDER", "check_linthresh", "check_scales", "grid", "group_curve",
           "percentiles", "symlog_threshold"]

#: The order in which a legend names its runs' states.
STATE_ORDER = ("finished", "stopped", "running", "bad")

# Beyond this magnitude numpy.percentile's interpolation (b - a) may overflow to infinity.
_HUGE = 2.0 ** 1000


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
    #: The group's runs by state ("finished", "stopped", "running", "bad"); bad runs are counted
    #: here only, not in ``count``.
    states: Dict[str, int] = dataclasses.field(default_factory=dict)

    @property
    def legend(self) -> str:
        """"GA (10 runs)", or where the runs' states differ "GA (10 runs: 7 finished, 3 running)"."""
        total = sum(self.states.values()) if self.states else self.count
        runs = f"{total} {'run' if total == 1 else 'runs'}"
        named = [(state, self.states[state]) for state in STATE_ORDER if self.states.get(state)]
        if len(named) > 1 or (named and named[0][0] == "bad"):
            runs += ": " + ", ".join(f"{count} {state}" for state, count in named)
        return f"{self.group} ({runs})"


def percentiles(ordered: NDArray[np.float64], axis: int = 0) -> NDArray[np.float64]:
    """numpy.percentile's 25th, 50th and 75th of ``ordered`` (its default method); values near
    the largest float are scaled by a power of two first, which is exact, so that the
    interpolation between two of them does not overflow."""
    top = float(np.max(np.abs(ordered))) if ordered.size else 0.0
    if top < _HUGE:
        return np.asarray(np.percentile(ordered, [25, 50, 75], axis=axis), np.float64)
    scale = 2.0 ** 64
    return np.asarray(np.percentile(ordered / scale, [25, 50, 75], axis=axis) * scale,
                      np.float64)


def grid(xs_first: int, xs_last: int, columns: int) -> NDArray[np.int64]:
    """At most ``columns`` whole x's spread evenly from ``xs_first`` to ``xs_last``, both in."""
    if xs_last - xs_first + 1 <= columns:
        return np.arange(xs_first, xs_last + 1, dtype=np.int64)
    spread = np.linspace(float(xs_first), float(xs_last), columns)
    # asarray: numpy releases differ on what their stubs say np.unique returns
    return np.asarray(np.unique(np.round(spread).astype(np.int64)), np.int64)


def run_xs(run: RunRecords, name: str, x: str) -> NDArray[np.int64]:
    """A run's x's: its generations, or its evaluation counts (an error where one is unknown)."""
    if x != "evaluations":
        return run.generations
    unknown = np.flatnonzero(run.evaluations < 0)
    if unknown.size:
        raise ValueError(f"{name}: no evaluation count at generation "
                         f"{int(run.generations[unknown[0]])}; comparing by "
                         "evaluations needs every record's count")
    return run.evaluations


def group_curve(group: str, records: Sequence[RunRecords], names: Sequence[str], sense: str,
                x: str = "generation", *, finished: Optional[Sequence[bool]] = None,
                best: Optional[Sequence[NDArray[np.float64]]] = None,
                columns: Optional[int] = None,
                states: Optional[Dict[str, int]] = None) -> Curve:
    """The median and quartiles of the runs' best-so-far at each x recorded by one of them.

    ``names`` name the runs in errors (a run without evaluation counts, compared by evaluations).
    A run marked ``finished`` holds its final best-so-far up to the group's last x; the others
    are defined from their first record to their last. ``best`` gives each run's running best, if
    known already. With ``columns``, where the x's recorded would be more, the statistics are
    taken at that many x's spread evenly over the group's (a live frame of long runs: as many
    points as the image has pixel columns); otherwise at every x recorded.
    """
    count = len(records)
    ended = list(finished) if finished is not None else [False] * count
    xs_of = [run_xs(run, name, x) for run, name in zip(records, names)]
    present = [xs for xs in xs_of if xs.size]
    # Annotated: numpy releases differ on the shape type that their stubs give each branch
    xs: NDArray[np.int64]
    if not present:
        xs = np.empty(0, np.int64)
    elif columns is not None and sum(xs.size for xs in present) > columns:
        xs = grid(min(int(xs[0]) for xs in present), max(int(xs[-1]) for xs in present), columns)
    else:
        xs = np.unique(np.concatenate(present))
    last_x = xs[-1] if xs.size else 0
    best_so_far: NDArray[np.float64] = np.full((count, xs.size), np.nan)
    accumulate = np.minimum.accumulate if sense == "min" else np.maximum.accumulate
    for row, (run, mine) in enumerate(zip(records, xs_of)):
        if not mine.size:
            continue
        running = best[row] if best is not None else accumulate(run.values)
        # The last record at or before each x: runs' x's may repeat (no evaluations in between).
        at = np.searchsorted(mine, xs, side="right") - 1
        defined = (xs >= mine[0]) & (xs <= (last_x if ended[row] else mine[-1]))
        best_so_far[row, defined] = running[at[defined]]
    defined_runs = np.count_nonzero(~np.isnan(best_so_far), axis=0)
    kept = defined_runs >= (count + 1) // 2
    kept &= defined_runs > 0
    xs, best_so_far, defined_runs = xs[kept], best_so_far[:, kept], defined_runs[kept]
    # Sorted down each column, the defined runs come first (NaN sorts last); numpy.percentile is
    # then called once per number of defined runs, on exactly the defined values.
    ordered = np.sort(best_so_far, axis=0)
    quartiles = np.empty((3, xs.size))
    for defined_count in np.unique(defined_runs):
        chosen = defined_runs == defined_count
        quartiles[:, chosen] = percentiles(ordered[:defined_count][:, chosen])
    return Curve(group, count, xs.astype(np.int64), quartiles[1], quartiles[0], quartiles[2],
                 defined_runs.astype(np.int64), dict(states or {}))


def check_scales(curves: Sequence[Curve], x_label: str, xscale: str, yscale: str) -> None:
    """ValueError naming the first group and x that a log axis cannot draw: an x at or below 0
    on a log x axis, a drawn value at or below 0 on a log y axis (symlog draws those)."""
    for curve in curves:
        if xscale == "log" and curve.x.size and curve.x[0] <= 0:
            raise ValueError(f"a log x axis needs x above 0, but group {curve.group!r} starts at "
                             f"{x_label} {int(curve.x[0])}")
        if yscale != "log":
            continue
        low = np.minimum(np.minimum(curve.q25, curve.median), curve.q75)
        bad = np.flatnonzero(low <= 0)
        if bad.size:
            at = bad[0]
            raise ValueError(f"a log y axis needs positive values, but group {curve.group!r} "
                             f"reaches {float(low[at])!r} at {x_label} {int(curve.x[at])}; "
                             "--yscale symlog (yscale='symlog') draws 0 and below too")


def check_linthresh(linthresh: object, yscale: str) -> Optional[float]:
    """The symlog axis's linear threshold as given: None (taken from the data) or above 0."""
    if linthresh is None:
        return None
    if yscale != "symlog":
        raise ValueError(f"linthresh is for yscale='symlog', not {yscale!r}")
    if isinstance(linthresh, bool) or not isinstance(linthresh, (int, float)) \
            or not 0 < linthresh < math.inf:
        raise ValueError(f"linthresh must be a number above 0, not {linthresh!r}")
    return float(linthresh)


def symlog_threshold(curves: Sequence[Curve]) -> float:
    """The symlog axis's linear threshold from the drawn values: the largest power of ten at or
    below the smallest non-zero magnitude (1 where every value is 0), so that every decade the
    runs reach is drawn logarithmically and only the step to 0 linearly."""
    drawn = [np.abs(values) for curve in curves for values in (curve.q25, curve.median, curve.q75)]
    magnitudes = np.concatenate(drawn) if drawn else np.empty(0)
    magnitudes = magnitudes[magnitudes > 0]
    if not magnitudes.size:
        return 1.0
    threshold = 10.0 ** math.floor(math.log10(float(magnitudes.min())))
    # Below the smallest normal float, a power of ten is not exact: keep the smallest magnitude.
    return threshold if threshold > 0 else float(magnitudes.min())


def final(records: RunRecords, best: NDArray[np.float64], x: str) -> Dict[str, object]:
    """A run's row of the runs' CSV: its records, last x and final best-so-far (None if none)."""
    if not len(records):
        return {"records": 0, "last_x": None, "final": None}
    xs = records.evaluations if x == "evaluations" else records.generations
    last = int(xs[-1])
    return {"records": len(records), "last_x": last if last >= 0 else None,
            "final": float(best[-1])}


__all__ += ["final", "run_xs"]
