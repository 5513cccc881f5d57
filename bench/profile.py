#!/usr/bin/env python3
"""Where a call of evokit.evotrak spends its instructions, per source line, under callgrind.

    python bench/profile.py                 # dispatch variant (no-op fakes, numpy stand-in)
    python bench/profile.py --variant numpy # real numpy, 120 by 1 array
    python bench/profile.py --peer cython   # the same for the Cython peer (or: floor, python)

Builds the module from this checkout with debug information into a temporary directory (the installed
module is not touched), runs the same call as bench/run.py under ``valgrind --tool=callgrind`` with
collection switched on only inside the implementation's entry function, and prints instructions per
call: the flat table of the functions that spend them and, for the module, its source lines with the
inclusive cost of each (what a line costs, the calls it makes included). Counts are repeatable: they do
not depend on the load of the machine.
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

ENTRY = {
    "module": "*EvotrakFunction_call*",
    "cython": "__pyx_pw_10evotrak_cy_1evotrak",
    "floor": "__pyx_pw_21evotrak_bench_support_27floor",
    "python": "_PyEval_EvalFrameDefault",  # everything: only the flat table is meaningful
}
SOURCES = ("evokit/evotrak_plot.cpp", "evokit/evotrak_call.cpp")


def annotate(out_file, calls, sources=()):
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


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--variant", choices=("dispatch", "numpy"), default="dispatch")
    p.add_argument("--peer", choices=tuple(ENTRY), default="module")
    p.add_argument("--calls", type=int, default=2000)
    p.add_argument("--entry", help="function that switches collection on (default per implementation)")
    p.add_argument("--min", type=float, default=5.0, help="hide lines below this many instructions per call")
    p.add_argument("--keep", help="keep the build and the callgrind output in this directory")
    args = p.parse_args()

    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="evotrak-profile-")
    os.makedirs(work, exist_ok=True)
    try:
        run.build(work)
        env = dict(os.environ)
        if args.peer == "module":
            target = os.path.join(work, "module")
            subprocess.run([sys.executable, "-m", "pip", "install", "--no-deps", "--no-build-isolation", "-q",
                            "--target", target, "--upgrade", "-Ccmake.build-type=RelWithDebInfo", ROOT],
                           check=True)
            env["PYTHONPATH"] = target + os.pathsep + env.get("PYTHONPATH", "")
        out_file = os.path.join(work, f"callgrind.{args.peer}.{args.variant}")
        entry = args.entry or ENTRY[args.peer]
        cmd = ["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--toggle-collect={entry}",
               f"--callgrind-out-file={out_file}", sys.executable, os.path.join(HERE, "run.py"),
               "--count-child", args.peer, args.variant, str(args.calls), "--build-dir", work]
        if args.peer == "python":
            cmd[2:4] = []  # no toggle: the interpreter's loop is everywhere
        subprocess.run(cmd, check=True, env=env, cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        total = run.callgrind_total(out_file)
        print(f"{args.peer}, {args.variant} variant: {total / args.calls:.0f} instructions per call "
              f"inside {entry} ({args.calls} calls)\n")
        print("== functions, own instructions per call")
        flat = annotate(out_file, args.calls)
        flat = flat[flat.find("file:function"):] if "file:function" in flat else flat
        print(per_call(flat, args.calls, args.min))
        if args.peer == "module":
            text = annotate(out_file, args.calls, SOURCES)
            start = text.find("-- User-annotated source")
            print("\n== source lines, inclusive instructions per call (calls made by a line included)")
            print(per_call(text[start:], args.calls, args.min))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
