#!/usr/bin/env bash
# One debug interpreter (Py_DEBUG), on the host or inside the Debian unstable root
# (20-debug-interpreter.sh runs it):
#   bash debug-refs.sh PYTHON CHECKOUT WORK HOSTILE_EXAMPLES
# The module built from CHECKOUT against PYTHON's own headers in a venv WORK/venv, and
# the tests that need a debug interpreter run under it: tests/test_debug_refs.py
# (every path 1,000 times; fails on growth beyond the plain-Python loop's), plus the
# thread and hostile-input tests, whose calls the debug interpreter checks on every
# reference operation. Fails too when the reference tests are skipped.
set -euo pipefail
python_dbg=$1 checkout=$2 work=$3 hostile=$4
started=$(date +%s)
venv="$work/venv"

"$python_dbg" -m venv "$venv"
python="$venv/bin/python"
# A debug interpreter shows every ResourceWarning; pip's own are noise here.
export PYTHONWARNINGS=ignore::ResourceWarning
"$python" -c 'import sys; assert hasattr(sys, "gettotalrefcount"), "not a debug interpreter"'
"$python" -m pip install -q --upgrade pip
# Release wheels of numpy and matplotlib: a debug interpreter loads extensions of
# the release ABI (cp311) as well as its own (cp311d), and pip takes both.
"$python" -m pip install -q numpy matplotlib pytest hypothesis scikit-build-core cmake ninja

# Debian's debug headers are symbolic links to the release ones beside a pyconfig.h
# of their own. g++ follows the links when it looks up "pyconfig.h" next to
# Python.h, and would read the release configuration (no Py_DEBUG, so no counted
# reference operations in the module) unless told to keep the linked paths.
cd "$checkout"
CXXFLAGS="-fno-canonical-system-headers ${CXXFLAGS:-}" \
  "$python" -m pip install -q --no-deps --no-build-isolation -C build-dir="$work/build" .

module=$(ls "$venv"/lib/python3*/site-packages/evokit/evotrak*.so)
# The reference total's counter: a variable up to 3.11, functions from 3.12.
if ! nm -D "$module" | grep -E " U (_Py_RefTotal|_Py_INCREF_IncRefTotal|_Py_DECREF_DecRefTotal)$" >/dev/null; then
  echo "debug interpreter: $module was not compiled with Py_REF_DEBUG" >&2
  exit 1
fi

unset PYTHONWARNINGS
status=0
MPLBACKEND=Agg EVOTRAK_HOSTILE_EXAMPLES="$hostile" \
  "$python" -P -m pytest -p no:cacheprovider -q -s -rs \
  tests/test_debug_refs.py tests/test_threads.py tests/test_hostile.py >"$work/debug.log" 2>&1 || status=$?
cat "$work/debug.log"
if grep -q "^SKIPPED.*test_debug_refs" "$work/debug.log"; then
  echo "debug interpreter: the reference tests were skipped" >&2
  exit 1
fi
echo "debug interpreter $("$python" -c 'import sys; print(sys.version.split()[0])'): pytest exit status $status, $(( $(date +%s) - started )) s"
exit "$status"
