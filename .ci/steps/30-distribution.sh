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

python .ci/lib/distribution.py contents "$work/dist"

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
  (cd "$work" && "$venv/bin/python" "$root/.ci/lib/distribution.py" installed)
done

venv="$work/venv-wheel"

# The installed stub through py.typed, as mypy finds it in site-packages.
"$venv/bin/python" -m pip install mypy
(cd "$work" && "$venv/bin/python" -m mypy --strict --no-error-summary "$root/.ci/lib/uses_stub.py") | tee "$work/mypy.txt"
grep -q 'Revealed type is "types.ModuleType"' "$work/mypy.txt"

# The main job, headless, from the installed wheel.
mkdir -p "$work/out"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY MPLBACKEND=Agg \
  "$venv/bin/python" "$root/examples/rastrigin_ga.py" "$work/out/")
"$venv/bin/python" .ci/lib/distribution.py png "$work/out/best objective.png"

echo "distribution checks passed"
