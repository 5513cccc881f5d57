#!/usr/bin/env bash
# Every supported CPython, 3.7 to 3.13, from pyenv: for each, a copy of the
# checkout and a fresh virtual environment in which the README's test command
# runs (`pip install ".[test]"`, then `python -m pytest`). The build must print
# no compiler or CMake warning, and the installed module must import under
# `-W error::RuntimeWarning`. 3.11 runs the hostile-input tests at their full
# budget, the others at 300 examples per test; EVOTRAK_HOSTILE_EXAMPLES, when
# set, sets the count for all seven.
#
# The versions run side by side, EVOTRAK_INTERPRETER_JOBS at a time (default 3):
# much of a run is pip downloading and pyplot pausing, not computing. Each has
# its own copy, venv and logs, so nothing is shared but the pip cache. The step
# fails when any of the seven is missing or fails, and names them.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
started=$(date +%s)

versions=(3.11 3.7 3.8 3.9 3.10 3.12 3.13)   # the one at full budget, the longest, first
full_budget=3.11
small_budget=${EVOTRAK_HOSTILE_EXAMPLES:-300}
jobs=${EVOTRAK_INTERPRETER_JOBS:-3}
export MPLBACKEND=Agg

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# pyenv's versions folder: where `pyenv root` says, else PYENV_ROOT, else ~/.pyenv.
pyenv_root=$(pyenv root 2>/dev/null || true)
pyenv_root=${pyenv_root:-${PYENV_ROOT:-$HOME/.pyenv}}

# The newest X.Y.* for each X.Y, and that it really is X.Y.
declare -A interpreter
missing=()
for version in "${versions[@]}"; do
  found=""
  for candidate in "$pyenv_root"/versions/"$version".*/bin/python; do
    [ -x "$candidate" ] || continue
    case "${candidate#"$pyenv_root"/versions/"$version".}" in
      [0-9]/bin/python | [0-9][0-9]/bin/python) ;;   # a release, not 3.13.0t or 3.12-dev
      *) continue ;;
    esac
    found=$(printf '%s\n' "$found" "$candidate" | sed '/^$/d' | sort -V | tail -n 1)
  done
  if [ -z "$found" ] ||
     [ "$("$found" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" != "$version" ]; then
    missing+=("$version")
  else
    interpreter[$version]=$found
  fi
done
if [ "${#missing[@]}" != 0 ]; then
  echo "interpreters: no CPython ${missing[*]} under $pyenv_root/versions" >&2
  ls "$pyenv_root/versions" >&2 || true
  exit 1
fi
for version in "${versions[@]}"; do
  echo "interpreters: $version is ${interpreter[$version]}"
done

# The files of the checkout that git knows (tracked or untracked, not ignored),
# so that no build output, cache or venv of the checkout comes along.
copy_checkout() {
  python3 - "$root" "$1" <<'EOF'
import os, shutil, subprocess, sys

root, dest = sys.argv[1:]
listing = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, stdout=subprocess.PIPE).stdout
for name in filter(None, listing.decode().split("\0")):
    source = os.path.join(root, name)
    if os.path.isfile(source):
        os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
        shutil.copy2(source, os.path.join(dest, name))
EOF
}

# One version, start to end; its output goes to its own log. Prints one reason
# line on failure, which the summary repeats.
run_version() {
  local version=$1 python=${interpreter[$1]}
  local dir="$work/$version" venv="$work/venv-$version"
  mkdir -p "$dir"
  copy_checkout "$dir"
  "$python" -m venv "$venv"
  # The README's command as a user runs it: the venv's pip and python first on PATH.
  export PATH="$venv/bin:$PATH" VIRTUAL_ENV="$venv"
  cd "$dir"
  python -m pip install -q --upgrade pip
  if ! pip install -v ".[test]" >"$work/build-$version.log" 2>&1; then
    tail -n 40 "$work/build-$version.log"
    echo "FAILED: pip install \".[test]\" (log above)"
    return 1
  fi
  # Compiler diagnostics ("file:line: warning: ...") and CMake's own warnings.
  # pip's upper-case "WARNING:" lines are about indexes, not the build.
  if grep -E "warning:|CMake Warning|CMake Deprecation Warning" "$work/build-$version.log"; then
    echo "FAILED: the build printed warnings (above)"
    return 1
  fi
  echo "built and installed: $(grep -E '^Successfully installed' "$work/build-$version.log" | grep -o 'evokit-[^ ]*')"
  # From outside the copy, so that only the installed package can be found.
  if ! (cd "$work" && python -W error::RuntimeWarning -c '
import evokit.evotrak as m
print("imported", m.__file__)'); then
    echo "FAILED: import evokit.evotrak under -W error::RuntimeWarning"
    return 1
  fi
  local status=0
  if [ "$version" = "$full_budget" ]; then
    python -m pytest || status=$?
  else
    EVOTRAK_HOSTILE_EXAMPLES=$small_budget python -m pytest || status=$?
  fi
  if [ "$status" != 0 ]; then
    echo "FAILED: python -m pytest, exit status $status"
    return 1
  fi
}

# One line as each version ends; its whole log comes after the last has ended.
declare -A announced
announce() {
  local version status seconds
  for version in "${versions[@]}"; do
    if [ -s "$work/$version.status" ] && [ -z "${announced[$version]:-}" ]; then
      read -r status seconds <"$work/$version.status"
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
    ( set -e; run_version "$version" ) >"$work/$version.log" 2>&1
    echo "$? $(( $(date +%s) - begun ))" >"$work/$version.status"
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
  cat "$work/$version.log"
  if [ -s "$work/$version.status" ]; then
    read -r status seconds <"$work/$version.status"
  else
    status="no status" seconds="?"
  fi
  if [ "$status" = 0 ]; then
    summary+=("  $version passed in $seconds s")
  else
    reason=$(grep '^FAILED: ' "$work/$version.log" | tail -n 1 || true)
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
