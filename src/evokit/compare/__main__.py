"""The command line, ``python -m evokit.compare FOLDER [--live] [--save DIR] ...``."""
from __future__ import annotations

import argparse
import sys
from typing import Any, Optional, Sequence, cast

from evokit._display import backend_kind
from evokit.compare._comparison import X_AXES, YSCALES, Comparison


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> Any:
        # One line on stderr and status 2, as for every other error of the command.
        raise _CommandError(message)


class _CommandError(Exception):
    pass


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="python -m evokit.compare",
                     description="Compare groups of runs: the median best-so-far of each group "
                                 "and the band between its quartiles.")
    parser.add_argument("folder", help="a folder whose sub-folders are the groups, each holding "
                                       "its runs' logs (*.csv)")
    parser.add_argument("--live", action="store_true",
                        help="redraw as the logs grow, until Ctrl-C (or --idle)")
    parser.add_argument("--idle", type=float, metavar="SECONDS",
                        help="with --live: stop once no log has grown for this long")
    parser.add_argument("--x", choices=list(X_AXES), default="generation", dest="x_axis")
    parser.add_argument("--yscale", choices=list(YSCALES), default="linear")
    parser.add_argument("--save", metavar="DIR",
                        help="write DIR/<label>.png (600 dpi), DIR/<label>.csv and "
                             "DIR/<label>-runs.csv; with --live and no display, rewritten at "
                             "each frame")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; returns the exit status (2 after an error, its message on stderr)."""
    try:
        arguments = _parser().parse_args(argv)
        if arguments.idle is not None and not arguments.live:
            raise _CommandError("--idle is for --live: it says when to stop watching")
        comparison = Comparison.from_folder(arguments.folder, x=arguments.x_axis,
                                            yscale=arguments.yscale)
        if arguments.save is None:
            _need_window()
        if arguments.live:
            saved = comparison.watch(idle=arguments.idle, save=arguments.save)
            if saved is not None:
                print(saved)
        elif arguments.save is not None:
            print(comparison.save(arguments.save))
        else:
            _show(comparison)
        comparison.close()
    except (_CommandError, ValueError, OSError) as error:
        print(f"python -m evokit.compare: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        # Ctrl-C while a window is shown or a save is written: the shell's status for it, no
        # traceback (the watch itself takes Ctrl-C as its end and goes on to save).
        return 130
    return 0


def _need_window() -> None:
    """Without --save the picture is only shown: an error where there is no window to show it."""
    if backend_kind() != "window":
        raise ValueError("no window to draw in (a non-interactive matplotlib backend): "
                         "give --save DIR to write the image")


def _show(comparison: Comparison) -> None:
    """Draw in a window until it is closed."""
    import matplotlib.pyplot as plt

    figure = comparison.draw(plt.figure())
    cast(Any, figure).show()
    plt.show()


if __name__ == "__main__":
    sys.exit(main())
