"""``evokit.progress`` in a notebook: a real kernel (ipykernel) runs a small notebook through
nbclient, with the backend that a notebook starts with (matplotlib's inline backend).

A run fed into a ``Progress`` must leave one image under its cell, not one per draw, and that
image must update: every message of the kernel is read as it arrives, so the test sees each
image sent and each update of it, and the image left at the end is compared with the images of
runs that stop at other generations. Skipped with the reason when nbclient, nbformat or
ipykernel is missing.
"""
import base64
import importlib.util
import io
import os
import sys

import numpy as np
import pytest

MISSING = [name for name in ("nbclient", "nbformat", "ipykernel") if importlib.util.find_spec(name) is None]
pytestmark = pytest.mark.skipif(bool(MISSING), reason=f"{', '.join(MISSING)} not installed")

SETUP = """\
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


@pytest.mark.parametrize("name", ["every_30", "every_20", "default_30"])
def test_the_image_updates_in_place(executed, name):
    _, seen, by_id, _ = executed
    messages = seen[by_id[name]]
    kinds = [kind for kind, _, _ in messages]
    # One image is shown; every later draw updates it through the same display. (The default
    # policy's run of 0.6 s is too short for a live frame: its save alone shows it.)
    assert kinds[0] == "display_data" and set(kinds[1:]) <= {"update_display_data"}, kinds
    assert len(kinds) > 1 or name == "default_30", kinds
    assert len({display for _, display, _ in messages}) == 1 and messages[0][1] is not None
    first, last = messages[0][2], messages[-1][2]
    if name.startswith("every_"):
        # Drawn at every generation: what was first shown is not what is left, the image changed
        # as generations arrived. (When the default policy draws depends on the run's time.)
        assert first != last
    final = images([o for o in cell_outputs(executed, name) if images(o) is not None][0])
    assert final == last


def test_every_draw_of_a_run_drawn_each_generation_is_an_update(executed):
    _, seen, by_id, _ = executed
    assert len(seen[by_id["every_30"]]) == 30
    assert len(seen[by_id["every_20"]]) == 20


def test_the_image_left_shows_the_last_generation(executed):
    def final(name):
        (output,) = [o for o in cell_outputs(executed, name) if images(o) is not None]
        return base64.b64decode(images(output))

    def pixels(name):
        from PIL import Image

        with Image.open(io.BytesIO(final(name))) as image:
            return np.asarray(image.convert("RGB"), dtype=np.int16)

    # The same 30 generations drawn at the end of the run, whether drawn at every generation,
    # once, or by the default policy with the final image: the same picture. The live frames are
    # the same bytes; the default run's image is its save's, which builds the line from every
    # row rather than the window's slice: matplotlib before 3.11 antialiases it a few levels
    # apart (at most 4 of 255 seen, on 0.3% of the pixels).
    assert final("every_30") == final("once_30")
    every, default = pixels("every_30"), pixels("default_30")
    assert every.shape == default.shape
    assert np.abs(every - default).max() <= 8
    # A run that stopped at generation 19 shows another.
    assert final("every_20") != final("every_30")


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
