"""The supported CPython versions, read from pyproject.toml's classifiers.

The classifiers "Programming Language :: Python :: 3.N" are the one list of the
versions; the CI steps, the release check and the release workflow read it here.

    python .ci/lib/supported.py versions          3.7 3.8 ... (oldest first)
    python .ci/lib/supported.py cibw-build SPEC   cibuildwheel's build selector for the
                                                  versions that SPEC admits, e.g. ">=3.9"
                                                  gives "cp39-* cp310-* ..."

SPEC is a comma-separated list of comparisons (<, <=, >, >=, ==) with X.Y versions.
Needs Python 3.11 or later (tomllib).
"""
import operator
import pathlib
import re
import sys
import tomllib
from typing import Callable, List, Tuple

Version = Tuple[int, int]

ROOT = pathlib.Path(__file__).resolve().parents[2]
CLASSIFIER = re.compile(r"Programming Language :: Python :: (3)\.(\d+)$")
COMPARISONS: "dict[str, Callable[[Version, Version], bool]]" = {
    "<=": operator.le, ">=": operator.ge, "==": operator.eq, "<": operator.lt, ">": operator.gt,
}


def parse(text: str) -> Version:
    major, minor = text.split(".")
    return int(major), int(minor)


def text(version: Version) -> str:
    return "%d.%d" % version


def versions(pyproject: pathlib.Path = ROOT / "pyproject.toml") -> List[Version]:
    """The supported versions, oldest first; at least one, and requires-python agrees with the oldest."""
    with open(pyproject, "rb") as handle:
        project = tomllib.load(handle)["project"]
    found = sorted({(int(m.group(1)), int(m.group(2)))
                    for m in map(CLASSIFIER.match, project.get("classifiers", [])) if m})
    if not found:
        raise SystemExit(f"{pyproject}: no 'Programming Language :: Python :: 3.N' classifier")
    wanted = ">=" + text(found[0])
    if project.get("requires-python") != wanted:
        raise SystemExit(f"{pyproject}: requires-python is {project.get('requires-python')!r}, "
                         f"but the oldest classifier says {wanted!r}")
    return found


def admits(spec: str, version: Version) -> bool:
    for clause in filter(None, (c.strip() for c in spec.split(","))):
        match = re.fullmatch(r"(<=|>=|==|<|>)\s*(\d+\.\d+)", clause)
        if match is None:
            raise SystemExit(f"cannot read the version range {spec!r}")
        if not COMPARISONS[match.group(1)](version, parse(match.group(2))):
            return False
    return True


def cibw_build(spec: str) -> str:
    """cibuildwheel's build selector: "cp39-* cp310-*" for the admitted versions (no free-threaded builds)."""
    chosen = ["cp%d%d-*" % v for v in versions() if admits(spec, v)]
    if not chosen:
        raise SystemExit(f"no supported version in {spec!r}")
    return " ".join(chosen)


def main(argv: List[str]) -> None:
    if argv == ["versions"]:
        print(" ".join(text(v) for v in versions()))
    elif len(argv) == 2 and argv[0] == "cibw-build":
        print(cibw_build(argv[1]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
