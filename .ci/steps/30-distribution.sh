#!/usr/bin/env bash
# Distribution: `python -m build` makes a wheel and an sdist; the wheel holds the extension,
# the stub and py.typed and no C++ sources; fresh venvs install each and import the module;
# the wheel's venv runs the main job headless and type-checks against the installed stub.
# (Which builds cibuildwheel selects is checked by 60-release-builds.sh.)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python -m pip install build
python -m build --outdir "$work/dist" .

python - "$work/dist" <<'EOF'
import pathlib, sys, tarfile, zipfile

dist = pathlib.Path(sys.argv[1])
wheels, sdists = list(dist.glob("*.whl")), list(dist.glob("*.tar.gz"))
assert len(wheels) == 1 and len(sdists) == 1, sorted(p.name for p in dist.iterdir())

names = zipfile.ZipFile(wheels[0]).namelist()
print(f"wheel {wheels[0].name}:", *names, sep="\n  ")
package = [n for n in names if n.startswith("evokit/")]
extension = [n for n in package if n.startswith("evokit/evotrak.") and n.endswith((".so", ".pyd"))]
assert len(extension) == 1, package
for wanted in ("evokit/__init__.py", "evokit/evotrak.pyi", "evokit/py.typed"):
    assert wanted in names, wanted
sources = [n for n in names if n.endswith((".cpp", ".h"))]
assert not sources, sources

members = tarfile.open(sdists[0]).getnames()
top = sdists[0].name[: -len(".tar.gz")]
for wanted in ("pyproject.toml", "CMakeLists.txt", "README.md", "src/evokit/evotrak.cpp",
               "src/evokit/evotrak.h", "src/evokit/evotrak.pyi", "src/evokit/py.typed",
               "examples/rastrigin_ga.py"):
    assert f"{top}/{wanted}" in members, wanted
print("sdist", sdists[0].name, len(members), "members")
EOF

# What a user's program checks after `pip install`: the function and the shipped stub.
check='
import os, evokit.evotrak as m
assert m.evotrak.__name__ == "evotrak", m.evotrak
here = os.path.dirname(m.__file__)
for name in ("evotrak.pyi", "py.typed"):
    assert os.path.isfile(os.path.join(here, name)), name
print("imported", m.__file__)
'

for kind in wheel sdist; do
  venv="$work/venv-$kind"
  python -m venv "$venv"
  "$venv/bin/python" -m pip install --upgrade pip
  if [ "$kind" = wheel ]; then
    "$venv/bin/python" -m pip install "$work"/dist/*.whl
  else
    "$venv/bin/python" -m pip install "$work"/dist/*.tar.gz
  fi
  # From a folder outside the checkout, so that only the installed package can be found.
  (cd "$work" && "$venv/bin/python" -c "$check")
done

venv="$work/venv-wheel"

# The installed stub through py.typed, as mypy finds it in site-packages.
"$venv/bin/python" -m pip install mypy
cat > "$work/uses_stub.py" <<'EOF'
import numpy as np
from evokit.evotrak import evotrak

values = np.full((3, 1), np.nan)
reveal_type(evotrak(values, "best objective", True, save_path="./"))
EOF
(cd "$work" && "$venv/bin/python" -m mypy --strict --no-error-summary uses_stub.py) | tee "$work/mypy.txt"
grep -q 'Revealed type is "types.ModuleType"' "$work/mypy.txt"

# The main job, headless, from the installed wheel.
mkdir -p "$work/out"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY MPLBACKEND=Agg \
  "$venv/bin/python" "$root/examples/rastrigin_ga.py" "$work/out/")
"$venv/bin/python" - "$work/out/best objective.png" <<'EOF'
import struct, sys

with open(sys.argv[1], "rb") as handle:
    head = handle.read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n", head[:8]
size = struct.unpack(">II", head[16:24])
assert size == (3840, 2880), size
print("main job wrote", sys.argv[1], size)
EOF

echo "distribution checks passed"
