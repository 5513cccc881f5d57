"""When to draw live: at every k-th record, or spaced so that drawing keeps to its share of the run.

The clock is this module's ``time``, so that tests can run a run on a clock of their own.
"""
from __future__ import annotations

import time
from typing import Optional

#: With ``every=None``, the share of the run's wall time that live drawing may take.
LIVE_SHARE = 0.1

# A first guess at a live draw's cost, before one has been measured: evotrak pauses 0.1 s at each.
_FIRST_DRAW_COST = 0.15

# The default spacing aims at this part of LIVE_SHARE, so that a draw dearer than the last one
# measured (the estimate of the next) still leaves the run within the share.
_AIM = 0.9


class Pacing:
    """The live draws of one run: when the next is due, and what they have cost so far."""

    def __init__(self, every: Optional[int]) -> None:
        self.every = every
        self.started = 0.0       # perf_counter time of the first record
        self.drawing = 0.0       # seconds spent in live draws so far
        self.cost = _FIRST_DRAW_COST  # the last live draw's cost, the estimate of the next one
        self.drawn = 0           # records present at the last live draw

    def start(self) -> None:
        """The first record has arrived: the run's time counts from now."""
        self.started = time.perf_counter()

    def due(self, count: int) -> bool:
        """Whether a live draw is due now that ``count`` records are in."""
        if self.every is not None:
            return count % self.every == 0
        # A draw now, and the draw of the last generation that save() makes, must keep live
        # drawing within LIVE_SHARE of the time since the first record.
        elapsed = time.perf_counter() - self.started
        return self.drawing + 2.0 * self.cost <= _AIM * LIVE_SHARE * (elapsed + 2.0 * self.cost)

    def clock(self) -> float:
        return time.perf_counter()

    def drew(self, count: int, started: float) -> None:
        """A live draw that began at ``started`` (clock()) has ended, with ``count`` records shown."""
        cost = time.perf_counter() - started
        self.drawn = count
        self.drawing += cost
        self.cost = cost
