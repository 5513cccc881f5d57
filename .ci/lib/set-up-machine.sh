#!/usr/bin/env bash
# Everything the steps need from apt, installed before they start (they run side by
# side, and apt must not run in two of them at once): Xvfb and Qt's X11 libraries on
# the host, tkinter for 40-window.sh, the debug interpreter and its headers for
# 20-debug-interpreter.sh, and the Debian unstable root with its packages
# (.ci/lib/pythons.sh). Each step still names what it needs (host-packages.sh then
# finds it installed and runs no apt). Each part is skipped when already in place.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash .ci/lib/host-packages.sh @.ci/lib/qt-x11-packages python3-tk \
  python3.11-dbg python3.11-dev python3.11-venv binutils
source .ci/lib/pythons.sh
sid_root_ready
echo "machine set-up: pyenv's $(for v in $(supported_versions); do [ -z "$(pyenv_python "$v")" ] || printf '%s ' "$v"; done)and Debian unstable's $(sid_versions | tr '\n' ' ')in $SID_ROOT"
