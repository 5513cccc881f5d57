"""The pictures of the README and of the pages beside this file, made again: each is the image
that a block of a page writes (or the main job's), downscaled to 800 x 600 pixels.

    python docs/pictures.py [--out DIR] [NAME ...]

Each block runs as a script in an empty temporary folder with MPLBACKEND=Agg and no display, as
tests/test_readme.py runs it; the image it writes there (PICTURES says which) is downscaled with
Pillow (LANCZOS) and written as DIR/NAME (default DIR: this folder, docs/). NAME picks some of the
pictures below (default: all). Needs Pillow, and the libraries that the blocks import (pymoo for
the library's run); the main job's picture takes about 40 s.

The block parser here is also the one that tests/test_readme.py uses, so that the pictures and
the tests read the same blocks.
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
from typing import Dict, List, Optional, Sequence, Tuple

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SIZE = (800, 600)

# Picture name -> (what writes its image, the heading of that page's one block, or "" for a script;
# the image it writes, relative to the folder it runs in). Pages and scripts are paths from the
# checkout's root.
PICTURES: Dict[str, Tuple[str, str, str]] = {
    "rastrigin.png": ("examples/rastrigin_ga.py", "", "results/best objective.png"),
    "plain-loop.png": ("README.md", "A plain loop", "results/best objective.png"),
    "library-run.png": ("README.md", "A library's run", "results/best objective.png"),
    "compare.png": ("README.md", "Many runs compared", "results/best objective.png"),
    "report-ecdf.png": ("README.md", "Reports as the field makes them", "results/best f-ecdf.png"),
}


def python_blocks(path: pathlib.Path) -> List[Tuple[str, str]]:
    """(heading above the block, source) for every ```python block of a Markdown page."""
    text = path.read_text(encoding="utf-8")
    blocks = []
    heading = "top"
    for match in re.finditer(r"^(#+ [^\n]*)$|^```python\n(.*?)^```$", text, re.M | re.S):
        if match.group(1):
            heading = match.group(1).lstrip("#").strip()
        else:
            blocks.append((heading, match.group(2)))
    return blocks


def headless() -> Dict[str, str]:
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["MPLBACKEND"] = "Agg"
    return env


def image_of(source: str, heading: str, image: str, folder: pathlib.Path) -> pathlib.Path:
    """Runs the block (or the script) in ``folder`` and returns the image it wrote."""
    if heading:
        (block,) = [block for title, block in python_blocks(ROOT / source) if title == heading]
        script = folder / "block.py"
        script.write_text(block, encoding="utf-8")
        args = [sys.executable, str(script)]
    else:
        args = [sys.executable, str(ROOT / source)]
    subprocess.run(args, cwd=str(folder), env=headless(), check=True, stdin=subprocess.DEVNULL)
    return folder / image


def make(name: str, out: pathlib.Path) -> pathlib.Path:
    from PIL import Image

    with tempfile.TemporaryDirectory() as work:
        with Image.open(image_of(*PICTURES[name], pathlib.Path(work))) as image:
            small = image.convert("RGB").resize(SIZE, Image.LANCZOS)
    target = out / name
    small.save(target, optimize=True)
    return target


def main(argv: Optional[Sequence[str]] = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=pathlib.Path, default=HERE)
    parser.add_argument("names", nargs="*", metavar="NAME", help=", ".join(sorted(PICTURES)))
    args = parser.parse_args(argv)
    unknown = sorted(set(args.names) - set(PICTURES))
    if unknown:
        parser.error(f"no such picture: {', '.join(unknown)}")
    for name in args.names or sorted(PICTURES):
        print(make(name, args.out))


if __name__ == "__main__":
    main()
