"""Argument binding of ``evotrak``: which value lands in which parameter, and the four TypeErrors.

What was bound is read off the recording fakes: the object passed as ``ax`` receives
the drawing calls, ``gen`` decides the x values handed to ``plot``, and a ``saveFlag``
that compares unequal to nothing makes the routine save even with a target, so the
bound ``save_path`` and ``Label`` show in the ``savefig`` path.
"""

import contextlib
import sys

import numpy as np
import pytest

from helpers import NOT_STRINGS, Flag, Key, at_least, at_most, fake_axes, multiple, unexpected

ROWS = 60
GEN = 55
SAVE_PATH = "out/"


class Untouchable:
    """A value that fails the test if the routine does anything with it."""

    def _fail(self, *args, **kwargs):
        raise AssertionError("title reached the plotting routine")

    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _fail
    __bool__ = __len__ = __add__ = __radd__ = __sub__ = __getitem__ = __index__ = __float__ = __int__ = _fail
    __str__ = __format__ = __iter__ = __call__ = _fail
    __hash__ = object.__hash__

    def __repr__(self):  # a test id that is the same in every process (pytest-xdist's workers)
        return "Untouchable()"

    def __getattr__(self, name):
        raise AssertionError(f"title reached the plotting routine ({name})")


class Probe:
    def __init__(self, log):
        self.v = np.arange(ROWS, dtype=float).reshape(ROWS, 1)
        self.l = "".join(["series-", "probe"])
        self.s = Flag(ne=False, eq=True)  # passes the save check even with a target, and saves
        self.ax = fake_axes(log, tag="ax")
        self.gen = GEN
        self.title = Untouchable()
        self.sp = SAVE_PATH
        self.none = None

    def resolve(self, token):
        return getattr(self, token)


@pytest.fixture
def probe(log, fake_plt, fake_mpl):
    return Probe(log)


def make_key(key, kind):
    if not isinstance(key, str):
        return key
    if kind == "interned":
        return sys.intern(key)
    if kind == "runtime":
        built = "".join(list(key))
        if len(key) > 1:
            assert built is not sys.intern(key)
        return built
    if kind == "subclass":
        return Key(key)
    raise ValueError(kind)


def call(mod, probe, args, pairs, kind="interned"):
    positional = [probe.resolve(t) for t in args]
    if pairs is None:
        return mod.evotrak(*positional)
    keywords = {make_key(k, kind): probe.resolve(t) for k, t in pairs}
    return mod.evotrak(*positional, **keywords)


def observe(log):
    """Which target was drawn on, the x values and rows handed to plot, the label, and the saved path."""
    clears = [name for name in log.names() if name.endswith(".cla")]
    assert len(clears) == 1, log.names()
    plots = [entry for entry in log if entry[0].endswith(".plot")]
    assert len(plots) == 1, log.names()
    (x, y), kwargs = plots[0][1], plots[0][2]
    saves = [entry for entry in log if entry[0] == "plt.savefig"]
    assert len(saves) == 1, log.names()
    return {
        "target": clears[0].split(".")[0],
        "plot_target": plots[0][0].split(".")[0],
        "x": list(x),
        "y": y,
        "kwargs": kwargs,
        "path": saves[0][1][0],
    }


SEVEN = ("v", "l", "s", "ax", "gen", "title", "sp")
EIGHT = SEVEN + ("title",)

# (positional tokens, keyword pairs or None for no dictionary, optional parameters bound to non-defaults)
BINDS = [
    pytest.param(("v", "l", "s"), None, set(), id="three positional"),
    pytest.param(SEVEN, None, {"ax", "gen", "save_path"}, id="seven positional"),
    pytest.param(SEVEN, [], {"ax", "gen", "save_path"}, id="seven positional, empty dict"),
    pytest.param(("v", "l", "s"), [], set(), id="three positional, empty dict"),
    pytest.param((), [("ValueSet", "v"), ("Label", "l"), ("saveFlag", "s")], set(), id="required by keyword"),
    pytest.param(("v",), [("saveFlag", "s"), ("Label", "l")], set(), id="required by keyword, any order"),
    pytest.param(
        (),
        [("save_path", "sp"), ("title", "title"), ("gen", "gen"), ("ax", "ax"), ("saveFlag", "s"), ("Label", "l"),
         ("ValueSet", "v")],
        {"ax", "gen", "save_path"},
        id="all seven by keyword, reversed",
    ),
    pytest.param(("v", "l", "s"), [("ax", "ax")], {"ax"}, id="ax by keyword"),
    pytest.param(("v", "l", "s"), [("gen", "gen")], {"gen"}, id="gen by keyword"),
    pytest.param(("v", "l", "s"), [("title", "title")], set(), id="title by keyword"),
    pytest.param(("v", "l", "s", "ax"), [("save_path", "sp")], {"ax", "save_path"}, id="save_path after a gap"),
    pytest.param(
        ("v", "l", "s", "ax"), [("title", "title"), ("gen", "gen"), ("save_path", "sp")], {"ax", "gen", "save_path"},
        id="four positional, three keywords",
    ),
    pytest.param(("v", "l"), [("saveFlag", "s"), ("gen", "gen")], {"gen"}, id="saveFlag and gen by keyword"),
    pytest.param(("v", "l", "s", "none", "gen"), None, {"gen"}, id="explicit None for ax"),
]

KEY_KINDS = ["interned", "runtime", "subclass"]


@pytest.mark.parametrize("kind", KEY_KINDS)
@pytest.mark.parametrize("args, pairs, bound", BINDS)
def test_binding(mod, probe, log, fake_plt, args, pairs, bound, kind):
    result = call(mod, probe, args, pairs, kind)
    seen = observe(log)
    expect_target = "ax" if "ax" in bound else "plt"
    assert seen["target"] == expect_target
    assert seen["plot_target"] == expect_target
    assert result is (probe.ax if "ax" in bound else fake_plt)
    window = range(GEN - 50, GEN) if "gen" in bound else range(ROWS)
    assert seen["x"] == list(window)
    assert np.shares_memory(seen["y"], probe.v)
    assert np.array_equal(seen["y"], probe.v[window.start : window.stop])
    assert seen["kwargs"] == {"label": probe.l}
    assert seen["kwargs"]["label"] is probe.l
    assert seen["path"] == (SAVE_PATH if "save_path" in bound else "") + probe.l + ".png"


LONG_KEY = "k" * 300

FAILS = [
    # the count of positional arguments
    pytest.param(EIGHT, None, at_most(8), id="eight"),
    pytest.param(EIGHT + ("title",), None, at_most(9), id="nine"),
    pytest.param(EIGHT, [], at_most(8), id="eight, empty dict"),
    pytest.param(EIGHT, [("colour", "title")], at_most(8), id="eight, unexpected keyword"),
    pytest.param(EIGHT, [(1, "title")], at_most(8), id="eight, non-string key"),
    pytest.param(EIGHT, [("ValueSet", "v")], at_most(8), id="eight, duplicate"),
    pytest.param(("v", "l"), None, at_least(2), id="two"),
    pytest.param(("v",), None, at_least(1), id="one"),
    pytest.param((), None, at_least(0), id="zero"),
    pytest.param((), [], at_least(0), id="zero, empty dict"),
    pytest.param(("v", "l"), [], at_least(2), id="two, empty dict"),
    # a missing required parameter: its position minus one is the number given
    pytest.param((), [("ValueSet", "v"), ("Label", "l")], at_least(2), id="saveFlag missing"),
    pytest.param(("v",), [("saveFlag", "s")], at_least(1), id="Label missing, saveFlag given"),
    pytest.param((), [("Label", "l"), ("saveFlag", "s")], at_least(0), id="ValueSet missing"),
    pytest.param(("v",), [("ValueSet", "v")], at_least(1), id="missing Label wins over duplicate"),
    pytest.param(("v", "l"), [(1, "title")], at_least(2), id="missing saveFlag wins over non-string key"),
    pytest.param(("v",), [(1, "title"), ("colour", "title"), ("ValueSet", "v")], at_least(1), id="missing wins over all"),
    pytest.param((), [("Label", "l"), ("saveFlag", "s"), ("colour", "title")], at_least(0), id="missing wins, unexpected"),
    # duplicates
    pytest.param(SEVEN[:5], [("gen", "gen")], multiple("gen"), id="five, gen"),
    pytest.param(SEVEN, [("gen", "gen")], multiple("gen"), id="seven, gen"),
    pytest.param(("v", "l", "s"), [("ValueSet", "v")], multiple("ValueSet"), id="three, ValueSet"),
    pytest.param(("v", "l"), [("saveFlag", "s"), ("Label", "l")], multiple("Label"), id="two, saveFlag then Label"),
    pytest.param(("v", "l", "s"), [("gen", "gen"), ("Label", "l")], multiple("Label"), id="consumed gen, then Label"),
    pytest.param(SEVEN[:5], [("title", "title"), ("gen", "gen")], multiple("gen"), id="five, title then gen"),
    # unexpected keywords
    pytest.param(("v", "l", "s"), [("colour", "title")], unexpected("colour"), id="colour"),
    pytest.param(("v", "l", "s"), [("colour", "title"), ("ValueSet", "v")], unexpected("colour"), id="colour first"),
    pytest.param(("v", "l", "s"), [("ValueSet", "v"), ("colour", "title")], multiple("ValueSet"), id="duplicate first"),
    pytest.param(("v", "l", "s"), [("gen", "gen"), ("colour", "title")], unexpected("colour"), id="after consumed"),
    pytest.param(
        (), [("ValueSet", "v"), ("Label", "l"), ("saveFlag", "s"), ("colour", "title")], unexpected("colour"),
        id="all required by keyword, then colour",
    ),
    pytest.param(("v", "l", "s"), [("x", "title")], unexpected("x"), id="local name x is no parameter"),
    pytest.param(("v", "l", "s"), [("valueset", "title")], unexpected("valueset"), id="case matters"),
    pytest.param(("v", "l", "s"), [("ValueSex", "title")], unexpected("ValueSex"), id="same length"),
    pytest.param(("v", "l", "s"), [("ValueSetX", "title")], unexpected("ValueSetX"), id="longer"),
    pytest.param(("v", "l", "s"), [("Value", "title")], unexpected("Value"), id="prefix"),
    pytest.param(("v", "l", "s"), [("", "title")], unexpected(""), id="empty key"),
    pytest.param(("v", "l", "s"), [("größe", "title")], unexpected("größe"), id="non-ASCII key"),
    pytest.param(("v", "l", "s"), [("进化", "title")], unexpected("进化"), id="CJK key"),
    pytest.param(("v", "l", "s"), [(LONG_KEY, "title")], unexpected(LONG_KEY), id="long key inserted whole"),
    pytest.param(("v", "l", "s"), [("100%s%d", "title")], unexpected("100%s%d"), id="percent signs"),
    # non-string keys
    pytest.param(("v", "l", "s"), [(1, "title")], NOT_STRINGS, id="integer key"),
    pytest.param(("v", "l", "s"), [(b"gen", "title")], NOT_STRINGS, id="bytes key"),
    pytest.param(("v", "l", "s"), [(None, "title")], NOT_STRINGS, id="None key"),
    pytest.param(SEVEN, [(1, "title")], NOT_STRINGS, id="seven, integer key"),
    pytest.param(("v", "l", "s"), [("colour", "title"), (1, "title")], unexpected("colour"), id="colour before 1"),
    pytest.param(("v", "l", "s"), [(1, "title"), ("colour", "title")], NOT_STRINGS, id="1 before colour"),
    pytest.param(("v", "l", "s"), [(1, "title"), ("ValueSet", "v")], NOT_STRINGS, id="1 before duplicate"),
    pytest.param(("v", "l", "s"), [("ValueSet", "v"), (1, "title")], multiple("ValueSet"), id="duplicate before 1"),
    pytest.param(("v", "l", "s"), [("gen", "gen"), (1, "title")], NOT_STRINGS, id="consumed gen, then 1"),
    pytest.param(("v", "l"), [("saveFlag", "s"), (1, "title")], NOT_STRINGS, id="saveFlag by keyword, then 1"),
    pytest.param(("v", "l"), [(1, "title"), ("saveFlag", "s")], NOT_STRINGS, id="1, then saveFlag by keyword"),
]


@pytest.mark.parametrize("kind", KEY_KINDS)
@pytest.mark.parametrize("args, pairs, message", FAILS)
def test_binding_errors(mod, probe, log, fake_mpl, args, pairs, message, kind):
    with pytest.raises(TypeError) as info:
        call(mod, probe, args, pairs, kind)
    assert type(info.value) is TypeError
    assert info.value.args == (message,)
    assert str(info.value) == message
    # the routine was never entered: nothing drawn, no setting changed
    assert log == []
    assert dict(fake_mpl.rcParams) == {}


def test_no_dictionary_and_empty_dictionary_draw_the_same(mod, probe, log):
    mod.evotrak(probe.v, probe.l, probe.s)
    without = log.plain()
    log.clear()
    mod.evotrak(probe.v, probe.l, probe.s, **{})
    assert log.plain() == without


@pytest.mark.parametrize("title", ["", "a title", None, 0, Untouchable()], ids=repr)
@pytest.mark.parametrize("by_keyword", [False, True])
def test_title_has_no_effect(mod, probe, log, title, by_keyword):
    mod.evotrak(probe.v, probe.l, probe.s, probe.ax, probe.gen, "", probe.sp)
    reference = log.plain()
    log.clear()
    if by_keyword:
        mod.evotrak(probe.v, probe.l, probe.s, probe.ax, probe.gen, title=title, save_path=probe.sp)
    else:
        mod.evotrak(probe.v, probe.l, probe.s, probe.ax, probe.gen, title, probe.sp)
    assert log.plain() == reference


@contextlib.contextmanager
def reassigned(obj, name, value):
    """Set an attribute of the function object for the block, or skip when it may not be set."""
    old = getattr(obj, name)
    try:
        setattr(obj, name, value)
    except (AttributeError, TypeError) as error:
        pytest.skip(f"{name} cannot be reassigned here: {error}")
    try:
        yield
    finally:
        setattr(obj, name, old)


def test_reassigned_defaults_are_not_read(mod, probe, log, fake_plt):
    f = mod.evotrak
    replacement = (probe.ax, GEN, "other title", "elsewhere/")
    with reassigned(f, "__defaults__", replacement):
        assert f.__defaults__ == replacement
        result = f(probe.v, probe.l, probe.s)
    seen = observe(log)
    assert seen["target"] == "plt"
    assert result is fake_plt
    assert seen["x"] == list(range(ROWS))
    assert seen["path"] == probe.l + ".png"
    assert f.__defaults__ == (None, None, "", "")


@pytest.mark.parametrize("attribute", ["__name__", "__qualname__"])
def test_reassigned_name_does_not_change_messages(mod, probe, log, attribute):
    f = mod.evotrak
    with reassigned(f, attribute, "renamed"):
        assert getattr(f, attribute) == "renamed"
        with pytest.raises(TypeError) as few:
            f(probe.v, probe.l)
        with pytest.raises(TypeError) as odd:
            f(probe.v, probe.l, probe.s, colour=1)
        with pytest.raises(TypeError) as bad:
            f(probe.v, probe.l, probe.s, **{1: 2})
        with pytest.raises(TypeError) as dup:
            f(probe.v, probe.l, probe.s, Label=1)
    assert str(few.value) == at_least(2)
    assert str(odd.value) == unexpected("colour")
    assert str(bad.value) == NOT_STRINGS
    assert str(dup.value) == multiple("Label")
    assert getattr(f, attribute) == "evotrak"


def test_any_object_binds_to_any_parameter(mod, log, fake_plt, fake_mpl):
    # binding checks only counts and names; what the values must be is the routine's concern
    strange = object()
    with pytest.raises(AttributeError):
        mod.evotrak(strange, strange, strange, strange, strange, strange, strange)
    with pytest.raises(AttributeError):
        mod.evotrak(ValueSet=strange, Label=strange, saveFlag=strange)
    assert log == []
