#!/usr/bin/env bash
# The README's set-up and test command, as a user runs them (a job of .ci/run): a venv at
# .venv in the checkout (git ignores it), which the steps that .ci/run lists in
# `in_readme_venv` use after this, then `pip install ".[test]" && python -m pytest`
# exactly as the README writes it. Fails when the install or pytest fails (exit status 5
# too: no tests collected). pytest also lists the 15 slowest tests (PYTEST_ADDOPTS), so
# that a test which grows slow shows here.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 -m venv .venv
# shellcheck disable=SC1091
. .venv/bin/activate
# Under set -e a failure on the left of && does not stop the script: the whole command's
# status is checked.
export PYTEST_ADDOPTS="--durations=15 ${PYTEST_ADDOPTS:-}"
if ! { pip install ".[test]" && python -m pytest; }; then
  echo "FAILED: the README's test command"
  exit 1
fi
