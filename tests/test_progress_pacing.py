"""When a Progress draws live by default: within LIVE_SHARE of the run at every moment of it, whatever
its length and its draws' cost (a first draw far dearer than planned too), at an even pace, and
with the window's events handled between draws at a bounded rate. All on a fake clock
(``evokit._pacing.time`` patched), moved on by the run's work and by each draw."""

import matplotlib.pyplot as plt
import pytest

import evokit._pacing as pacing_module
from evokit._pacing import DRAW, FIRST_DRAW_BOUND, LIVE_SHARE, MARGIN, NOTHING, PUMP, PUMP_INTERVAL, Pacing
from evokit.progress import Progress


class FakeClock:
    """The pacing module's clock, moved on by the run's work and by each draw."""

    def __init__(self):
        self.now = 100.0  # not 0: nothing may take the clock's zero for the run's start

    def perf_counter(self):
        return self.now


@pytest.fixture
def clock(monkeypatch):
    fake = FakeClock()
    monkeypatch.setattr(pacing_module, "time", fake)
    return fake


class Run:
    """A run on the fake clock, fed to a Pacing as Progress.record does: ``work`` seconds per
    generation, each draw ``cost`` seconds (the first ``first`` seconds, the n-th as ``dear``
    says where it names n), each pump ``pump`` seconds. After every record it notes the share
    of the run spent drawing so far."""

    def __init__(self, clock, pacing, work, cost, first, pump=0.0, dear=None):
        self.clock, self.pacing = clock, pacing
        self.work, self.cost, self.first, self.pump_cost = work, cost, first, pump
        self.dear = dear or {}
        self.draws = []   # clock times at which draws began
        self.pumps = []
        self.spent = 0.0  # seconds of the run spent drawing and pumping
        self.start = None
        self.shares = []  # the share of the run spent drawing, after each record

    def record(self, count):
        if count == 1:
            self.start = self.clock.now
            self.pacing.start(pump=self.pump_cost > 0)
        due = self.pacing.due(count)
        if due != NOTHING:
            started = self.clock.now
            if due == DRAW:
                spent = self.dear.get(len(self.draws), self.first if not self.draws else self.cost)
                self.draws.append(started)
            else:
                spent = self.pump_cost
                self.pumps.append(started)
            self.clock.now += spent
            self.spent += spent
            if due == DRAW:
                self.pacing.drew(count, started)
            else:
                self.pacing.pumped(started)
        elapsed = self.clock.now - self.start
        if elapsed > 0:  # (not at the first record, unless it drew)
            self.shares.append(self.spent / elapsed)

    @property
    def worst(self):
        return max(self.shares)

    def run(self, seconds):
        count = 0
        while count == 0 or self.clock.now - self.start < seconds:
            self.clock.now += self.work
            count += 1
            self.record(count)
        return self


PLANNED = FIRST_DRAW_BOUND / 5  # the cost of a first draw as planned
# (work per generation, draw cost): fast and slow generations, cheap and dear draws.
RUNS = [(0.001, 0.05), (0.001, PLANNED), (0.01, 0.4), (0.2, PLANNED), (0.5, 0.3), (2.0, 0.7)]


@pytest.mark.parametrize("dear_first", [False, True], ids=["first-as-the-others", "first-5x-planned"])
@pytest.mark.parametrize("work, cost", RUNS, ids=str)
def test_drawing_keeps_within_its_share_at_every_moment_of_the_run(work, cost, dear_first, clock):
    # The share is noted after every record, so every run length up to 120 s is one case; the
    # first draw costs what the others do, or five times the planned cost of a first draw
    # (imports and the window's making on a loaded machine).
    first = 5 * PLANNED if dear_first else cost
    run = Run(clock, Pacing(None), work, cost, first=first).run(120.0)
    assert run.draws, "nothing drawn in 120 s"
    assert run.worst <= LIVE_SHARE * (1 + 1e-9)
    # And not far below it: over a long run the share is used, not wasted.
    assert run.spent >= 0.6 * LIVE_SHARE * (clock.now - run.start)


@pytest.mark.parametrize("work, cost", [(0.001, 0.05), (0.003, PLANNED), (0.02, 0.4)], ids=str)
def test_frames_come_at_an_even_pace_of_cost_over_share(work, cost, clock):
    run = Run(clock, Pacing(None), work, cost, first=5 * PLANNED).run(90.0)
    later = list(zip(run.draws[1:], run.draws[2:]))
    assert len(later) >= 5
    intervals = [b - a for a, b in later]
    # From the second draw on, one frame every cost / LIVE_SHARE, to within one generation.
    for interval in intervals:
        assert interval == pytest.approx(cost / LIVE_SHARE, abs=work + 1e-9)


def test_a_long_gap_between_records_is_not_followed_by_a_burst(clock):
    # A run that stalls for 30 s in one generation (a slow evaluation, a checkpoint), then goes
    # on fast: the draws after it keep their pace instead of spending the share saved up.
    pacing = Pacing(None)
    run = Run(clock, pacing, 0.002, PLANNED, first=PLANNED).run(10.0)
    count = len(run.draws)
    clock.now += 30.0
    records = int(run.clock.now)  # any count above the ones used so far
    while clock.now < run.start + 50.0:
        clock.now += 0.002
        records += 1
        run.record(records)
    after = run.draws[count - 1:]
    assert len(after) >= 5
    assert min(b - a for a, b in zip(after, after[1:])) >= PLANNED / LIVE_SHARE - 0.002


def test_a_draw_dearer_than_its_bound_is_paid_back_before_the_next(clock):
    # A draw may cost more than its bound (a swapping machine): the share is then exceeded for a
    # while, and the next draw waits until the run has paid it back and can pay for itself.
    dear = 4.0  # the fifth draw, where about 0.15 s was due
    run = Run(clock, Pacing(None), 0.001, PLANNED, first=PLANNED, dear={4: dear}).run(120.0)
    assert len(run.draws) > 6
    assert max(run.shares) > LIVE_SHARE
    back = run.draws[5] + PLANNED - run.start  # the end of the next draw, from the run's start
    spent_then = 5 * PLANNED + dear
    assert spent_then <= LIVE_SHARE * back * (1 + 1e-9)


def test_the_window_handles_its_events_at_a_bounded_rate_within_the_share(clock):
    run = Run(clock, Pacing(None), 0.001, PLANNED, first=PLANNED, pump=0.002).run(60.0)
    assert run.pumps
    gaps = [b - a for a, b in zip(run.pumps, run.pumps[1:])]
    assert min(gaps) >= PUMP_INTERVAL
    # Between draws it comes every PUMP_INTERVAL (to within a generation), as long as the share
    # allows: never more than a draw's interval without one.
    assert max(gaps) <= PLANNED / LIVE_SHARE + PUMP_INTERVAL
    assert run.worst <= LIVE_SHARE * (1 + 1e-9)


def test_with_every_k_draws_come_at_every_kth_record_and_pumps_by_time(clock):
    pacing = Pacing(3)
    pacing.start(pump=True)
    answers = []
    for count in range(1, 10):
        clock.now += 0.03
        answers.append(pacing.due(count))
        if answers[-1] == PUMP:
            pacing.pumped(clock.now)
    assert [c for c, a in zip(range(1, 10), answers) if a == DRAW] == [3, 6, 9]
    assert PUMP in answers


# --- through Progress, with real Agg draws --------------------------------------------------

@pytest.mark.parametrize("work, draw_cost", [(0.01, 0.2), (0.002, 0.15), (0.5, 0.3)], ids=str)
def test_a_progress_keeps_to_its_share_of_the_run(work, draw_cost, events, clock, monkeypatch, tmp_path):
    counted_pause = plt.pause

    def pause(interval):
        counted_pause(interval)
        if not events.saves:  # a live draw, not the final image's
            clock.now += draw_cost

    monkeypatch.setattr(plt, "pause", pause)
    p = Progress(live=True)
    generations = int(30.0 / work) if work < 0.1 else 120  # 30 s, or 60 s of slow generations
    start = clock.now
    for g in range(generations):
        clock.now += work  # the run's own work for this generation
        p.record(g, g ** -0.5 if g else 2.0)
    run = clock.now - start
    p.save(tmp_path)
    live = events.live_draws()
    drawing = len(live) * draw_cost
    assert len(live) >= 2
    assert drawing <= LIVE_SHARE * run
    assert drawing >= 0.5 * LIVE_SHARE * run
