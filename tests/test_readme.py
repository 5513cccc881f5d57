"""Every Python example in README.md runs as written, in an empty folder, headless.

Each ```python block is run by the test interpreter in a fresh temporary folder with
MPLBACKEND=Agg and no display. It must exit with status 0, and every image that the block
asks for (a call with saveFlag True) must exist afterwards as a PNG of 600 dpi with
matplotlib's default figure size. A block that imports an EA library is skipped, with
the library named, where that library is not installed. The live loop, as printed,
type-checks under `mypy --strict` against the installed stub.
"""
import importlib.util
import os
import re
import struct
import subprocess
import sys

import pytest

import children
from helpers import matplotlib_has_types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")

# 6.4 x 4.8 inches at 600 dpi.
SAVED_SIZE = (3840, 2880)


def python_blocks():
    """(heading above the block, source) for every ```python block of the README."""
    with open(README, encoding="utf-8") as handle:
        text = handle.read()
    blocks = []
    heading = "top"
    for match in re.finditer(r"^(#+ [^\n]*)$|^```python\n(.*?)^```$", text, re.M | re.S):
        if match.group(1):
            heading = match.group(1).lstrip("#").strip()
        else:
            blocks.append((heading, match.group(2)))
    return blocks


# The optional libraries that README blocks run, by the name they are imported under.
LIBRARIES = ("deap", "pymoo", "pygad", "nevergrad", "cma")


def saved_images(source):
    """The image paths that the block's saving calls name: save_path + Label + ".png" for
    evotrak, folder/label.png for a Progress object's save (one object per block)."""
    paths = []
    for call in re.finditer(r'evotrak\(\w+, "([^"]+)", True(?:, save_path="([^"]*)")?\)', source):
        label, save_path = call.group(1), call.group(2) or ""
        paths.append(save_path + label + ".png")
    labels = re.findall(r'\bProgress\((?:"([^"]*)")?', source)
    folders = re.findall(r'\.save\((?:"([^"]*)")?\)', source)
    folders += re.findall(r'\bProgress\([^)]*\bsave="([^"]*)"', source)
    if labels and folders:
        assert len(labels) == 1, "one Progress object per README block"
        label = labels[0] or "best objective"
        paths += [f"{folder or 'results'}/{label}.png" for folder in folders]
    return paths


def libraries(source):
    """The optional libraries that the block imports."""
    imported = re.findall(r"^(?:import|from) (\w+)", source, re.M)
    return [name for name in LIBRARIES if name in imported]


def png_size(path):
    with open(path, "rb") as handle:
        head = handle.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


BLOCKS = python_blocks()


def test_the_readme_has_python_examples():
    assert BLOCKS, "no ```python block found in README.md"


def test_the_image_finder_reads_a_saving_call():
    # The finder is what turns a block into expected files; it must see both spellings.
    source = 'evotrak(values, "best objective", True)\nevotrak(v, "x", True, save_path="out/")\n'
    assert saved_images(source) == ["best objective.png", "out/x.png"]


@pytest.mark.parametrize("source, images", [
    ('p = Progress("best f")\np.record(1, 2.0)\nprint(p.save("results"))\n', ["results/best f.png"]),
    ('p = Progress(every=5)\np.save()\n', ["results/best objective.png"]),
    ('p = Progress("loss", live=False)\n', []),
    ('with Progress("best f", save="out") as p:\n    p.record(1, 2.0)\n', ["out/best f.png"]),
])
def test_the_image_finder_reads_a_progress_save(source, images):
    assert saved_images(source) == images


def test_the_library_finder_reads_the_imports():
    source = "import random\n\nfrom deap import base\nimport numpy as np\nimport cma\n# import pygad\n"
    assert libraries(source) == ["deap", "cma"]


@pytest.mark.parametrize("heading, source", BLOCKS, ids=[f"{i}-{h}" for i, (h, _) in enumerate(BLOCKS)])
def test_block_runs_in_an_empty_folder(tmp_path, heading, source):
    for library in libraries(source):
        if importlib.util.find_spec(library) is None:
            pytest.skip(f"the README block under '{heading}' needs {library}, which is not installed")
    script = tmp_path.parent / f"{tmp_path.name}-readme-block.py"
    script.write_text(source, encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["MPLBACKEND"] = "Agg"
    # In a group of its own, so that its process pool goes with it on a timeout too.
    proc = children.run([sys.executable, str(script)], cwd=str(tmp_path), env=env, timeout=900, check=False)
    assert proc.returncode == 0, f"README block under '{heading}' failed:\n{proc.stderr}"
    for image in saved_images(source):
        path = tmp_path / image
        assert path.is_file(), f"README block under '{heading}' did not write {image}"
        assert png_size(str(path)) == SAVED_SIZE


def test_the_live_loop_type_checks_under_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    if not matplotlib_has_types():
        pytest.skip("the installed matplotlib ships no type information (no py.typed)")
    (source,) = [source for heading, source in BLOCKS if heading == "The live loop"]
    (tmp_path / "live_loop.py").write_text(source, encoding="utf-8")
    # From the empty folder, so that mypy reads the installed package and its stub.
    proc = children.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                         "--cache-dir", str(tmp_path / "cache"), "live_loop.py"],
                        cwd=str(tmp_path), stderr=subprocess.STDOUT, timeout=900, check=False)
    assert proc.returncode == 0, proc.stdout


def test_the_live_share_the_readme_states_is_the_modules():
    from evokit.progress import LIVE_SHARE

    with open(README, encoding="utf-8") as handle:
        stated = re.findall(r"`LIVE_SHARE` = ([0-9.]+)", handle.read())
    assert stated == [repr(LIVE_SHARE)]


def test_the_readme_apt_list_for_a_qt_window_is_the_ci_list():
    # One list of the Debian packages that Qt's xcb plugin loads: the one CI installs.
    with open(os.path.join(ROOT, ".ci", "lib", "qt-x11-packages"), encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("# What Qt's xcb platform plugin loads"))
    listed = [line.split("#")[0].strip() for line in lines[start:]]
    with open(README, encoding="utf-8") as handle:
        (command,) = re.findall(r"sudo apt-get install (libegl1[^\n\\]*(?:\\\n[^\n\\]*)*)", handle.read())
    assert command.replace("\\\n", " ").split() == [name for name in listed if name]
