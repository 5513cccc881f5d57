#!/usr/bin/env bash
# Exact reference and memory-block totals on debug interpreters (Py_DEBUG): Debian's
# python3.11-dbg on this machine, and the newest supported version's debug build
# from the Debian unstable root (.ci/lib/pythons.sh). For each, .ci/lib/debug-refs.sh
# builds the module against that interpreter's headers in a venv of its own and runs
# the tests that need it: tests/test_debug_refs.py (every path 1,000 times), the
# thread and the hostile-input tests. Fails when either fails, and names it.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
source .ci/lib/pythons.sh

bash .ci/lib/host-packages.sh python3.11-dbg python3.11-dev python3.11-venv binutils
sid_root_ready
newest=$(newest_version)

work=$(mktemp -d)
inside=$(mktemp -d "$SID_ROOT/tmp/evokit-ci-dbg.XXXXXX")
trap 'rm -rf "$work" "$inside"' EXIT
# The hostile-input examples run at the debug interpreter's pace: 1,000 per test
# here (the main test run has the full count).
hostile=${EVOTRAK_HOSTILE_EXAMPLES:-1000}

failed=()
echo "=== debug interpreter: python3.11-dbg"
bash .ci/lib/debug-refs.sh python3.11-dbg "$root" "$work" "$hostile" || failed+=(python3.11-dbg)

echo "=== debug interpreter: python$newest-dbg in $SID_ROOT"
python3 .ci/lib/copy_checkout.py "$root" "$inside/copy"
cp .ci/lib/debug-refs.sh "$inside/"
in_sid_root bash "${inside#"$SID_ROOT"}/debug-refs.sh" "python$newest-dbg" "${inside#"$SID_ROOT"}/copy" \
  "${inside#"$SID_ROOT"}" "$hostile" || failed+=("python$newest-dbg")

if [ "${#failed[@]}" != 0 ]; then
  echo "debug interpreters: failed on ${failed[*]}" >&2
  exit 1
fi
echo "debug interpreters: python3.11-dbg and python$newest-dbg passed"
