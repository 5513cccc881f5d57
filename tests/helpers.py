"""What the tests share: the module's fixed texts and names, recording stand-ins for
pyplot, an axes target and matplotlib, the hostile helper objects that provoke one
failure each, the reader of the module's traceback entries, and the runner of
scripts in a fresh interpreter.

Every call on a recording fake appends ``(name, args, kwargs)`` to one shared log,
so a test reads the exact calls, their arguments and their order without drawing.
"""

import os
import sys
import textwrap
import types
from pathlib import Path

import pytest

# --- the module's fixed texts and names ---------------------------------------------------

SOURCE_PATH = "evokit\\evotrak"
FUNCTION_NAME = "evotrak.evotrak"
INIT_NAME = "init evotrak"
PARAMS = ("ValueSet", "Label", "saveFlag", "ax", "gen", "title", "save_path")

MESSAGE_COLUMNS = "error in evotrak: ValueSet must be n*1 numpy array. (ValueSet必须是n行1列的Numpy类型列向量。)"
MESSAGE_SAVE_PREFIX = "error in evotrak: The saveFlag must be False when ax is not None. ("
FONTS = ["SimHei", "Microsoft YaHei", "PingFang SC", "Heiti SC", "Noto Sans CJK SC", "Source Han Sans SC",
         "WenQuanYi Zen Hei", "Arial Unicode MS", "DejaVu Sans"]


def at_least(given):
    return f"evotrak() takes at least 3 positional arguments ({given} given)"


def at_most(given):
    return f"evotrak() takes at most 7 positional arguments ({given} given)"


def multiple(key):
    return f"evotrak() got multiple values for keyword argument '{key}'"


def unexpected(key):
    return f"evotrak() got an unexpected keyword argument '{key}'"


NOT_STRINGS = "evotrak() keywords must be strings"

# What a drawing target offers, and what pyplot offers besides.
AXES_NAMES = ("cla", "plot", "xlabel", "grid", "legend")
PYPLOT_NAMES = AXES_NAMES + ("scatter", "savefig", "pause", "show")
# The calls on the caller's own target: a line, or a single point (which goes through plt).
DRAWN = tuple(f"ax.{name}" for name in AXES_NAMES)
DRAWN_SINGLE = tuple(name for name in DRAWN if name != "ax.plot")


# --- the module's traceback entries -------------------------------------------------------


def module_entries(exc):
    """(function name, line) of every traceback entry in the module's own source path."""
    entries = []
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == SOURCE_PATH:
            entries.append((code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return entries


# --- recording fakes ----------------------------------------------------------------------


class CallLog(list):
    """The calls seen so far, in order: ``(name, args, kwargs)`` tuples."""

    def names(self):
        return [name for name, _, _ in self]

    def plain(self):
        """The calls with every numpy array replaced by ``("array", shape, values)``, so logs compare with ==."""
        return [(name, plain(args), plain(kwargs)) for name, args, kwargs in self]


class Discard(CallLog):
    """A log that keeps nothing, for loops that count references."""

    def append(self, entry):
        pass


def plain(value):
    """``value`` with numpy arrays (also inside tuples, lists and dicts) turned into comparable tuples."""
    if hasattr(value, "__array__") and hasattr(value, "shape") and hasattr(value, "tolist"):
        return ("array", tuple(value.shape), value.tolist())
    if isinstance(value, tuple):
        return tuple(plain(v) for v in value)
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def throw(error):
    """Raise ``error``: an exception instance as it is, an exception class as a new instance of it."""
    if isinstance(error, type):
        raise error("raised by a test helper")
    raise error


class Recorder:
    """Answers every attribute in ``names`` with a function that records its call.

    ``returns`` maps a name to the value its call returns (default None);
    ``raises`` maps a name to what its call raises (see ``throw``).
    """

    def __init__(self, log, names, returns=None, raises=None, tag=None):
        self._log = log
        self._tag = tag
        self._returns = dict(returns or {})
        self._raises = dict(raises or {})
        for name in names:
            setattr(self, name, self._method(name))

    def _method(self, name):
        def call(*args, **kwargs):
            self._log.append((name if self._tag is None else f"{self._tag}.{name}", args, kwargs))
            if name in self._raises:
                throw(self._raises[name])
            return self._returns.get(name)

        call.__name__ = name
        return call


def fake_pyplot(log, **options):
    """A pyplot stand-in: the default drawing target and the receiver of scatter/savefig/pause/show."""
    return Recorder(log, PYPLOT_NAMES, **options)


def fake_axes(log, **options):
    """A drawing target passed as ``ax``."""
    return Recorder(log, AXES_NAMES, **options)


class RecordingDict(dict):
    """An ``rcParams`` stand-in that records every item assignment; with ``fails`` the assignment to
    that key (every key, for ``any``) raises ``error``."""

    def __init__(self, log, fails=None, error=None):
        super().__init__()
        self._log = log
        self._fails = fails
        self._error = error

    def __setitem__(self, key, value):
        if self._fails == "any" or key == self._fails:
            throw(self._error)
        self._log.append(("rcParams[]", (key, value), {}))
        super().__setitem__(key, value)


class FakeMatplotlib:
    def __init__(self, log, fails=None, error=None):
        self.rcParams = RecordingDict(log, fails, error)


class NumpyProxy:
    """numpy, with every attribute read logged; the names in ``raises`` answer with a function that raises."""

    def __init__(self, log, raises=None):
        self._log = log
        self._raises = raises or {}

    def __getattr__(self, name):
        import numpy

        self._log.append((f"np.{name}", (), {}))
        if name in self._raises:
            error = self._raises[name]

            def fail(*args, **kwargs):
                throw(error)

            return fail
        return getattr(numpy, name)


# --- hostile helpers: each provokes one failure -------------------------------------------


class Boom(Exception):
    """Raised by the helpers below; a test tells it apart from the module's own errors."""


class Untestable:
    """A comparison result whose truth test raises."""

    def __init__(self, error):
        self.error = error

    def __bool__(self):
        throw(self.error)


def _answer(value):
    """An operator's answer: an exception class or instance is raised, anything else returned."""
    if isinstance(value, BaseException) or (isinstance(value, type) and issubclass(value, BaseException)):
        throw(value)
    return value


class Flag:
    """A ``saveFlag`` whose ``!=`` and ``==`` give (or raise) what they are told; with a log, each
    comparison is recorded with its right operand."""

    def __init__(self, ne, eq, log=None):
        self._ne, self._eq, self._log = ne, eq, log

    def __ne__(self, other):
        if self._log is not None:
            self._log.append(("flag !=", (other,), {}))
        return _answer(self._ne)

    def __eq__(self, other):
        if self._log is not None:
            self._log.append(("flag ==", (other,), {}))
        return _answer(self._eq)

    __hash__ = object.__hash__


class Operand:
    """A value whose operator ``op`` ("ne", "ge" or "add") raises ``error``, or with ``untestable``
    answers with a result whose truth test raises it."""

    def __init__(self, error, op, untestable=False):
        self.error, self.op, self.untestable = error, op, untestable

    def _apply(self, op, otherwise):
        if op != self.op:
            return otherwise
        if self.untestable:
            return Untestable(self.error)
        throw(self.error)

    def __ne__(self, other):
        return self._apply("ne", False)

    def __ge__(self, other):
        return self._apply("ge", NotImplemented)

    def __add__(self, other):
        return self._apply("add", NotImplemented)

    __hash__ = object.__hash__


class WithShape:
    """A ``ValueSet`` that is nothing but its ``shape``: it offers no subscription."""

    def __init__(self, shape):
        self.shape = shape


class Unsliceable(WithShape):
    """Passes the column check (element 1 of its shape is 1) but offers no subscription."""

    def __init__(self, rows):
        super().__init__((rows, 1))


class RowCountFails:
    """A shape whose element 1 is 1 and whose element 0 cannot be read."""

    def __init__(self, error):
        self.error = error

    def __getitem__(self, index):
        if index == 1:
            return 1
        throw(self.error)


class ShapeFails:
    """A ``ValueSet`` whose ``shape`` cannot be read."""

    def __init__(self, error):
        self.error = error

    @property
    def shape(self):
        throw(self.error)


class RowsFail:
    """A ``ValueSet`` with 5 rows and 1 column whose subscription raises."""

    shape = (5, 1)

    def __init__(self, error):
        self.error = error

    def __getitem__(self, key):
        throw(self.error)


class Key(str):
    """A string subtype, used as a keyword."""


def fresh_str(text):
    """An equal string that is a different object from the literal (and from the interned name)."""
    return "".join(list(text)) if len(text) > 1 else text


# --- a fresh interpreter ------------------------------------------------------------------


TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def run_python(script, cwd, *options, argv=(), env=None, timeout=240):
    """Run ``script`` (dedented) in a fresh interpreter, in ``cwd`` outside the checkout so that the
    installed package is imported, with this directory importable and ``env`` added to the
    environment (None removes a variable); fail on a non-zero exit. The interpreter runs in a
    group of its own that is ended in any case; past ``timeout`` it shows its tracebacks
    (children.run)."""
    import children

    environment = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=TESTS_DIR)
    for name, value in (env or {}).items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    return children.run([sys.executable, *options, "-c", textwrap.dedent(script), *argv], cwd=cwd,
                        env=environment, timeout=timeout)


# The same routine in plain Python, evotrak_py.py here (bench/run.py times it too).
TWIN_PATH = Path(__file__).resolve().parent / "evotrak_py.py"


def python_twin(namespace):
    """The plain-Python routine with ``namespace`` as its globals, so that ``matplotlib``, ``plt`` and
    ``np`` are looked up there at every use, as the module looks them up in its own."""
    scratch = {}
    exec(compile(TWIN_PATH.read_text(encoding="utf-8"), str(TWIN_PATH), "exec"), scratch)
    template = scratch["evotrak"]
    return types.FunctionType(template.__code__, namespace, "evotrak", template.__defaults__)


def matplotlib_has_types():
    """Whether the installed matplotlib ships type information (a py.typed marker): releases for the
    oldest interpreters do not, and then mypy sees pyplot as Any and every check here means nothing."""
    import importlib.util

    found = importlib.util.find_spec("matplotlib")
    folders = list(found.submodule_search_locations or []) if found is not None else []
    return any(os.path.exists(os.path.join(folder, "py.typed")) for folder in folders)


def reads_counted(read, opened=None, checked=None):
    """An ``open`` for a module under test that appends each binary read's size to ``read`` (and
    each mode opened to ``opened``); files opened for writing or as text pass through as they are,
    so a writer in the same process is not counted. With ``checked``, the sizes of reads of at
    most 64 bytes (a follower reading again the bytes it read last, to see the file is the same
    one) go there instead."""

    def counting_open(path, mode="r", *args, **kwargs):
        if opened is not None:
            opened.append(mode)
        file = open(path, mode, *args, **kwargs)
        if mode != "rb":
            return file
        real_read = file.read

        def counted(*read_args):
            data = real_read(*read_args)
            # A read of at most 64 bytes: a follower reading again the last bytes it read.
            small = bool(read_args) and read_args[0] is not None and 0 <= read_args[0] <= 64
            (checked if checked is not None and small else read).append(len(data))
            return data

        file.read = counted
        return file

    return counting_open


def read_csv_exactly(path, **options):
    """``pandas.read_csv`` with every float exactly as written: pandas 3 parses floats to the
    nearest by default, earlier releases only with float_precision="round_trip" (their default
    parser can miss the last bit). Skips where pandas is not installed."""
    pandas = pytest.importorskip("pandas", reason="pandas is not installed: reading the CSV with "
                                 "pandas.read_csv needs it")
    if int(pandas.__version__.split(".")[0]) < 3:
        options.setdefault("float_precision", "round_trip")
    return pandas.read_csv(path, **options)
