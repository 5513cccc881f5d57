"""What `python -m build` made, and what the installed wheel's main job wrote.

    python distribution.py contents DIST   one wheel and one sdist in DIST; the wheel holds
                                           the extension, the stub and py.typed and no C++
                                           sources; the sdist holds what a build needs
                                           (every file git tracks under src/, among others)
    python distribution.py installed       the installed module and its stub, as a user's
                                           program finds them (run it from outside the checkout)
    python distribution.py png FILE        FILE is a PNG of 3840 x 2880 pixels (600 dpi at
                                           matplotlib's default figure size)
"""
import os
import pathlib
import struct
import subprocess
import sys
import tarfile
import zipfile
from typing import Tuple

WHEEL_NEEDS = ("evokit/__init__.py", "evokit/evotrak.pyi", "evokit/py.typed")
# Besides every file under src/ that git tracks (the sources, headers, stub and py.typed).
SDIST_NEEDS = ("pyproject.toml", "CMakeLists.txt", "README.md", "examples/rastrigin_ga.py")
SAVED_SIZE = (3840, 2880)
ROOT = pathlib.Path(__file__).resolve().parents[2]


def tracked_sources() -> Tuple[str, ...]:
    listing = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "src"], check=True,
                             stdout=subprocess.PIPE).stdout.decode()
    names = tuple(name for name in listing.split("\0") if name)
    assert "src/evotrak/evotrak.cpp" in names, names
    return names


def contents(dist: pathlib.Path) -> None:
    wheels, sdists = list(dist.glob("*.whl")), list(dist.glob("*.tar.gz"))
    assert len(wheels) == 1 and len(sdists) == 1, sorted(p.name for p in dist.iterdir())

    names = zipfile.ZipFile(wheels[0]).namelist()
    print(f"wheel {wheels[0].name}:", *names, sep="\n  ")
    package = [n for n in names if n.startswith("evokit/")]
    extension = [n for n in package if n.startswith("evokit/evotrak.") and n.endswith((".so", ".pyd"))]
    assert len(extension) == 1, package
    for wanted in WHEEL_NEEDS:
        assert wanted in names, wanted
    sources = [n for n in names if n.endswith((".cpp", ".h"))]
    assert not sources, sources

    members = tarfile.open(sdists[0]).getnames()
    top = sdists[0].name[: -len(".tar.gz")]
    for wanted in SDIST_NEEDS + tracked_sources():
        assert f"{top}/{wanted}" in members, wanted
    print("sdist", sdists[0].name, len(members), "members")


def installed() -> None:
    import evokit.evotrak as m

    assert m.evotrak.__name__ == "evotrak", m.evotrak
    here = os.path.dirname(m.__file__ or "")
    for name in ("evotrak.pyi", "py.typed"):
        assert os.path.isfile(os.path.join(here, name)), name
    print("imported", m.__file__)


def png_size(path: str) -> Tuple[int, int]:
    with open(path, "rb") as handle:
        head = handle.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", head[:8]
    width, height = struct.unpack(">II", head[16:24])
    return width, height


def main(argv: "list[str]") -> None:
    if argv == ["installed"]:
        installed()
        return
    what, path = argv
    if what == "contents":
        contents(pathlib.Path(path))
    elif what == "png":
        size = png_size(path)
        assert size == SAVED_SIZE, size
        print("main job wrote", path, size)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
