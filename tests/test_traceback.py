"""Traceback entries that point into the module's source.

Every failure of the call carries one entry for the file "evokit\\evotrak",
the function "evotrak.evotrak" and the line of the failing statement, right
after the caller's own entry; entries that the called code added follow it.
A failed import carries one entry "init evotrak" at the line of the failing
top-level statement.
"""

import os
import subprocess
import sys
import textwrap
import traceback

import numpy as np
import pytest

from fakes import FakeMatplotlib, RecordingDict, fake_axes, fake_pyplot

SOURCE = "evokit\\evotrak"
FUNCTION = "evotrak.evotrak"
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


class Boom(Exception):
    """Raised by a fake; the test checks that this very instance reaches the caller."""


class FailingRcParams(RecordingDict):
    """An ``rcParams`` stand-in whose assignment to one key raises."""

    def __init__(self, log, key, error):
        super().__init__(log)
        self._key = key
        self._error = error

    def __setitem__(self, key, value):
        if key == self._key:
            raise self._error
        super().__setitem__(key, value)


class Unsliceable:
    """Passes both checks (element 1 of its shape is 1) but offers no subscription."""

    def __init__(self, rows):
        self.shape = (rows, 1)


class RowCountFails:
    """A shape whose element 1 is 1 and whose element 0 cannot be read."""

    def __init__(self, error):
        self._error = error

    def __getitem__(self, index):
        if index == 1:
            return 1
        raise self._error


class WithFailingRowCount:
    def __init__(self, error):
        self.shape = RowCountFails(error)


class EqualityFails:
    """Does not differ from False, but cannot be compared with True."""

    def __init__(self, error):
        self._error = error

    def __ne__(self, other):
        return False

    def __eq__(self, other):
        raise self._error

    __hash__ = object.__hash__


def column(rows):
    return np.arange(rows, dtype=float).reshape(rows, 1)


def single_value(rows, at):
    values = np.full((rows, 1), np.nan)
    values[at, 0] = 1.5
    return values


# Each case prepares one failing call. It receives the module, monkeypatch and
# the call log, rebinds what it needs, and returns (args, kwargs, expected),
# where expected is an exception type or the very instance that must arrive.
# The drawing target is always a fake and `matplotlib` a recording fake, so no
# case touches the real rcParams or draws.


def quiet_globals(mod, monkeypatch, log, *, mpl=None, plt=None):
    monkeypatch.setattr(mod, "matplotlib", mpl if mpl is not None else FakeMatplotlib(log))
    monkeypatch.setattr(mod, "plt", plt if plt is not None else fake_pyplot(log, tag="plt"))


def case_binding_too_few(mod, monkeypatch, log):
    return (column(3), "f"), {}, TypeError


def case_binding_unexpected_keyword(mod, monkeypatch, log):
    return (column(3), "f", False), {"colour": 1}, TypeError


def case_no_shape(mod, monkeypatch, log):
    return ([[1.0], [2.0]], "f", False), {}, AttributeError


def case_one_dimensional(mod, monkeypatch, log):
    return (np.ones(3), "f", False), {}, IndexError


def case_two_columns(mod, monkeypatch, log):
    return (np.ones((3, 2)), "f", False), {}, RuntimeError


def case_save_flag_no_truth_value(mod, monkeypatch, log):
    flag = np.array([True, False])
    return (column(3), "f", flag, fake_axes(log, tag="ax")), {}, ValueError


def case_save_with_target(mod, monkeypatch, log):
    return (column(3), "f", True, fake_axes(log, tag="ax")), {}, RuntimeError


def case_matplotlib_deleted(mod, monkeypatch, log):
    monkeypatch.delattr(mod, "matplotlib")
    return (column(3), "f", False, fake_axes(log, tag="ax")), {}, NameError


def make_rc_failure(key):
    def case(mod, monkeypatch, log):
        error = Boom(key)
        mpl = FakeMatplotlib(log)
        mpl.rcParams = FailingRcParams(log, key, error)
        quiet_globals(mod, monkeypatch, log, mpl=mpl)
        return (column(3), "f", False, fake_axes(log, tag="ax")), {}, error

    return case


def case_plt_deleted_default_target(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    monkeypatch.delattr(mod, "plt")
    return (column(3), "f", False), {}, NameError


def case_clear_raises(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    error = Boom("cla")
    return (column(3), "f", False, fake_axes(log, tag="ax", raises={"cla": error})), {}, error


def case_target_without_clear(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    return (column(3), "f", False, object()), {}, AttributeError


def case_gen_not_comparable(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    return (column(3), "f", False, fake_axes(log, tag="ax"), "late"), {}, TypeError


def case_float_gen(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    return (column(80), "f", False, fake_axes(log, tag="ax"), 60.5), {}, TypeError


def case_np_deleted_dynamic(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    monkeypatch.delattr(mod, "np")
    return (column(80), "f", False, fake_axes(log, tag="ax"), 60), {}, NameError


def case_unsliceable_dynamic(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    return (Unsliceable(80), "f", False, fake_axes(log, tag="ax"), 60), {}, TypeError


def case_row_count_fails(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    error = Boom("shape[0]")
    return (WithFailingRowCount(error), "f", False, fake_axes(log, tag="ax")), {}, error


def case_np_deleted_static(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    monkeypatch.delattr(mod, "np")
    return (column(3), "f", False, fake_axes(log, tag="ax")), {}, NameError


def case_unsliceable_static(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    return (Unsliceable(3), "f", False, fake_axes(log, tag="ax")), {}, TypeError


def case_isnan_rejects(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    values = np.array([["a"], ["b"]], dtype=object)
    return (values, "f", False, fake_axes(log, tag="ax")), {}, TypeError


def case_plt_deleted_single_point(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    monkeypatch.delattr(mod, "plt")
    return (single_value(3, 1), "f", False, fake_axes(log, tag="ax")), {}, NameError


def case_scatter_raises(mod, monkeypatch, log):
    error = Boom("scatter")
    quiet_globals(mod, monkeypatch, log, plt=fake_pyplot(log, tag="plt", raises={"scatter": error}))
    return (single_value(3, 0), "f", False, fake_axes(log, tag="ax")), {}, error


def make_target_failure(name):
    def case(mod, monkeypatch, log):
        quiet_globals(mod, monkeypatch, log)
        error = Boom(name)
        return (column(3), "f", False, fake_axes(log, tag="ax", raises={name: error})), {}, error

    return case


def case_save_test_fails(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    error = Boom("==")
    return (column(3), "f", EqualityFails(error)), {}, error


def case_save_path_not_text(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    return (column(3), "f", True), {"save_path": None}, TypeError


def make_pyplot_failure(name, **kwargs):
    def case(mod, monkeypatch, log):
        error = Boom(name)
        quiet_globals(mod, monkeypatch, log, plt=fake_pyplot(log, tag="plt", raises={name: error}))
        return (column(3), "f", name == "savefig"), kwargs, error

    return case


def case_plt_deleted_at_pause(mod, monkeypatch, log):
    quiet_globals(mod, monkeypatch, log)
    monkeypatch.delattr(mod, "plt")
    return (column(3), "f", False, fake_axes(log, tag="ax")), {}, NameError


# (line, case, where the entries after the module's come from: None when the
# module's entry is the last one, else the base name of the file whose code
# raised and added its own entries)
CASES = [
    pytest.param(7, case_binding_too_few, None, id="7-binding-count"),
    pytest.param(7, case_binding_unexpected_keyword, None, id="7-binding-keyword"),
    pytest.param(48, case_no_shape, None, id="48-no-shape"),
    pytest.param(48, case_one_dimensional, None, id="48-one-dimensional"),
    pytest.param(49, case_two_columns, None, id="49-two-columns"),
    pytest.param(51, case_save_flag_no_truth_value, None, id="51-flag-truth-value"),
    pytest.param(52, case_save_with_target, None, id="52-save-with-target"),
    pytest.param(55, case_matplotlib_deleted, None, id="55-matplotlib-deleted"),
    pytest.param(55, make_rc_failure("font.sans-serif"), "test_traceback.py", id="55-font-list"),
    pytest.param(56, make_rc_failure("font.family"), "test_traceback.py", id="56-font-family"),
    pytest.param(58, make_rc_failure("axes.unicode_minus"), "test_traceback.py", id="58-unicode-minus"),
    pytest.param(62, case_plt_deleted_default_target, None, id="62-plt-deleted"),
    pytest.param(63, case_clear_raises, "fakes.py", id="63-cla-raises"),
    pytest.param(63, case_target_without_clear, None, id="63-no-cla"),
    pytest.param(64, case_gen_not_comparable, None, id="64-gen-text"),
    pytest.param(65, case_float_gen, None, id="65-float-gen"),
    pytest.param(65, case_np_deleted_dynamic, None, id="65-np-deleted"),
    pytest.param(66, case_unsliceable_dynamic, None, id="66-unsliceable"),
    pytest.param(68, case_row_count_fails, "test_traceback.py", id="68-row-count"),
    pytest.param(69, case_np_deleted_static, None, id="69-np-deleted"),
    pytest.param(70, case_unsliceable_static, None, id="70-unsliceable"),
    pytest.param(71, case_isnan_rejects, None, id="71-isnan"),
    pytest.param(72, case_plt_deleted_single_point, None, id="72-plt-deleted"),
    pytest.param(72, case_scatter_raises, "fakes.py", id="72-scatter-raises"),
    pytest.param(74, make_target_failure("plot"), "fakes.py", id="74-plot-raises"),
    pytest.param(75, make_target_failure("xlabel"), "fakes.py", id="75-xlabel-raises"),
    pytest.param(76, make_target_failure("grid"), "fakes.py", id="76-grid-raises"),
    pytest.param(78, make_target_failure("legend"), "fakes.py", id="78-legend-raises"),
    pytest.param(81, case_save_test_fails, "test_traceback.py", id="81-save-test"),
    pytest.param(82, case_save_path_not_text, None, id="82-save-path-none"),
    pytest.param(82, make_pyplot_failure("savefig"), "fakes.py", id="82-savefig-raises"),
    pytest.param(85, make_pyplot_failure("pause"), "fakes.py", id="85-pause-raises"),
    pytest.param(85, case_plt_deleted_at_pause, None, id="85-plt-deleted"),
    pytest.param(86, make_pyplot_failure("show"), "fakes.py", id="86-show-raises"),
]


def entries(tb):
    while tb is not None:
        yield tb
        tb = tb.tb_next


def is_module_entry(tb):
    return tb.tb_frame.f_code.co_filename == SOURCE


def module_entry_after(own_frame_code, exc):
    """The entry that follows the test's own; checks that the test's own comes first."""
    first = exc.__traceback__
    assert first is not None
    assert first.tb_frame.f_code is own_frame_code
    assert first.tb_next is not None, "no entry after the caller's own"
    return first.tb_next


def check_module_entry(mod, entry, line, function=FUNCTION):
    code = entry.tb_frame.f_code
    assert code.co_filename == SOURCE
    assert code.co_name == function
    assert code.co_firstlineno == line
    assert entry.tb_lineno == line
    assert entry.tb_frame.f_lineno == line
    assert entry.tb_frame.f_globals is vars(mod)


def check_rendering(exc, position, line, function=FUNCTION):
    """traceback's own readers show the entry like a frame of interpreted code."""
    summary = traceback.extract_tb(exc.__traceback__)
    frame = summary[position]
    assert (frame.filename, frame.lineno, frame.name) == (SOURCE, line, function)
    assert not frame.line  # there is no source text to show
    text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
    assert f'File "{SOURCE}", line {line}, in {function}\n' in text


@pytest.mark.parametrize("line, prepare, tail", CASES)
def test_failure_carries_one_entry_at_its_line(mod, monkeypatch, log, line, prepare, tail):
    args, kwargs, expected = prepare(mod, monkeypatch, log)
    expected_type = expected if isinstance(expected, type) else type(expected)

    with pytest.raises(expected_type) as info:
        mod.evotrak(*args, **kwargs)

    exc = info.value
    if not isinstance(expected, type):
        assert exc is expected  # passed through unchanged
    entry = module_entry_after(sys._getframe().f_code, exc)
    check_module_entry(mod, entry, line)
    check_rendering(exc, 1, line)

    after = list(entries(entry.tb_next))
    assert not any(is_module_entry(tb) for tb in after), "more than one entry of the module"
    if tail is None:
        assert after == []
    else:
        assert after, "the raising code's own entries are gone"
        assert {os.path.basename(tb.tb_frame.f_code.co_filename) for tb in after} == {tail}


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
    check_module_entry(mod, entry, 74)
    check_rendering(exc, 1, 74)

    after = list(entries(entry.tb_next))
    assert after, "matplotlib's own entries are gone"
    package = os.path.dirname(matplotlib.__file__) + os.sep
    assert all(tb.tb_frame.f_code.co_filename.startswith(package) for tb in after)


@pytest.mark.parametrize(
    "first, second, line",
    [
        pytest.param(case_two_columns, case_two_columns, 49, id="49-twice"),
        pytest.param(case_binding_too_few, case_binding_unexpected_keyword, 7, id="7-two-messages"),
        pytest.param(make_target_failure("grid"), case_save_path_not_text, None, id="76-then-82"),
    ],
)
def test_code_object_is_shared_by_line(mod, monkeypatch, log, first, second, line):
    caught = []
    for prepare in (first, second):
        args, kwargs, expected = prepare(mod, monkeypatch, log)
        expected_type = expected if isinstance(expected, type) else type(expected)
        with pytest.raises(expected_type) as info:
            mod.evotrak(*args, **kwargs)
        caught.append(module_entry_after(sys._getframe().f_code, info.value))

    one, two = caught
    assert one.tb_frame is not two.tb_frame  # a frame per entry
    if line is None:
        assert one.tb_lineno != two.tb_lineno
        assert one.tb_frame.f_code is not two.tb_frame.f_code
    else:
        assert one.tb_lineno == two.tb_lineno == line
        assert one.tb_frame.f_code is two.tb_frame.f_code


# A failed import runs in a fresh interpreter, since it leaves the interpreter
# with a partly built module under "evotrak" and a failed attempt behind.
IMPORT_PROLOGUE = """
import sys, traceback
sys.path.insert(0, {tests_dir!r})

SOURCE = "evokit\\\\evotrak"


def check_failed_import(exc, line):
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
    assert code.co_firstlineno == line and entry.tb_lineno == line, (code.co_firstlineno, entry.tb_lineno)
    summary = [f for f in traceback.extract_tb(exc.__traceback__) if f.filename == SOURCE]
    assert [(f.lineno, f.name) for f in summary] == [(line, "init evotrak")], summary
    text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
    assert 'File "evokit\\\\evotrak", line %d, in init evotrak\\n' % line in text, text
    return entry.tb_frame.f_globals


def check_works_after_retry():
    import importlib
    import evokit.evotrak as mod
    from fakes import CallLog, FakeMatplotlib, fake_axes, fake_pyplot
    import numpy as np

    assert mod.np is np and mod.plt is sys.modules["matplotlib.pyplot"]
    assert mod.matplotlib is sys.modules["matplotlib"]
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
        assert tb.tb_frame.f_code.co_name == "evotrak.evotrak" and tb.tb_lineno == 49
        assert tb.tb_frame.f_globals is vars(mod)
    else:
        raise AssertionError("no RuntimeError at line 49")
"""

NUMPY_BLOCKED = """
import matplotlib.pyplot
numpy = sys.modules.get("numpy")
sys.modules["numpy"] = None
try:
    import evokit.evotrak
except ImportError as exc:
    assert "numpy" in str(exc), str(exc)
    namespace = check_failed_import(exc, 5)
else:
    raise AssertionError("import succeeded without numpy")

# the statements before line 5 ran: matplotlib and plt are bound, np is not
assert namespace["matplotlib"] is sys.modules["matplotlib"]
assert namespace["plt"] is sys.modules["matplotlib.pyplot"]
assert "np" not in namespace and "evotrak" not in namespace and "__test__" not in namespace
assert namespace is vars(sys.modules["evotrak"])
assert "evokit.evotrak" not in sys.modules

if numpy is None:
    del sys.modules["numpy"]
else:
    sys.modules["numpy"] = numpy
check_works_after_retry()
print("ok")
"""

# A meta-path finder refuses one module, so that the import at its line fails.
REFUSED_IMPORT = """
assert "matplotlib" not in sys.modules


class Refusal(ImportError):
    pass


class Refuse:
    raised = None

    def find_spec(self, name, path=None, target=None):
        if name == {refused!r}:
            Refuse.raised = Refusal({refused!r} + " refused")
            raise Refuse.raised
        return None


finder = Refuse()
sys.meta_path.insert(0, finder)
try:
    import evokit.evotrak
except Refusal as exc:
    assert exc is Refuse.raised  # passed through unchanged
    namespace = check_failed_import(exc, {line})
else:
    raise AssertionError("import succeeded with " + {refused!r} + " refused")

{bindings_checks}

sys.meta_path.remove(finder)
check_works_after_retry()
print("ok")
"""

MATPLOTLIB_BLOCKED = REFUSED_IMPORT.format(refused="matplotlib", line=3, bindings_checks="""\
assert "matplotlib" not in namespace and "plt" not in namespace and "np" not in namespace
assert namespace["__builtins__"] is sys.modules["builtins"]
assert namespace is vars(sys.modules["evotrak"])""")

PYPLOT_BLOCKED = REFUSED_IMPORT.format(refused="matplotlib.pyplot", line=4, bindings_checks="""\
assert namespace["matplotlib"] is sys.modules["matplotlib"]
assert "plt" not in namespace and "np" not in namespace""")

RANGE_REMOVED = """
import builtins

saved_range = builtins.range
del builtins.range
try:
    import evokit.evotrak
except NameError as exc:
    builtins.range = saved_range
    assert str(exc) == "name 'range' is not defined", str(exc)
    namespace = check_failed_import(exc, 1)
else:
    builtins.range = saved_range
    raise AssertionError("import succeeded without range")

# set-up stopped before the imports of the top-level statements
assert "matplotlib" not in namespace and "plt" not in namespace and "np" not in namespace
check_works_after_retry()
print("ok")
"""


@pytest.mark.parametrize(
    "body",
    [
        pytest.param(RANGE_REMOVED, id="1-range"),
        pytest.param(MATPLOTLIB_BLOCKED, id="3-matplotlib"),
        pytest.param(PYPLOT_BLOCKED, id="4-pyplot"),
        pytest.param(NUMPY_BLOCKED, id="5-numpy"),
    ],
)
def test_failed_import_carries_one_init_entry_and_retries(body, tmp_path):
    script = IMPORT_PROLOGUE.format(tests_dir=TESTS_DIR) + textwrap.dedent(body)
    env = dict(os.environ, MPLBACKEND="Agg")
    # run outside the checkout, so that the installed package is the one imported
    result = subprocess.run(
        [sys.executable, "-c", script],
        capture_output=True,
        text=True,
        env=env,
        cwd=tmp_path,
        timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[-1:] == ["ok"]
