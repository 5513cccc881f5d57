#!/usr/bin/env bash
# Every supported CPython (pyproject.toml's classifiers), each from pyenv or, when
# pyenv has none, from the Debian unstable root (.ci/lib/pythons.sh): for each, a
# copy of the checkout and a fresh virtual environment in which .ci/lib/test-version.sh
# runs the README's test command (`pip install ".[test]"`, then `python -m pytest`),
# then a live window with `pip install ".[window]"` and the window test. The build
# must print no compiler or CMake warning, and the installed module must import under
# `-W error::RuntimeWarning`. The version of this machine's python3 runs the
# hostile-input tests at their full budget, the others at 300 examples per test;
# EVOTRAK_HOSTILE_EXAMPLES, when set, sets the count for all. Where that version is
# python3 itself, the interpreter that the README's test command ran the whole suite
# on (at that same budget, in .ci/run's step before this one's end), its job builds,
# imports and opens the window as the others do, but does not run the suite again.
#
# Each version is a job of .ci/lib/schedule.py, CI's one scheduler: they run side
# by side in the slots that .ci/run's jobs share (EVOTRAK_INTERPRETER_JOBS, when
# set, caps how many of this step's at once), each in its own process group with
# its own log, printed whole as it ends; their times come at the end. Each has its
# own copy, venv and logs, so nothing is shared but the pip cache. The step fails
# when any version is missing or fails, and names them.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
started=$(date +%s)
source .ci/lib/pythons.sh

full_budget=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
readme_python=$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')
small_budget=${EVOTRAK_HOSTILE_EXAMPLES:-300}
# The one at full budget first, then Debian unstable's, then the rest, oldest first (a job that
# only builds, imports and opens the window is moved to the end below).
mapfile -t versions < <({ echo "$full_budget"; sid_versions; supported_versions | tr ' ' '\n'; } | awk '!seen[$0]++')

work=$(mktemp -d)
declare -A in_root   # version -> its folder inside the root, as the root sees it
cleanup() {
  rm -rf "$work"
  local version
  for version in "${!in_root[@]}"; do rm -rf "${SID_ROOT:?}${in_root[$version]}"; done
}
trap cleanup EXIT

# Nothing is installed here while other steps run: .ci/run's set-up has done it,
# and then these only check.
bash .ci/lib/host-packages.sh @.ci/lib/qt-x11-packages
[ -z "$(sid_versions)" ] || sid_root_ready

declare -A interpreter
missing=()
for version in "${versions[@]}"; do
  found=$(pyenv_python "$version")
  if [ -z "$found" ] &&
     [ "$(in_sid_root "python$version" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" = "$version" ]; then
    found="python$version in $SID_ROOT"
  fi
  if [ -z "$found" ]; then
    missing+=("$version")
  else
    interpreter[$version]=$found
  fi
done
if [ "${#missing[@]}" != 0 ]; then
  echo "interpreters: no CPython ${missing[*]}, neither under $(pyenv_versions_dir) nor in $SID_ROOT" >&2
  exit 1
fi
for version in "${versions[@]}"; do
  echo "interpreters: $version is ${interpreter[$version]}"
done

# Each version's folders: on the host under $work, or inside the root.
for version in "${versions[@]}"; do
  mkdir -p "$work/$version"
  if [ -z "$(pyenv_python "$version")" ]; then
    dir=$(mktemp -d "$SID_ROOT/tmp/evokit-ci-$version.XXXXXX")
    in_root[$version]=${dir#"$SID_ROOT"}
  fi
done

# One job a version, start to end: a copy of the checkout, then test-version.sh there; a
# version that passed removes its folders at once (its venv and build are gigabytes), so that the
# removal overlaps the other versions' work instead of all of it waiting for the step's end. A
# failed one keeps them until the step ends.
jobs=()
short=()   # the jobs without the suite: last, so that they fill the slots that the others leave
for version in "${versions[@]}"; do
  budget=$small_budget
  [ "$version" != "$full_budget" ] || budget=${EVOTRAK_HOSTILE_EXAMPLES:-}
  suite=yes
  if [ -z "${in_root[$version]:-}" ] &&
     [ "$("${interpreter[$version]}" -c 'import os, sys; print(os.path.realpath(sys.executable))')" = "$readme_python" ]; then
    suite=no   # the README's test command runs it on this very interpreter
  fi
  if [ -n "${in_root[$version]:-}" ]; then
    inside=${in_root[$version]}
    command=$(printf 'set -euo pipefail; source .ci/lib/pythons.sh; python3 .ci/lib/copy_checkout.py %q %q; cp .ci/lib/test-version.sh %q; in_sid_root bash %q %q %q %q %q %q; rm -rf %q' \
      "$root" "$SID_ROOT$inside/copy" "$SID_ROOT$inside/" "$inside/test-version.sh" "python$version" "$inside/copy" "$inside" "$budget" "$suite" "$SID_ROOT$inside")
  else
    dir=$work/$version
    command=$(printf 'set -euo pipefail; python3 .ci/lib/copy_checkout.py %q %q; bash .ci/lib/test-version.sh %q %q %q %q %q; rm -rf %q' \
      "$root" "$dir/copy" "${interpreter[$version]}" "$dir/copy" "$dir" "$budget" "$suite" "$dir")
  fi
  if [ "$suite" = yes ]; then
    jobs+=("CPython $version" - "$command")
  else
    short+=("CPython $version" - "$command")
  fi
done
jobs+=(${short[@]+"${short[@]}"})

limit=()
[ -z "${EVOTRAK_INTERPRETER_JOBS:-}" ] || limit=(--jobs "$EVOTRAK_INTERPRETER_JOBS")
status=0
python3 .ci/lib/schedule.py --title interpreters "${limit[@]}" -- "${jobs[@]}" || status=$?
echo "interpreters: $(( $(date +%s) - started )) s in all"
if [ "$status" != 0 ]; then
  echo "FAILED: interpreters: see the times above"
  exit "$status"
fi
echo "interpreters: all of ${versions[*]} passed"
