"""A group's statistics, as pure numpy functions: each run's best-so-far at each x, and the median
and quartiles over the runs defined there. Nothing here draws or reads a file."""
from __future__ import annotations

import dataclasses
import math
from typing import TYPE_CHECKING, List, Optional, Sequence

import numpy as np

from evokit._runlog import RunRecords

if TYPE_CHECKING:
    from numpy.typing import NDArray

__all__ = ["Curve", "check_linthresh", "check_scales", "group_curve", "symlog_threshold"]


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
