"""``evokit.progress`` in a notebook: a real kernel (ipykernel) runs a small notebook through
nbclient, with the backend that a notebook starts with (matplotlib's inline backend).

A run fed into a ``Progress`` must leave one image under its cell, not one per draw, and that
image must update: every message of the kernel is read as it arrives, so the test sees each
image sent and each update of it, and the image left at the end is compared with the images of
runs that stop at other generations. Images are compared by what they show, never by their
pixels (which another matplotlib release, font or antialiasing moves): the kernel notes, for each
image it renders, the figure's lines, points, legend text, axes limits and labels under the
image's digest, and the test reads the image's size from its PNG head. Skipped with the reason
when nbclient, nbformat or ipykernel is missing.
"""
import base64
import hashlib
import importlib.util
import json
import os
import struct
import sys

import numpy as np
import pytest

MISSING = [name for name in ("nbclient", "nbformat", "ipykernel") if importlib.util.find_spec(name) is None]
pytestmark = pytest.mark.skipif(bool(MISSING), reason=f"{', '.join(MISSING)} not installed")

# In the kernel, before anything is drawn: what each rendered image shows, noted in shown.jsonl
# under the image's digest. Every image the inline backend sends (the live frames and a save's
# picture alike) is rendered by its canvas's print_figure into a memory buffer.
NOTING = """\
def _note_what_images_show():
    import hashlib
    import json
    import os

    from matplotlib.backend_bases import FigureCanvasBase

    path = os.path.abspath("shown.jsonl")
    render = FigureCanvasBase.print_figure

    def shown(figure):
        def values(data):
            return [float(v) for v in data]

        axes = []
        for ax in figure.axes:
            legend = ax.get_legend()
            axes.append({
                "lines": [[line.get_label(), values(line.get_xdata()), values(line.get_ydata())]
                          for line in ax.get_lines()],
                "points": [[[float(v) for v in row] for row in c.get_offsets()] for c in ax.collections],
                "legend": None if legend is None else [t.get_text() for t in legend.get_texts()],
                "xlim": values(ax.get_xlim()),
                "ylim": values(ax.get_ylim()),
                "texts": [ax.get_title(), ax.get_xlabel(), ax.get_ylabel()],
            })
        return axes

    def noting_render(self, filename, *args, **kwargs):
        result = render(self, filename, *args, **kwargs)
        if hasattr(filename, "getvalue"):
            digest = hashlib.sha256(filename.getvalue()).hexdigest()
            with open(path, "a") as handle:
                handle.write(json.dumps([digest, shown(self.figure)]) + "\\n")
        return result

    FigureCanvasBase.print_figure = noting_render


_note_what_images_show()
del _note_what_images_show
"""

SETUP = NOTING + """\
import sys
import time

import matplotlib
import numpy as np
from evokit.progress import Progress

curve = 100.0 * np.exp(-np.arange(100) / 12.0) + 5.0 * np.sin(np.arange(100) / 2.0) + 10.0
print(sys.executable)
print(matplotlib.get_backend())
"""

# Each run: (cell id, what the cell does). A cell's last line evaluates to None, so that a
# value shown by the cell itself cannot be taken for the plot.
RUNS = {
    # The default policy, work of 20 ms per generation and the final image at the end, as a
    # user's cell would run it.
    "default_30": """\
progress = Progress("best objective")
for gen in range(30):
    time.sleep(0.02)
    progress.record(gen, curve[gen])
path = progress.save("results")
print(path.name)
""",
    # A draw at every generation: 30 draws, still one image.
    "every_30": """\
progress = Progress("best objective", every=1)
for gen in range(30):
    progress.record(gen, curve[gen])
""",
    # The same run stopped after 20 generations.
    "every_20": """\
progress = Progress("best objective", every=1)
for gen in range(20):
    progress.record(gen, curve[gen])
""",
    # The 30 generations recorded without drawing, then drawn once.
    "once_30": """\
progress = Progress("best objective", every=1000)
for gen in range(30):
    progress.record(gen, curve[gen])
progress.draw()
""",
}

AFTER = """\
print("after")
"""


def images(output):
    return output.get("data", {}).get("image/png")


@pytest.fixture(scope="module")
def executed(tmp_path_factory):
    """The notebook after its run, and every image message that each cell received."""
    import nbclient
    import nbformat

    class Watching(nbclient.NotebookClient):
        """Keeps, per cell, each message that carries an image, before nbclient applies it."""

        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.seen = {}

        def process_message(self, msg, cell, cell_index):
            content = msg.get("content", {})
            png = content.get("data", {}).get("image/png") if isinstance(content.get("data"), dict) else None
            if png is not None:
                transient = content.get("transient") or {}
                self.seen.setdefault(cell_index, []).append(
                    (msg["msg_type"], transient.get("display_id"), png))
            return super().process_message(msg, cell, cell_index)

    folder = tmp_path_factory.mktemp("notebook")
    cells = [nbformat.v4.new_code_cell(SETUP)]
    cells += [nbformat.v4.new_code_cell(source) for source in RUNS.values()]
    cells.append(nbformat.v4.new_code_cell(AFTER))
    notebook = nbformat.v4.new_notebook(cells=cells)
    notebook.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3", "language": "python"}
    client = Watching(notebook, timeout=240, kernel_name="python3", resources={"metadata": {"path": str(folder)}})
    # The kernel is this interpreter, and it starts as a notebook does: with no backend chosen
    # (the tests' own MPLBACKEND=Agg would make it headless).
    # jupyter_client starts a kernel spec whose command is "python" with this interpreter.
    env = {key: value for key, value in os.environ.items() if key != "MPLBACKEND"}
    client.execute(env=env)
    by_id = dict(zip(["setup", *RUNS, "after"], range(len(cells))))
    return notebook, client.seen, by_id, folder


def shows(executed, png):
    """What an image sent by the kernel shows (see NOTING): its size in pixels, read from its PNG
    head, and per axes the lines (label, x, y), points, legend text, limits, title and labels."""
    _, _, _, folder = executed
    data = base64.b64decode(png)
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    digest = hashlib.sha256(data).hexdigest()
    with open(folder / "shown.jsonl", encoding="utf-8") as handle:
        noted = [content for key, content in map(json.loads, handle) if key == digest]
    assert noted, "the kernel rendered no such image"
    # The same bytes from two renders show the same, whatever their moment.
    assert all(content == noted[0] for content in noted)
    return {"size": struct.unpack(">II", data[16:24]), "axes": noted[0]}


def cell_outputs(executed, name):
    notebook, _, by_id, _ = executed
    return notebook.cells[by_id[name]].outputs


def test_the_kernel_is_this_interpreter_and_draws_inline(executed):
    text = "".join(o["text"] for o in cell_outputs(executed, "setup") if o.get("name") == "stdout")
    executable, backend = text.splitlines()
    assert os.path.samefile(executable, sys.executable)
    assert "inline" in backend, text


@pytest.mark.parametrize("name", list(RUNS))
def test_a_run_leaves_one_image_under_its_cell(executed, name):
    outputs = cell_outputs(executed, name)
    shown = [o for o in outputs if images(o) is not None]
    assert len(shown) == 1, [(o["output_type"], sorted(o.get("data", {}))) for o in outputs]
    assert shown[0]["output_type"] == "display_data"
    assert not [o for o in outputs if o["output_type"] == "error"]


def last_generation(shown):
    """The largest generation that a picture shows, on a line or as a single point."""
    (axes,) = shown["axes"]
    return max([x for _, xs, _ in axes["lines"] for x in xs] + [x for points in axes["points"] for x, _ in points])


@pytest.mark.parametrize("name", ["every_30", "every_20", "default_30"])
def test_the_image_updates_in_place(executed, name):
    _, seen, by_id, _ = executed
    messages = seen[by_id[name]]
    kinds = [kind for kind, _, _ in messages]
    # One image is shown; every later draw updates it through the same display. The default
    # policy's run of 0.6 s shows a live frame too, from 0.45 s into it (the first frame within a
    # second of the first record), before its save updates it.
    assert kinds[0] == "display_data" and set(kinds[1:]) <= {"update_display_data"}, kinds
    assert len(kinds) > 1, kinds
    assert len({display for _, display, _ in messages}) == 1 and messages[0][1] is not None
    first, last = messages[0][2], messages[-1][2]
    if name.startswith("every_"):
        # Drawn at every generation: what was first shown is not what is left, the image changed
        # as generations arrived. (When the default policy draws depends on the run's time.)
        assert shows(executed, first) != shows(executed, last)
        assert last_generation(shows(executed, first)) < last_generation(shows(executed, last))
    final = images([o for o in cell_outputs(executed, name) if images(o) is not None][0])
    assert final == last


def test_every_draw_of_a_run_drawn_each_generation_is_an_update(executed):
    _, seen, by_id, _ = executed
    assert len(seen[by_id["every_30"]]) == 30
    assert len(seen[by_id["every_20"]]) == 20


def test_the_image_left_shows_the_last_generation(executed):
    def final(name):
        (output,) = [o for o in cell_outputs(executed, name) if images(o) is not None]
        return shows(executed, images(output))

    # The same 30 generations drawn at the end of the run, whether drawn at every generation,
    # once, or by the default policy with the final image (its save's picture): the same picture,
    # of the same size, with the same line, legend, limits and labels.
    every = final("every_30")
    assert final("once_30") == every
    assert final("default_30") == every
    ((label, x, y),) = every["axes"][0]["lines"]
    assert label == "best objective" and every["axes"][0]["legend"] == ["best objective"]
    assert x == list(range(30))
    curve = 100.0 * np.exp(-np.arange(100) / 12.0) + 5.0 * np.sin(np.arange(100) / 2.0) + 10.0
    assert y == curve[:30].tolist()
    # A run that stopped at generation 19 shows another: its line ends there.
    stopped = final("every_20")
    assert stopped != every
    ((_, x, _),) = stopped["axes"][0]["lines"]
    assert x == list(range(20))


def test_nothing_is_shown_after_the_run(executed):
    outputs = cell_outputs(executed, "after")
    assert [o.get("text") for o in outputs] == ["after\n"]
    (printed,) = [o["text"] for o in cell_outputs(executed, "default_30") if o.get("name") == "stdout"]
    notebook, _, _, folder = executed
    assert printed.strip() == "best objective.png"
    assert (folder / "results" / "best objective.png").is_file()


def test_the_images_are_png(executed):
    for name in RUNS:
        (output,) = [o for o in cell_outputs(executed, name) if images(o) is not None]
        assert base64.b64decode(images(output))[:8] == b"\x89PNG\r\n\x1a\n"
