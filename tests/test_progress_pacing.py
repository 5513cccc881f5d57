"""When a Progress draws live by default: within LIVE_SHARE of the run at every moment of it, whatever
its length and its frames' cost (a first frame far dearer than planned too), at an even pace, the
opening not charged, and with the window's events handled between frames at a bounded rate.

Each run feeds a real Progress (on Agg) with a clock of the test's own (``get_time=``), moved on by
the run's work, by each live frame (at evotrak's show: the ``events`` fixture) and by each handling
of the window's events."""

import matplotlib.pyplot as plt
import pytest
from matplotlib.backend_bases import FigureCanvasBase

from evokit.progress._pacing import EVENTS, EVENTS_INTERVAL, FIRST_FRAME_BOUND, LIVE_SHARE, Pacing
from evokit.progress import Progress
from progress_support import Clock


class Run:
    """A run fed into a Progress on the test's clock: ``work`` seconds per generation, each frame
    ``cost`` seconds (the first ``first``, the n-th as ``dear`` says where it names n). After every
    record it notes the share of the run spent on frames (and event handling) so far."""

    def __init__(self, events, work, cost, first, dear=None, progress=None):
        self.clock = Clock()
        self.events = events
        dear = dict(dear or {})
        events.clock = self.clock
        events.cost = lambda n: dear.get(n, first if n == 0 else cost)
        self.work = work
        self.progress = progress or Progress(live=True, get_time=self.clock)
        self.handled = []  # clock times at which the window handled its events
        self.handling = 0.0  # seconds of that, in all
        self.start = None
        self.shares = []
        self.records = 0

    @property
    def spent(self):
        return self.events.spent + self.handling

    def record(self):
        if self.start is None:
            self.start = self.clock.now
        self.progress.record(self.records, 1.0 / (1 + self.records))
        self.records += 1
        elapsed = self.clock.now - self.start
        if elapsed > 0:
            self.shares.append(self.spent / elapsed)

    @property
    def worst(self):
        return max(self.shares)

    def run(self, seconds):
        while self.start is None or self.clock.now - self.start < seconds:
            self.clock.now += self.work
            self.record()
        return self



@pytest.fixture
def frames(events):
    """The clock times at which each live frame began (evotrak's show is where it ends)."""
    starts = []

    def watch(run):
        original = run.events.cost

        def cost(n):
            spent = original(n)
            starts.append(run.clock.now)
            return spent

        run.events.cost = cost
        return starts

    return watch


PLANNED = FIRST_FRAME_BOUND / 2  # the cost of a first frame as planned, with its margin
# (work per generation, frame cost): fast and slow generations, cheap frames and frames at their
# bound (a frame dearer than its bound is the test after the next).
RUNS = [(0.001, 0.01), (0.001, PLANNED), (0.01, 0.04), (0.2, PLANNED), (0.5, FIRST_FRAME_BOUND),
        (2.0, 0.03)]


def live_run(events, frames, work, cost, first, seconds, dear=None):
    run = Run(events, work, cost, first, dear)
    starts = frames(run)
    run.run(seconds)
    return run, starts


def run_length(cost):
    """Seconds of a run: 120, or as many as 200 frames take (each a real drawing on Agg)."""
    return min(120.0, 200 * cost / LIVE_SHARE)


@pytest.mark.parametrize("dear_first", [False, True], ids=["first-as-the-others", "first-at-its-bound"])
@pytest.mark.parametrize("work, cost", RUNS, ids=str)
def test_drawing_keeps_within_its_share_at_every_moment_of_the_run(work, cost, dear_first, events, frames):
    # The share is noted after every record, so every run length up to the run's is one case; the
    # first frame costs what the others do, or all of its bound (twice as planned: a loaded machine).
    first = FIRST_FRAME_BOUND if dear_first else cost
    run, starts = live_run(events, frames, work, cost, first, run_length(cost))
    assert starts, "nothing drawn"
    assert run.worst <= LIVE_SHARE * (1 + 1e-9)
    # And not far below it where generations come faster than frames: over a long run the share
    # is used, not wasted.
    if work <= cost / LIVE_SHARE / 4:
        assert run.spent >= 0.6 * LIVE_SHARE * (run.clock.now - run.start)


@pytest.mark.parametrize("work, cost", [(0.001, 0.01), (0.003, PLANNED), (0.02, FIRST_FRAME_BOUND)], ids=str)
def test_frames_come_at_an_even_pace_of_cost_over_share(work, cost, events, frames):
    run, starts = live_run(events, frames, work, cost, FIRST_FRAME_BOUND, run_length(cost))
    later = list(zip(starts[1:], starts[2:]))
    assert len(later) >= 5
    # From the second frame on, one every cost / LIVE_SHARE, to within one generation.
    for a, b in later:
        assert b - a == pytest.approx(cost / LIVE_SHARE, abs=work + 1e-9)


@pytest.mark.parametrize("work", [0.001, 0.05, 0.4])
def test_the_first_frame_comes_within_a_second_of_the_first_record(work, events, frames):
    # The opening (the imports, the window) is not a frame: the first frame comes as soon as the
    # share allows one of FIRST_FRAME_BOUND, 0.45 s into the run, at the first record from then.
    run, starts = live_run(events, frames, work, PLANNED, PLANNED, 2.0)
    assert starts[0] - run.start <= (FIRST_FRAME_BOUND / LIVE_SHARE - FIRST_FRAME_BOUND) + work + 1e-9 < 1.0
    # A run that ends sooner may draw none: none before 0.45 s.
    assert starts[0] - run.start >= FIRST_FRAME_BOUND / LIVE_SHARE - FIRST_FRAME_BOUND - 1e-9


def test_a_long_gap_between_records_is_not_followed_by_a_burst(events, frames):
    # A run that stalls for 30 s in one generation (a slow evaluation, a checkpoint), then goes
    # on fast: the frames after it keep their pace instead of spending the share saved up.
    run, starts = live_run(events, frames, 0.002, PLANNED, PLANNED, 10.0)
    count = len(starts)
    run.clock.now += 30.0
    while run.clock.now < run.start + 50.0:
        run.clock.now += 0.002
        run.record()
    after = starts[count - 1:]
    assert len(after) >= 5
    assert min(b - a for a, b in zip(after, after[1:])) >= PLANNED / LIVE_SHARE - 0.002


def test_a_frame_dearer_than_its_bound_is_paid_back_before_the_next(events, frames):
    # A frame may cost more than its bound (a swapping machine): the share is then exceeded for a
    # while, and the next frame waits until the run has paid it back and can pay for itself.
    dear = 4.0  # the fifth frame, where about PLANNED was due
    run, starts = live_run(events, frames, 0.001, PLANNED, PLANNED, 120.0, dear={4: dear})
    assert len(starts) > 6
    assert max(run.shares) > LIVE_SHARE
    back = starts[5] + PLANNED - run.start  # the end of the next frame, from the run's start
    spent_then = 5 * PLANNED + dear
    assert spent_then <= LIVE_SHARE * back * (1 + 1e-9)


def test_the_opening_is_not_charged_to_the_share(events, frames, monkeypatch):
    # An opening of 0.8 s (the imports of pyplot and evotrak, the window) is the run's time, not a
    # frame's: the first frame follows it at the same record, and the share is the frames' alone.
    run = Run(events, 0.001, PLANNED, PLANNED)
    starts = frames(run)
    real_figure = plt.figure

    def slow_figure(*args, **kwargs):
        if not args:  # the making of the figure, not making it current
            run.clock.now += 0.8
        return real_figure(*args, **kwargs)

    monkeypatch.setattr(plt, "figure", slow_figure)
    run.record()
    assert len(starts) == 1 and starts[0] - run.start == pytest.approx(0.8)
    run.run(20.0)
    assert run.worst <= LIVE_SHARE * (1 + 1e-9)


def test_the_window_handles_its_events_at_a_bounded_rate_within_the_share(events, frames, monkeypatch):
    # Under a window backend (here Agg, taken for a window) record() lets the window handle its
    # events between frames; each handling costs 2 ms on the test's clock. A frame's own handling,
    # right after its show, is the frame's.
    import evokit.progress._display

    monkeypatch.setattr(evokit.progress._display, "backend_kind", lambda: "window")
    run = Run(events, 0.001, PLANNED, PLANNED)
    seen = [-1]  # the draws seen by the last frame's handling; -1 before the opening's

    def flush_events(canvas):
        if seen[0] < len(events.draws):  # the opening's, or a frame's own after its show
            seen[0] = len(events.draws)
            return
        run.clock.now += 0.002
        run.handling += 0.002
        run.handled.append(run.clock.now)

    monkeypatch.setattr(FigureCanvasBase, "flush_events", flush_events)
    run.run(20.0)
    assert run.handled
    gaps = [b - a for a, b in zip(run.handled, run.handled[1:])]
    assert min(gaps) >= EVENTS_INTERVAL
    # Between frames it comes every EVENTS_INTERVAL (to within a generation), as long as the
    # share allows: never more than a frame's interval without one.
    assert max(gaps) <= PLANNED / LIVE_SHARE + EVENTS_INTERVAL + 0.01
    assert run.worst <= LIVE_SHARE * (1 + 1e-9)


def test_with_every_k_frames_come_at_every_kth_record(events):
    clock = Clock()
    progress = Progress(live=True, every=3, get_time=clock)
    drawn_after = []
    for g in range(10):
        clock.now += 0.03
        before = len(events.draws)
        progress.record(g, 1.0 / (1 + g))
        if len(events.draws) > before:
            drawn_after.append(g + 1)
    assert drawn_after == [3, 6, 9]


def test_a_pacing_without_record_counts_times_alone():
    # The comparison's watcher has no records to count: due() without a count, on its own clock.
    clock = Clock()
    pacing = Pacing(get_time=clock)
    pacing.start(events=True)
    answers = []
    for _ in range(40):
        clock.now += 0.03
        answer = pacing.due()
        answers.append(answer)
        if answer == EVENTS:
            pacing.handled_events(clock.now)
        elif answer:
            started = clock.now
            clock.now += 0.02
            pacing.drew(started)
    assert EVENTS in answers and pacing.frames >= 1
