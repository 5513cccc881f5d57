import os

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib

matplotlib.use("Agg")

import pytest

from helpers import CallLog, FakeMatplotlib, fake_axes, fake_pyplot


@pytest.fixture(scope="session")
def mod():
    import evokit.evotrak

    return evokit.evotrak


@pytest.fixture
def log():
    return CallLog()


@pytest.fixture
def fake_plt(mod, log, monkeypatch):
    """The module's ``plt`` rebound to a recording fake for the duration of a test."""
    plt = fake_pyplot(log, tag="plt")
    monkeypatch.setattr(mod, "plt", plt)
    return plt


@pytest.fixture
def fake_mpl(mod, log, monkeypatch):
    """The module's ``matplotlib`` rebound to a fake whose ``rcParams`` records assignments."""
    mpl = FakeMatplotlib(log)
    monkeypatch.setattr(mod, "matplotlib", mpl)
    return mpl


@pytest.fixture
def fake_ax(log):
    return fake_axes(log, tag="ax")
