#!/usr/bin/env bash
# Every supported CPython (pyproject.toml's classifiers), each from pyenv or, when
# pyenv has none, from the Debian unstable root (.ci/lib/pythons.sh): for each, a
# copy of the checkout and a fresh virtual environment in which .ci/lib/test-version.sh
# runs the README's test command (`pip install ".[test]"`, then `python -m pytest`),
# then a live window with `pip install ".[window]"` and the window test. The build
# must print no compiler or CMake warning, and the installed module must import under
# `-W error::RuntimeWarning`. The version of this machine's python3 runs the
# hostile-input tests at their full budget, the others at 300 examples per test;
# EVOTRAK_HOSTILE_EXAMPLES, when set, sets the count for all.
#
# The versions run side by side, EVOTRAK_INTERPRETER_JOBS at a time (default 3):
# much of a run is pip downloading and pyplot pausing, not computing. Each has
# its own copy, venv and logs, so nothing is shared but the pip cache. The step
# fails when any version is missing or fails, and names them.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
started=$(date +%s)
source .ci/lib/pythons.sh

full_budget=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
small_budget=${EVOTRAK_HOSTILE_EXAMPLES:-300}
jobs=${EVOTRAK_INTERPRETER_JOBS:-3}
# The one at full budget first, then Debian unstable's, then the rest, oldest first.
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

# One version, start to end; its output goes to its own log.
run_version() {
  local version=$1 budget=$small_budget dir
  [ "$version" != "$full_budget" ] || budget=${EVOTRAK_HOSTILE_EXAMPLES:-}
  if [ -n "${in_root[$version]:-}" ]; then
    dir=$SID_ROOT${in_root[$version]}
    python3 .ci/lib/copy_checkout.py "$root" "$dir/copy"
    cp .ci/lib/test-version.sh "$dir/"
    in_sid_root bash "${in_root[$version]}/test-version.sh" \
      "python$version" "${in_root[$version]}/copy" "${in_root[$version]}" "$budget"
  else
    dir=$work/$version
    python3 .ci/lib/copy_checkout.py "$root" "$dir/copy"
    bash .ci/lib/test-version.sh "${interpreter[$version]}" "$dir/copy" "$dir" "$budget"
  fi
}
for version in "${versions[@]}"; do
  mkdir -p "$work/$version"
  if [ -z "$(pyenv_python "$version")" ]; then
    dir=$(mktemp -d "$SID_ROOT/tmp/evokit-ci-$version.XXXXXX")
    in_root[$version]=${dir#"$SID_ROOT"}
  fi
done

# One line as each version ends; its whole log comes after the last has ended.
declare -A announced
announce() {
  local version status seconds
  for version in "${versions[@]}"; do
    if [ -s "$work/$version/status" ] && [ -z "${announced[$version]:-}" ]; then
      read -r status seconds <"$work/$version/status"
      echo "interpreters: $version ended at +$(( $(date +%s) - started )) s, status $status, after $seconds s"
      announced[$version]=1
    fi
  done
}

# Start each in the background, at most $jobs at a time; each leaves its exit
# status in a file, so that none is lost to the order in which they end.
for version in "${versions[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
    announce
  done
  echo "interpreters: $version started at +$(( $(date +%s) - started )) s"
  (
    # Not `run_version || ...`: bash would ignore set -e inside it.
    set +e
    begun=$(date +%s)
    ( set -e; run_version "$version" ) >"$work/$version/log" 2>&1
    echo "$? $(( $(date +%s) - begun ))" >"$work/$version/status"
  ) &
done
while [ -n "$(jobs -rp)" ]; do
  wait -n || true
  announce
done
wait
announce

failed=()
summary=()
for version in "${versions[@]}"; do
  echo
  echo "=== interpreters: CPython $version (${interpreter[$version]})"
  cat "$work/$version/log"
  if [ -s "$work/$version/status" ]; then
    read -r status seconds <"$work/$version/status"
  else
    status="no status" seconds="?"
  fi
  if [ "$status" = 0 ]; then
    summary+=("  $version passed in $seconds s")
  else
    reason=$(grep '^FAILED: ' "$work/$version/log" | tail -n 1 || true)
    summary+=("  $version FAILED in $seconds s: ${reason#FAILED: }")
    failed+=("$version")
  fi
done

echo
echo "interpreters: $(( $(date +%s) - started )) s in all"
printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" != 0 ]; then
  echo "interpreters: failed on ${failed[*]}" >&2
  exit 1
fi
echo "interpreters: all of ${versions[*]} passed"
