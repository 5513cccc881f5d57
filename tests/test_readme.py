"""Every Python example in README.md and in the pages under docs/ runs as written, in an empty
folder, headless; the pages' links and pictures are there.

Each ```python block is run by the test interpreter in a fresh temporary folder with
MPLBACKEND=Agg and no display. It must exit with status 0, and every image that the block
asks for (a call with saveFlag True) must exist afterwards as a PNG of 600 dpi with
matplotlib's default figure size. A block that imports an EA library is skipped, with
the library named, where that library is not installed. The live loop, as printed,
type-checks under `mypy --strict` against the installed stub. The README's pictures are made
from its blocks by docs/pictures.py, whose block parser this file uses.
"""
import importlib.util
import os
import pathlib
import re
import struct
import subprocess
import sys

import pytest

import children
from helpers import matplotlib_has_types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
DOCS = os.path.join(ROOT, "docs")
# The README first, then every page under docs/.
PAGES = [README] + sorted(os.path.join(DOCS, name) for name in os.listdir(DOCS) if name.endswith(".md"))

_spec = importlib.util.spec_from_file_location("pictures", os.path.join(DOCS, "pictures.py"))
pictures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(pictures)

# 6.4 x 4.8 inches at 600 dpi.
SAVED_SIZE = (3840, 2880)


def page_name(path):
    return os.path.relpath(path, ROOT).replace(os.sep, "/")


def python_blocks():
    """(page, heading above the block, source) for every ```python block of the pages."""
    return [(page_name(page), heading, source)
            for page in PAGES for heading, source in pictures.python_blocks(pathlib.Path(page))]


def read(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


# The optional libraries that the blocks run, by the name they are imported under.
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
    assert [block for block in BLOCKS if block[0] == "README.md"], "no ```python block found in README.md"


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


@pytest.mark.parametrize("page, heading, source", BLOCKS,
                         ids=[f"{p}-{i}-{h}" for i, (p, h, _) in enumerate(BLOCKS)])
def test_block_runs_in_an_empty_folder(tmp_path, page, heading, source):
    for library in libraries(source):
        if importlib.util.find_spec(library) is None:
            pytest.skip(f"the {page} block under '{heading}' needs {library}, which is not installed")
    script = tmp_path.parent / f"{tmp_path.name}-readme-block.py"
    script.write_text(source, encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["MPLBACKEND"] = "Agg"
    # In a group of its own, so that its process pool goes with it on a timeout too.
    proc = children.run([sys.executable, str(script)], cwd=str(tmp_path), env=env, timeout=900, check=False)
    assert proc.returncode == 0, f"{page} block under '{heading}' failed:\n{proc.stderr}"
    for image in saved_images(source):
        path = tmp_path / image
        assert path.is_file(), f"{page} block under '{heading}' did not write {image}"
        assert png_size(str(path)) == SAVED_SIZE


def test_the_live_loop_type_checks_under_mypy_strict(tmp_path, mypy_cache):
    pytest.importorskip("mypy")
    if not matplotlib_has_types():
        pytest.skip("the installed matplotlib ships no type information (no py.typed)")
    (source,) = [source for page, heading, source in BLOCKS
                 if page == "README.md" and heading.startswith("The live loop")]
    (tmp_path / "live_loop.py").write_text(source, encoding="utf-8")
    # From the empty folder, so that mypy reads the installed package and its stub.
    proc = children.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                         "--cache-dir", str(mypy_cache), "live_loop.py"],
                        cwd=str(tmp_path), stderr=subprocess.STDOUT, timeout=900, check=False)
    assert proc.returncode == 0, proc.stdout


def test_the_live_share_the_docs_state_is_the_modules():
    from evokit.progress import LIVE_SHARE

    stated = [value for page in PAGES for value in re.findall(r"`LIVE_SHARE` = ([0-9.]+)", read(page))]
    assert stated and set(stated) == {repr(LIVE_SHARE)}


def test_the_readme_apt_list_for_a_qt_window_is_the_ci_list():
    # One list of the Debian packages that Qt's xcb plugin loads: the one CI installs.
    with open(os.path.join(ROOT, ".ci", "lib", "qt-x11-packages"), encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("# What Qt's xcb platform plugin loads"))
    listed = [line.split("#")[0].strip() for line in lines[start:]]
    (command,) = [command for page in PAGES
                  for command in re.findall(r"sudo apt-get install (libegl1[^\n\\]*(?:\\\n[^\n\\]*)*)", read(page))]
    assert command.replace("\\\n", " ").split() == [name for name in listed if name]


def anchor(heading):
    """The anchor that GitHub makes of a heading: lower case, punctuation dropped, spaces as dashes."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def test_the_anchor_rule_reads_headings():
    assert anchor("The live loop: `evotrak` itself") == "the-live-loop-evotrak-itself"
    assert anchor("A library's run") == "a-librarys-run"
    assert anchor("Chinese (CJK) labels") == "chinese-cjk-labels"


@pytest.mark.parametrize("page", PAGES, ids=page_name)
def test_every_link_and_picture_of_a_page_is_there(page):
    # Relative links (pages, pictures, files of the checkout) and their #anchors.
    folder = os.path.dirname(page)
    prose = re.sub(r"^```.*?^```$|^    [^\n]*$|`[^`\n]*`", "", read(page), flags=re.M | re.S)  # no code
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, fragment = target.partition("#")
        path = os.path.normpath(os.path.join(folder, path)) if path else page
        assert os.path.exists(path), f"{page_name(page)} links to {target}, which is not there"
        if fragment:
            headings = re.findall(r"^#+ (.*)$", read(path), re.M)
            assert fragment in [anchor(h) for h in headings], f"{page_name(page)}: no heading for {target}"


def test_the_pictures_are_the_ones_the_blocks_make():
    # Every picture that a page shows from docs/ is one that docs/pictures.py makes, from a block
    # that the page's tests run (or from a script), at the size it makes them.
    shown = [os.path.basename(os.path.normpath(os.path.join(os.path.dirname(page), target)))
             for page in PAGES for target in re.findall(r"!\[[^\]]*\]\(([^)]+\.png)\)", read(page))]
    assert sorted(shown) == sorted(pictures.PICTURES)
    for name, (source, heading, _) in pictures.PICTURES.items():
        assert png_size(os.path.join(DOCS, name)) == pictures.SIZE, name
        if heading:
            headings = [h for page, h, _ in BLOCKS if page == source]
            assert headings.count(heading) == 1, f"{name}: {source} has no one block under '{heading}'"
        else:
            assert os.path.isfile(os.path.join(ROOT, source)), source


def test_a_picture_is_made_from_its_block(tmp_path):
    pytest.importorskip("PIL")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    proc = children.run([sys.executable, os.path.join(DOCS, "pictures.py"), "--out", str(tmp_path),
                         "plain-loop.png"], env=env, stderr=subprocess.STDOUT, timeout=900, check=False)
    assert proc.returncode == 0, proc.stdout
    assert png_size(str(tmp_path / "plain-loop.png")) == pictures.SIZE


@pytest.mark.parametrize("page", PAGES, ids=page_name)
def test_every_file_of_the_checkout_that_a_page_names_is_there(page):
    named = re.findall(r"`((?:src|tests|bench|examples|docs|\.ci|\.github)/[\w./-]*[\w/])`", read(page))
    missing = [path for path in named if not os.path.exists(os.path.join(ROOT, path))]
    assert not missing, f"{page_name(page)} names files that are not there: {missing}"


def first_cells(text):
    """The file names in the first cells of a page's tables: `a.h`, `.cpp` names a.h and a.cpp."""
    names = []
    for row in re.findall(r"^\| ([^|]*) \|", text, re.M):
        for token in re.findall(r"`([^`]+)`", row):
            names.append(names[-1].rsplit(".", 1)[0] + token if token.startswith(".") and names else token)
    return names


def test_the_first_cells_rule_reads_a_pair():
    assert first_cells("| `a.h`, `.cpp` | x |\n| `b.h` | y |\n") == ["a.h", "a.cpp", "b.h"]


def test_maintaining_lists_every_source_file_and_no_other():
    # Each C++ source and header, and each module of the package, has its row; no row names a file
    # that is gone. (The compare package is one row, its modules listed in its text.)
    listed = set(first_cells(read(os.path.join(DOCS, "maintaining.md"))))
    native = set(os.listdir(os.path.join(ROOT, "src", "evotrak")))
    package = {name for name in os.listdir(os.path.join(ROOT, "src", "evokit"))
               if name.endswith(".py") and name != "__init__.py"}
    package |= {name + "/" for name in os.listdir(os.path.join(ROOT, "src", "evokit"))
                if os.path.isfile(os.path.join(ROOT, "src", "evokit", name, "__init__.py"))}
    assert native - listed == set(), "C++ files without a row in docs/maintaining.md"
    assert package - listed == set(), "modules without a row in docs/maintaining.md"
    # The single run's parts have rows of their own, inside the row of their package.
    progress = {name for name in os.listdir(os.path.join(ROOT, "src", "evokit", "progress"))
                if name.endswith(".py") and name != "__init__.py"}
    assert progress - listed == set(), "progress modules without a row in docs/maintaining.md"
    files = {name for name in listed if re.fullmatch(r"\w+\.(?:cpp|h|py)", name)}
    assert files - native - package - progress == set(), \
        "rows of docs/maintaining.md for files that are gone"
