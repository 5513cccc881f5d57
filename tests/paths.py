"""Every way through ``evotrak``: the successful calls and the failures, each failure with
the source line that its traceback entry names, how it is provoked and what it raises.

A path is run with a ``Kit``: the arguments it needs, made once. By default the module's
``plt`` and ``matplotlib`` are the kit's recording fakes (``install``); a path's ``rebind``
replaces or deletes module globals on top of that. Where a helper raises, it raises
``kit.error``: ``Boom`` itself (a new instance each time, for loops) or one ``Boom``
instance (a test then checks that this very object reaches the caller).
"""

import types
from dataclasses import dataclass
from typing import Any, Callable, Optional

import numpy as np
import pytest

from helpers import (Boom, CallLog, DRAWN, DRAWN_SINGLE, FakeMatplotlib, Flag, MESSAGE_COLUMNS,
                     MESSAGE_SAVE_PREFIX, NOT_STRINGS, NumpyProxy, Operand, RowCountFails, RowsFail,
                     ShapeFails, Unsliceable, Untestable, WithShape, at_least, at_most, fake_axes,
                     fake_pyplot, fresh_str, multiple, unexpected)


class Line:
    """The statements of ``evotrak`` by the source line that a failure in them reports.

    The names are those of the module's own table (``kColumnCheck`` there is ``COLUMN_CHECK``
    here); the lines are written from the behaviour, not read from it.
    """

    BINDING = 7  # binding the call's arguments to the seven parameters
    COLUMN_CHECK = 48  # ValueSet.shape[1] != 1
    COLUMN_ERROR = 49  # raise RuntimeError(<the columns message>)
    SAVE_CHECK = 51  # saveFlag != False and ax is not None
    SAVE_ERROR = 52  # raise RuntimeError(<the save message>)
    FONT_LIST = 55  # matplotlib.rcParams['font.sans-serif'] = [...]
    FONT_FAMILY = 56  # matplotlib.rcParams['font.family'] = 'sans-serif'
    UNICODE_MINUS = 58  # matplotlib.rcParams['axes.unicode_minus'] = False
    DEFAULT_TARGET = 62  # ax = plt, when ax is None
    CLEAR = 63  # ax.cla()
    MODE_CHECK = 64  # gen is not None and gen >= 50
    WINDOW_X = 65  # x = np.array(range(gen - 50, gen))
    WINDOW_Y = 66  # y = ValueSet[gen - 50:gen]
    ROW_COUNT = 68  # gen = ValueSet.shape[0]
    ALL_X = 69  # x = np.array(range(0, gen))
    ALL_Y = 70  # y = ValueSet[0:gen]
    VALUE_COUNT = 71  # len(np.where(~np.isnan(y))[0])
    SCATTER = 72  # plt.scatter(..., label=Label)
    PLOT = 74  # ax.plot(x, y, label=Label)
    XLABEL = 75  # ax.xlabel('gen')
    GRID = 76  # ax.grid(True)
    LEGEND = 78  # ax.legend()
    SAVE_TEST = 81  # saveFlag == True
    SAVEFIG = 82  # plt.savefig(save_path + Label + '.png', dpi=600)
    PAUSE = 85  # plt.pause(0.1)
    SHOW = 86  # plt.show()

    # initialisation, under the function name "init evotrak"
    MODULE_SET_UP = 1  # set-up before the top-level statements, and __test__ = {}
    IMPORT_MATPLOTLIB = 3  # import matplotlib
    IMPORT_PYPLOT = 4  # import matplotlib.pyplot as plt
    IMPORT_NUMPY = 5  # import numpy as np
    DEFINITION = 7  # def evotrak(...)


# The routine's statements: every line from the column check on.
ROUTINE_LINES = {value for name, value in vars(Line).items() if name.isupper() and value >= Line.COLUMN_CHECK}


DELETE = object()  # in ``rebind``: the global is removed from the module's namespace


class Kit:
    """Arguments and fakes for running paths; made once, before any loop."""

    def __init__(self, log=None, error=Boom, flags=(False, True)):
        self.log = CallLog() if log is None else log
        self.error = error
        self.no, self.yes = flags
        self.plt = fake_pyplot(self.log, tag="plt")
        self.mpl = FakeMatplotlib(self.log)
        self.ax = fake_axes(self.log, tag="ax")
        self.label = fresh_str("best")
        self.path = fresh_str("out/")
        self.column = np.arange(60, dtype=float).reshape(60, 1)
        self.long = np.arange(120, dtype=float).reshape(120, 1)
        self.single = self._only(6, [3])
        self.single_in_window = self._only(120, [100])
        self.all_nan = self._only(6, [])
        self.all_nan_window = self._only(120, [])
        self.empty = np.zeros((0, 1))
        self.two_columns = np.zeros((5, 2))
        self.one_d = np.zeros(5)
        self.objects = np.array([[object()], [object()]], dtype=object)
        self.pair = np.array([True, False])
        self._made = {}

    @staticmethod
    def _only(rows, valued):
        values = np.full((rows, 1), np.nan)
        values[valued, 0] = 1.5
        return values

    def _once(self, key, make):
        if key not in self._made:
            self._made[key] = make()
        return self._made[key]

    def ax_raising(self, name):
        return self._once(("ax", name), lambda: fake_axes(self.log, tag="ax", raises={name: self.error}))

    def plt_raising(self, name):
        return self._once(("plt", name), lambda: fake_pyplot(self.log, tag="plt", raises={name: self.error}))

    def mpl_failing(self, key):
        return self._once(("mpl", key), lambda: FakeMatplotlib(self.log, fails=key, error=self.error))

    def np_raising(self, name):
        return self._once(("np", name), lambda: NumpyProxy(self.log, raises={name: self.error}))


@dataclass(frozen=True)
class Path:
    name: str
    call: Callable[[Kit], Any]  # kit -> (args, kwargs or None for a call without a dictionary)
    line: Optional[int] = None  # None: the call succeeds
    error: Optional[type] = None
    message: Optional[str] = None  # the exact text, where it is fixed
    prefix: Optional[str] = None  # the fixed start of the text
    rebind: Optional[Callable[[Kit], dict]] = None  # kit -> {global name: value or DELETE}
    drawn: Optional[tuple] = None  # a success with the caller's own target: the calls it receives

    @property
    def fails(self):
        return self.line is not None

    def arguments(self, kit):
        args, kwargs = self.call(kit)
        return tuple(args), kwargs

    def target(self, kit, args, kwargs):
        """The object that a successful call returns: the caller's ``ax``, else ``plt``."""
        ax = args[3] if len(args) > 3 else (kwargs or {}).get("ax")
        return kit.plt if ax is None else ax


def ok(name, call, drawn=None):
    return Path(name, call, drawn=drawn)


def fails(line, name, call, error, message=None, prefix=None, rebind=None):
    return Path(name, call, line, error, message, prefix, rebind)


SUCCESSES = [
    ok("static, default target", lambda k: ((k.column, k.label, k.no), None)),
    ok("static, own target", lambda k: ((k.column, k.label, k.no, k.ax), None), DRAWN),
    ok("gen below 50", lambda k: ((k.column, k.label, k.no, k.ax, 49), None), DRAWN),
    ok("window", lambda k: ((k.long, k.label, k.no, k.ax, 120), None), DRAWN),
    ok("window past the rows", lambda k: ((k.column, k.label, k.no, k.ax, 200), None), DRAWN),
    ok("single point", lambda k: ((k.single, k.label, k.no, k.ax), None), DRAWN_SINGLE),
    ok("single point in the window", lambda k: ((k.single_in_window, k.label, k.no, k.ax, 120), None),
       DRAWN_SINGLE),
    ok("all rows NaN", lambda k: ((k.all_nan, k.label, k.no, k.ax), None), DRAWN),
    ok("all rows NaN in the window", lambda k: ((k.all_nan_window, k.label, k.no, k.ax, 120), None), DRAWN),
    ok("no rows", lambda k: ((k.empty, k.label, k.no, k.ax), None), DRAWN),
    ok("save through plt", lambda k: ((k.column, k.label, k.yes, None, None, "t", k.path), None)),
    ok("all by keyword", lambda k: ((), {"save_path": k.path, "title": "t", "gen": 60, "ax": k.ax,
                                         "saveFlag": k.no, "Label": k.label, "ValueSet": k.column}), DRAWN),
    ok("keywords built at run time",
       lambda k: ((k.column,), {fresh_str("Label"): k.label, fresh_str("saveFlag"): k.no, fresh_str("ax"): k.ax}),
       DRAWN),
    ok("empty keyword dict", lambda k: ((k.column, k.label, k.no, k.ax), {}), DRAWN),
]

FAILURES = [
    # binding
    fails(Line.BINDING, "eight positional", lambda k: ((k.column, k.label, k.no, None, None, "", "", 0), None), TypeError,
          at_most(8)),
    fails(Line.BINDING, "two positional", lambda k: ((k.column, k.label), None), TypeError, at_least(2)),
    fails(Line.BINDING, "required keyword missing", lambda k: ((k.column,), {"saveFlag": k.no}), TypeError, at_least(1)),
    fails(Line.BINDING, "non-string keyword", lambda k: ((k.column, k.label, k.no), {1: 2}), TypeError, NOT_STRINGS),
    fails(Line.BINDING, "multiple values", lambda k: ((k.column, k.label, k.no, k.ax, 3), {"gen": 3}), TypeError,
          multiple("gen")),
    fails(Line.BINDING, "multiple values, key built at run time", lambda k: ((k.column, k.label, k.no),
                                                                  {fresh_str("ValueSet"): k.column}),
          TypeError, multiple("ValueSet")),
    fails(Line.BINDING, "unexpected keyword", lambda k: ((k.column, k.label, k.no), {"colour": 1}), TypeError,
          unexpected("colour")),
    # the column check and its error
    fails(Line.COLUMN_CHECK, "no shape", lambda k: (([[1.0]], k.label, k.no), None), AttributeError),
    fails(Line.COLUMN_CHECK, "one dimension", lambda k: ((k.one_d, k.label, k.no), None), IndexError),
    fails(Line.COLUMN_CHECK, "shape raises", lambda k: ((ShapeFails(k.error), k.label, k.no), None), Boom),
    fails(Line.COLUMN_CHECK, "column test has no truth value",
          lambda k: ((WithShape((5, Operand(k.error, "ne", untestable=True))), k.label, k.no), None), Boom),
    fails(Line.COLUMN_ERROR, "two columns", lambda k: ((k.two_columns, k.label, k.no), None), RuntimeError, MESSAGE_COLUMNS),
    # the save check and its error
    fails(Line.SAVE_CHECK, "saveFlag comparison raises", lambda k: ((k.column, k.label, Flag(k.error, False), k.ax), None), Boom),
    fails(Line.SAVE_CHECK, "saveFlag comparison has no truth value",
          lambda k: ((k.column, k.label, Flag(Untestable(k.error), False), k.ax), None),
          Boom),
    fails(Line.SAVE_CHECK, "saveFlag of several truth values", lambda k: ((k.column, k.label, k.pair, k.ax), None), ValueError),
    fails(Line.SAVE_ERROR, "save with own target", lambda k: ((k.column, k.label, k.yes, k.ax), None), RuntimeError,
          prefix=MESSAGE_SAVE_PREFIX),
    # the three settings
    fails(Line.FONT_LIST, "matplotlib deleted", lambda k: ((k.column, k.label, k.no, k.ax), None), NameError,
          "name 'matplotlib' is not defined", rebind=lambda k: {"matplotlib": DELETE}),
    fails(Line.FONT_LIST, "rcParams missing", lambda k: ((k.column, k.label, k.no, k.ax), None), AttributeError,
          rebind=lambda k: {"matplotlib": types.SimpleNamespace()}),
    fails(Line.FONT_LIST, "font list refused", lambda k: ((k.column, k.label, k.no, k.ax), None), Boom,
          rebind=lambda k: {"matplotlib": k.mpl_failing("font.sans-serif")}),
    fails(Line.FONT_FAMILY, "font family refused", lambda k: ((k.column, k.label, k.no, k.ax), None), Boom,
          rebind=lambda k: {"matplotlib": k.mpl_failing("font.family")}),
    fails(Line.UNICODE_MINUS, "unicode minus refused", lambda k: ((k.column, k.label, k.no, k.ax), None), Boom,
          rebind=lambda k: {"matplotlib": k.mpl_failing("axes.unicode_minus")}),
    # the target and its clearing
    fails(Line.DEFAULT_TARGET, "plt deleted, default target", lambda k: ((k.column, k.label, k.no), None), NameError,
          "name 'plt' is not defined", rebind=lambda k: {"plt": DELETE}),
    fails(Line.CLEAR, "target without cla", lambda k: ((k.column, k.label, k.no, object()), None), AttributeError),
    fails(Line.CLEAR, "cla raises", lambda k: ((k.column, k.label, k.no, k.ax_raising("cla")), None), Boom),
    # the mode
    fails(Line.MODE_CHECK, "gen is text", lambda k: ((k.column, k.label, k.no, k.ax, "60"), None), TypeError),
    fails(Line.MODE_CHECK, "gen comparison raises", lambda k: ((k.column, k.label, k.no, k.ax, Operand(k.error, "ge")), None),
          Boom),
    fails(Line.MODE_CHECK, "gen comparison has no truth value",
          lambda k: ((k.column, k.label, k.no, k.ax, Operand(k.error, "ge", untestable=True)), None), Boom),
    # the window
    fails(Line.WINDOW_X, "float gen", lambda k: ((k.column, k.label, k.no, k.ax, 60.0), None), TypeError),
    fails(Line.WINDOW_X, "np deleted, window", lambda k: ((k.column, k.label, k.no, k.ax, 60), None), NameError,
          "name 'np' is not defined", rebind=lambda k: {"np": DELETE}),
    fails(Line.WINDOW_X, "array raises, window", lambda k: ((k.column, k.label, k.no, k.ax, 60), None), Boom,
          rebind=lambda k: {"np": k.np_raising("array")}),
    fails(Line.WINDOW_Y, "unsliceable, window", lambda k: ((Unsliceable(60), k.label, k.no, k.ax, 60), None), TypeError,
          "'Unsliceable' object is unsliceable"),
    # all rows
    fails(Line.ROW_COUNT, "row count raises", lambda k: ((WithShape(RowCountFails(k.error)), k.label, k.no, k.ax), None), Boom),
    fails(Line.ALL_X, "np deleted", lambda k: ((k.column, k.label, k.no, k.ax), None), NameError,
          "name 'np' is not defined", rebind=lambda k: {"np": DELETE}),
    fails(Line.ALL_X, "array raises", lambda k: ((k.column, k.label, k.no, k.ax), None), Boom,
          rebind=lambda k: {"np": k.np_raising("array")}),
    fails(Line.ALL_Y, "unsliceable", lambda k: ((Unsliceable(6), k.label, k.no, k.ax), None), TypeError,
          "'Unsliceable' object is unsliceable"),
    fails(Line.ALL_Y, "subscription raises", lambda k: ((RowsFail(k.error), k.label, k.no, k.ax), None), Boom),
    # the count of values
    fails(Line.VALUE_COUNT, "isnan of objects", lambda k: ((k.objects, k.label, k.no, k.ax), None), TypeError),
    fails(Line.VALUE_COUNT, "isnan raises", lambda k: ((k.column, k.label, k.no, k.ax), None), Boom,
          rebind=lambda k: {"np": k.np_raising("isnan")}),
    fails(Line.VALUE_COUNT, "where raises", lambda k: ((k.column, k.label, k.no, k.ax), None), Boom,
          rebind=lambda k: {"np": k.np_raising("where")}),
    # the drawing
    fails(Line.SCATTER, "plt deleted, single point", lambda k: ((k.single, k.label, k.no, k.ax), None), NameError,
          "name 'plt' is not defined", rebind=lambda k: {"plt": DELETE}),
    fails(Line.SCATTER, "scatter raises", lambda k: ((k.single, k.label, k.no), None), Boom,
          rebind=lambda k: {"plt": k.plt_raising("scatter")}),
    fails(Line.PLOT, "plot raises", lambda k: ((k.column, k.label, k.no, k.ax_raising("plot")), None), Boom),
    fails(Line.XLABEL, "xlabel raises", lambda k: ((k.column, k.label, k.no, k.ax_raising("xlabel")), None), Boom),
    fails(Line.GRID, "grid raises", lambda k: ((k.column, k.label, k.no, k.ax_raising("grid")), None), Boom),
    fails(Line.LEGEND, "legend raises", lambda k: ((k.column, k.label, k.no, k.ax_raising("legend")), None), Boom),
    # saving
    fails(Line.SAVE_TEST, "save test raises", lambda k: ((k.column, k.label, Flag(False, k.error)), None), Boom),
    fails(Line.SAVE_TEST, "save test has no truth value",
          lambda k: ((k.column, k.label, Flag(False, Untestable(k.error))), None), Boom),
    fails(Line.SAVEFIG, "save_path None", lambda k: ((k.column, k.label, k.yes, None, None, "", None), None), TypeError),
    fails(Line.SAVEFIG, "path addition raises", lambda k: ((k.column, k.label, k.yes, None, None, "", Operand(k.error, "add")),
                                                 None), Boom),
    fails(Line.SAVEFIG, "savefig raises", lambda k: ((k.column, k.label, k.yes), None), Boom,
          rebind=lambda k: {"plt": k.plt_raising("savefig")}),
    # the pause and the show
    fails(Line.PAUSE, "pause raises", lambda k: ((k.column, k.label, k.no), None), Boom,
          rebind=lambda k: {"plt": k.plt_raising("pause")}),
    fails(Line.PAUSE, "plt deleted at the pause", lambda k: ((k.column, k.label, k.no, k.ax), None), NameError,
          "name 'plt' is not defined", rebind=lambda k: {"plt": DELETE}),
    fails(Line.SHOW, "show raises", lambda k: ((k.column, k.label, k.no), None), Boom,
          rebind=lambda k: {"plt": k.plt_raising("show")}),
]

PATHS = SUCCESSES + FAILURES
assert {path.line for path in FAILURES} == ROUTINE_LINES | {Line.BINDING}, "a line without a failing path"
BY_NAME = {path.name: path for path in PATHS}
assert len(BY_NAME) == len(PATHS), "two paths of one name"


def params(paths):
    return [pytest.param(path, id=f"{path.line} {path.name}" if path.fails else path.name) for path in paths]


def install(mod, monkeypatch, kit, path):
    """The kit's fakes as ``plt`` and ``matplotlib``, then the path's own rebinding."""
    monkeypatch.setattr(mod, "plt", kit.plt)
    monkeypatch.setattr(mod, "matplotlib", kit.mpl)
    for name, value in (path.rebind(kit) if path.rebind else {}).items():
        if value is DELETE:
            monkeypatch.delattr(mod, name)
        else:
            monkeypatch.setattr(mod, name, value)


def call(function, args, kwargs):
    return function(*args) if kwargs is None else function(*args, **kwargs)


# --- failed imports ----------------------------------------------------------------------
#
# How an import is made to fail at each line of the initialisation: a script fragment run
# before the import in a fresh interpreter, the exception type the import raises, and the
# names that the namespace of the failed attempt holds and lacks.

IMPORT_FAILURES = [
    pytest.param(Line.MODULE_SET_UP, "range removed", """
        import builtins
        saved_range = builtins.range
        del builtins.range
        def undo():
            builtins.range = saved_range
        """, "NameError", "name 'range' is not defined", (), ("matplotlib", "plt", "np"), id="1 range removed"),
    pytest.param(Line.IMPORT_MATPLOTLIB, "matplotlib refused", "refuse('matplotlib')", "Refusal", "matplotlib refused",
                 ("__builtins__",), ("matplotlib", "plt", "np"), id="3 matplotlib refused"),
    pytest.param(Line.IMPORT_PYPLOT, "pyplot refused", "refuse('matplotlib.pyplot')", "Refusal", "matplotlib.pyplot refused",
                 ("matplotlib",), ("plt", "np"), id="4 pyplot refused"),
    pytest.param(Line.IMPORT_NUMPY, "numpy blocked", """
        import matplotlib.pyplot
        saved_numpy = sys.modules.get("numpy")
        sys.modules["numpy"] = None
        def undo():
            if saved_numpy is None:
                del sys.modules["numpy"]
            else:
                sys.modules["numpy"] = saved_numpy
        """, "ModuleNotFoundError", "import of numpy halted; None in sys.modules",
                 ("__builtins__", "matplotlib", "plt"),
                 ("np", "evotrak", "__test__"), id="5 numpy blocked"),
]
