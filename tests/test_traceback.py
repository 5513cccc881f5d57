"""Traceback entries that point into the module's source.

Every failure of the call carries one entry for the file "evokit\\evotrak",
the function "evotrak.evotrak" and the line of the failing statement, right
after the caller's own entry; entries that the called code added follow it.
A failed import carries one entry "init evotrak" at the line of the failing
top-level statement.
"""

import os
import sys
import textwrap
import traceback

import numpy as np
import pytest

from helpers import Boom, FUNCTION_NAME, SOURCE_PATH, run_python
from paths import BY_NAME, FAILURES, IMPORT_FAILURES, Kit, Line, install, params


def entries(tb):
    while tb is not None:
        yield tb
        tb = tb.tb_next


def module_entry_after(own_frame_code, exc):
    """The entry that follows the test's own; checks that the test's own comes first."""
    first = exc.__traceback__
    assert first is not None
    assert first.tb_frame.f_code is own_frame_code
    assert first.tb_next is not None, "no entry after the caller's own"
    return first.tb_next


def check_module_entry(mod, entry, line):
    code = entry.tb_frame.f_code
    assert code.co_filename == SOURCE_PATH
    assert code.co_name == FUNCTION_NAME
    assert code.co_firstlineno == line
    assert entry.tb_lineno == line
    assert entry.tb_frame.f_lineno == line
    assert entry.tb_frame.f_globals is vars(mod)


def check_rendering(exc, line):
    """traceback's own readers show the entry like a frame of interpreted code."""
    frame = traceback.extract_tb(exc.__traceback__)[1]
    assert (frame.filename, frame.lineno, frame.name) == (SOURCE_PATH, line, FUNCTION_NAME)
    assert not frame.line  # there is no source text to show
    text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
    assert f'File "{SOURCE_PATH}", line {line}, in {FUNCTION_NAME}\n' in text


def fail(mod, monkeypatch, path, kit=None):
    """Run a failing path once and return its exception, checked for its type, its text and (for a
    helper's error) its identity; the first entry of its traceback is this function's own."""
    kit = kit or Kit(error=Boom(path.name))
    install(mod, monkeypatch, kit, path)
    args, kwargs = path.arguments(kit)
    try:
        if kwargs is None:
            mod.evotrak(*args)
        else:
            mod.evotrak(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 -- checked below
        exc = error
    else:
        raise AssertionError(f"{path.name}: no exception")
    assert type(exc) is path.error, repr(exc)
    if path.error is Boom:
        assert exc is kit.error  # passed through unchanged
        assert exc.args == (path.name,)
    if path.message is not None:
        assert exc.args == (path.message,)
    if path.prefix is not None:
        assert str(exc).startswith(path.prefix)
    return exc


@pytest.mark.parametrize("path", params(FAILURES))
def test_failure_carries_one_entry_at_its_line(mod, monkeypatch, path):
    exc = fail(mod, monkeypatch, path)
    entry = module_entry_after(fail.__code__, exc)
    check_module_entry(mod, entry, path.line)
    check_rendering(exc, path.line)

    after = list(entries(entry.tb_next))
    assert not any(tb.tb_frame.f_code.co_filename == SOURCE_PATH for tb in after), "more than one module entry"
    if path.error is Boom:
        # raised by a helper: its own entries follow the module's
        assert after, "the raising code's own entries are gone"
        assert {os.path.basename(tb.tb_frame.f_code.co_filename) for tb in after} == {"helpers.py"}
    else:
        assert after == []


def column(rows):
    return np.arange(rows, dtype=float).reshape(rows, 1)


def test_error_inside_matplotlib_keeps_its_entries_after_the_module(mod, monkeypatch, fake_mpl):
    import matplotlib
    import matplotlib.pyplot as plt

    assert mod.plt is plt
    # 60 rows and generation 100: the window's x holds 50 values, y the 10 rows
    # 50..59, and pyplot's plot rejects the different lengths.
    try:
        with pytest.raises(ValueError) as info:
            mod.evotrak(column(60), "f", False, None, 100)
    finally:
        plt.close("all")

    exc = info.value
    entry = module_entry_after(sys._getframe().f_code, exc)
    check_module_entry(mod, entry, Line.PLOT)
    check_rendering(exc, Line.PLOT)

    after = list(entries(entry.tb_next))
    assert after, "matplotlib's own entries are gone"
    package = os.path.dirname(matplotlib.__file__) + os.sep
    assert all(tb.tb_frame.f_code.co_filename.startswith(package) for tb in after)


@pytest.mark.parametrize(
    "first, second, shared",
    [
        pytest.param("two columns", "two columns", True, id="49 twice"),
        pytest.param("two positional", "unexpected keyword", True, id="7 two messages"),
        pytest.param("grid raises", "save_path None", False, id="76 then 82"),
    ],
)
def test_code_object_is_shared_by_line(mod, monkeypatch, first, second, shared):
    one, two = (module_entry_after(fail.__code__, fail(mod, monkeypatch, BY_NAME[name])) for name in (first, second))
    assert one.tb_frame is not two.tb_frame  # a frame per entry
    assert (one.tb_frame.f_code is two.tb_frame.f_code) is shared
    assert (one.tb_lineno == two.tb_lineno) is shared


# A failed import runs in a fresh interpreter, since it leaves the interpreter
# with a partly built module under "evotrak" and a failed attempt behind. The
# failure is provoked around the init entry alone: the import system finds the
# module (and imports the package) first, and only then does the fragment change
# the interpreter, so that nothing but the init entry meets the change (3.15's
# importlib itself calls range while it resolves the name, for one).
FAILED_IMPORT = """
import importlib, importlib.util, sys, traceback

SOURCE = "evokit\\\\evotrak"
LINE = {line}


class Refusal(ImportError):
    pass


# A meta-path finder refuses one module, so that the import at its line fails.
def refuse(name):
    assert "matplotlib" not in sys.modules

    class Refuse:
        def find_spec(self, wanted, path=None, target=None):
            if wanted == name:
                Refuse.raised = Refusal(name + " refused")
                raise Refuse.raised
            return None

    finder = Refuse()
    sys.meta_path.insert(0, finder)
    global undo, raised

    def undo():
        sys.meta_path.remove(finder)

    raised = lambda: Refuse.raised


raised = None
spec = importlib.util.find_spec("evokit.evotrak")
assert spec is not None and spec.loader is not None
{provoke}

try:
    spec.loader.create_module(spec)  # runs the init entry
except BaseException as error:
    exc = error
else:
    raise AssertionError("the init entry succeeded")
undo()
assert type(exc).__name__ == {kind!r}, repr(exc)
assert str(exc) == {text!r}, str(exc)
if raised is not None:
    assert exc is raised()  # passed through unchanged

chain = []
tb = exc.__traceback__
while tb is not None:
    chain.append(tb)
    tb = tb.tb_next
ours = [tb for tb in chain if tb.tb_frame.f_code.co_filename == SOURCE]
assert len(ours) == 1, [tb.tb_frame.f_code.co_filename for tb in chain]
entry = ours[0]
code = entry.tb_frame.f_code
assert code.co_name == "init evotrak", code.co_name
assert code.co_firstlineno == LINE and entry.tb_lineno == LINE, (code.co_firstlineno, entry.tb_lineno)
summary = [f for f in traceback.extract_tb(exc.__traceback__) if f.filename == SOURCE]
assert [(f.lineno, f.name) for f in summary] == [(LINE, "init evotrak")], summary
text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
assert 'File "evokit\\\\evotrak", line %d, in init evotrak\\n' % LINE in text, text

# The statements before the failing one ran, the rest did not; the partly built
# module stays in the module table under "evotrak".
namespace = entry.tb_frame.f_globals
partial = sys.modules["evotrak"]
assert namespace is vars(partial)
assert "evokit.evotrak" not in sys.modules
for name in {held!r}:
    assert name in namespace, name
for name in {lacking!r}:
    assert name not in namespace, name
if "matplotlib" in namespace:
    assert namespace["matplotlib"] is sys.modules["matplotlib"]
if "plt" in namespace:
    assert namespace["plt"] is sys.modules["matplotlib.pyplot"]
if "__builtins__" in namespace:
    assert namespace["__builtins__"] is sys.modules["builtins"]

# A later import runs every step again, into a new module, and leaves the entry alone.
import numpy as np
from helpers import CallLog, FakeMatplotlib, fake_axes, fake_pyplot

mod = importlib.import_module("evokit.evotrak")
assert mod is not partial and sys.modules["evotrak"] is partial
assert mod.np is np and mod.plt is sys.modules["matplotlib.pyplot"]
assert mod.matplotlib is sys.modules["matplotlib"] and mod.__test__ == {{}}
assert set(vars(mod)) - {{"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__cached__",
                         "__path__"}} == {{"__builtins__", "matplotlib", "plt", "np", "evotrak", "__test__"}}
log = CallLog()
mod.matplotlib = FakeMatplotlib(log)
mod.plt = fake_pyplot(log, tag="plt")
ax = fake_axes(log, tag="ax")
assert mod.evotrak(np.ones((3, 1)), "f", False, ax) is ax
assert log.names() == ["rcParams[]"] * 3 + [
    "ax.cla", "ax.plot", "ax.xlabel", "ax.grid", "ax.legend", "plt.pause", "plt.show"]
# failures after the retry still carry their entry
try:
    mod.evotrak(np.ones((3, 2)), "f", False)
except RuntimeError as exc:
    tb = exc.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    assert tb.tb_frame.f_code.co_name == "evotrak.evotrak" and tb.tb_lineno == {column_error}
    assert tb.tb_frame.f_globals is vars(mod)
else:
    raise AssertionError("no RuntimeError from the column check")
print("ok")
"""


@pytest.mark.parametrize("line, name, provoke, kind, text, held, lacking", IMPORT_FAILURES)
def test_failed_import_carries_one_init_entry_and_retries(tmp_path, line, name, provoke, kind, text, held, lacking):
    script = FAILED_IMPORT.format(line=line, provoke=textwrap.dedent(provoke), kind=kind, text=text, held=held,
                                  lacking=lacking, column_error=Line.COLUMN_ERROR)
    result = run_python(script, tmp_path, timeout=300)
    assert result.stdout.splitlines()[-1:] == ["ok"]
