"""The plotting routine, driven through recording fakes for ``plt``, ``ax`` and ``matplotlib``.

The module globals are rebound for each test (supported behaviour), so the exact calls,
their arguments and their order are read from the log without drawing or sleeping.
ValueSet is always a real numpy array unless a test says otherwise.
"""

import builtins
import sys

import matplotlib
import numpy as np
import pytest

from helpers import (AXES_NAMES, CallLog, FONTS, MESSAGE_COLUMNS, MESSAGE_SAVE_PREFIX, FakeMatplotlib,
                     Flag, NumpyProxy, Recorder, RecordingDict, Unsliceable, fake_pyplot, python_twin)

RC_NAMES = ["rcParams[]"] * 3
DRAW = list(AXES_NAMES)


def column(rows, nan_except=None):
    """A rows x 1 float array whose values differ from their row numbers; with ``nan_except`` only
    those rows hold a value and the others are NaN."""
    values = 100.0 + 0.5 * np.arange(rows, dtype=float).reshape(rows, 1)
    if nan_except is not None:
        keep = np.zeros(rows, dtype=bool)
        keep[list(nan_except)] = True
        values[~keep, 0] = np.nan
    return values


def entries(log, name):
    return [entry for entry in log if entry[0] == name]


def the(log, name):
    found = entries(log, name)
    assert len(found) == 1, log.names()
    return found[0]


def check_rc_entries(log):
    (k1, v1), (k2, v2), (k3, v3) = [entry[1] for entry in log[:3]]
    assert [k1, k2, k3] == ["font.sans-serif", "font.family", "axes.unicode_minus"]
    assert type(v1) is list and v1 == FONTS
    assert v2 == "sans-serif" and type(v2) is str
    assert v3 is False


def check_fixed_arguments(log):
    """The arguments of the calls that take the same arguments on every call."""
    for name, args, kwargs in log:
        short = name.split(".")[-1]
        if short in ("cla", "legend", "show"):
            assert (args, kwargs) == ((), {}), name
        elif short == "xlabel":
            assert (args, kwargs) == (("gen",), {})
        elif short == "grid":
            assert kwargs == {} and len(args) == 1 and args[0] is True
        elif short == "pause":
            assert kwargs == {} and len(args) == 1 and type(args[0]) is float and args[0] == 0.1
        elif short == "savefig":
            assert list(kwargs) == ["dpi"] and type(kwargs["dpi"]) is int and kwargs["dpi"] == 600
            assert len(args) == 1


# --- the call sequence ------------------------------------------------------


@pytest.mark.parametrize(
    "with_ax, rows, gen, flag, saves",
    [
        (False, 5, None, False, False),
        (False, 5, None, True, True),
        (False, 5, None, 1, True),
        (True, 5, None, False, False),
        (True, 120, 120, False, False),
        (False, 120, 120, True, True),
        (True, 120, 120, 0, False),
        (False, 120, 120, None, False),
    ],
)
def test_call_sequence(mod, log, fake_plt, fake_mpl, fake_ax, with_ax, rows, gen, flag, saves):
    values = column(rows)
    target, tag = (fake_ax, "ax") if with_ax else (fake_plt, "plt")
    result = mod.evotrak(values, "best", flag, fake_ax if with_ax else None, gen, "", "runs/")
    expected = RC_NAMES + [f"{tag}.{n}" for n in DRAW] + (["plt.savefig"] if saves else []) + ["plt.pause", "plt.show"]
    assert log.names() == expected
    assert result is target
    check_rc_entries(log)
    check_fixed_arguments(log)
    (x, y), kwargs = the(log, f"{tag}.plot")[1:]
    assert kwargs == {"label": "best"}
    if saves:
        assert the(log, "plt.savefig")[1] == ("runs/best.png",)


# --- the window of 50 generations -------------------------------------------


@pytest.mark.parametrize(
    "rows, gen, xs, first, stop",
    [
        (60, None, range(0, 60), 0, 60),
        (60, 49, range(0, 60), 0, 60),
        (60, 0, range(0, 60), 0, 60),
        (60, -5, range(0, 60), 0, 60),
        (60, 49.5, range(0, 60), 0, 60),
        (60, 50, range(0, 50), 0, 50),
        (60, 51, range(1, 51), 1, 51),
        (60, 60, range(10, 60), 10, 60),
        (120, 120, range(70, 120), 70, 120),
        (120, np.int64(120), range(70, 120), 70, 120),
        (120, 130, range(80, 130), 80, 120),
        (120, 200, range(150, 200), 150, 120),
        (0, None, range(0, 0), 0, 0),
    ],
)
def test_window(mod, log, fake_plt, fake_mpl, rows, gen, xs, first, stop):
    values = column(rows)
    mod.evotrak(values, "best", False, None, gen)
    (x, y), kwargs = the(log, "plt.plot")[1:]
    assert isinstance(x, np.ndarray)
    assert x.tolist() == list(xs)
    if len(xs):
        assert np.issubdtype(x.dtype, np.integer)
    rows_drawn = max(stop - first, 0)
    assert y.shape == (rows_drawn, 1)
    assert np.array_equal(y, values[first:stop])
    if rows_drawn:
        assert np.shares_memory(y, values)
    assert kwargs == {"label": "best"}


# --- NaN rows ---------------------------------------------------------------


@pytest.mark.parametrize(
    "rows, valued, gen, with_ax, point",
    [
        (10, [], None, False, None),
        (10, [], None, True, None),
        (120, [], 120, False, None),
        (10, [0], None, False, 0),
        (10, [6], None, False, 6),
        (10, [9], None, True, 9),
        (120, [100], 120, False, 100),
        (120, [70], 120, True, 70),
        (120, [119], 120, False, 119),
        (120, [30], 120, False, None),  # outside the window: no value drawn, so plot
        (120, [30, 100], 120, False, 100),  # one inside the window
        (10, [2, 3], None, False, None),
        (60, [55], 49, True, 55),  # gen below 50: static mode
    ],
)
def test_nan_rows(mod, log, fake_plt, fake_mpl, fake_ax, rows, valued, gen, with_ax, point):
    values = column(rows, nan_except=valued)
    tag = "ax" if with_ax else "plt"
    result = mod.evotrak(values, "best", False, fake_ax if with_ax else None, gen)
    assert result is (fake_ax if with_ax else fake_plt)
    middle = [f"{tag}.cla", "plt.scatter" if point is not None else f"{tag}.plot"] + [f"{tag}.{n}" for n in DRAW[2:]]
    assert log.names() == RC_NAMES + middle + ["plt.pause", "plt.show"]
    check_fixed_arguments(log)
    if point is None:
        (x, y), kwargs = the(log, f"{tag}.plot")[1:]
        assert kwargs == {"label": "best"}
        xs = range(gen - 50, gen) if gen is not None and gen >= 50 else range(rows)
        assert x.tolist() == list(xs)
        assert np.array_equal(y, values[xs.start : xs.stop], equal_nan=True)
    else:
        (px, py), kwargs = the(log, "plt.scatter")[1:]
        assert kwargs == {"label": "best"}
        assert np.ndim(px) == 0 and px == point
        assert np.shape(py) == (1,)
        assert py[0] == values[point, 0]


# --- the three settings -----------------------------------------------------


def test_settings_in_order_with_a_new_font_list_every_call(mod, log, fake_plt, fake_mpl):
    values = column(5)
    mod.evotrak(values, "best", False)
    mod.evotrak(values, "best", False)
    sets = entries(log, "rcParams[]")
    assert [entry[1][0] for entry in sets] == ["font.sans-serif", "font.family", "axes.unicode_minus"] * 2
    first, second = sets[0][1][1], sets[3][1][1]
    assert first == FONTS and second == FONTS
    assert first is not second
    assert fake_mpl.rcParams["axes.unicode_minus"] is False


class CountingMatplotlib:
    """A matplotlib stand-in that logs every read of ``rcParams``."""

    def __init__(self, log):
        self._log = log
        self._rc = RecordingDict(log)

    @property
    def rcParams(self):
        self._log.append(("matplotlib.rcParams", (), {}))
        return self._rc


def test_matplotlib_is_looked_up_for_each_setting(mod, log, fake_plt, monkeypatch):
    monkeypatch.setattr(mod, "matplotlib", CountingMatplotlib(log))
    mod.evotrak(column(5), "best", False)
    assert log.names()[:6] == ["matplotlib.rcParams", "rcParams[]"] * 3


def test_settings_reach_the_real_rcparams(mod, log, fake_plt):
    with matplotlib.rc_context():
        matplotlib.rcParams["font.sans-serif"] = ["Bitstream Vera Sans"]
        matplotlib.rcParams["font.family"] = "serif"
        matplotlib.rcParams["axes.unicode_minus"] = True
        mod.evotrak(column(5), "best", False)
        assert list(matplotlib.rcParams["font.sans-serif"]) == FONTS
        assert list(matplotlib.rcParams["font.family"]) == ["sans-serif"]
        assert matplotlib.rcParams["axes.unicode_minus"] is False


# --- the save rule ----------------------------------------------------------


@pytest.mark.parametrize("flag", [True, 1, 1.0, np.True_, None, "s", "", 2, [0]], ids=repr)
def test_save_flag_rejected_with_a_target(mod, log, fake_plt, fake_mpl, fake_ax, flag):
    with pytest.raises(RuntimeError) as info:
        mod.evotrak(column(5), "best", flag, fake_ax)
    assert info.value.args[0].startswith(MESSAGE_SAVE_PREFIX)
    assert log == []
    assert dict(fake_mpl.rcParams) == {}


@pytest.mark.parametrize("flag", [False, 0, 0.0, np.False_], ids=repr)
def test_save_flag_accepted_with_a_target(mod, log, fake_plt, fake_mpl, fake_ax, flag):
    assert mod.evotrak(column(5), "best", flag, fake_ax) is fake_ax
    assert "plt.savefig" not in log.names()
    assert log.names()[-2:] == ["plt.pause", "plt.show"]


@pytest.mark.parametrize(
    "flag, saves",
    [(True, True), (1, True), (1.0, True), (np.True_, True), (None, False), (2, False), ("s", False), (False, False),
     (0, False)],
    ids=repr,
)
def test_save_rule_with_the_default_target(mod, log, fake_plt, fake_mpl, flag, saves):
    assert mod.evotrak(column(5), "best", flag, None, None, "", "out/") is fake_plt
    names = log.names()
    if saves:
        assert names[-4:] == ["plt.legend", "plt.savefig", "plt.pause", "plt.show"]
        assert the(log, "plt.savefig")[1:] == (("out/best.png",), {"dpi": 600})
    else:
        assert "plt.savefig" not in names
        assert names[-3:] == ["plt.legend", "plt.pause", "plt.show"]


@pytest.mark.parametrize(
    "save_path, label, path",
    [
        ("", "best", "best.png"),
        ("runs/", "best", "runs/best.png"),
        ("run1_", "best", "run1_best.png"),
        ("/tmp/x/", "最优值", "/tmp/x/最优值.png"),
        ("a.png", "", "a.png.png"),
    ],
)
def test_image_path(mod, log, fake_plt, fake_mpl, save_path, label, path):
    mod.evotrak(column(5), label, True, None, None, "", save_path)
    (args, kwargs) = the(log, "plt.savefig")[1:]
    assert args == (path,)
    assert kwargs == {"dpi": 600}


class Addend:
    """A ``save_path`` that records how it is added to."""

    def __init__(self, text):
        self.text = text

    def __add__(self, other):
        return Addend(f"({self.text}+{other})")


def test_image_path_is_added_left_to_right(mod, log, fake_plt, fake_mpl):
    mod.evotrak(column(5), "best", True, None, None, "", Addend("p"))
    (path,) = the(log, "plt.savefig")[1]
    assert isinstance(path, Addend)
    assert path.text == "((p+best)+.png)"


@pytest.mark.parametrize("with_ax", [False, True])
def test_save_flag_is_compared_not_converted(mod, log, fake_plt, fake_mpl, fake_ax, with_ax):
    flag = Flag(ne=False, eq=True, log=log)
    mod.evotrak(column(5), "best", flag, fake_ax if with_ax else None)
    names = log.names()
    assert names[0] == "flag !="
    assert log[0][1][0] is False
    position = names.index("flag ==")
    assert log[position][1][0] is True
    assert names[position - 1].endswith(".legend")
    assert names[position + 1 :] == ["plt.savefig", "plt.pause", "plt.show"]
    assert names.count("flag ==") == 1 and names.count("flag !=") == 1


def test_save_check_with_a_target_compares_once_and_stops(mod, log, fake_plt, fake_mpl, fake_ax):
    flag = Flag(ne=True, eq=True, log=log)
    with pytest.raises(RuntimeError):
        mod.evotrak(column(5), "best", flag, fake_ax)
    assert log.names() == ["flag !="]


# --- the two messages -------------------------------------------------------


@pytest.mark.parametrize("shape", [(5, 2), (5, 0), (5, 3, 1), (1, 5)])
def test_column_message(mod, log, fake_plt, fake_mpl, fake_ax, shape):
    with pytest.raises(RuntimeError) as info:
        mod.evotrak(np.zeros(shape), "best", False, fake_ax)
    assert type(info.value) is RuntimeError
    assert info.value.args == (MESSAGE_COLUMNS,)
    assert str(info.value) == MESSAGE_COLUMNS
    assert log == []
    assert dict(fake_mpl.rcParams) == {}


def test_column_error_wins_over_save_error(mod, log, fake_plt, fake_mpl, fake_ax):
    with pytest.raises(RuntimeError) as info:
        mod.evotrak(np.zeros((5, 2)), "best", True, fake_ax)
    assert info.value.args == (MESSAGE_COLUMNS,)


def test_save_message(mod, log, fake_plt, fake_mpl, fake_ax):
    with pytest.raises(RuntimeError) as info:
        mod.evotrak(column(5), "best", True, fake_ax)
    assert type(info.value) is RuntimeError
    assert len(info.value.args) == 1
    message = info.value.args[0]
    assert type(message) is str
    assert message.startswith(MESSAGE_SAVE_PREFIX)
    assert message.endswith("。)")
    chinese = message[len(MESSAGE_SAVE_PREFIX) : -2]
    assert any("\u4e00" <= c <= "\u9fff" for c in chinese)
    assert "(" not in chinese and ")" not in chinese
    assert str(info.value) == message


def test_messages_are_fixed_constants_and_exceptions_are_new(mod, log, fake_plt, fake_mpl, fake_ax):
    errors = []
    for _ in range(2):
        for values, flag in ((np.zeros((5, 2)), False), (column(5), True)):
            try:
                mod.evotrak(values, "best", flag, fake_ax)
            except RuntimeError as error:
                errors.append(error)
    first49, first52, second49, second52 = errors
    assert first49 is not second49 and first52 is not second52
    assert first49.args[0] is second49.args[0]
    assert first52.args[0] is second52.args[0]


def test_rejected_call_leaves_real_settings_alone(mod, log, fake_plt, fake_ax):
    with matplotlib.rc_context():
        matplotlib.rcParams["font.sans-serif"] = ["Bitstream Vera Sans"]
        matplotlib.rcParams["axes.unicode_minus"] = True
        for values, flag in ((np.zeros((5, 2)), False), (column(5), True)):
            with pytest.raises(RuntimeError):
                mod.evotrak(values, "best", flag, fake_ax)
        assert list(matplotlib.rcParams["font.sans-serif"]) == ["Bitstream Vera Sans"]
        assert matplotlib.rcParams["axes.unicode_minus"] is True
    assert log == []


# --- bad ValueSet -----------------------------------------------------------


@pytest.mark.parametrize(
    "values, error",
    [
        (np.zeros(5), IndexError),
        ([[1.0], [2.0]], AttributeError),
        (None, AttributeError),
        ("text", AttributeError),
    ],
    ids=["1-D array", "list", "None", "str"],
)
def test_bad_valueset_fails_before_anything(mod, log, fake_plt, fake_mpl, fake_ax, values, error):
    with pytest.raises(error):
        mod.evotrak(values, "best", False, fake_ax)
    assert log == []
    assert dict(fake_mpl.rcParams) == {}


def test_three_dimensional_array_with_one_column_passes_the_check(mod, log, fake_plt, fake_mpl):
    values = np.arange(10.0).reshape(5, 1, 2)
    mod.evotrak(values, "best", False)
    (x, y) = the(log, "plt.plot")[1]
    assert x.tolist() == [0, 1, 2, 3, 4]
    assert y.shape == (5, 1, 2)


class RecordsSlices:
    def __init__(self, rows):
        self.shape = (rows, 1)
        self.keys = []

    def __getitem__(self, key):
        self.keys.append(key)
        return np.ones((3, 1))


@pytest.mark.parametrize("rows, gen", [(3, None), (60, 55)])
def test_valueset_without_subscription_is_unsliceable(mod, log, fake_plt, fake_mpl, rows, gen):
    values = Unsliceable(rows)
    with pytest.raises(TypeError) as info:
        mod.evotrak(values, "best", False, None, gen)
    assert str(info.value) == "'Unsliceable' object is unsliceable"
    assert log.names() == RC_NAMES + ["plt.cla"]


def test_unsliceable_type_name_is_cut_at_200(mod, log, fake_plt, fake_mpl):
    long_type = type("N" * 250, (), {"shape": (3, 1)})
    with pytest.raises(TypeError) as info:
        mod.evotrak(long_type(), "best", False)
    assert str(info.value) == "'" + "N" * 200 + "' object is unsliceable"


@pytest.mark.parametrize("rows, gen, key", [(3, None, slice(0, 3, None)), (60, 55, slice(5, 55, None))])
def test_rows_are_taken_with_a_slice(mod, log, fake_plt, fake_mpl, rows, gen, key):
    values = RecordsSlices(rows)
    mod.evotrak(values, "best", False, None, gen)
    assert values.keys == [key]
    assert type(values.keys[0].start) is int and type(values.keys[0].stop) is int


# --- gen --------------------------------------------------------------------


class Gen(int):
    """An integer ``gen`` that logs its comparisons and subtractions."""

    log = None

    def __ge__(self, other):
        Gen.log.append(("gen >=", (other,), {}))
        return int(self) >= other

    def __sub__(self, other):
        Gen.log.append(("gen -", (other,), {}))
        return int(self) - other


@pytest.mark.parametrize("value", [120, 49])
def test_gen_and_np_are_used_as_plain_python_uses_them(mod, log, fake_plt, fake_mpl, monkeypatch, value):
    # An int subclass logs what is done with it. How `range` itself treats one differs between
    # versions (some subtract its bounds), so the expected log is that of the same routine in
    # plain Python on the running interpreter.
    def steps(entries):
        return [entry[:2] for entry in entries if entry[0].startswith(("gen ", "np."))]

    expected = CallLog()
    monkeypatch.setattr(Gen, "log", expected)
    twin = python_twin({"__builtins__": builtins, "matplotlib": FakeMatplotlib(expected),
                        "plt": fake_pyplot(expected, tag="plt"), "np": NumpyProxy(expected)})
    twin(column(120), "best", False, None, Gen(value))
    by_fifty = [name for name, args, _ in expected if name.startswith("gen ") and args == (50,)]
    assert by_fifty == (["gen >=", "gen -", "gen -"] if value >= 50 else ["gen >="])

    monkeypatch.setattr(Gen, "log", log)
    monkeypatch.setattr(mod, "np", NumpyProxy(log))
    mod.evotrak(column(120), "best", False, None, Gen(value))
    assert steps(log) == steps(expected)
    assert log.names().index("gen >=") == log.names().index("plt.cla") + 1


@pytest.mark.parametrize("gen, error", [(50.0, TypeError), (75.5, TypeError), ("60", TypeError), ([60], TypeError)])
def test_unusable_gen_fails_after_settings_and_clear(mod, log, fake_plt, fake_mpl, gen, error):
    with pytest.raises(error):
        mod.evotrak(column(120), "best", False, None, gen)
    assert log.names() == RC_NAMES + ["plt.cla"]
    check_rc_entries(log)


# --- the drawing target -----------------------------------------------------


@pytest.mark.parametrize(
    "present, missing, valued",
    [
        ((), "cla", None),
        (("cla",), "plot", None),
        (("cla", "plot"), "xlabel", None),
        (("cla", "plot", "xlabel"), "grid", None),
        (("cla", "plot", "xlabel", "grid"), "legend", None),
        (("cla",), "xlabel", [2]),
    ],
)
def test_target_missing_an_operation(mod, log, fake_plt, fake_mpl, present, missing, valued):
    target = Recorder(log, present, tag="ax")
    values = column(5, nan_except=valued)
    with pytest.raises(AttributeError) as info:
        mod.evotrak(values, "best", False, target)
    assert missing in str(info.value)
    drawn = [n for n in log.names() if n != "rcParams[]"]
    assert "plt.pause" not in drawn and "plt.show" not in drawn
    assert [n for n in drawn if n.startswith("ax.")] == [f"ax.{n}" for n in present if valued is None or n != "plot"]
    assert log.names()[:3] == RC_NAMES


def test_target_without_plot_is_fine_for_a_single_point(mod, log, fake_plt, fake_mpl):
    target = Recorder(log, ("cla", "xlabel", "grid", "legend"), tag="ax")
    assert mod.evotrak(column(5, nan_except=[3]), "best", False, target) is target
    assert log.names() == RC_NAMES + ["ax.cla", "plt.scatter", "ax.xlabel", "ax.grid", "ax.legend", "plt.pause",
                                      "plt.show"]


def test_returned_default_target_passed_back(mod, log, fake_plt, fake_mpl):
    values = column(120)
    first = mod.evotrak(values, "best", False, None, 60)
    second = mod.evotrak(values, "best", False, first, 61)
    assert first is fake_plt and second is fake_plt
    plots = entries(log, "plt.plot")
    assert [p[1][0].tolist() for p in plots] == [list(range(10, 60)), list(range(11, 61))]
    with pytest.raises(RuntimeError) as info:
        mod.evotrak(values, "best", True, second, 62)
    assert info.value.args[0].startswith(MESSAGE_SAVE_PREFIX)


# --- the image path when saving fails --------------------------------------


@pytest.mark.parametrize(
    "save_path, label",
    [(None, "best"), (5, "best"), ("", 5), ("dir/", None), (b"dir/", "best")],
    ids=repr,
)
def test_unaddable_image_path(mod, log, fake_plt, fake_mpl, save_path, label):
    with pytest.raises(TypeError):
        mod.evotrak(column(5), label, True, None, None, "", save_path)
    assert log.names() == RC_NAMES + [f"plt.{n}" for n in DRAW]


# --- module globals ---------------------------------------------------------


@pytest.mark.parametrize(
    "name, with_ax, gen, valued, before",
    [
        ("plt", False, None, None, RC_NAMES),
        ("plt", True, None, None, RC_NAMES + [f"ax.{n}" for n in DRAW]),
        ("plt", True, None, [2], RC_NAMES + ["ax.cla"]),
        ("plt", True, 60, [55], RC_NAMES + ["ax.cla"]),
        ("matplotlib", True, None, None, []),
        ("matplotlib", False, None, None, []),
        ("np", True, None, None, RC_NAMES + ["ax.cla"]),
        ("np", True, 60, None, RC_NAMES + ["ax.cla"]),
        ("np", False, 60, None, RC_NAMES + ["plt.cla"]),
    ],
)
def test_deleted_global(mod, log, fake_plt, fake_mpl, fake_ax, monkeypatch, name, with_ax, gen, valued, before):
    monkeypatch.delattr(mod, name)
    with pytest.raises(NameError) as info:
        mod.evotrak(column(60, nan_except=valued), "best", False, fake_ax if with_ax else None, gen)
    assert type(info.value) is NameError
    assert str(info.value) == f"name '{name}' is not defined"
    assert info.value.args == (f"name '{name}' is not defined",)
    assert log.names() == before


def test_globals_fall_back_to_builtins(mod, log, fake_mpl, monkeypatch):
    plt = fake_pyplot(log, tag="plt")
    monkeypatch.delattr(mod, "plt")
    monkeypatch.delattr(mod, "np")
    monkeypatch.setattr(builtins, "plt", plt, raising=False)
    monkeypatch.setattr(builtins, "np", np, raising=False)
    assert mod.evotrak(column(60), "best", True, None, 55) is plt
    assert log.names()[3:] == [f"plt.{n}" for n in DRAW] + ["plt.savefig", "plt.pause", "plt.show"]


def test_plt_is_looked_up_at_every_use(mod, log, fake_mpl, monkeypatch):
    first = fake_pyplot(log, tag="first")
    second = fake_pyplot(log, tag="second")
    monkeypatch.setattr(mod, "plt", first)

    def legend():
        log.append(("first.legend", (), {}))
        mod.plt = second

    first.legend = legend
    result = mod.evotrak(column(5), "best", True)
    assert result is first
    assert log.names()[3:] == [f"first.{n}" for n in DRAW] + ["second.savefig", "second.pause", "second.show"]


@pytest.mark.parametrize("gen", [None, 120])
def test_np_is_looked_up_at_every_use(mod, log, fake_plt, fake_mpl, monkeypatch, gen):
    monkeypatch.setattr(mod, "np", np)  # restored after the test; the fake target rebinds it mid-call

    def cla():
        log.append(("plt.cla", (), {}))
        mod.np = NumpyProxy(log)

    fake_plt.cla = cla
    mod.evotrak(column(120), "best", False, None, gen)
    assert log.names()[3:8] == ["plt.cla", "np.array", "np.where", "np.isnan", "plt.plot"]


# --- order of evaluation within a step --------------------------------------


def test_savefig_is_looked_up_before_the_path_is_added(mod, log, fake_mpl, monkeypatch):
    without_savefig = Recorder(log, [n for n in DRAW] + ["pause", "show", "scatter"], tag="plt")
    monkeypatch.setattr(mod, "plt", without_savefig)
    with pytest.raises(AttributeError) as info:
        mod.evotrak(column(5), "best", True, None, None, "", None)
    assert "savefig" in str(info.value)


class CountsShape:
    def __init__(self, log, rows):
        self._log, self._shape = log, (rows, 1)

    @property
    def shape(self):
        self._log.append(("ValueSet.shape", (), {}))
        return self._shape

    def __getitem__(self, key):
        return np.ones((key.stop - key.start, 1))


@pytest.mark.parametrize("gen, reads", [(None, 2), (49, 2), (55, 1)])
def test_shape_is_read_again_in_static_mode(mod, log, fake_plt, fake_mpl, monkeypatch, gen, reads):
    monkeypatch.setattr(mod, "np", NumpyProxy(log))
    mod.evotrak(CountsShape(log, 60), "best", False, None, gen)
    names = log.names()
    assert names.count("ValueSet.shape") == reads
    assert names[0] == "ValueSet.shape"
    after_clear = names[names.index("plt.cla") + 1 :]
    expected = ["ValueSet.shape"] * (reads - 1) + ["np.array", "np.where", "np.isnan", "plt.plot"]
    assert after_clear[: len(expected)] == expected


class LoggingRows(np.ndarray):
    """An array type whose item and slice reads are logged."""

    log = None

    def __getitem__(self, key):
        if LoggingRows.log is not None:
            LoggingRows.log.append(("rows[]", (key,), {}))
        return super().__getitem__(key)


class WatchedPyplot:
    """A pyplot stand-in that logs every attribute read before the call it yields."""

    def __init__(self, log):
        self._log = log
        self._inner = fake_pyplot(log, tag="plt")

    def __getattr__(self, name):
        self._log.append((f"get plt.{name}", (), {}))
        return getattr(self._inner, name)


def test_scatter_is_looked_up_before_its_arguments(mod, log, fake_mpl, fake_ax, monkeypatch):
    monkeypatch.setattr(mod, "plt", WatchedPyplot(log))
    monkeypatch.setattr(LoggingRows, "log", log)
    values = column(10, nan_except=[4]).view(LoggingRows)
    mod.evotrak(values, "best", False, fake_ax)
    names = log.names()
    item_reads = [i for i, entry in enumerate(log) if entry[0] == "rows[]" and not isinstance(entry[1][0], slice)]
    assert len(item_reads) == 1
    assert names.index("get plt.scatter") < item_reads[0] < names.index("plt.scatter")
    (px, py) = the(log, "plt.scatter")[1]
    assert px == 4 and py[0] == values[4, 0]


# --- any object for any parameter ------------------------------------------

ODD_VALUES = [
    None, True, 0, -1, 2**100, float("nan"), float("inf"), 1e300, 0.5j, "", "s", "最", b"", bytearray(b"x"),
    [], [1.0], (), (3, 1), {}, {"shape": (3, 1)}, set(), object(), object, type, len, slice(1, 2),
    range(3), np.array([]), np.zeros(0), np.zeros((0, 1)), np.zeros((2, 2, 2)), np.zeros((3, 1), dtype=object),
    np.array([["a"], ["b"]]), np.float64("nan"), np.int8(-128), np.ma.masked_array([[1.0]], mask=[[True]]),
]


@pytest.mark.parametrize("position", range(7))
@pytest.mark.parametrize("base", ["with target", "saving"])
def test_any_object_in_any_position_ends_in_a_result_or_an_exception(mod, log, fake_plt, fake_mpl, fake_ax,
                                                                     position, base):
    if base == "with target":
        args = [column(60), "best", False, fake_ax, 55, "", "p/"]
    else:
        args = [column(60), "best", True, None, None, "", "p/"]
    for value in ODD_VALUES:
        call_args = list(args)
        call_args[position] = value
        log.clear()
        try:
            result = mod.evotrak(*call_args)
        except SystemError:
            raise  # a result without an exception, or an exception with a result
        except Exception:
            continue
        assert result is (call_args[3] if call_args[3] is not None else fake_plt)


# --- what is made once and what each call hands on --------------------------


def test_fixed_values_are_the_same_objects_on_every_call(mod, log, fake_plt, fake_mpl):
    values = column(5)
    for _ in range(2):
        mod.evotrak(values, "best", True, None, None, "", "p/")
    first, second = log[: len(log) // 2], log[len(log) // 2 :]
    assert [e[0] for e in first] == [e[0] for e in second]
    for (name, args1, kwargs1), (_, args2, kwargs2) in zip(first, second):
        if name in ("rcParams[]",):
            assert args1[0] is args2[0]  # the key
            if args1[0] == "font.sans-serif":
                assert args1[1] is not args2[1]  # a new list
                assert all(a is b for a, b in zip(args1[1], args2[1]))  # of the same strings
            else:
                assert args1[1] is args2[1]
        elif name in ("plt.xlabel", "plt.grid", "plt.pause"):
            assert args1[0] is args2[0]
        elif name == "plt.savefig":
            assert kwargs1["dpi"] is kwargs2["dpi"]
    xlabel = the(first, "plt.xlabel")
    assert xlabel[1][0] is sys.intern("gen")
    (plot_kw,) = [list(e[2]) for e in first if e[0] == "plt.plot"]
    assert plot_kw[0] is sys.intern("label")
    assert list(the(first, "plt.savefig")[2])[0] is sys.intern("dpi")


class RecordingNumpy:
    """numpy, with the calls of ``array``, ``isnan`` and ``where`` logged with their arguments and results."""

    def __init__(self, log):
        self._log = log

    def __getattr__(self, name):
        real = getattr(np, name)
        if name not in ("array", "isnan", "where"):
            return real

        def call(*args, **kwargs):
            result = real(*args, **kwargs)
            self._log.append((f"np.{name}", args, {"result": result, **kwargs}))
            return result

        return call


@pytest.mark.parametrize("gen, xs", [(None, range(0, 120)), (120, range(70, 120))])
def test_numpy_calls_and_what_they_hand_on(mod, log, fake_plt, fake_mpl, monkeypatch, gen, xs):
    monkeypatch.setattr(mod, "np", RecordingNumpy(log))
    values = column(120, nan_except=range(0, 120, 2))
    mod.evotrak(values, "best", False, None, gen)
    assert [n for n in log.names() if n.startswith("np.")] == ["np.array", "np.isnan", "np.where"]
    (array_args, array_info) = the(log, "np.array")[1:]
    assert len(array_args) == 1 and type(array_args[0]) is range and array_args[0] == xs
    assert list(array_info) == ["result"]
    (isnan_args, isnan_info) = the(log, "np.isnan")[1:]
    (where_args, where_info) = the(log, "np.where")[1:]
    (plot_args, plot_kwargs) = the(log, "plt.plot")[1:]
    assert plot_args[0] is array_info["result"]
    assert len(isnan_args) == 1 and isnan_args[0] is plot_args[1]
    assert len(where_args) == 1 and where_args[0].dtype == bool
    assert np.array_equal(where_args[0], ~isnan_info["result"])


def test_builtins_are_the_ones_found_at_import(mod, log, fake_plt, fake_mpl, fake_ax, monkeypatch):
    class OtherError(Exception):
        pass

    def other_range(*args):
        raise AssertionError("range was looked up anew")

    real_runtime_error = builtins.RuntimeError
    monkeypatch.setattr(builtins, "RuntimeError", OtherError)
    monkeypatch.setattr(builtins, "range", other_range)
    mod.evotrak(column(60), "best", False, None, 55)
    mod.evotrak(column(60), "best", False, None, None)
    with pytest.raises(Exception) as info:
        mod.evotrak(column(60), "best", True, fake_ax)
    assert type(info.value) is real_runtime_error
    assert [e[1][0].tolist()[:2] for e in entries(log, "plt.plot")] == [[5, 6], [0, 1]]
