#!/usr/bin/env bash
# One CPython, start to end, as a user runs it (50-interpreters.sh runs it on the host
# or inside the Debian unstable root):
#   bash test-version.sh PYTHON COPY WORK HOSTILE_EXAMPLES SUITE
# In a fresh venv WORK/venv made by PYTHON, inside COPY (a copy of the checkout): the
# README's test command (`pip install ".[test]"`, whose build must print no compiler or
# CMake warning, then `python -m pytest`), the import under -W error::RuntimeWarning,
# then `pip install ".[window]"` and the window test with EVOTRAK_REQUIRE_WINDOW=1.
# HOSTILE_EXAMPLES is the hostile-input tests' budget ("" for their full count); SUITE
# "no" leaves out `python -m pytest` (an interpreter that another step runs it on), but
# not the build, the import or the window. Prints one "FAILED: ..." line on failure,
# which the step's summary repeats.
set -euo pipefail
python=$1 copy=$2 work=$3 hostile=$4 suite=${5:-yes}
venv="$work/venv"

"$python" -m venv "$venv"
# The README's command as a user runs it: the venv's pip and python first on PATH.
export PATH="$venv/bin:$PATH" VIRTUAL_ENV="$venv" MPLBACKEND=Agg
cd "$copy"
python -m pip install -q --upgrade pip
# A build folder of its own, which the window extra's install below reuses.
if ! pip install -v -C build-dir="$work/build" ".[test]" >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "FAILED: pip install \".[test]\" (log above)"
  exit 1
fi
# Compiler diagnostics ("file:line: warning: ...") and CMake's own warnings.
# pip's upper-case "WARNING:" lines are about indexes, not the build.
if grep -E "warning:|CMake Warning|CMake Deprecation Warning" "$work/build.log"; then
  echo "FAILED: the build printed warnings (above)"
  exit 1
fi
echo "built and installed: $(grep -E '^Successfully installed' "$work/build.log" | grep -o 'evokit-[^ ]*')"
echo "with: $(python -c 'import sys, numpy, matplotlib; print(sys.version.split()[0], "numpy", numpy.__version__, "matplotlib", matplotlib.__version__)')"
# From outside the copy, so that only the installed package can be found.
if ! (cd "$work" && python -W error::RuntimeWarning -c '
import evokit.evotrak as m
print("imported", m.__file__)'); then
  echo "FAILED: import evokit.evotrak under -W error::RuntimeWarning"
  exit 1
fi

status=0
if [ "$suite" = no ]; then
  echo "the suite: run on this interpreter by the README's test command, not again here"
elif [ -z "$hostile" ]; then
  python -m pytest || status=$?
else
  EVOTRAK_HOSTILE_EXAMPLES=$hostile python -m pytest || status=$?
fi
if [ "$status" != 0 ]; then
  echo "FAILED: python -m pytest, exit status $status"
  exit 1
fi

# A live window: the window extra, then the window test, which must not skip.
if ! pip install -q -C build-dir="$work/build" ".[window]" >"$work/window-install.log" 2>&1; then
  tail -n 40 "$work/window-install.log"
  echo "FAILED: pip install \".[window]\" (log above)"
  exit 1
fi
status=0
EVOTRAK_REQUIRE_WINDOW=1 python -m pytest -p no:cacheprovider -q -s tests/test_window.py || status=$?
if [ "$status" != 0 ]; then
  echo "FAILED: the window test, exit status $status"
  exit 1
fi
