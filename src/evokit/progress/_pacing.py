"""When a live frame is due and when the window's events are: at every k-th record, or spaced evenly
so that the frames keep to their share of the run at every moment of it.

A Pacing only times. What is on screen is known by the figure that shows it; whether anyone
sees it, by the display. Its clock is given (``get_time``, as rich.progress takes it), so that a
test runs a run on a clock of its own.
"""
from __future__ import annotations

import time
from typing import Callable, Optional

#: With ``every=None``, the share of the run's wall time that live frames may take.
LIVE_SHARE = 0.1

#: The most that a run's first frame is taken to cost before one has been measured. A frame costs
#: about 30 ms on a busy machine, the first (evotrak's own drawing) 75 to 85 ms (bench/live_frame.py);
#: one dearer than its bound is paid back before the next. The opening before it (the imports, the
#: window, its first empty draw) is not a frame, and is not charged.
FIRST_FRAME_BOUND = 0.05

#: A later frame is taken to cost at most this many times the last one's measured cost.
MARGIN = 2.0

#: The window handles its events at most this often (s) between two frames: often enough that it
#: moves, resizes and repaints within a fraction of a second, seldom enough to cost little.
EVENTS_INTERVAL = 0.05

# A first bound on the cost of letting the window handle its events, before one has been measured.
_FIRST_EVENTS_BOUND = 0.01

#: What ``Pacing.due`` answers: nothing, the window's events, a frame, or the opening before the
#: first frame.
NOTHING, EVENTS, DRAW, OPEN = 0, 1, 2, 3


class Pacing:
    """The live frames of one run: when the next is due, and what they have cost so far.

    Without ``every`` a frame is due once both hold:

    - within the share: the time spent on frames so far (event handling included) plus the most
      this frame may cost stays within LIVE_SHARE of the run's time from its start to the end of
      this frame. So the frames keep to their share at every moment, whenever the run ends, as
      long as a frame costs no more than its bound (FIRST_FRAME_BOUND for the first, MARGIN times
      the last cost after);
    - evenly spaced: one interval (the last frame's cost / LIVE_SHARE) after the start of the
      last frame, so that a long gap between records is not followed by a burst of frames.

    Between frames, with ``events`` on at ``start``, the window's events are due every
    EVENTS_INTERVAL, within the share too (with ``every``, whose frames keep to no share, at that
    rate alone). The times are kept as absolute clock readings, so that ``due`` costs one clock
    reading and one comparison.

    With ``opening`` on at ``start``, the first answer is OPEN: the one-time opening before the
    first frame (the imports, the window). Its time is the run's but not the frames': it is not
    charged to the share (``opening_seconds`` says what it cost), so the first frame follows it as
    soon as the share allows one of FIRST_FRAME_BOUND, 0.45 s into the run at the earliest.
    """

    def __init__(self, every: Optional[int] = None, *,
                 get_time: Optional[Callable[[], float]] = None) -> None:
        self.every = every
        self.get_time = time.perf_counter if get_time is None else get_time
        self.handles_events = False  # whether the window's events are handled between frames
        self.started = 0.0       # clock time of the run's start (its first record)
        self.spent = 0.0         # seconds spent on frames and event handling so far
        self.cost = 0.0          # the last frame's cost (0 before the first)
        self.bound = FIRST_FRAME_BOUND  # the most the next frame is taken to cost
        self.last_start = 0.0    # clock time at which the last frame began
        self.frames = 0          # frames so far
        self.event_rounds = 0    # times the window handled its events
        self.event_seconds = 0.0  # seconds of those
        self.opening = False     # whether the opening is due
        self.opening_seconds = 0.0  # what the opening cost
        self._events_bound = _FIRST_EVENTS_BOUND
        self._draw_at = 0.0      # clock time from which the next frame is due
        self._events_at = 0.0    # clock time from which the window's events are next due
        self._next = 0.0         # the earlier of the two

    def start(self, *, events: bool = False, opening: bool = False) -> None:
        """The run starts now (its first record): its time counts from here."""
        self.started = self.get_time()
        self.handles_events = events
        self.opening = opening
        self._plan()

    def _within_share_from(self, cost: float) -> float:
        """The clock time from which an action costing up to ``cost`` keeps the frames within the
        share: (spent + cost) <= LIVE_SHARE * (elapsed + cost)."""
        return self.started + (self.spent + cost) / LIVE_SHARE - cost

    def _plan(self) -> None:
        if self.every is None:
            draw_at = self._within_share_from(self.bound)
            if self.frames:
                draw_at = max(draw_at, self.last_start + self.cost / LIVE_SHARE)
            self._draw_at = draw_at
        else:
            self._draw_at = float("inf")
        if self.handles_events and self.every is None:
            self._events_at = max(self._events_at, self._within_share_from(self._events_bound))
        elif not self.handles_events:
            self._events_at = float("inf")
        self._next = min(self._draw_at, self._events_at)

    def due(self, count: Optional[int] = None) -> int:
        """What is due now: NOTHING, EVENTS or DRAW. ``count`` is the number of records in, which
        only ``every`` reads: a caller without it (a comparison's watcher) gives none."""
        if self.opening:
            return OPEN
        every = self.every
        if every is not None and count is not None and count % every == 0:
            return DRAW
        now = self.get_time()
        if now < self._next:
            return NOTHING
        return DRAW if now >= self._draw_at else EVENTS

    def opened(self, started: float) -> None:
        """The opening that began at ``started`` (a reading of ``get_time``) has ended."""
        self.opening = False
        self.opening_seconds = self.get_time() - started

    def drew(self, started: float) -> None:
        """A frame that began at ``started`` (a reading of ``get_time``) has ended."""
        now = self.get_time()
        cost = now - started
        self.spent += cost
        self.cost = cost
        self.bound = MARGIN * cost
        self.last_start = started
        self.frames += 1
        self._events_at = now + EVENTS_INTERVAL
        self._plan()

    def handled_events(self, started: float) -> None:
        """The window handled its events from ``started`` (a reading of ``get_time``) until now."""
        now = self.get_time()
        cost = now - started
        self.spent += cost
        self.event_seconds += cost
        self.event_rounds += 1
        self._events_bound = MARGIN * cost
        self._events_at = now + EVENTS_INTERVAL
        self._plan()
