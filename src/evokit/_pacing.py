"""When to draw live and when to let the window handle its events: at every k-th record, or spaced
evenly so that drawing keeps to its share of the run at every moment of it.

The clock is this module's ``time``, so that tests can run a run on a clock of their own.
"""
from __future__ import annotations

import time
from typing import Optional

#: With ``every=None``, the share of the run's wall time that live drawing may take.
LIVE_SHARE = 0.1

#: The most that a run's first live draw is taken to cost before one has been measured. A draw costs
#: evotrak's pause of 0.1 s and a redraw; the first also imports pyplot and evotrak and opens the
#: window, and on a loaded two-core machine it took 0.4 to 0.8 s: five times the 0.15 s of a draw.
FIRST_DRAW_BOUND = 5 * 0.15

#: A later draw is taken to cost at most this many times the last one's measured cost.
MARGIN = 2.0

#: The window handles its events at most this often (s) between two draws: often enough that it
#: moves, resizes and repaints within a fraction of a second, seldom enough to cost little.
PUMP_INTERVAL = 0.05

# A first bound on the cost of letting the window handle its events, before one has been measured.
_FIRST_PUMP_BOUND = 0.01

#: What ``Pacing.due`` answers.
NOTHING, PUMP, DRAW = 0, 1, 2


class Pacing:
    """The live draws of one run: when the next is due, and what they have cost so far.

    Without ``every`` a draw is due once both hold:

    - within the share: the time spent drawing so far (event handling included) plus the most
      this draw may cost stays within LIVE_SHARE of the run's time from its first record to the
      end of this draw. So live drawing keeps to its share at every moment, whenever the run
      ends, as long as a draw costs no more than its bound (FIRST_DRAW_BOUND for the first, MARGIN
      times the last cost after);
    - evenly spaced: one interval (the last draw's cost / LIVE_SHARE) after the start of the last
      draw, so that a long gap between records is not followed by a burst of draws.

    Between draws, with ``pump`` on, the window's events are due every PUMP_INTERVAL, within the
    share too (with ``every``, whose draws keep to no share, at that rate alone). The times are
    kept as absolute clock readings, so that ``due`` costs one clock reading and one comparison.
    """

    def __init__(self, every: Optional[int]) -> None:
        self.every = every
        self.pump = False        # whether the window's events are handled between draws
        self.started = 0.0       # clock time of the first record
        self.drawing = 0.0       # seconds spent in live draws and event handling so far
        self.cost = 0.0          # the last live draw's cost (0 before the first)
        self.bound = FIRST_DRAW_BOUND  # the most the next draw is taken to cost
        self.last_start = 0.0    # clock time at which the last live draw began
        self.draws = 0           # live draws so far
        self.drawn = 0           # records present at the last draw (live, or the saved image's)
        self.pumps = 0           # times the window handled its events
        self.pumping = 0.0       # seconds of those
        self._pump_bound = _FIRST_PUMP_BOUND
        self._draw_at = 0.0      # clock time from which the next draw is due
        self._pump_at = 0.0      # clock time from which the window's events are next due
        self._next = 0.0         # the earlier of the two

    def clock(self) -> float:
        return time.perf_counter()

    def start(self, pump: bool) -> None:
        """The first record has arrived: the run's time counts from now."""
        self.started = time.perf_counter()
        self.pump = pump
        self._plan()

    def _within_share_from(self, cost: float) -> float:
        """The clock time from which an action costing up to ``cost`` keeps drawing within the
        share: (drawing + cost) <= LIVE_SHARE * (elapsed + cost)."""
        return self.started + (self.drawing + cost) / LIVE_SHARE - cost

    def _plan(self) -> None:
        if self.every is None:
            draw_at = self._within_share_from(self.bound)
            if self.draws:
                draw_at = max(draw_at, self.last_start + self.cost / LIVE_SHARE)
            self._draw_at = draw_at
        else:
            self._draw_at = float("inf")
        if self.pump and self.every is None:
            self._pump_at = max(self._pump_at, self._within_share_from(self._pump_bound))
        elif not self.pump:
            self._pump_at = float("inf")
        self._next = min(self._draw_at, self._pump_at)

    def due(self, count: int) -> int:
        """What is due now that ``count`` records are in: NOTHING, PUMP or DRAW."""
        if self.every is not None and count % self.every == 0:
            return DRAW
        now = time.perf_counter()
        if now < self._next:
            return NOTHING
        return DRAW if now >= self._draw_at else PUMP

    def drew(self, count: int, started: float) -> None:
        """A live draw of ``count`` records that began at ``started`` (clock()) has ended."""
        now = time.perf_counter()
        cost = now - started
        self.drawing += cost
        self.cost = cost
        self.bound = MARGIN * cost
        self.last_start = started
        self.draws += 1
        self.drawn = count
        self._pump_at = now + PUMP_INTERVAL
        self._plan()

    def pumped(self, started: float) -> None:
        """The window handled its events from ``started`` (clock()) until now."""
        now = time.perf_counter()
        cost = now - started
        self.drawing += cost
        self.pumping += cost
        self.pumps += 1
        self._pump_bound = MARGIN * cost
        self._pump_at = now + PUMP_INTERVAL
        self._plan()
