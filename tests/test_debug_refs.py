"""Exact reference and memory-block totals on a debug interpreter.

Every success path and every failure path of ``evotrak`` runs 1,000 times with
recording fakes and arrays made before the loop. The growth of
``sys.gettotalrefcount()`` and ``sys.getallocatedblocks()`` over the loop must
not exceed what the same loop costs with a plain Python function of the same
signature and steps in place of ``evotrak`` (reading the same module globals).
Each path prints its figures (references and blocks per repetition); run with
``-s`` to see them.

Only a debug build of the interpreter (Py_REF_DEBUG) has ``gettotalrefcount``;
elsewhere the whole file is skipped. The extension must be compiled against
that interpreter's own configuration (Py_DEBUG defined), or its reference
operations are not counted. Release builds of numpy and matplotlib import under
the debug interpreter, but their own reference operations are not counted
either, so a loop that calls numpy moves the total by a fixed amount per call;
the plain Python loop makes exactly the same numpy calls, which is why the two
loops are compared rather than the module's loop with zero.
"""

import gc
import sys
import types
from pathlib import Path

import numpy as np
import pytest

from entries import module_entries
from fakes import CallLog, FakeMatplotlib, RecordingDict, fake_axes, fake_pyplot

pytestmark = pytest.mark.skipif(
    not hasattr(sys, "gettotalrefcount"), reason="needs a debug interpreter (sys.gettotalrefcount)"
)

REPETITIONS = 1000
WARMUP = 50
# Whole-loop slack, in references and in blocks, over the plain-Python loop:
# far below one object per repetition.
SLACK = 20

MESSAGE_COLUMNS = "error in evotrak: ValueSet must be n*1 numpy array. (ValueSet必须是n行1列的Numpy类型列向量。)"
MESSAGE_SAVE_PREFIX = "error in evotrak: The saveFlag must be False when ax is not None. ("

# The same steps in plain Python: the benchmark's reference routine, compiled
# once and given the module's own namespace as globals, so that `matplotlib`,
# `plt` and `np` are looked up there at every use, exactly as the module does.
TWIN_PATH = Path(__file__).resolve().parent.parent / "bench" / "evotrak_py.py"


def python_twin(namespace):
    scratch = {}
    exec(compile(TWIN_PATH.read_text(encoding="utf-8"), str(TWIN_PATH), "exec"), scratch)
    template = scratch["evotrak"]
    return types.FunctionType(template.__code__, namespace, "evotrak", template.__defaults__)


# --- Hostile helpers for the failure lines that plain values cannot reach -----------------


class NeRaises:
    """A saveFlag whose `!=` fails (line 51)."""

    def __ne__(self, other):
        raise ValueError("saveFlag cannot be compared")


class EqRaises:
    """A saveFlag that passes `!= False` but whose `== True` fails (line 81)."""

    def __ne__(self, other):
        return False

    def __eq__(self, other):
        raise ValueError("saveFlag cannot be compared")

    __hash__ = object.__hash__


class RowsRaise:
    """A shape whose element 1 is 1 and whose element 0 cannot be taken (line 68)."""

    def __getitem__(self, index):
        if index == 1:
            return 1
        raise LookupError("no row count")


class Unsliceable:
    """A ValueSet with a usable shape and no subscription (lines 66 and 70)."""

    def __init__(self, rows):
        self.shape = (rows, 1)


class WithShape:
    def __init__(self, shape):
        self.shape = shape


class FailingRcParams(RecordingDict):
    """An rcParams stand-in whose assignment to one key fails (lines 56 and 58)."""

    def __init__(self, log, key):
        super().__init__(log)
        self._key = key

    def __setitem__(self, key, value):
        if key == self._key:
            raise KeyError(key)
        super().__setitem__(key, value)


class Env:
    """Fakes and arrays made once per path, before the loop."""

    def __init__(self, mod):
        self.log = CallLog()
        self.plt = fake_pyplot(self.log, tag="plt")
        self.mpl = FakeMatplotlib(self.log)
        self.ax = fake_axes(self.log, tag="ax")
        self.col = np.arange(60, dtype=float).reshape(60, 1)
        self.col120 = np.arange(120, dtype=float).reshape(120, 1)
        self.two_columns = np.zeros((5, 2))
        self.one_d = np.zeros(5)
        self.empty = np.zeros((0, 1))
        self.all_nan = np.full((6, 1), np.nan)
        self.single = np.full((6, 1), np.nan)
        self.single[3, 0] = 2.5
        self.objects = np.array([[object()], [object()]], dtype=object)
        self.mod = mod

    def ax_raising(self, name):
        return fake_axes(self.log, tag="ax", raises={name: ValueError})

    def plt_raising(self, name):
        return fake_pyplot(self.log, tag="plt", raises={name: ValueError})

    def mpl_failing(self, key):
        mpl = FakeMatplotlib(self.log)
        mpl.rcParams = FailingRcParams(self.log, key)
        return mpl


DELETE = object()


def path(name, call, exc=None, line=None, message=None, globals_=None):
    """`call(env)` gives (args, kwargs); `globals_(env)` gives module globals to set (or DELETE)."""
    return pytest.param(call, exc, line, message, globals_, id=name)


PATHS = [
    # Success paths.
    path("static, default target", lambda e: ((e.col, "f", False), None)),
    path("static, own target", lambda e: ((e.col, "f", False, e.ax), None)),
    path("static, gen below 50", lambda e: ((e.col, "f", False, e.ax, 49), None)),
    path("dynamic window", lambda e: ((e.col120, "f", False, e.ax, 120), None)),
    path("dynamic window past the rows", lambda e: ((e.col, "f", False, e.ax, 200), None)),
    path("single point", lambda e: ((e.single, "f", False, e.ax), None)),
    path("all rows NaN", lambda e: ((e.all_nan, "f", False, e.ax), None)),
    path("no rows", lambda e: ((e.empty, "f", False, e.ax), None)),
    path("save through plt", lambda e: ((e.col, "f", True, None, None, "t", "out/"), None)),
    path("all by keyword", lambda e: ((), {"ValueSet": e.col, "Label": "f", "saveFlag": False, "ax": e.ax,
                                           "gen": 60, "title": "t", "save_path": ""})),
    path("empty keyword dict", lambda e: ((e.col, "f", False), {})),
    # Binding errors (line 7).
    path("eight positional", lambda e: ((e.col, "f", False, None, None, "", "", 0), None), TypeError, 7,
         "evotrak() takes at most 7 positional arguments (8 given)"),
    path("two positional", lambda e: ((e.col, "f"), None), TypeError, 7,
         "evotrak() takes at least 3 positional arguments (2 given)"),
    path("required keyword missing", lambda e: ((e.col,), {"saveFlag": False}), TypeError, 7,
         "evotrak() takes at least 3 positional arguments (1 given)"),
    path("non-string keyword", lambda e: ((e.col, "f", False), {1: 2}), TypeError, 7,
         "evotrak() keywords must be strings"),
    path("multiple values", lambda e: ((e.col, "f", False, None, None), {"gen": 3}), TypeError, 7,
         "evotrak() got multiple values for keyword argument 'gen'"),
    path("unexpected keyword", lambda e: ((e.col, "f", False), {"colour": 1}), TypeError, 7,
         "evotrak() got an unexpected keyword argument 'colour'"),
    # The routine's own errors.
    path("two columns", lambda e: ((e.two_columns, "f", False), None), RuntimeError, 49, MESSAGE_COLUMNS),
    path("save with own target", lambda e: ((e.col, "f", True, e.ax), None), RuntimeError, 52),
    # Passed-through errors, by line.
    path("48 no shape", lambda e: (([[1.0]], "f", False), None), AttributeError, 48),
    path("48 one dimension", lambda e: ((e.one_d, "f", False), None), IndexError, 48),
    path("51 saveFlag comparison", lambda e: ((e.col, "f", NeRaises(), e.ax), None), ValueError, 51),
    path("55 matplotlib deleted", lambda e: ((e.col, "f", False, e.ax), None), NameError, 55,
         "name 'matplotlib' is not defined", lambda e: {"matplotlib": DELETE}),
    path("55 rcParams missing", lambda e: ((e.col, "f", False, e.ax), None), AttributeError, 55, None,
         lambda e: {"matplotlib": types.SimpleNamespace()}),
    path("56 font.family", lambda e: ((e.col, "f", False, e.ax), None), KeyError, 56, None,
         lambda e: {"matplotlib": e.mpl_failing("font.family")}),
    path("58 axes.unicode_minus", lambda e: ((e.col, "f", False, e.ax), None), KeyError, 58, None,
         lambda e: {"matplotlib": e.mpl_failing("axes.unicode_minus")}),
    path("62 plt deleted", lambda e: ((e.col, "f", False), None), NameError, 62,
         "name 'plt' is not defined", lambda e: {"plt": DELETE}),
    path("63 target without cla", lambda e: ((e.col, "f", False, object()), None), AttributeError, 63),
    path("63 cla raises", lambda e: ((e.col, "f", False, e.ax_raising("cla")), None), ValueError, 63),
    path("64 gen not comparable", lambda e: ((e.col, "f", False, e.ax, "60"), None), TypeError, 64),
    path("65 float gen", lambda e: ((e.col, "f", False, e.ax, 60.0), None), TypeError, 65),
    path("65 np deleted", lambda e: ((e.col, "f", False, e.ax, 60), None), NameError, 65,
         "name 'np' is not defined", lambda e: {"np": DELETE}),
    path("66 unsliceable", lambda e: ((Unsliceable(60), "f", False, e.ax, 60), None), TypeError, 66,
         "'Unsliceable' object is unsliceable"),
    path("68 row count", lambda e: ((WithShape(RowsRaise()), "f", False, e.ax), None), LookupError, 68),
    path("69 np deleted", lambda e: ((e.col, "f", False, e.ax), None), NameError, 69,
         "name 'np' is not defined", lambda e: {"np": DELETE}),
    path("70 unsliceable", lambda e: ((Unsliceable(6), "f", False, e.ax), None), TypeError, 70,
         "'Unsliceable' object is unsliceable"),
    path("71 isnan of objects", lambda e: ((e.objects, "f", False, e.ax), None), TypeError, 71),
    path("72 scatter raises", lambda e: ((e.single, "f", False), None), ValueError, 72, None,
         lambda e: {"plt": e.plt_raising("scatter")}),
    path("72 plt deleted", lambda e: ((e.single, "f", False, e.ax), None), NameError, 72,
         "name 'plt' is not defined", lambda e: {"plt": DELETE}),
    path("74 plot raises", lambda e: ((e.col, "f", False, e.ax_raising("plot")), None), ValueError, 74),
    path("75 xlabel raises", lambda e: ((e.col, "f", False, e.ax_raising("xlabel")), None), ValueError, 75),
    path("76 grid raises", lambda e: ((e.col, "f", False, e.ax_raising("grid")), None), ValueError, 76),
    path("78 legend raises", lambda e: ((e.col, "f", False, e.ax_raising("legend")), None), ValueError, 78),
    path("81 saveFlag equality", lambda e: ((e.col, "f", EqRaises(), e.ax), None), ValueError, 81),
    path("82 save_path None", lambda e: ((e.col, "f", True, None, None, "", None), None), TypeError, 82),
    path("82 savefig raises", lambda e: ((e.col, "f", True), None), ValueError, 82, None,
         lambda e: {"plt": e.plt_raising("savefig")}),
    path("85 pause raises", lambda e: ((e.col, "f", False), None), ValueError, 85, None,
         lambda e: {"plt": e.plt_raising("pause")}),
    path("85 plt deleted", lambda e: ((e.col, "f", False, e.ax), None), NameError, 85,
         "name 'plt' is not defined", lambda e: {"plt": DELETE}),
    path("86 show raises", lambda e: ((e.col, "f", False), None), ValueError, 86, None,
         lambda e: {"plt": e.plt_raising("show")}),
]


def make_loop(function, args, kwargs, exc, log):
    """One repetition: call, let any expected exception and its traceback be made and dropped."""
    expected = exc if exc is not None else ()

    if kwargs is None:
        def once():
            log.clear()
            try:
                function(*args)
            except expected:
                pass
    else:
        def once():
            log.clear()
            try:
                function(*args, **kwargs)
            except expected:
                pass

    return once


def growth(once):
    """(references, blocks) that REPETITIONS runs of `once` leave behind, after a warm-up."""
    for _ in range(WARMUP):
        once()
    gc.collect()
    refs_before = sys.gettotalrefcount()
    blocks_before = sys.getallocatedblocks()
    for _ in range(REPETITIONS):
        once()
    gc.collect()
    refs_after = sys.gettotalrefcount()
    blocks_after = sys.getallocatedblocks()
    return refs_after - refs_before, blocks_after - blocks_before


def call_once(function, args, kwargs):
    try:
        result = function(*args) if kwargs is None else function(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 -- the path under test decides what is expected
        return None, error
    return result, None


@pytest.mark.parametrize("call, exc, line, message, globals_", PATHS)
def test_path_leaves_no_references_or_blocks(mod, monkeypatch, request, call, exc, line, message, globals_):
    env = Env(mod)
    monkeypatch.setattr(mod, "plt", env.plt)
    monkeypatch.setattr(mod, "matplotlib", env.mpl)
    for name, value in (globals_(env) if globals_ else {}).items():
        if value is DELETE:
            monkeypatch.delattr(mod, name)
        else:
            monkeypatch.setattr(mod, name, value)
    args, kwargs = call(env)
    twin = python_twin(mod.__dict__)

    # The path is the one named: the module's outcome, then the twin's kind of outcome.
    result, error = call_once(mod.evotrak, args, kwargs)
    if exc is None:
        assert error is None, f"unexpected {error!r}"
        target = args[3] if len(args) > 3 else (kwargs or {}).get("ax")
        assert result is (env.plt if target is None else target)
        assert env.log.names()[-1] == "plt.show"
    else:
        assert type(error) is exc, f"expected {exc.__name__}, got {error!r}"
        assert module_entries(error) == [("evotrak.evotrak", line)]
        if message is not None:
            assert str(error) == message
        if line == 52:
            assert str(error).startswith(MESSAGE_SAVE_PREFIX)
    del result, error
    _, twin_error = call_once(twin, args, kwargs)
    assert (type(twin_error) if twin_error is not None else None) is exc
    del twin_error

    module_refs, module_blocks = growth(make_loop(mod.evotrak, args, kwargs, exc, env.log))
    twin_refs, twin_blocks = growth(make_loop(twin, args, kwargs, exc, env.log))

    print(
        f"\n[refs] {request.node.callspec.id:<30} "
        f"evotrak {module_refs / REPETITIONS:+.4f} refs {module_blocks / REPETITIONS:+.4f} blocks per call; "
        f"plain Python {twin_refs / REPETITIONS:+.4f} refs {twin_blocks / REPETITIONS:+.4f} blocks per call; "
        f"difference over {REPETITIONS} calls {module_refs - twin_refs:+d} refs {module_blocks - twin_blocks:+d} blocks"
    )
    assert module_refs <= twin_refs + SLACK, (module_refs, twin_refs)
    assert module_blocks <= twin_blocks + SLACK, (module_blocks, twin_blocks)
