"""The figure a ``Progress`` owns: the image written whole or not at all, a first draw that an
interrupt cannot break, the user's current figure given back, the ``with`` block that saves
however it ends, and tick labels that read as the values are, inside the figure."""
import errno
import json
import os
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

import evokit.progress._imports as imports_module
from evokit.progress import Progress
import children
from helpers import TESTS_DIR, fake_pyplot
from progress_support import IMAGE_SIZE, assert_saved, image_size, the_save


def feed(progress, generations, value=lambda g: 10.0 / (1.0 + g)):
    generations = list(generations)
    values = [value(g) for g in generations]
    for g, v in zip(generations, values):
        progress.record(g, v)
    return generations, values


# --- written whole or not at all ----------------------------------------------------------

FAILURES = [
    pytest.param(lambda: OSError(errno.ENOSPC, os.strerror(errno.ENOSPC)), id="disk-full"),
    pytest.param(KeyboardInterrupt, id="interrupt"),
]


@pytest.mark.parametrize("failure", FAILURES)
def test_a_failed_save_leaves_the_previous_image_whole(failure, tmp_path, monkeypatch):
    progress = Progress("f", live=False)
    feed(progress, range(10))
    path = progress.save(tmp_path)
    previous = path.read_bytes()
    feed(progress, range(10, 20))

    def half_then_fail(self, fname, *args, **kwargs):
        # What a full disk or a Ctrl-C leaves: the first half of an image.
        with open(fname, "wb") as handle:
            handle.write(previous[: len(previous) // 2])
        raise failure()

    with monkeypatch.context() as patch:
        patch.setattr(Figure, "savefig", half_then_fail)
        with pytest.raises((OSError, KeyboardInterrupt)) as raised:
            progress.save(tmp_path)
    assert isinstance(raised.value, type(failure()))
    assert path.read_bytes() == previous
    assert sorted(os.listdir(tmp_path)) == ["f.csv", "f.png"]  # no temporary file or folder left
    # The records stay, and the next save writes them all.
    assert len(progress) == 20
    assert progress.save(tmp_path) == path and image_size(path) == IMAGE_SIZE
    assert path.read_bytes() != previous


def test_a_failed_first_save_leaves_no_file(tmp_path, monkeypatch):
    def fail(self, fname, *args, **kwargs):
        Path(fname).write_bytes(b"\x89PNG half")
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(Figure, "savefig", fail)
    progress = Progress("f", live=False)
    feed(progress, range(5))
    with pytest.raises(OSError):
        progress.save(tmp_path / "out")
    assert list((tmp_path / "out").iterdir()) == []


# --- an interrupt in the first draw -------------------------------------------------------

# The child feeds a live Progress on Agg; a SIGALRM sends it SIGINT (Ctrl-C) after ``delay``
# seconds, somewhere in the first record's draw: in the imports of matplotlib, pyplot and evotrak,
# the backend's, the figure's making or the drawing. save() in ``finally:`` must write the image,
# and later records must draw and save as usual.
INTERRUPTED_CHILD = textwrap.dedent(
    """\
    import json
    import os
    import signal
    import sys
    import time

    from evokit.progress import Progress

    delay, out = float(sys.argv[1]), sys.argv[2]


    def interrupt(signum, frame):
        os.kill(os.getpid(), signal.SIGINT)  # Ctrl-C, as the terminal sends it


    signal.signal(signal.SIGALRM, interrupt)
    progress = Progress("f", live=True, every=1)
    report = {"interrupted": False}
    try:
        try:
            started = time.perf_counter()
            if delay:
                signal.setitimer(signal.ITIMER_REAL, delay)
            progress.record(0, 3.0)
            report["first_draw"] = time.perf_counter() - started
            signal.setitimer(signal.ITIMER_REAL, 0)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            report["first"] = str(progress.save(out + "/first"))
    except KeyboardInterrupt:
        report["interrupted"] = True
    for g in range(1, 4):
        progress.record(g, 3.0 - g)
    report["second"] = str(progress.save(out + "/second"))
    report["records"] = len(progress)
    with open(out + "/report.json", "w") as handle:
        json.dump(report, handle)
    """
)
INTERRUPTED_RUNS = 30


# A child's limit: many times the uninterrupted child's whole run, and never under two minutes.
INTERRUPTED_LIMIT = (20.0, 120.0)


def start_child(delay, folder):
    folder.mkdir()
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=TESTS_DIR)
    return children.start([sys.executable, "-c", INTERRUPTED_CHILD, repr(delay), str(folder)], cwd=folder,
                          env=env, stderr=subprocess.STDOUT)


def finished(child, folder, limit):
    output, _ = children.finish(child, limit)
    assert child.returncode == 0, output
    with open(folder / "report.json") as handle:
        return json.load(handle)


def test_an_interrupt_anywhere_in_the_first_draw_leaves_later_draws_and_saves_working(tmp_path):
    # The first draw's length, uninterrupted, sets the range of the interrupts' moments. The
    # children run as many at a time as this process has cores, so each runs about as fast as
    # that one and each part of the range is reached alike.
    began = time.monotonic()
    calm = finished(start_child(0.0, tmp_path / "calm"), tmp_path / "calm", 240.0)
    times, least = INTERRUPTED_LIMIT
    limit = max(least, times * (time.monotonic() - began))
    rng = np.random.default_rng(20)
    delays = rng.uniform(0.0, calm["first_draw"], size=INTERRUPTED_RUNS)
    folders = [tmp_path / ("run%02d" % i) for i in range(INTERRUPTED_RUNS)]
    reports = children.each_at_most(children.cores(), [
        (lambda delay=float(delay), folder=folder: start_child(delay, folder),
         lambda child, folder=folder: finished(child, folder, limit))
        for delay, folder in zip(delays, folders)])
    for report in reports:
        assert report["records"] == 4
        for key in ("first", "second"):
            assert image_size(report[key]) == IMAGE_SIZE
    # Most children were interrupted (a few late timers fire only after the first record).
    assert sum(report["interrupted"] for report in reports) >= INTERRUPTED_RUNS // 2


def wrapped_interrupt():
    # What Python 3.11 makes of an interrupt inside a class body's __set_name__.
    try:
        raise KeyboardInterrupt
    except KeyboardInterrupt as interrupt:
        raise RuntimeError("Error calling __set_name__") from interrupt


@pytest.mark.parametrize("failure, forgotten", [
    (KeyboardInterrupt, True),  # an interrupt from a handler that raises
    (wrapped_interrupt, True),
    (lambda: RuntimeError("plain"), False),  # a plain error: it would fail again, and copies would differ
])
def test_a_block_that_an_interrupt_ends_forgets_the_modules_it_imported(failure, forgotten, tmp_path, monkeypatch):
    (tmp_path / "evokit_test_fresh.py").write_text("VALUE = 1\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    monkeypatch.delitem(sys.modules, "evokit_test_fresh", raising=False)
    with pytest.raises((KeyboardInterrupt, RuntimeError)):
        with imports_module.uninterrupted(hold=False):
            import evokit_test_fresh  # noqa: F401
            error = failure()
            if error is not None:
                raise error
    assert ("evokit_test_fresh" not in sys.modules) == forgotten
    sys.modules.pop("evokit_test_fresh", None)


def test_ctrl_c_in_a_held_block_is_raised_when_it_ends():
    import signal

    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    finished = False
    with pytest.raises(KeyboardInterrupt):
        with imports_module.uninterrupted(hold=True):
            os.kill(os.getpid(), signal.SIGINT)
            for _ in range(1000):  # bytecodes, where Python runs its signal handlers
                pass
            finished = True
    assert finished and signal.getsignal(signal.SIGINT) is signal.default_int_handler


# --- the user's current figure ------------------------------------------------------------


@pytest.mark.parametrize("live", [True, False])
def test_the_users_figure_is_current_again_after_each_draw_and_save(live, events, tmp_path):
    user = plt.figure()
    progress = Progress("f", live=live, every=1)
    for g in range(5):
        progress.record(g, 1.0 / (1 + g))
        assert plt.gcf() is user
        plt.plot([0, 1], [g, g])  # lands on the user's figure
    path = progress.save(tmp_path)
    assert plt.gcf() is user
    assert len(user.axes[0].get_lines()) == 5
    assert all(event.figure is not user for event in events.all)
    assert_saved(the_save(events, path), list(range(5)), [1.0 / (1 + g) for g in range(5)])
    # A figure shown nowhere is closed after its save; a live one stays.
    assert len(plt.get_fignums()) == (2 if live else 1)


def test_with_no_figure_of_the_users_the_saved_figure_is_gone_after_the_save(events, tmp_path):
    progress = Progress("f", live=False)
    feed(progress, range(5))
    progress.save(tmp_path)
    assert plt.get_fignums() == []
    plt.plot([0, 1], [7, 7])  # on a figure of its own, not the saved one
    assert plt.gcf() is not events.saves[0].figure and plt.gca().get_lines()[0].get_ydata().tolist() == [7, 7]


def test_the_users_figure_is_made_current_after_evotraks_last_call(mod, monkeypatch):
    """With evotrak's pyplot a recording fake: every call of evotrak's drawing, up to its show(), is
    made on this object's figure, and only after it is the user's figure current again. The frames
    are evotrak's calls without its pause: a lone value is a point, then a line."""
    user = plt.figure()

    class NotingCurrent(list):
        def append(self, call):
            super().append((call[0], plt.gcf() is user))

    seen = NotingCurrent()
    monkeypatch.setattr(mod, "plt", fake_pyplot(seen, tag="plt"))
    progress = Progress("f", live=True, every=1)
    after = []
    for generation, value in [(0, 1.0), (1, 0.5)]:
        progress.record(generation, value)
        after.append(plt.gcf() is user)
    calls = ["plt.cla", "plt.xlabel", "plt.grid", "plt.legend", "plt.show"]
    assert [name for name, _ in seen] == calls[:1] + ["plt.scatter"] + calls[1:] + calls[:1] + ["plt.plot"] + calls[1:]
    assert not any(current for _, current in seen)
    assert after == [True, True]


# --- records and drawing under locks of their own --------------------------------------------


def test_records_never_wait_behind_a_save_and_the_save_holds_what_was_in(events, tmp_path, monkeypatch):
    # A save held inside its savefig (a slow disk) on one thread; another thread's records, each
    # due a frame (every=1), go in meanwhile: their frames give way to the save under way. The
    # image and its CSV hold the records that were in when the save began.
    import threading

    from evokit._runlog import read_log

    progress = Progress("f", live=True, every=1)
    feed(progress, range(5))
    inside, release = threading.Event(), threading.Event()
    watched_savefig = Figure.savefig

    def slow_savefig(self, *args, **kwargs):
        inside.set()
        assert release.wait(60)
        return watched_savefig(self, *args, **kwargs)

    monkeypatch.setattr(Figure, "savefig", slow_savefig)
    saver = threading.Thread(target=progress.save, args=(tmp_path,))
    saver.start()
    try:
        assert inside.wait(60)
        drawn = len(events.draws)
        recorder = threading.Thread(target=feed, args=(progress, range(5, 105)))
        recorder.start()
        recorder.join(60)
        assert not recorder.is_alive(), "a record waited behind the save"
        assert len(progress) == 105 and len(events.draws) == drawn
    finally:
        release.set()
        saver.join(60)
    assert_saved(the_save(events, tmp_path / "f.png"), list(range(5)), [10.0 / (1.0 + g) for g in range(5)])
    assert read_log(tmp_path / "f.csv").generations.tolist() == list(range(5))
    progress.record(105, 0.01)  # and the next record draws them all
    assert events.draws[-1].last_x == 105


# --- the with block's save ----------------------------------------------------------------

ENDINGS = [None, RuntimeError, KeyboardInterrupt]


@pytest.mark.parametrize("ending", ENDINGS)
def test_with_save_saves_however_the_block_ends_then_closes(ending, events, tmp_path):
    folder = tmp_path / "results"
    with pytest.raises(ending) if ending else open(os.devnull):
        with Progress("f", live=True, every=1, save=folder) as progress:
            feed(progress, range(8))
            if ending:
                raise ending("in the run")
    assert_saved(the_save(events, folder / "f.png"), list(range(8)), [10.0 / (1.0 + g) for g in range(8)])
    assert image_size(folder / "f.png") == IMAGE_SIZE
    assert plt.get_fignums() == []


def test_with_save_and_nothing_recorded_saves_nothing(events, tmp_path):
    with pytest.raises(KeyboardInterrupt):
        with Progress("f", save=tmp_path / "results"):
            raise KeyboardInterrupt
    with Progress("f", save=tmp_path / "results"):
        pass
    assert events.saves == [] and not (tmp_path / "results").exists()


def test_a_failing_save_on_exit_keeps_the_blocks_own_error_first(events, tmp_path, monkeypatch):
    def full(self, fname, *args, **kwargs):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(Figure, "savefig", full)
    with pytest.raises(KeyboardInterrupt) as raised:
        with Progress("f", live=False, save=tmp_path) as progress:
            feed(progress, range(3))
            raise KeyboardInterrupt
    if sys.version_info >= (3, 11):
        (note,) = raised.value.__notes__
        assert note.startswith("and saving into %r failed: OSError:" % str(tmp_path))
    # Without an error of the block's own, the save's error is the one raised.
    with pytest.raises(OSError, match="No space left"):
        with Progress("f", live=False, save=tmp_path) as progress:
            feed(progress, range(3))
    assert os.listdir(tmp_path) == [] and plt.get_fignums() == []


@pytest.mark.parametrize("folder", [3, b"results", ["results"]])
def test_save_folder_of_the_wrong_type_is_refused_at_once(folder):
    with pytest.raises(TypeError, match="folder must be a str or os.PathLike"):
        Progress("f", save=folder)


# --- tick labels --------------------------------------------------------------------------

# Near-constant curves of small and long values, which drew offset labels ("1e-13+2.17132e-6") or
# labels clipped at the figure's left edge ("0.0001600").
TICK_CASES = [
    pytest.param(lambda g: 2.17132e-6 + 1e-13 * g, id="small-near-constant"),
    pytest.param(lambda g: 1.6e-4 + 1e-9 * g, id="long-labels"),
    pytest.param(lambda g: 123456.0 + 1e-6 * g, id="large-near-constant"),
    pytest.param(lambda g: -3.5e-6 * (1.0 + 1e-8 * g), id="negative-small"),
]


@pytest.mark.parametrize("value", TICK_CASES)
@pytest.mark.parametrize("live", [True, False])
def test_tick_labels_show_the_values_inside_the_figure(value, live, events, tmp_path):
    progress = Progress("f", live=live, every=60)
    feed(progress, range(60), value)
    path = progress.save(tmp_path)
    assert image_size(path) == IMAGE_SIZE
    assert len(events.saves) == 1 and len(events.draws) == (2 if live else 1)  # evotrak pauses after saving
    for event in events.all:
        figure = event.figure
        axes = figure.axes[0]
        # A canvas of its own: the saved figure is closed, and a closed figure has none to draw on.
        canvas = FigureCanvasAgg(figure)
        canvas.draw()
        formatter = axes.yaxis.get_major_formatter()
        assert formatter.get_offset() == "" and axes.yaxis.get_offset_text().get_text() == ""
        # Each label reads as a value of the curve's span.
        labels = [label for label in axes.get_yticklabels() if label.get_text()]
        low, high = axes.get_ylim()
        for label in labels:
            y = label.get_position()[1]
            if low <= y <= high:
                assert float(label.get_text().replace("\u2212", "-")) == pytest.approx(y, rel=1e-9, abs=0)
        inside = figure.bbox
        box = axes.get_tightbbox(canvas.get_renderer())
        assert inside.x0 <= box.x0 and box.x1 <= inside.x1 and inside.y0 <= box.y0 and box.y1 <= inside.y1
