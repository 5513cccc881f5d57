#!/usr/bin/env bash
# A real window: Xvfb and PySide6, then the live loop under QtAgg (tests/test_window.py).
# With EVOTRAK_REQUIRE_WINDOW=1 a missing Xvfb or PySide6 fails the test instead of skipping it.
set -euo pipefail
cd "$(dirname "$0")/../.."

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# Xvfb, and what Qt's xcb platform plugin loads besides PySide6's own libraries.
apt-get install -y -q --no-install-recommends \
  xvfb xauth xfonts-base \
  libegl1 libgl1 libglib2.0-0 libfontconfig1 libfreetype6 libdbus-1-3 \
  libx11-6 libx11-xcb1 libxkbcommon0 libxkbcommon-x11-0 \
  libxcb1 libxcb-cursor0 libxcb-glx0 libxcb-icccm4 libxcb-image0 libxcb-keysyms1 \
  libxcb-randr0 libxcb-render0 libxcb-render-util0 libxcb-shape0 libxcb-shm0 \
  libxcb-sync1 libxcb-util1 libxcb-xfixes0 libxcb-xkb1

python -m pip install PySide6 pillow

# The test process itself stays on Agg; the child that opens the window uses QtAgg.
export EVOTRAK_REQUIRE_WINDOW=1
export MPLBACKEND=Agg
python -m pytest -p no:cacheprovider -v tests/test_window.py
