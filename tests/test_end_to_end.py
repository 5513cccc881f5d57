"""A few calls on real pyplot (Agg): the live loop, a real PNG, the single point and an Axes target.

Each call pauses 0.1 s in pyplot, so these stay few and the loop short.
"""

import logging
import os

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pytest
from PIL import Image

# Each call pauses 0.1 s: enough generations for the window of 50 to slide six times.
GENERATIONS = 56


@pytest.fixture
def pyplot(mod):
    """Real pyplot with the default figure size, closed before and after."""
    assert mod.plt is plt
    plt.close("all")
    with matplotlib.rc_context({"figure.figsize": [6.4, 4.8]}):
        yield plt
    plt.close("all")


def falling_curve(rows):
    rng = np.random.default_rng(7)
    return 100.0 - np.cumsum(rng.random(rows))


def test_live_loop_leaves_the_last_window_on_the_axes(mod, pyplot, caplog):
    curve = falling_curve(GENERATIONS)
    values = np.full((GENERATIONS, 1), np.nan)
    ax = None
    with caplog.at_level(logging.WARNING):
        for row in range(GENERATIONS):
            values[row, 0] = curve[row]
            ax = mod.evotrak(values, "best", False, ax, row + 1)
            assert ax is pyplot
    axes = pyplot.gca()
    lines = axes.get_lines()
    assert len(lines) == 1
    (line,) = lines
    assert np.asarray(line.get_xdata()).tolist() == list(range(GENERATIONS - 50, GENERATIONS))
    assert np.array_equal(np.asarray(line.get_ydata(), dtype=float).ravel(), curve[GENERATIONS - 50 :])
    assert line.get_label() == "best"
    assert axes.get_xlabel() == "gen"
    legend = axes.get_legend()
    assert legend is not None
    assert [text.get_text() for text in legend.get_texts()] == ["best"]
    assert all(gridline.get_visible() for gridline in axes.get_xgridlines())
    assert len(axes.collections) == 0  # the early single point was cleared away
    assert pyplot.get_fignums() == [1]
    # No family of the fallback list is reported missing. A weight fallback ("Failed to find font
    # weight normal for WenQuanYi Zen Hei, now using 500", where that Medium-only font is installed)
    # is matplotlib choosing among installed faces, not a missing font.
    missing = [r.getMessage() for r in caplog.records
               if "findfont" in r.getMessage() and "font weight" not in r.getMessage()]
    assert not missing


def test_final_call_writes_a_600_dpi_png(mod, pyplot, tmp_path):
    values = falling_curve(GENERATIONS).reshape(GENERATIONS, 1)
    prefix = str(tmp_path) + os.sep
    result = mod.evotrak(values, "best", True, None, None, "", prefix)
    assert result is pyplot
    path = tmp_path / "best.png"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["best.png"]
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with Image.open(path) as image:
        assert image.format == "PNG"
        assert image.size == (3840, 2880)
        dpi = image.info.get("dpi")
        assert dpi is not None and dpi[0] == pytest.approx(600, abs=0.1)
    (line,) = pyplot.gca().get_lines()
    assert np.asarray(line.get_xdata()).tolist() == list(range(GENERATIONS))


def test_single_point_lands_at_its_generation(mod, pyplot):
    values = np.full((10, 1), np.nan)
    values[7, 0] = 42.5
    mod.evotrak(values, "best", False)
    axes = pyplot.gca()
    assert axes.get_lines() == []
    (points,) = axes.collections
    assert np.asarray(points.get_offsets()).tolist() == [[7.0, 42.5]]
    assert points.get_label() == "best"


def test_axes_object_as_target_is_drawn_on_then_lacks_xlabel(mod, pyplot):
    figure, axes = pyplot.subplots()
    axes.plot([0, 1], [5, 6])
    with pytest.raises(AttributeError) as info:
        mod.evotrak(falling_curve(5).reshape(5, 1), "best", False, axes)
    assert "xlabel" in str(info.value)
    (line,) = axes.get_lines()  # cleared, then the one new line
    assert line.get_label() == "best"
    assert np.asarray(line.get_xdata()).tolist() == [0, 1, 2, 3, 4]
