#!/usr/bin/env bash
# A real window: Xvfb and PySide6, then the live loop under QtAgg (tests/test_window.py) and a run
# fed into evokit.progress's Progress in a window (tests/test_progress_window.py; its pymoo run takes
# pymoo from the test extra that the README's test command installed), and the window's life under
# QtAgg and TkAgg (tests/test_progress_window_life.py: repaint between draws, one Ctrl-C, keep_open;
# its Tk cases skip where the interpreter has no tkinter; here it has), the saved image's size
# after a window changed the figure (tests/test_progress_saved_size.py, TkAgg and QtAgg) and the
# comparison watched in a window (its one window test in tests/test_compare.py).
# With EVOTRAK_REQUIRE_WINDOW=1 a missing Xvfb or Qt binding fails the test instead of skipping it.
# (50-interpreters.sh runs tests/test_window.py with the window extra on every supported version.)
set -euo pipefail
cd "$(dirname "$0")/../.."

# Xvfb, and what Qt's xcb platform plugin loads besides PySide6's own libraries
# (already there when .ci/run's set-up has run); python3-tk gives this host's Python its
# tkinter, so that the TkAgg cases run here rather than skip.
bash .ci/lib/host-packages.sh @.ci/lib/qt-x11-packages python3-tk

python -m pip install PySide6 pillow

# The test process itself stays on Agg; the children that open the windows use QtAgg.
export EVOTRAK_REQUIRE_WINDOW=1
export MPLBACKEND=Agg
python -m pytest -p no:cacheprovider -v tests/test_window.py tests/test_progress_window.py tests/test_progress_window_life.py \
  tests/test_progress_saved_size.py \
  tests/test_compare.py::test_in_a_window_the_watcher_draws_and_a_closed_window_ends_it
