#!/usr/bin/env bash
# Exact reference and memory-block totals: Debian's debug interpreter
# (python3.11-dbg, Py_DEBUG), the module built against its headers in a
# virtual environment of its own, and the tests that need it run under it:
# tests/test_debug_refs.py (every path 1,000 times; fails on growth beyond the
# plain-Python loop's), plus the thread and hostile-input tests, whose calls the
# debug interpreter checks on every reference operation.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$(date +%s)

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq python3.11-dbg python3.11-dev python3.11-venv binutils >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
venv="$work/venv"
python3.11-dbg -m venv "$venv"
python="$venv/bin/python"
# A debug interpreter shows every ResourceWarning; pip's own are noise here.
export PYTHONWARNINGS=ignore::ResourceWarning
"$python" -c 'import sys; assert hasattr(sys, "gettotalrefcount"), "not a debug interpreter"'
"$python" -m pip install -q --upgrade pip
# Release wheels of numpy and matplotlib: a debug interpreter loads extensions of
# the release ABI (cp311) as well as its own (cp311d).
"$python" -m pip install -q numpy matplotlib pytest hypothesis scikit-build-core cmake ninja

# Debian's debug headers are symbolic links to the release ones beside a pyconfig.h
# of their own. g++ follows the links when it looks up "pyconfig.h" next to
# Python.h, and would read the release configuration (no Py_DEBUG, so no counted
# reference operations in the module) unless told to keep the linked paths.
CXXFLAGS="-fno-canonical-system-headers ${CXXFLAGS:-}" \
  "$python" -m pip install -q --no-deps --no-build-isolation -C build-dir="$work/build" .

module=$(ls "$venv"/lib/python3.11/site-packages/evokit/evotrak*.so)
if ! nm -D "$module" | grep " U _Py_RefTotal" >/dev/null; then
  echo "debug interpreter: $module was not compiled with Py_REF_DEBUG" >&2
  exit 1
fi

# The hostile-input examples run at the debug interpreter's pace: 1,000 per test
# here (the main test run has the full count).
unset PYTHONWARNINGS
status=0
MPLBACKEND=Agg EVOTRAK_HOSTILE_EXAMPLES="${EVOTRAK_HOSTILE_EXAMPLES:-1000}" \
  "$python" -P -m pytest -p no:cacheprovider -q -s -rs \
  tests/test_debug_refs.py tests/test_threads.py tests/test_hostile.py >"$work/debug.log" 2>&1 || status=$?
cat "$work/debug.log"
if grep -q "^SKIPPED.*test_debug_refs" "$work/debug.log"; then
  echo "debug interpreter: the reference tests were skipped" >&2
  exit 1
fi
echo "debug interpreter: pytest exit status $status, $(( $(date +%s) - started )) s"
exit "$status"
