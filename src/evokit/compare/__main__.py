"""The command line, ``python -m evokit.compare FOLDER [--live] [--save DIR] [--targets T1,T2
--report DIR] [--export ioh DIR] [--problems] ...``."""
from __future__ import annotations

import argparse
import pathlib
import sys
from typing import Any, List, Optional, Sequence, Tuple, cast

from evokit.progress._display import backend_kind
from evokit.compare._comparison import X_AXES, XSCALES, YSCALES, Comparison
from evokit.compare._ioh import FORMATS, export_ioh
from evokit.compare._report import check_budget, parse_targets, report_problems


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
    parser.add_argument("--linthresh", type=float, metavar="L",
                        help="with --yscale symlog: the range around 0 drawn linearly (default: "
                             "from the data)")
    parser.add_argument("--xscale", choices=list(XSCALES), default="linear")
    parser.add_argument("--save", metavar="DIR",
                        help="write DIR/<label>.png (600 dpi), DIR/<label>.csv and "
                             "DIR/<label>-runs.csv; with --live and no display, rewritten at "
                             "each frame")
    parser.add_argument("--targets", metavar="T1,T2,...",
                        help="with --report: the values whose reaching is timed")
    parser.add_argument("--report", metavar="DIR",
                        help="write the final, tests, targets and ECDF tables and the ECDF image "
                             "into DIR")
    parser.add_argument("--budget", type=float, metavar="B",
                        help="with --report: each run's final best-so-far at x <= B")
    parser.add_argument("--problems", action="store_true",
                        help="FOLDER holds one folder of groups per problem: each problem's files "
                             "under DIR/<problem>/, ranks and the pooled ECDF in DIR")
    parser.add_argument("--export", nargs=2, metavar=("FORMAT", "DIR"),
                        help="write the runs for the field's tools: 'ioh', as the ioh package's "
                             "Analyzer logger writes them (IOHanalyzer, iohinspector)")
    parser.add_argument("--dimension", type=int, default=0, metavar="D",
                        help="with --export: the problems' dimension (default 0: not known)")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; returns the exit status (2 after an error, its message on stderr)."""
    try:
        arguments = _parser().parse_args(argv)
        if arguments.idle is not None and not arguments.live:
            raise _CommandError("--idle is for --live: it says when to stop watching")
        _check_report_options(arguments)
        if arguments.problems:
            _problems(arguments)
            return 0
        comparison = _comparison(arguments, arguments.folder)
        writes = (arguments.save, arguments.report, arguments.export)
        if all(option is None for option in writes):
            _need_window()
        if arguments.live:
            saved = comparison.watch(idle=arguments.idle, save=arguments.save)
            if saved is not None:
                print(saved)
        elif arguments.save is not None:
            print(comparison.save(arguments.save))
        if arguments.report is not None:
            print(comparison.report(arguments.report, targets=parse_targets(arguments.targets),
                                    budget=arguments.budget))
        if arguments.export is not None:
            problem = pathlib.Path(arguments.folder).resolve().name
            for path in comparison.export(arguments.export[1], problem=problem,
                                          dimension=arguments.dimension):
                print(path)
        if all(option is None for option in writes) and not arguments.live:
            _show(comparison)
        comparison.close()
    except ImportError as error:
        # scipy, for the report's tests: the message says what to install.
        print(f"python -m evokit.compare: error: {error}", file=sys.stderr)
        return 2
    except (_CommandError, ValueError, OSError) as error:
        print(f"python -m evokit.compare: error: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        # Ctrl-C while a window is shown or a save is written: the shell's status for it, no
        # traceback (the watch itself takes Ctrl-C as its end and goes on to save).
        return 130
    return 0


def _check_report_options(arguments: argparse.Namespace) -> None:
    if arguments.report is not None and arguments.targets is None:
        raise _CommandError("--report needs --targets T1,T2,...: the values whose reaching it "
                            "times")
    for option, value in (("--targets", arguments.targets), ("--budget", arguments.budget)):
        if value is not None and arguments.report is None:
            raise _CommandError(f"{option} is for --report DIR")
    check_budget(arguments.budget)
    if arguments.export is not None and arguments.export[0] not in FORMATS:
        raise _CommandError(f"--export: unknown format {arguments.export[0]!r} (it writes "
                            + ", ".join(repr(name) for name in FORMATS) + ")")
    if arguments.dimension != 0 and arguments.export is None:
        raise _CommandError("--dimension is for --export")
    if arguments.problems:
        if arguments.live:
            raise _CommandError("--problems is not for --live: a live view follows one folder "
                                "of groups")
        if arguments.save is None and arguments.report is None and arguments.export is None:
            raise _CommandError("--problems writes files: give --report DIR, --save DIR or "
                                "--export ioh DIR")


def _comparison(arguments: argparse.Namespace, folder: Any) -> Comparison:
    return Comparison.from_folder(folder, x=arguments.x_axis, yscale=arguments.yscale,
                                  xscale=arguments.xscale, linthresh=arguments.linthresh)


def _problems(arguments: argparse.Namespace) -> None:
    """FOLDER/<problem>/<group>/*.csv: each problem's files under DIR/<problem>/."""
    root = pathlib.Path(arguments.folder)
    if not root.is_dir():
        raise ValueError(f"{root}: no such folder of problems (one folder of groups per "
                         "problem)")
    problems: List[Tuple[str, Comparison]] = [
        (sub.name, _comparison(arguments, sub)) for sub in sorted(root.iterdir()) if sub.is_dir()]
    if not problems:
        raise ValueError(f"{root}: no problems to compare (one folder of groups per problem)")
    targets = parse_targets(arguments.targets) if arguments.targets is not None else None
    if arguments.report is not None:
        assert targets is not None
        print(report_problems(pathlib.Path(arguments.report), problems, targets,
                              arguments.budget))
    if arguments.save is not None:
        for problem, comparison in problems:
            print(comparison.save(pathlib.Path(arguments.save) / problem))
    if arguments.export is not None:
        for comparison in (comparison for _, comparison in problems):
            comparison.refresh()
        for path in export_ioh(pathlib.Path(arguments.export[1]), problems, arguments.dimension):
            print(path)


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
