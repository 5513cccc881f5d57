#!/usr/bin/env python3
"""Where a call of evokit.evotrak spends its instructions, per function and per source line, under callgrind.

    python bench/profile.py                  # the installed module, dispatch variant (no-op fakes, numpy stand-in)
    python bench/profile.py --variant numpy  # real numpy, 120 by 1 array
    python bench/profile.py --peer cython    # the same for the Cython peer (or: floor, python)
    python bench/profile.py --lines          # also per source line (builds this checkout with -g, see below)

It runs the call of bench/run.py under ``valgrind --tool=callgrind`` and counts only inside the
benchmark's measuring function, which runs exactly ``--calls`` calls after the warm-up: the warm-up
calls are not counted, and the totals are divided by the calls that were. The loop that makes the
calls is counted with them, as in bench/run.py.

By default the module is the one installed in the interpreter that runs this script: the shipped
build, as pip built it. Per-line counts need debug information, which that build has not; with
``--lines`` the checkout is built as ``pip install .`` builds it (scikit-build-core's Release
configuration) with ``-g`` added and without the final strip, into a temporary directory, and
that build is profiled. GCC's ``-g`` adds debug information without changing the code it
generates, and stripping removes only symbols, so the counts are those of the shipped build. Counts repeat from run to run; they do not depend on the machine's load.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import run  # noqa: E402  (bench/run.py: builds the peers and runs the count child)

PEERS = ("module", "python", "cython", "floor")
SOURCES = ("src/evotrak/evotrak_plot.cpp", "src/evotrak/evotrak_call.cpp",
           "src/evotrak/argument_binding.cpp")


def annotate(out_file, sources=()):
    args = ["callgrind_annotate", "--inclusive=yes" if sources else "--inclusive=no", "--threshold=100"]
    args += ["--auto=no", f"--include={ROOT}", out_file] + list(sources)
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=ROOT).stdout


def per_call(text, calls, minimum):
    """Rewrite callgrind_annotate's counts as instructions per call, dropping the small ones."""
    out = []
    for line in text.splitlines():
        m = re.match(r"^\s*([\d,]+)(?: \(\s*[\d.]+%\))?\s(.*)$", line)
        if m:
            value = int(m.group(1).replace(",", "")) / calls
            if value >= minimum:
                rest = re.sub(r"/tmp/python-build[^:]*/", "", m.group(2))
                rest = re.sub(r" \[[^]]*\]$", "", rest)
                out.append(f"{value:8.0f}  {rest}")
        elif line.startswith("-- line") or line.startswith("-- User-annotated"):
            continue
        elif line.strip() and not line.strip().startswith("."):
            out.append("          " + line)
    return "\n".join(out)


def build_with_lines(target):
    """This checkout built as pip builds it, plus debug information, into `target`."""
    env = dict(os.environ)
    env["CXXFLAGS"] = (env.get("CXXFLAGS", "") + " -g").strip()
    # pip's build strips the installed module; debug information needs it unstripped.
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-deps", "-q", "--target", target,
                    "--upgrade", "-Cinstall.strip=false", ROOT], check=True, env=env)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--variant", choices=("dispatch", "numpy"), default="dispatch")
    p.add_argument("--peer", choices=PEERS, default="module")
    p.add_argument("--calls", type=int, default=2000, help="calls counted (after the warm-up)")
    p.add_argument("--lines", action="store_true", help="module: build this checkout with -g for per-line counts")
    p.add_argument("--min", type=float, default=5.0, help="hide lines below this many instructions per call")
    p.add_argument("--keep", help="keep the build and the callgrind output in this directory")
    args = p.parse_args()

    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="evotrak-profile-")
    os.makedirs(work, exist_ok=True)
    try:
        run.build(work)
        env = dict(os.environ, PYTHONHASHSEED="0")
        if args.peer == "module" and args.lines:
            target = os.path.join(work, "module")
            build_with_lines(target)
            env["PYTHONPATH"] = target + os.pathsep + env.get("PYTHONPATH", "")
        where = subprocess.run([sys.executable, "-c", "import evokit.evotrak as m; print(m.__file__)"],
                               env=env, cwd=work, stdout=subprocess.PIPE, text=True)
        if args.peer == "module":
            if where.returncode != 0:
                sys.exit("evokit.evotrak is not importable here: pip install . first")
            print(f"module {where.stdout.strip()}")
        out_file = os.path.join(work, f"callgrind.{args.peer}.{args.variant}")
        entry = run.entry_symbol(work, "callgrind_measure")
        cmd = run.callgrind_command(work, out_file, args.peer, args.variant, args.calls, entry)
        subprocess.run(cmd, check=True, env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        total = run.callgrind_total(out_file)
        print(f"{args.peer}, {args.variant} variant: {total / args.calls:.0f} instructions per call "
              f"({args.calls} calls counted, loop included)\n")
        print("== functions, own instructions per call")
        flat = annotate(out_file)
        flat = flat[flat.find("file:function"):] if "file:function" in flat else flat
        print(per_call(flat, args.calls, args.min))
        if args.peer == "module" and args.lines:
            text = annotate(out_file, SOURCES)
            start = text.find("-- User-annotated source")
            print("\n== source lines, inclusive instructions per call (calls made by a line included)")
            print(per_call(text[start:], args.calls, args.min))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
