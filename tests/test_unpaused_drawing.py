"""``evokit._native.evotrak_unpaused``, the drawing through which a Progress draws its frames: the very
calls of ``evotrak``, in the same order with the same arguments, minus its pause; the module's
globals looked up at every use as ``evotrak`` looks them up; its errors the same, with the same
traceback entry. ``evotrak`` itself keeps its pause and its namespace."""
import traceback

import numpy as np
import pytest

from helpers import CallLog, FakeMatplotlib, fake_axes, fake_pyplot

import evokit._native as native

NAMESPACE = {"__builtins__", "matplotlib", "plt", "np", "evotrak", "__test__"}


def column(rows, nan_except=None):
    values = 10.0 / (1.0 + np.arange(rows, dtype=float)).reshape(-1, 1)
    if nan_except is not None:
        values[:] = np.nan
        values[nan_except] = 1.5
    return values


# (ValueSet, saveFlag, with a target of its own, gen, save_path)
CASES = [
    pytest.param(column(5), False, False, None, "", id="every row"),
    pytest.param(column(120), False, False, 120, "", id="window of 50"),
    pytest.param(column(120), False, True, 100, "", id="a target passed"),
    pytest.param(column(60, nan_except=slice(0, 60)), False, False, 40, "", id="a line"),
    pytest.param(column(1), False, False, None, "", id="a lone value"),
    pytest.param(column(30), True, False, None, "runs/", id="saving"),
    pytest.param(column(30), 1, False, 31, "runs/", id="saving, flag 1"),
    pytest.param(np.zeros((3, 2)), False, False, None, "", id="two columns"),
    pytest.param(column(3), True, True, None, "", id="saving with a target"),
    pytest.param(column(80), True, False, None, None, id="save_path None"),
]


def record(mod, monkeypatch, call, values, flag, with_target, gen, save_path):
    """The calls that ``call`` makes on recording fakes of plt, matplotlib and a target, and its
    error as the traceback shows it (None if it returned)."""
    log = CallLog()
    monkeypatch.setattr(mod, "plt", fake_pyplot(log, tag="plt"))
    monkeypatch.setattr(mod, "matplotlib", FakeMatplotlib(log))
    target = fake_axes(log, tag="ax") if with_target else None
    try:
        call(values, "best", flag, target, gen, save_path)
    except Exception as error:
        last = traceback.extract_tb(error.__traceback__)[-1]
        return log.plain(), (type(error), str(error), last.filename, last.name, last.lineno)
    return log.plain(), None


@pytest.mark.parametrize("values, flag, with_target, gen, save_path", CASES)
def test_the_same_calls_as_evotrak_minus_the_pause(mod, monkeypatch, values, flag, with_target, gen, save_path):
    def evotrak(values, label, flag, target, gen, save_path):
        return mod.evotrak(values, label, flag, target, gen, "", save_path)

    paused, paused_error = record(mod, monkeypatch, evotrak, values, flag, with_target, gen, save_path)
    unpaused, unpaused_error = record(mod, monkeypatch, native.evotrak_unpaused, values, flag, with_target,
                                      gen, save_path)
    assert unpaused == [call for call in paused if call[0] != "plt.pause"]
    assert unpaused_error == paused_error
    if paused_error is None:
        assert [name for name, _, _ in paused].count("plt.pause") == 1


def test_globals_rebound_count_from_the_next_use(mod, monkeypatch):
    # plt rebound to a fake: the fake receives the drawing; deleted: NameError at the default
    # target's line, as for evotrak.
    log = CallLog()
    monkeypatch.setattr(mod, "plt", fake_pyplot(log, tag="plt"))
    monkeypatch.setattr(mod, "matplotlib", FakeMatplotlib(log))
    result = native.evotrak_unpaused(column(5), "best", False, None, None, "")
    assert result is mod.plt and "plt.show" in log.names() and "plt.pause" not in log.names()
    monkeypatch.delattr(mod, "plt")
    with pytest.raises(NameError, match="name 'plt' is not defined") as raised:
        native.evotrak_unpaused(column(5), "best", False, None, None, "")
    last = traceback.extract_tb(raised.value.__traceback__)[-1]
    assert (last.filename, last.name) == ("evokit\\evotrak", "evotrak.evotrak")


def test_evotrak_keeps_its_namespace_and_its_pause(mod, fake_plt, fake_mpl, log):
    assert {name for name in vars(mod) if not name.startswith("__") or name in NAMESPACE} == NAMESPACE
    mod.evotrak(column(5), "best", False)
    assert log.names()[-2:] == ["plt.pause", "plt.show"]


@pytest.mark.parametrize("args", [(), (1, 2, 3, 4, 5), (1, 2, 3, 4, 5, 6, 7)])
def test_six_values_exactly(args):
    with pytest.raises(TypeError):
        native.evotrak_unpaused(*args)
