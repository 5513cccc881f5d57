"""The saved image is 3840 x 2880 under a window backend, whatever the window's size and the screen's
dpi did to the figure: TkAgg and QtAgg on a virtual X screen, in a child process each.

A plain ``evotrak`` call saves the figure as the window has it, at 600 dpi; the test holds that
too, as the README says it.
"""
import json
import textwrap

import pytest

from helpers import run_python
from progress_support import IMAGE_SIZE

# For conftest's ``display``: the Qt binding the QtAgg child uses.
QT_BINDINGS = ("PySide6",)

CHILD = textwrap.dedent(
    """\
    import json
    import os
    import sys

    import matplotlib
    matplotlib.use(sys.argv[1])
    import matplotlib.pyplot as plt
    import numpy as np
    from PIL import Image

    from evokit.evotrak import evotrak
    from evokit.progress import Progress

    out = sys.argv[2]
    progress = Progress("f", every=1)
    for g in range(5):
        progress.record(g, 1.0 / (1.0 + g))
    (number,) = plt.get_fignums()
    figure = plt.figure(number)


    def size(path):
        with Image.open(path) as image:
            return list(image.size)


    report = []
    # What windows do to their figure: the user makes it larger; a screen's scaling sets another
    # dpi on a window of the same pixels (Tk set 104.27 on a 100 dpi screen).
    changes = {
        "resized": lambda: (figure.canvas.manager.resize(900, 560), plt.pause(0.3)),
        "dpi": lambda: (figure.set_dpi(104.27), figure.set_size_inches(640 / 104.27, 480 / 104.27, forward=False)),
    }
    for name, change in changes.items():
        change()
        shown = [float(v) for v in figure.get_size_inches()]
        saved = progress.save(out + "/" + name)
        after = [float(v) for v in figure.get_size_inches()]
        plain = out + "/" + name + "-plain/"
        os.makedirs(plain)
        plt.figure(number)
        plt.ion()  # else evotrak's show() would wait for the window to be closed
        evotrak(np.array([[3.0], [2.0], [1.0]]), "plain", True, save_path=plain)
        report.append({"change": name, "shown": shown, "after": after, "saved": size(saved),
                       "plain": size(plain + "plain.png")})
        plt.ioff()
    with open(out + "/report.json", "w") as handle:
        json.dump(report, handle)
    """
)


@pytest.mark.parametrize("backend", ["TkAgg", "QtAgg"])
def test_the_saved_image_is_3840_by_2880_whatever_the_window_did(backend, display, tmp_path):
    if backend == "TkAgg":
        pytest.importorskip("tkinter")
    run_python(CHILD, tmp_path, argv=(backend, str(tmp_path)), timeout=60,
               env={"DISPLAY": display, "MPLBACKEND": backend, "QT_QPA_PLATFORM": "xcb", "QT_API": "pyside6",
                    "WAYLAND_DISPLAY": None})
    with open(tmp_path / "report.json") as handle:
        report = json.load(handle)
    assert [entry["change"] for entry in report] == ["resized", "dpi"]
    for entry in report:
        assert entry["shown"] != pytest.approx([6.4, 4.8]), entry  # the window did change the figure
        assert entry["saved"] == list(IMAGE_SIZE), entry
        # The window keeps its own size; a plain evotrak call saves that size at 600 dpi.
        assert entry["after"] == pytest.approx(entry["shown"]), entry
        assert entry["plain"] == pytest.approx([600 * inches for inches in entry["shown"]], abs=1), entry
