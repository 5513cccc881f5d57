#!/usr/bin/env bash
# What the steps that run beside the others need from apt, installed before they
# start (a step beside must not run apt while a step in line does): Xvfb and Qt's
# X11 libraries on the host, and the Debian unstable root with its packages
# (.ci/lib/pythons.sh). Each part is skipped when already in place.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash .ci/lib/host-packages.sh @.ci/lib/qt-x11-packages
source .ci/lib/pythons.sh
sid_root_ready
echo "machine set-up: pyenv's $(for v in $(supported_versions); do [ -z "$(pyenv_python "$v")" ] || printf '%s ' "$v"; done)and Debian unstable's $(sid_versions | tr '\n' ' ')in $SID_ROOT"
