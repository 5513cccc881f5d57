"""Reference counting: a thousand calls of each success path and each failure path leave the
reference count of every argument (and of the constants the module hands out) unchanged and the
number of live objects flat.

The drawing goes to silent stand-ins (no log), so nothing in the test itself keeps what a call
passes on. Every argument is an object of its own (no shared singletons such as None or small
integers, whose counts the rest of the interpreter moves), except where a path needs one.
"""

import gc
import sys

import numpy as np
import pytest

REPEAT = 1000
WARM_UP = 100

PYPLOT_NAMES = ("cla", "plot", "xlabel", "grid", "legend", "scatter", "savefig", "pause", "show")
AXES_NAMES = ("cla", "plot", "xlabel", "grid", "legend")


class Silent:
    """A drawing stand-in whose calls keep nothing; with ``keep`` it remembers the first arguments
    of each call, so that the constants the module passes can be watched."""

    def __init__(self, names, keep=None, raises=None):
        for name in names:
            setattr(self, name, self._method(name, keep, raises or {}))

    @staticmethod
    def _method(name, keep, raises):
        def call(*args, **kwargs):
            if keep is not None and name not in keep:
                keep[name] = (args, kwargs)
            if name in raises:
                raise raises[name]()
            return None

        return call


class SilentMatplotlib:
    def __init__(self):
        self.rcParams = {}


class Flag:
    """A ``saveFlag`` of its own: compares like ``value`` with False and True."""

    def __init__(self, value):
        self.value = value

    def __ne__(self, other):
        return self.value != other

    def __eq__(self, other):
        return self.value == other

    __hash__ = object.__hash__


def fresh_str(text):
    return "".join(list(text)) if len(text) > 1 else text


def live_objects():
    gc.collect()
    return len(gc.get_objects())


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def repeat(call, times):
    for _ in range(times):
        call()


def assert_no_leak(call, watched):
    """Run ``call`` REPEAT times after a warm-up; the watched counts must not move and the live
    objects must not grow by more than the warm-up's own drift plus a twentieth of a call each."""
    repeat(call, 2)  # first-time caches
    start = live_objects()
    repeat(call, WARM_UP)
    warm = live_objects()
    drift = max(warm - start, 0)
    before = refcounts(watched)
    repeat(call, REPEAT)
    after_objects = live_objects()
    after = refcounts(watched)
    changed = [(i, b, a) for i, (b, a) in enumerate(zip(before, after)) if a != b]
    assert changed == [], f"reference counts moved (index, before, after): {changed}"
    growth = after_objects - warm
    assert growth <= drift + REPEAT // 20, f"{growth} more live objects after {REPEAT} calls (warm-up drift {drift})"


@pytest.fixture
def silent(mod, monkeypatch):
    plt = Silent(PYPLOT_NAMES)
    monkeypatch.setattr(mod, "plt", plt)
    monkeypatch.setattr(mod, "matplotlib", SilentMatplotlib())
    return plt


class Args:
    """A fresh set of arguments, each its own object."""

    def __init__(self, rows=120, valued=None):
        self.values = 100.0 + np.arange(rows, dtype=float).reshape(rows, 1)
        if valued is not None:
            keep = np.zeros(rows, dtype=bool)
            keep[valued] = True
            self.values[~keep, 0] = np.nan
        self.label = fresh_str("best objective")
        self.no = Flag(False)
        self.yes = Flag(True)
        self.ax = Silent(AXES_NAMES)
        self.gen = int("120")
        self.low_gen = int("1049") - 1000
        self.title = object()
        self.path = fresh_str("runs/")
        self.keys = [fresh_str(k) for k in ("Label", "saveFlag", "gen", "colour", "ValueSet")]
        self.kw = dict(zip(self.keys[:3], (self.label, self.no, self.gen)))
        self.unexpected_kw = {self.keys[3]: self.gen}
        self.duplicate_kw = {self.keys[4]: self.values}

    def all(self):
        return [self.values, self.label, self.no, self.yes, self.ax, self.gen, self.low_gen, self.title, self.path,
                *self.keys]


SUCCESS = {
    "static, default target": lambda f, a: f(a.values, a.label, a.no),
    "static, own target": lambda f, a: f(a.values, a.label, a.no, a.ax),
    "dynamic, own target": lambda f, a: f(a.values, a.label, a.no, a.ax, a.gen, a.title, a.path),
    "gen below 50": lambda f, a: f(a.values, a.label, a.no, a.ax, a.low_gen),
    "save": lambda f, a: f(a.values, a.label, a.yes, None, a.gen, a.title, a.path),
    "all by keyword": lambda f, a: f(
        save_path=a.path, title=a.title, gen=a.gen, ax=a.ax, saveFlag=a.no, Label=a.label, ValueSet=a.values
    ),
    "runtime-built keywords": lambda f, a: f(a.values, **a.kw),
    "empty keyword dict": lambda f, a: f(a.values, a.label, a.no, a.ax, **{}),
}


@pytest.mark.parametrize("name", list(SUCCESS))
def test_success_paths(mod, silent, name):
    args = Args()
    body = SUCCESS[name]
    f = mod.evotrak

    def call():
        result = body(f, args)
        assert result is not None

    assert_no_leak(call, args.all() + [f, silent])


@pytest.mark.parametrize("valued, gen", [([7], None), ([100], 120), ([], None), ([], 120)])
def test_nan_paths(mod, silent, valued, gen):
    args = Args(valued=valued)
    f = mod.evotrak
    assert_no_leak(lambda: f(args.values, args.label, args.no, args.ax, gen), args.all())


def test_handed_out_constants_keep_their_counts(mod, monkeypatch):
    kept = {}
    plt = Silent(PYPLOT_NAMES, keep=kept)
    rc = SilentMatplotlib()
    monkeypatch.setattr(mod, "plt", plt)
    monkeypatch.setattr(mod, "matplotlib", rc)
    args = Args(valued=None)
    f = mod.evotrak
    f(args.values, args.label, args.yes, None, args.gen, args.title, args.path)
    fonts = rc.rcParams["font.sans-serif"]
    constants = [
        kept["xlabel"][0][0],
        kept["pause"][0][0],
        kept["savefig"][1]["dpi"],
        rc.rcParams["font.family"],
        *fonts,
    ]
    del fonts
    errors = []
    for values, flag, ax in ((np.zeros((3, 2)), args.no, None), (args.values, args.yes, args.ax)):
        try:
            f(values, args.label, flag, ax)
        except RuntimeError as error:
            errors.append(error.args[0])
    constants += errors
    assert len(errors) == 2

    def call():
        f(args.values, args.label, args.yes, None, args.gen, args.title, args.path)
        for values, flag, ax in ((np.zeros((3, 2)), args.no, None), (args.values, args.yes, args.ax)):
            try:
                f(values, args.label, flag, ax)
            except RuntimeError:
                pass

    assert_no_leak(call, constants + args.all())


class Boom(Exception):
    pass


class NoRows:
    shape = (3, 1)


FAILURES = {
    # binding
    "too many positional": (TypeError, lambda f, a: f(a.values, a.label, a.no, a.ax, a.gen, a.title, a.path, a.title)),
    "too few positional": (TypeError, lambda f, a: f(a.values, a.label)),
    "missing required keyword": (TypeError, lambda f, a: f(a.values, saveFlag=a.no)),
    "non-string key": (TypeError, lambda f, a: f(a.values, a.label, a.no, **{a.title: a.gen})),
    "duplicate": (TypeError, lambda f, a: f(a.values, a.label, a.no, ValueSet=a.values)),
    "unexpected": (TypeError, lambda f, a: f(a.values, a.label, a.no, **a.unexpected_kw)),
    "runtime-built duplicate": (TypeError, lambda f, a: f(a.values, a.label, a.no, **a.duplicate_kw)),
    # the two checks
    "column check": (RuntimeError, lambda f, a: f(a.values.reshape(60, 2), a.label, a.no, a.ax)),
    "save check": (RuntimeError, lambda f, a: f(a.values, a.label, a.yes, a.ax, a.gen)),
    # passed-through errors
    "one-dimensional": (IndexError, lambda f, a: f(a.values.ravel(), a.label, a.no, a.ax)),
    "no shape": (AttributeError, lambda f, a: f([a.title], a.label, a.no, a.ax)),
    "float gen": (TypeError, lambda f, a: f(a.values, a.label, a.no, a.ax, float(a.gen))),
    "string gen": (TypeError, lambda f, a: f(a.values, a.label, a.no, a.ax, a.path)),
    "unsliceable": (TypeError, lambda f, a: f(NoRows(), a.label, a.no, a.ax)),
    "target without cla": (AttributeError, lambda f, a: f(a.values, a.label, a.no, a.title, a.gen)),
    "path not addable": (TypeError, lambda f, a: f(a.values, a.label, a.yes, None, a.gen, a.title, a.title)),
    "raising target": (Boom, lambda f, a: f(a.values, a.label, a.no, a.raising, a.gen, a.title, a.path)),
}


@pytest.mark.parametrize("name", list(FAILURES))
def test_failure_paths(mod, silent, name):
    error, body = FAILURES[name]
    args = Args()
    args.raising = Silent(AXES_NAMES, raises={"legend": Boom})
    f = mod.evotrak

    def call():
        try:
            body(f, args)
        except error:
            pass
        else:
            raise AssertionError("the call did not fail")

    assert_no_leak(call, args.all() + [args.raising, f])


@pytest.mark.parametrize("name, with_ax, valued", [("plt", False, None), ("plt", True, None), ("plt", True, [3]),
                                                   ("matplotlib", True, None), ("np", True, None)])
def test_missing_global_paths(mod, silent, monkeypatch, name, with_ax, valued):
    monkeypatch.delattr(mod, name)
    args = Args(valued=valued)
    f = mod.evotrak
    ax = args.ax if with_ax else None

    def call():
        try:
            f(args.values, args.label, args.no, ax, args.gen)
        except NameError:
            pass
        else:
            raise AssertionError("the call did not fail")

    assert_no_leak(call, args.all())
