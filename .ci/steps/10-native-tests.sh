#!/usr/bin/env bash
# Compiled tests of the module's core (code-object cache, version comparison):
# configure with EVOTRAK_BUILD_TESTS=ON into a build directory of their own,
# build, and run them through CTest. Fails on any failing check.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The interpreter itself (not a launcher shim), and its scripts directory on
# PATH so that a pip-installed cmake and ninja are found.
PYTHON="$("$(command -v python3 || command -v python)" -c 'import sys; print(sys.executable)')"
PATH="$("$PYTHON" -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$PATH"
export PATH

if ! command -v cmake >/dev/null 2>&1 || ! command -v ninja >/dev/null 2>&1; then
  "$PYTHON" -m pip install cmake ninja
fi

BUILD_DIR=build/native-tests
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DEVOTRAK_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Debug \
  -DPython_EXECUTABLE="$PYTHON"
cmake --build "$BUILD_DIR" --target evotrak_native_tests
ctest --test-dir "$BUILD_DIR" --output-on-failure
