"""The progress object: its growing column, the generation numbers on the x axis (live and
saved), its own figure, when it draws, saving, what it refuses, and what survives an
interrupted run. Real numpy and matplotlib on Agg; draws are seen at ``plt.pause``."""

import contextlib
import math
import os
import sys
import tracemalloc
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import pytest

import evokit.progress as progress_module
from evokit.progress import Progress
from helpers import fake_pyplot, run_python
from progress_support import (
    IMAGE_SIZE,
    assert_saved,
    assert_shows,
    image_size,
    the_save,
    window_x,
)


def objective(g):
    """A falling curve with a wiggle, distinct at every generation."""
    return 100.0 / (1.0 + g) + 0.01 * math.sin(g)


def feed(p, generations):
    for g in generations:
        p.record(g, objective(g))
    return list(generations), [objective(g) for g in generations]


# --- the column ---------------------------------------------------------------------------


def test_column_grows_without_a_run_length():
    p = Progress(live=False)
    assert len(p) == 0 and p.last is None
    gens, vals = feed(p, range(0, 3000))
    assert len(p) == 3000
    assert p.generations.dtype == np.int64 and p.values.dtype == np.float64
    assert p.generations.tolist() == gens
    assert p.values.tolist() == vals
    assert p.last == (2999, objective(2999))


def test_views_are_copies():
    p = Progress(live=False)
    feed(p, [3, 4, 9])
    g, v = p.generations, p.values
    g[:] = 0
    v[:] = 0.0
    assert p.generations.tolist() == [3, 4, 9]
    assert p.values.tolist() == [objective(3), objective(4), objective(9)]


@pytest.mark.parametrize(
    "value",
    [-3.5, 7, -7, np.float32(0.1), np.float16(0.3), np.int64(-12), np.array(2.5), np.array(-1e-300), 1e300],
    ids=repr,
)
def test_value_is_kept_exactly_as_given(value, events, tmp_path):
    p = Progress(live=False)
    p.record(0, value)
    p.record(1, value)
    assert p.values.tolist() == [float(value), float(value)]
    saved = the_save(events, p.save(tmp_path))
    assert saved.xy[1].tolist() == [float(value), float(value)]


def test_generation_may_be_any_integer_type():
    p = Progress(live=False)

    class Index:
        def __index__(self):
            return 7

    p.record(np.int32(2), 1.0)
    p.record(np.uint64(5), 2.0)
    p.record(Index(), 3.0)
    assert p.generations.tolist() == [2, 5, 7]


# --- the x axis is the library's generation numbers ---------------------------------------


def test_one_based_run_saves_generation_200_at_x_200(events, tmp_path):
    p = Progress("best f", live=False)
    gens, vals = feed(p, range(1, 201))
    path = p.save(tmp_path)
    saved = the_save(events, path)
    x, y = saved.xy
    assert math.isnan(y[0])  # before the first record there is nothing
    assert y[x.tolist().index(200.0)] == objective(200)
    assert_saved(saved, gens, vals)


@pytest.mark.parametrize(
    "generations",
    [range(1, 121), range(0, 120, 3), range(0, 30), range(5, 30), range(0, 50), range(7, 300, 7), [0, 1000]],
    ids=str,
)
def test_live_window_ends_at_the_last_generation(generations, events):
    p = Progress(live=True, every=10**6)
    gens, vals = feed(p, generations)
    events.clear()
    p.draw()
    assert len(events.draws) == 1
    assert_shows(events.draws[0], gens, vals, window_x(gens[-1]))


@pytest.mark.parametrize("generations", [range(0, 101, 5), [2, 40, 41, 90], [0, 10**4]], ids=str)
def test_gaps_are_joined_in_the_saved_image(generations, events, tmp_path):
    p = Progress(live=False)
    gens, vals = feed(p, generations)
    saved = the_save(events, p.save(tmp_path))
    assert_saved(saved, gens, vals)
    y = saved.xy[1]
    assert not np.isnan(y[gens[0]:]).any()


def drawn_segments(snap):
    """How many straight pieces the one line of ``snap`` draws: matplotlib's own cleaning of the
    line's path before it renders, which leaves out every piece with a NaN end."""
    from matplotlib.path import Path as LinePath

    x, y = snap.xy
    cleaned = LinePath(np.column_stack([x, y])).cleaned(remove_nans=True)
    return int((cleaned.codes == LinePath.LINETO).sum())


def test_gaps_draw_a_visible_curve_where_a_nan_column_draws_nothing(events, tmp_path, mod):
    gens = list(range(0, 200, 10))
    p = Progress("curve", live=False)
    feed(p, gens)
    shown = the_save(events, p.save(tmp_path / "progress"))

    # The same records as a column with NaN between them, drawn by evotrak directly.
    broken = np.full((gens[-1] + 1, 1), np.nan)
    broken[gens, 0] = [objective(g) for g in gens]
    (tmp_path / "broken").mkdir()
    plt.figure()
    mod.evotrak(broken, "curve", True, None, save_path=str(tmp_path / "broken") + os.sep)
    nothing = events.saves[-1]
    assert nothing.path == str(tmp_path / "broken" / "curve.png")
    # The saved curve joins every generation to the next, from the first record to the last; the
    # NaN column's line joins none (only the legend's sample would show in its image).
    assert drawn_segments(shown) == gens[-1] - gens[0]
    assert drawn_segments(nothing) == 0


# --- its own figure -----------------------------------------------------------------------


@pytest.mark.parametrize("live", [True, False, None])
def test_another_figure_in_between_is_neither_drawn_on_nor_saved(live, events, tmp_path):
    p = Progress(live=live, every=1)
    gens, vals = feed(p, range(0, 10))
    user = plt.figure()
    plt.plot([1, 2, 3], [3, 2, 1])
    plt.title("mine")
    more, more_vals = feed(p, range(10, 60))
    path = p.save(tmp_path)

    assert all(e.figure is not user for e in events.all)
    assert_saved(the_save(events, path), gens + more, vals + more_vals)
    assert user.number in plt.get_fignums()
    assert len(user.axes) == 1
    lines = user.axes[0].get_lines()
    assert len(lines) == 1 and list(lines[0].get_xdata()) == [1, 2, 3] and list(lines[0].get_ydata()) == [3, 2, 1]
    assert user.axes[0].get_title() == "mine" and user.axes[0].get_xlabel() == ""
    assert not user.axes[0].collections


def test_a_plot_on_the_current_figure_in_between_does_not_end_up_in_the_image(events, tmp_path):
    p = Progress(live=True, every=1)
    gens, vals = feed(p, range(0, 10))
    plt.plot([0, 9], [-50, -50])  # whatever figure is current
    more, more_vals = feed(p, range(10, 20))
    saved = the_save(events, p.save(tmp_path))
    assert_saved(saved, gens + more, vals + more_vals)


def test_a_closed_window_comes_back_at_the_next_draw(events, tmp_path):
    p = Progress(live=True, every=10**6)
    feed(p, range(0, 5))
    p.draw()
    first = events.draws[-1].figure
    plt.close(first)
    feed(p, range(5, 80))
    gens, vals = list(range(0, 80)), [objective(g) for g in range(0, 80)]
    events.clear()
    p.draw()
    again = events.draws[-1]
    assert again.figure is not first
    assert again.figure.number in plt.get_fignums()
    assert_shows(again, gens, vals, window_x(79))
    saved = the_save(events, p.save(tmp_path))
    assert saved.figure is not first
    assert_saved(saved, gens, vals)


# --- when it draws ------------------------------------------------------------------------


@pytest.mark.parametrize("live", [None, False])
def test_headless_only_records(live, events, tmp_path):
    before = plt.get_fignums()
    p = Progress(live=live, every=1)
    gens, vals = feed(p, range(0, 100))
    p.draw()
    assert events.all == []
    assert plt.get_fignums() == before
    saved = the_save(events, p.save(tmp_path))
    assert_saved(saved, gens, vals)
    assert image_size(saved.path) == IMAGE_SIZE


def test_headless_never_loads_pyplot_nor_the_drawing_module(tmp_path):
    run_python(
        """
        import sys
        from evokit.progress import Progress
        for live in (None, False):
            p = Progress(live=live, every=1)
            for g in range(100):
                p.record(g, 1.0 / (1 + g))
            p.draw()
            assert len(p) == 100
        loaded = {"matplotlib.pyplot", "evokit.evotrak"} & set(sys.modules)
        assert not loaded, loaded
        """,
        tmp_path,
    )


@pytest.mark.parametrize("every, generations", [(1, range(0, 12)), (5, range(0, 40)), (3, range(0, 120, 4))], ids=str)
def test_every_draws_at_most_every_kth_recorded_generation(every, generations, events):
    p = Progress(live=True, every=every)
    gens = list(generations)
    for g in gens:
        before = len(events.draws)
        p.record(g, objective(g))
        # A draw during this record shows this generation, not the one before.
        assert all(e.last_x == g for e in events.draws[before:])
    drawn = [gens.index(int(e.last_x)) for e in events.draws]
    assert drawn, "no draw during the run"
    assert all(b - a >= every for a, b in zip(drawn, drawn[1:])), drawn
    assert len(drawn) >= len(gens) // every - 1


def test_save_draws_the_run_once_with_no_live_draw_before_it(events, tmp_path):
    # The saving call draws every generation on the same figure; a live draw of the last one
    # first would draw the run twice.
    p = Progress(live=True, every=10)
    gens, vals = feed(p, range(0, 15))
    before = len(events.all)
    p.save(tmp_path)
    # (evotrak pauses once after writing the image: that is the pause after the save.)
    assert [e.kind for e in events.all[before:]] == ["save", "draw"]
    assert_saved(events.all[before], gens, vals)


@pytest.mark.parametrize("generation", [0, 7, 49, 120])
def test_a_lone_record_is_a_point_at_its_generation(generation, events, tmp_path):
    # evotrak draws a column with a single value as a point where that value stands.
    p = Progress(live=True, every=1)
    p.record(generation, 4.5)
    events.clear()
    p.draw()
    assert len(events.draws) == 1 and not events.draws[0].lines
    assert events.draws[0].points[0].tolist() == [[generation, 4.5]]
    events.clear()
    saved = the_save(events, p.save(tmp_path))
    assert not saved.lines and saved.points[0].tolist() == [[generation, 4.5]]
    assert image_size(saved.path) == IMAGE_SIZE


def test_a_lone_record_at_7_reaches_evotrak_as_a_scatter_at_x_7(mod, log, monkeypatch, events, tmp_path):
    p = Progress("f", live=True, every=1)
    with monkeypatch.context() as patch:
        patch.setattr(mod, "plt", fake_pyplot(log, tag="plt"))
        p.record(7, 4.5)
        # The fake writes no file: there is none to rename into place, and nothing is left behind.
        with pytest.raises(FileNotFoundError):
            p.save(tmp_path / "fake")
    assert list((tmp_path / "fake").iterdir()) == []
    calls = [(name, args) for name, args, _ in log if name in ("plt.scatter", "plt.savefig")]
    # The live draw of the record, then the saving call; each a single point at generation 7.
    assert [name for name, _ in calls] == ["plt.scatter", "plt.scatter", "plt.savefig"]
    for _, (x, y) in calls[:2]:
        assert float(x) == 7.0 and np.asarray(y).tolist() == [4.5]
    written = Path(calls[2][1][0])
    assert written.name == "f.png" and written.parent.parent == tmp_path / "fake"
    # The same object saved through the real pyplot writes the image.
    path = p.save(tmp_path / "real")
    assert path.is_file() and image_size(path) == IMAGE_SIZE
    assert the_save(events, path).points[0].tolist() == [[7.0, 4.5]]


def test_draw_without_records_or_not_live_is_a_no_op(events):
    Progress(live=True).draw()
    p = Progress(live=False)
    feed(p, range(5))
    p.draw()
    assert events.all == []
    assert plt.get_fignums() == []


# --- saving -------------------------------------------------------------------------------


@pytest.mark.parametrize("as_path", [False, True])
def test_save_makes_nested_folders_and_returns_the_image_path(as_path, events, tmp_path):
    folder = tmp_path / "a" / "b" / "c"
    p = Progress("best objective", live=False)
    gens, vals = feed(p, range(0, 30))
    path = p.save(folder if as_path else str(folder))
    assert isinstance(path, Path)
    assert path.resolve() == (folder / "best objective.png").resolve()
    assert path.is_file() and image_size(path) == IMAGE_SIZE
    assert_saved(the_save(events, path), gens, vals)
    # Into an existing folder again, after more generations.
    more, more_vals = feed(p, range(30, 40))
    events.clear()
    again = p.save(folder)
    assert again.resolve() == path.resolve()
    assert_saved(the_save(events, again), gens + more, vals + more_vals)
    assert sorted(f.name for f in folder.iterdir()) == ["best objective.csv", "best objective.png"]


def test_save_defaults_to_results_in_the_working_folder(events, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    p = Progress("f", live=False)
    feed(p, range(3))
    path = p.save()
    assert path.resolve() == (tmp_path / "results" / "f.png").resolve()
    assert image_size(tmp_path / "results" / "f.png") == IMAGE_SIZE


@pytest.mark.parametrize("live", [True, False])
def test_save_without_records_raises_and_writes_nothing(live, events, tmp_path):
    with pytest.raises(ValueError, match="nothing recorded"):
        Progress(live=live).save(tmp_path / "out")
    assert events.all == [] and not (tmp_path / "out").exists()


def test_close_then_record_and_save(events, tmp_path):
    p = Progress(live=True, every=1)
    feed(p, range(0, 5))
    p.draw()
    fig = events.draws[-1].figure
    p.close()
    assert fig.number not in plt.get_fignums()
    gens, vals = feed(p, range(5, 10))
    saved = the_save(events, p.save(tmp_path))
    assert saved.figure is not fig
    assert_saved(saved, list(range(10)), [objective(g) for g in range(10)])
    Progress(live=False).close()  # nothing to close


@pytest.mark.parametrize("error", [None, RuntimeError])
def test_context_manager_closes_its_figure_and_does_not_save(error, events, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) if error else contextlib.nullcontext():
        with Progress(live=True, every=1) as p:
            assert isinstance(p, Progress)
            feed(p, range(0, 5))
            p.draw()
            if error:
                raise error("in the run")
    assert events.draws and all(e.figure.number not in plt.get_fignums() for e in events.draws)
    assert events.saves == [] and list(tmp_path.iterdir()) == []
    assert len(p) == 5


# --- what it refuses ----------------------------------------------------------------------

BAD_RECORDS = [
    # (earlier generations, generation, value, exception)
    ([0, 1, 4], 4, 1.0, ValueError),
    ([0, 1, 4], 2, 1.0, ValueError),
    ([0, 1, 4], 0, 1.0, ValueError),
    ([], -1, 1.0, ValueError),
    ([], np.int64(-3), 1.0, ValueError),
    ([0], True, 1.0, TypeError),
    ([0], np.True_, 1.0, TypeError),
    ([0], 1.5, 1.0, TypeError),
    ([0], 5.0, 1.0, TypeError),
    ([0], np.float64(5.0), 1.0, TypeError),
    ([0], "5", 1.0, TypeError),
    ([0], None, 1.0, TypeError),
    ([0], 10**9, 1.0, ValueError),
    ([0], 10**100, 1.0, ValueError),
    ([0], progress_module.MAX_GENERATION + 1, 1.0, ValueError),
    ([0], 1, math.nan, ValueError),
    ([0], 1, math.inf, ValueError),
    ([0], 1, -math.inf, ValueError),
    ([0], 1, np.float32("nan"), ValueError),
    ([0], 1, np.array(np.inf), ValueError),
    ([0], 1, "1.0", TypeError),
    ([0], 1, None, TypeError),
    ([0], 1, [1.0], TypeError),
    ([0], 1, (1.0,), TypeError),
    ([0], 1, np.array([1.0]), TypeError),
    ([0], 1, np.array([1.0, 2.0]), TypeError),
    ([0], 1, np.zeros((1, 1)), TypeError),
    ([0], 1, 1j, TypeError),
    ([0], 1, {}, TypeError),
    ([0], 1, True, TypeError),
    ([0], 1, np.False_, TypeError),
    ([0], 1, np.array("1.0"), TypeError),
    ([0], 1, 10**400, ValueError),
]


@pytest.mark.parametrize("earlier, generation, value, error", BAD_RECORDS, ids=lambda v: repr(v)[:30])
def test_bad_record_is_refused_and_the_object_still_works(earlier, generation, value, error, events, tmp_path):
    p = Progress(live=True, every=1)
    for g in earlier:
        p.record(g, objective(g))
    before = (p.generations.tolist(), p.values.tolist(), p.last, len(p))
    with pytest.raises(error):
        p.record(generation, value)
    assert (p.generations.tolist(), p.values.tolist(), p.last, len(p)) == before
    nxt = (earlier[-1] + 1) if earlier else 0
    p.record(nxt, 2.5)
    assert p.last == (nxt, 2.5) and len(p) == len(earlier) + 1
    p.record(nxt + 1, 2.0)
    saved = the_save(events, p.save(tmp_path))
    assert_saved(saved, earlier + [nxt, nxt + 1], [objective(g) for g in earlier] + [2.5, 2.0])


@pytest.mark.parametrize("earlier, later", [(4, 4), (9, 3), (120, 17)])
def test_a_repeat_or_a_step_back_names_both_generations(earlier, later):
    p = Progress(live=False)
    p.record(earlier, 1.0)
    with pytest.raises(ValueError) as info:
        p.record(later, 1.0)
    words = str(info.value).replace(",", " ").replace(".", " ").replace(":", " ").split()
    assert str(earlier) in words and str(later) in words, str(info.value)


def test_the_largest_generation_is_accepted():
    assert progress_module.MAX_GENERATION == 10**7
    p = Progress(live=False)
    p.record(0, 1.0)
    p.record(progress_module.MAX_GENERATION, 2.0)
    assert p.last == (10**7, 2.0)


BAD_LABELS = ["", "a/b", "/", "a\0b", "x" + os.sep + "y"] + (["a" + os.altsep + "b"] if os.altsep else [])


@pytest.mark.parametrize("label", BAD_LABELS, ids=repr)
def test_label_that_is_no_file_name_is_refused(label):
    with pytest.raises(ValueError):
        Progress(label)
    assert len(Progress("fine")) == 0


@pytest.mark.parametrize("label", [5, None, b"best", ["best"], Path("best")], ids=repr)
def test_label_that_is_no_string_is_refused(label):
    with pytest.raises(TypeError):
        Progress(label)


@pytest.mark.parametrize("every, error", [(0, ValueError), (-1, ValueError), (1.5, TypeError), ("2", TypeError), (2.0, TypeError)])
def test_bad_every_is_refused(every, error):
    with pytest.raises(error):
        Progress(every=every)
    assert len(Progress(every=2)) == 0


@pytest.mark.parametrize("live", [1, 0, "yes", np.array([True])], ids=repr)
def test_live_that_is_no_choice_is_refused(live):
    with pytest.raises(TypeError, match="True, False"):
        Progress(live=live)


def test_label_is_kept():
    assert Progress().label == "best objective"
    assert Progress("loss (train)").label == "loss (train)"


def test_save_into_a_bytes_folder_is_refused(tmp_path):
    p = Progress(live=False)
    feed(p, range(3))
    with pytest.raises(TypeError):
        p.save(os.fsencode(str(tmp_path)))
    assert len(p) == 3


# --- memory and size ----------------------------------------------------------------------


def test_memory_follows_the_records_not_the_largest_generation():
    p = Progress(live=False)
    p.record(0, 1.0)
    tracemalloc.start()
    try:
        with pytest.raises(ValueError):
            p.record(10**9, 1.0)
        p.record(progress_module.MAX_GENERATION, 2.0)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # A column up to generation 10**7 would take 80 MB.
    assert peak < 1_000_000, peak
    assert len(p) == 2


def test_a_million_records_save_as_one_image(events, tmp_path):
    p = Progress(live=False)
    n = 10**6
    for g in range(n):
        p.record(g, 1.0 / (1.0 + g))
    assert len(p) == n and p.last == (n - 1, 1.0 / n)
    path = p.save(tmp_path)
    saved = the_save(events, path)
    x, y = saved.xy
    assert len(x) == n and x[-1] == n - 1 and y[-1] == 1.0 / n and y[0] == 1.0
    assert sorted(f.name for f in tmp_path.iterdir()) == [path.stem + ".csv", path.name]
    assert image_size(path) == IMAGE_SIZE


# --- an interrupted run -------------------------------------------------------------------


@pytest.mark.parametrize("live", [True, False])
@pytest.mark.parametrize("error", [KeyboardInterrupt, RuntimeError])
def test_what_was_recorded_survives_an_interrupted_run(live, error, events, tmp_path):
    p = Progress(live=live, every=3)
    with pytest.raises(error):
        for g in range(100):
            p.record(g, objective(g))
            if g == 41:
                raise error("stopped by the user")
    assert len(p) == 42
    saved = the_save(events, p.save(tmp_path))
    assert_saved(saved, list(range(42)), [objective(g) for g in range(42)])


def test_ctrl_c_during_a_draw_keeps_the_records(events, tmp_path):
    p = Progress(live=True, every=1)
    feed(p, range(0, 10))
    events.error = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        for g in range(10, 20):
            p.record(g, objective(g))
    # The record whose draw was interrupted had been taken: generation 10 is kept.
    kept = p.generations.tolist()
    assert kept == list(range(11))
    nxt = kept[-1] + 1
    p.record(nxt, objective(nxt))
    events.clear()
    saved = the_save(events, p.save(tmp_path))
    assert_saved(saved, list(range(nxt + 1)), [objective(g) for g in range(nxt + 1)])


# --- imports and the drawing module -------------------------------------------------------


def test_import_evokit_stays_light(tmp_path):
    run_python(
        """
        import sys
        import evokit
        heavy = {"numpy", "matplotlib", "evokit.progress", "evokit.evotrak"} & set(sys.modules)
        assert not heavy, heavy
        import evokit.progress
        assert "numpy" in sys.modules
        late = {"matplotlib.pyplot", "evokit.evotrak", "deap", "pymoo", "pygad", "nevergrad", "cma"} & set(sys.modules)
        assert not late, late
        """,
        tmp_path,
    )


def test_a_backend_chosen_after_import_is_used(tmp_path):
    run_python(
        """
        import evokit.progress
        import matplotlib
        matplotlib.use("svg")
        p = evokit.progress.Progress("f")
        for g in range(5):
            p.record(g, float(g))
        import matplotlib.pyplot as plt
        assert plt.get_fignums() == []
        print(p.save("out"))
        assert matplotlib.get_backend().lower() == "svg"
        """,
        tmp_path,
        env={"MPLBACKEND": None},
    )
    assert image_size(tmp_path / "out" / "f.png") == IMAGE_SIZE


def test_the_drawing_module_is_unchanged_by_use(mod, tmp_path):
    # Real pauses here: a few draws in full, as in a run.
    before = dict(vars(mod))
    p = Progress(live=True, every=20)
    feed(p, range(0, 70))
    p.draw()
    p.save(tmp_path)
    p.close()
    after = vars(mod)
    assert set(after) == set(before)
    assert all(after[name] is before[name] for name in before)
    assert mod.plt is plt
