#!/usr/bin/env bash
# Memory safety: the test suite against the module built with AddressSanitizer
# and UndefinedBehaviorSanitizer, in a virtual environment of its own (the main
# installation stays as it is). Fails on any test failure and on any sanitizer
# report in the log. Left out are the tests that never load the compiled modules,
# which the README's test command and every interpreter run as they are: mypy's
# (those named so and tests/test_typing.py, all mypy: it reads the module's stub, and
# under ASan with PYTHONMALLOC=malloc a cold mypy took minutes) and those of CI's own
# scheduler.
#
# Memory: each process under ASan keeps at most 64 MiB of freed blocks in quarantine
# (256 MiB by default) and is stopped with a report past 3 GiB of resident memory
# (hard_rss_limit_mb), so a leak or a runaway fails here instead of being killed by the
# machine. The suite runs at most `nproc` children side by side (tests/children.py's
# cores()), a process pool of its 8 seeded runs, or a Dask cluster of 5 processes,
# beside pytest itself: the step's stated size is 4 GiB. Measured peak, all processes
# of the step summed: 3.3 GiB (18 processes, tests/test_parallel_runs.py), sampling
# the resident sizes every 0.5 s while the interrupt, parallel-run, notebook and
# README tests ran under these options on two cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$(date +%s)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
venv="$work/venv"
log="${EVOTRAK_SANITIZER_LOG:-$work/sanitizers.log}"

python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q scikit-build-core cmake ninja
"$venv/bin/python" -m pip install -q --no-build-isolation \
  -C build-dir="$work/build" -C cmake.define.EVOTRAK_SANITIZE=ON ".[test]"

module=$(ls "$venv"/lib/python3*/site-packages/evokit/evotrak*.so)
if ! nm -D "$module" | grep " U __asan_init" >/dev/null; then
  echo "sanitizers: $module is not instrumented" >&2
  exit 1
fi

# The ASan run time must come first; the C++ run time is preloaded beside it so
# that ASan's interceptor of C++ throws finds the real one (the interpreter
# itself does not link libstdc++).
asan_runtime=$(readlink -f "$(g++ -print-file-name=libasan.so)")
cxx_runtime=$(readlink -f "$(g++ -print-file-name=libstdc++.so)")
for runtime in "$asan_runtime" "$cxx_runtime"; do
  if [ ! -e "$runtime" ]; then
    echo "sanitizers: no run time at '$runtime'" >&2
    exit 1
  fi
done

# The interpreter and numpy are not instrumented; their allocations go through
# malloc (PYTHONMALLOC) so that ASan sees every block. CPython keeps memory until
# exit on purpose, so leak detection stays off. Hypothesis keeps its examples in
# this step's own folder: the step may run while other test runs use the checkout's.
status=0
env LD_PRELOAD="$asan_runtime $cxx_runtime" PYTHONMALLOC=malloc MPLBACKEND=Agg \
  HYPOTHESIS_STORAGE_DIRECTORY="$work/hypothesis" \
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:quarantine_size_mb=64:thread_local_quarantine_size_kb=256:malloc_context_size=20:hard_rss_limit_mb=3072:allocator_release_to_os_interval_ms=1000" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  "$venv/bin/python" -P -m pytest -p no:cacheprovider -q -rfEs tests \
    -k "not mypy" --ignore=tests/test_typing.py --ignore=tests/test_ci_scheduler.py >"$log" 2>&1 || status=$?
tail -n 25 "$log"
# The list of skips can push a failure out of the tail: the failures' own reports, in full.
if [ "$status" != 0 ]; then
  sed -n '/^=* FAILURES =*$/,/^=* short test summary info =*$/p' "$log" | head -n 300
  grep -E "^(FAILED|ERROR) " "$log" || true
fi

reports=$(grep -c -E "AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:" "$log" || true)
echo "sanitizers: pytest exit status $status, $reports sanitizer report line(s), $(( $(date +%s) - started )) s"
if [ "$reports" != 0 ]; then
  grep -n -A 30 -E "AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:" "$log" | head -n 200 >&2
  exit 1
fi
exit "$status"
