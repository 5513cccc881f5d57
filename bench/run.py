#!/usr/bin/env python3
"""What one call of evotrak costs a run: the module against plain Python and Cython on identical work.

    python bench/run.py            # instructions per call under callgrind, memory, verdicts (a few minutes)
    python bench/run.py --quick    # fewer calls, for a smoke run
    python bench/run.py --wall     # also wall-clock medians, printed for information only

Implementations, all called as ``evotrak(ValueSet, "best", False, ax, 120)`` (the window of 50
generations drawn on a target passed back in, as in a run):
  module  evokit.evotrak.evotrak, as installed in the interpreter that runs this script
  python  tests/evotrak_py.py (the tests' plain-Python reference of the routine)
  cython  the same file compiled by Cython in a temporary directory (built here, needs Cython and
          setuptools from PyPI)
  floor   a Cython function that does only what every implementation must do on the fakes: the
          attribute reads, the calls, the three rcParams stores, the item reads, the inversion, the
          length and the slice, with every argument made in advance; glue = implementation - floor

Each implementation's module globals ``matplotlib``, ``plt`` and ``np`` are rebound to the same
objects: a matplotlib fake whose ``rcParams`` is a dict, pyplot and axes fakes whose operations are
compiled no-ops, and for ``np`` either real numpy (ValueSet a 120 by 1 float array) or a stand-in
whose operations answer with objects made in advance (only the routine's dispatch is counted).

Every verdict rests on counts that repeat from run to run: instructions per call under
``valgrind --tool=callgrind`` (counted only inside the measured loop, with a fixed hash seed),
allocated blocks per call and resident size. The redraw verdict compares the instructions of the
module's call with those of the same pyplot calls made directly, on real matplotlib (Agg, with a
pause that only draws the canvas). Wall-clock medians need not repeat from one run to the next,
least of all on a shared machine; ``--wall`` prints them, and no verdict uses them.

This is not a test and never runs under pytest.
"""

import os

os.environ.setdefault("MPLBACKEND", "Agg")

import argparse
import gc
import itertools
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
import types
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
# The plain-Python routine is the tests' reference, kept beside its users there.
TESTS = os.path.join(os.path.dirname(HERE), "tests")
for folder in (TESTS, HERE):
    if folder not in sys.path:
        sys.path.insert(0, folder)

PYPLOT_NAMES = ("cla", "plot", "xlabel", "grid", "legend", "scatter", "savefig", "pause", "show")
AXES_NAMES = ("cla", "plot", "xlabel", "grid", "legend")
FONTS = ["SimHei", "Microsoft YaHei", "PingFang SC", "Heiti SC", "Noto Sans CJK SC",
         "Source Han Sans SC", "WenQuanYi Zen Hei", "Arial Unicode MS", "DejaVu Sans"]
GEN = 120
LABEL = "best"
IMPLS = ("module", "python", "cython")


# --- building the compiled peers ----------------------------------------------------------------

SETUP = textwrap.dedent("""
    from setuptools import Extension, setup
    from Cython.Build import cythonize

    setup(
        name="evotrak_bench",
        ext_modules=cythonize(
            [Extension("evotrak_cy", ["evotrak_cy.py"]),
             Extension("evotrak_bench_support", ["evotrak_bench_support.pyx"])],
            compiler_directives={"language_level": 3},
            quiet=True,
        ),
        script_args=["build_ext", "--inplace"],
    )
""")


def build(build_dir):
    """Compile tests/evotrak_py.py (as evotrak_cy) and bench/_support.pyx into build_dir."""
    shutil.copyfile(os.path.join(TESTS, "evotrak_py.py"), os.path.join(build_dir, "evotrak_cy.py"))
    shutil.copyfile(os.path.join(HERE, "_support.pyx"),
                    os.path.join(build_dir, "evotrak_bench_support.pyx"))
    with open(os.path.join(build_dir, "setup.py"), "w") as f:
        f.write(SETUP)
    proc = subprocess.run([sys.executable, "setup.py"], cwd=build_dir,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if proc.returncode != 0:
        sys.exit("Cython build failed:\n" + proc.stdout)


def load(build_dir):
    """Import the implementations and the support module; the module is None when not installed."""
    if build_dir not in sys.path:
        sys.path.insert(0, build_dir)
    import evotrak_bench_support as support
    import evotrak_cy
    import evotrak_py

    if not evotrak_cy.__file__.endswith((".so", ".pyd")):
        sys.exit(f"evotrak_cy was not compiled: {evotrak_cy.__file__}")
    try:
        import evokit.evotrak as module
    except ImportError as exc:
        print(f"evokit.evotrak is not importable ({exc}); timing the peers only\n")
        module = None
    return {"module": module, "python": evotrak_py, "cython": evotrak_cy}, support


# --- inputs and fakes ---------------------------------------------------------------------------

def namespace(name, support, names):
    ns = types.ModuleType(name)
    for attr in names:
        setattr(ns, attr, getattr(support, attr))
    return ns


def make_setting(variant, support):
    """The identical objects that every implementation gets: globals, call arguments, floor arguments."""
    import numpy

    mpl = types.SimpleNamespace(rcParams={})
    plt = namespace("plt", support, PYPLOT_NAMES)
    ax = namespace("ax", support, AXES_NAMES)
    if variant == "numpy":
        np = numpy
        values = numpy.linspace(10.0, 1.0, GEN).reshape(GEN, 1)
    else:
        np = namespace("numpy", support, ("array", "isnan", "where"))
        values = support.Rows((GEN, 1), rows=support.Rows((50, 1)))
        support.configure_standin(tuple(range(GEN - 50, GEN)), support.Mask(), (tuple(range(50)),))
    call_args = (values, LABEL, False, ax, GEN)
    floor_args = (values, mpl, plt, ax, np, range, list(FONTS), GEN - 50, GEN, slice(GEN - 50, GEN), LABEL)
    return {"matplotlib": mpl, "plt": plt, "np": np}, call_args, floor_args


def rebind(impls, globals_):
    for mod in impls.values():
        if mod is not None:
            for name, value in globals_.items():
                setattr(mod, name, value)


def make_loop(arity, keywords=()):
    """A timing loop that calls f with `arity` positional arguments written out, as a user's call is."""
    params = [f"a{i}" for i in range(arity)]
    args = ", ".join(params + [f"{k}=k{i}" for i, k in enumerate(keywords)])
    unpack = ", ".join(params + [f"k{i}" for i in range(len(keywords))])
    src = (f"def loop(f, args, n):\n"
           f"    {unpack}, = args\n"
           f"    rep = repeat(None, n)\n"
           f"    t0 = ns()\n"
           f"    for _ in rep:\n"
           f"        f({args})\n"
           f"    return ns() - t0\n")
    scope = {"repeat": itertools.repeat, "ns": time.perf_counter_ns}
    exec(src, scope)
    return scope["loop"]


# --- same work ----------------------------------------------------------------------------------

def check_same_calls(impls):
    """Every implementation makes the same calls with the same arguments, on recording fakes."""
    import numpy

    def plain(value):
        if isinstance(value, numpy.ndarray):
            return ("array", value.shape, numpy.nan_to_num(value, nan=-1e300).tolist())
        if isinstance(value, (list, tuple)):
            return type(value)(plain(v) for v in value)
        return value if isinstance(value, (str, int, float, bool, type(None))) else f"<{type(value).__name__}>"

    def recorder(log, tag, names):
        ns = types.SimpleNamespace()
        for name in names:
            def call(*a, _name=name, **k):
                log.append((f"{tag}.{_name}", plain(a), {key: plain(v) for key, v in k.items()}))
            setattr(ns, name, call)
        return ns

    class RC(dict):
        def __setitem__(self, key, value):
            log.append(("rcParams", key, plain(value)))
            super().__setitem__(key, value)

    column = numpy.linspace(5.0, 1.0, GEN).reshape(GEN, 1)
    lone = numpy.full((GEN, 1), numpy.nan)
    lone[90, 0] = 2.5
    cases = [("window, target given", (column, LABEL, False, "ax", GEN)),
             ("all rows, no target, saved", (column[:30], LABEL, True, None, None, "t", "out/")),
             ("one value in the window", (lone, LABEL, False, "ax", 100)),
             ("gen below 50", (column, LABEL, 0, "ax", 49))]
    logs = {}
    for name, mod in impls.items():
        if mod is None:
            continue
        log = []
        ax = recorder(log, "ax", AXES_NAMES)
        rebind({name: mod}, {"matplotlib": types.SimpleNamespace(rcParams=RC()),
                             "plt": recorder(log, "plt", PYPLOT_NAMES), "np": numpy})
        for _, call_args in cases:
            call_args = tuple(ax if isinstance(a, str) and a == "ax" else a for a in call_args)
            result = mod.evotrak(*call_args)
            log.append(("returned", "ax" if result is ax else type(result).__name__))
        logs[name] = log
    reference = logs["python"]
    for name, log in logs.items():
        if log != reference:
            for i, (a, b) in enumerate(zip(log, reference)):
                if a != b:
                    sys.exit(f"{name} differs from python at call {i}:\n  {a}\n  {b}")
            sys.exit(f"{name} makes {len(log)} calls, python {len(reference)}")
    print(f"same calls, same arguments: {', '.join(logs)} ({len(reference)} calls over {len(cases)} cases)")


# --- timing -------------------------------------------------------------------------------------

def timed_rounds(entries, rounds, calls):
    """entries: name -> (loop, f, args). Interleaved rounds, order rotated each round; ns per call."""
    names = list(entries)
    samples = {name: [] for name in names}
    for name in names:  # warm-up, also lets the interpreter specialise the loops
        loop, f, args = entries[name]
        loop(f, args, max(200, calls // 10))
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        gc.collect()
        gc.disable()
        try:
            for name in order:
                loop, f, args = entries[name]
                samples[name].append(loop(f, args, calls) / calls)
        finally:
            gc.enable()
    return samples


def calibrate(loop, f, args, target_ms):
    n = 200
    while True:
        dt = loop(f, args, n)
        if dt > 2e6 or n > 10 ** 6:
            return max(1000, int(n * target_ms * 1e6 / dt))
        n *= 4


def ratio(a, b):
    return a / b if b else float("nan")


def verdict(ok):
    return "PASS" if ok else "MISS"


def time_variant(variant, impls, support, args):
    globals_, call_args, floor_args = make_setting(variant, support)
    rebind(impls, globals_)
    loop5, loop11 = make_loop(5), make_loop(11)
    entries = {name: (loop5, mod.evotrak, call_args) for name, mod in impls.items() if mod is not None}
    entries["floor"] = (loop11, support.floor, floor_args)
    calls = calibrate(loop5, impls["python"].evotrak, call_args, args.round_ms)
    samples = timed_rounds(entries, args.rounds, calls)
    med = {name: statistics.median(s) for name, s in samples.items()}
    print(f"\n== {variant} variant: {args.rounds} interleaved rounds of {calls} calls each, ns per call")
    print(f"   {'':8s} {'median':>9s} {'min':>9s} {'max':>9s} {'glue':>9s}")
    for name in entries:
        glue = "" if name == "floor" else f"{med[name] - med['floor']:9.1f}"
        print(f"   {name:8s} {med[name]:9.1f} {min(samples[name]):9.1f} {max(samples[name]):9.1f} {glue}")
    return med


# --- memory -------------------------------------------------------------------------------------

def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def blocks_per_call(impls, support, variant, calls):
    globals_, call_args, _ = make_setting(variant, support)
    rebind(impls, globals_)
    loop = make_loop(5)
    out = {}
    for name, mod in impls.items():
        if mod is None:
            continue
        loop(mod.evotrak, call_args, 1000)
        gc.collect()
        gc.disable()
        try:
            before = sys.getallocatedblocks()
            loop(mod.evotrak, call_args, calls)
            after = sys.getallocatedblocks()
        finally:
            gc.enable()
        out[name] = (after - before) / calls
    return out


def rss_child(impl, build_dir):
    """Runs in a fresh process: resident size after 1,000 and after 100,000 calls with fakes."""
    impls, support = load(build_dir)
    globals_, call_args, _ = make_setting("numpy", support)
    rebind(impls, globals_)
    loop = make_loop(5)
    f = impls[impl].evotrak
    loop(f, call_args, 1000)
    after_1k = rss_kib()
    loop(f, call_args, 99_000)
    after_100k = rss_kib()
    print(json.dumps({"after_1k": after_1k, "after_100k": after_100k}))


def run_rss(impls, build_dir):
    out = {}
    for name, mod in impls.items():
        if mod is None:
            continue
        proc = subprocess.run([sys.executable, __file__, "--rss-child", name, "--build-dir", build_dir],
                              stdout=subprocess.PIPE, text=True, check=True)
        out[name] = json.loads(proc.stdout.strip().splitlines()[-1])
    return out


# --- real matplotlib ----------------------------------------------------------------------------

def redraw_setting(impls):
    """Real pyplot on Agg behind a proxy whose pause only draws the canvas, rebound into every
    implementation. Returns the functions to compare, each taking the target, and the target."""
    import matplotlib
    import matplotlib.pyplot as pyplot
    import numpy

    matplotlib.use("Agg")
    proxy = types.ModuleType("pyplot_proxy")
    proxy.__dict__.update({k: v for k, v in vars(pyplot).items() if not k.startswith("__")})

    def pause(interval):
        pyplot.gcf().canvas.draw()

    proxy.pause = pause
    rebind(impls, {"matplotlib": matplotlib, "plt": proxy, "np": numpy})
    values = (numpy.cos(numpy.arange(GEN) / 7.0) / (1 + numpy.arange(GEN))).reshape(GEN, 1)
    x = numpy.array(range(GEN - 50, GEN))
    y = values[GEN - 50:GEN]

    def direct(ax):
        rc = matplotlib.rcParams
        rc["font.sans-serif"] = list(FONTS)
        rc["font.family"] = "sans-serif"
        rc["axes.unicode_minus"] = False
        ax.cla()
        ax.plot(x, y, label=LABEL)
        ax.xlabel("gen")
        ax.grid(True)
        ax.legend()
        proxy.pause(0.1)
        proxy.show()
        return ax

    fns = {"direct": direct}
    for name in ("module", "python"):
        if impls.get(name) is not None:
            f = impls[name].evotrak
            fns[name] = (lambda f: lambda ax: f(values, LABEL, False, ax, GEN))(f)
    warnings.simplefilter("ignore")  # show() on Agg warns that it cannot show
    pyplot.close("all")
    ax = impls["python"].evotrak(values, LABEL, False)  # the first call of a run: ax None
    assert ax is proxy
    return fns, ax


def redraw_loop(f, ax, n):
    for _ in itertools.repeat(None, n):
        f(ax)


def real_redraw(impls, args):
    """Wall clock, information only: the module's call against the same pyplot calls made directly."""
    import matplotlib.pyplot as pyplot

    fns, ax = redraw_setting(impls)
    ns = time.perf_counter_ns
    for f in fns.values():
        for _ in range(3):
            f(ax)
    names = list(fns)
    samples = {name: [] for name in names}
    for r in range(args.real_rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        gc.collect()
        gc.disable()
        try:
            for name in order:
                t0 = ns()
                redraw_loop(fns[name], ax, args.real_calls)
                samples[name].append((ns() - t0) / args.real_calls)
        finally:
            gc.enable()
    pyplot.close("all")
    med = {name: statistics.median(s) for name, s in samples.items()}
    print(f"\n== wall clock, real matplotlib (Agg, pause draws the canvas): {args.real_rounds} interleaved "
          f"rounds of {args.real_calls} call(s), ms per call; information only, not reproducible")
    for name in names:
        extra = ""
        if name != "direct":
            paired = statistics.median(a / b for a, b in zip(samples[name], samples["direct"]))
            extra = f"   {100 * (paired - 1):+6.2f}% against direct (median of the per-round ratios)"
        print(f"   {name:8s} {med[name] / 1e6:8.3f}{extra}")


# --- instructions per call under callgrind -------------------------------------------------------

def count_child(impl, variant, calls, build_dir):
    impls, support = load(build_dir)
    if variant == "redraw":
        fns, ax = redraw_setting(impls)
        loop, f, f_args = redraw_loop, fns[impl], ax
        warm = 3
    else:
        globals_, call_args, floor_args = make_setting(variant, support)
        rebind(impls, globals_)
        loop, f, f_args = ((make_loop(11), support.floor, floor_args) if impl == "floor"
                           else (make_loop(5), impls[impl].evotrak, call_args))
        warm = 1000  # the interpreter specialises the loop's byte code on its first calls
    loop(f, f_args, warm)
    gc.collect()
    gc.disable()
    # Only what runs inside callgrind_measure is counted: the warm-up above is not.
    support.callgrind_measure(loop, f, f_args, calls)


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {path}")


def entry_symbol(build_dir, name):
    """The C symbol of the support module's wrapper function `name` (callgrind toggles on it)."""
    so = [f for f in os.listdir(build_dir) if f.startswith("evotrak_bench_support") and f.endswith(".so")][0]
    symbols = subprocess.run(["nm", os.path.join(build_dir, so)], stdout=subprocess.PIPE, text=True).stdout
    for line in symbols.splitlines():
        symbol = line.split()[-1]
        if symbol.startswith("__pyx_pw_") and symbol.endswith(name):
            return symbol
    raise RuntimeError(f"no wrapper for {name} in {so}")


def callgrind_command(build_dir, out, impl, variant, calls, entry):
    return ["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--toggle-collect={entry}",
            f"--callgrind-out-file={out}", sys.executable, os.path.abspath(__file__),
            "--count-child", impl, variant, str(calls), "--build-dir", build_dir]


def run_callgrind(impls, build_dir, calls, redraw_calls, jobs):
    """Instructions per call, counted only inside the measured loop (start-up and warm-up excluded)."""
    names = [n for n in IMPLS if impls[n] is not None] + ["floor"]
    entry = entry_symbol(build_dir, "callgrind_measure")
    env = dict(os.environ, PYTHONHASHSEED="0")  # the same dictionary probes in every run
    wanted = [(variant, name, calls) for variant in ("dispatch", "numpy") for name in names]
    wanted += [("redraw", name, redraw_calls) for name in ("direct", "module") if name == "direct" or impls[name]]
    pending, running, out_files = list(wanted), [], {}
    while pending or running:
        while pending and len(running) < jobs:
            variant, name, n = pending.pop(0)
            out = os.path.join(build_dir, f"cg.{variant}.{name}")
            out_files[(variant, name)] = (out, n)
            proc = subprocess.Popen(callgrind_command(build_dir, out, name, variant, n, entry), env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            running.append(((variant, name), proc))
        time.sleep(0.2)
        for job in list(running):
            if job[1].poll() is not None:
                running.remove(job)
                if job[1].returncode != 0:
                    sys.exit(f"the callgrind run of {job[0]} failed (exit {job[1].returncode})")
    result = {}
    for (variant, name), (out, n) in out_files.items():
        result.setdefault(variant, {})[name] = callgrind_total(out) / n
    for variant in ("dispatch", "numpy"):
        ir = result[variant]
        print(f"\n== callgrind, {variant} variant: instructions per call ({calls} calls, loop included)")
        for name in names:
            glue = "" if name == "floor" else f"   glue {ir[name] - ir['floor']:8.0f}"
            print(f"   {name:8s} {ir[name]:8.0f}{glue}")
        if "module" in ir:
            print(f"   total  module/python {ratio(ir['module'], ir['python']):5.3f}   "
                  f"module/cython {ratio(ir['module'], ir['cython']):5.3f}")
    ir = result["redraw"]
    print(f"\n== callgrind, real matplotlib (Agg, pause draws the canvas): instructions per call "
          f"({redraw_calls} calls)")
    for name in ir:
        print(f"   {name:8s} {ir[name]:12.0f}")
    return result


def count_verdicts(counts, targets):
    for variant in ("dispatch", "numpy"):
        ir = counts[variant]
        if "module" not in ir:
            continue
        glue = {name: ir[name] - ir["floor"] for name in IMPLS if name in ir}
        t_py, t_cy = ratio(ir["module"], ir["python"]), ratio(ir["module"], ir["cython"])
        if variant == "dispatch":
            # A peer at or below the floor has no glue to compare with: no ratio, no pass.
            for peer, limit in (("python", 0.5), ("cython", 0.7)):
                if glue[peer] > 0:
                    shown = f"{ratio(glue['module'], glue[peer]):.3f}"
                    ok = glue["module"] / glue[peer] <= limit
                else:
                    shown, ok = f"{peer} at or below the floor", False
                targets.append((f"dispatch: module glue <= {limit} x {peer} glue   ({shown})", ok))
        targets.append((f"{variant}: module below python                 ({t_py:.3f})", t_py < 1.0))
        targets.append((f"{variant}: module below cython                 ({t_cy:.3f})", t_cy < 1.0))
    ir = counts["redraw"]
    if "module" in ir:
        added = 100 * (ir["module"] / ir["direct"] - 1)
        targets.append((f"module adds under 1% to a real redraw ({added:+.3f}%)", added < 1.0))


# --- main ---------------------------------------------------------------------------------------

def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--calls", type=int, default=5000, help="calls counted per implementation and variant")
    p.add_argument("--redraw-calls", type=int, default=10, help="real redraws counted per implementation")
    p.add_argument("--jobs", type=int, default=4, help="callgrind runs at a time (each takes ~0.5 GB)")
    p.add_argument("--wall", action="store_true", help="also print wall-clock medians (no verdict uses them)")
    p.add_argument("--rounds", type=int, default=61, help="--wall: interleaved rounds per variant (>= 15)")
    p.add_argument("--round-ms", type=float, default=10.0, help="--wall: time per implementation per round")
    p.add_argument("--real-rounds", type=int, default=101, help="--wall: rounds of real redraws")
    p.add_argument("--real-calls", type=int, default=1, help="--wall: real redraws per round")
    p.add_argument("--quick", action="store_true", help="fewer calls and rounds")
    p.add_argument("--build-dir", help="reuse a build directory (made and kept if missing)")
    p.add_argument("--rss-child", help=argparse.SUPPRESS)
    p.add_argument("--count-child", nargs=3, help=argparse.SUPPRESS)
    args = p.parse_args()

    if args.rss_child:
        return rss_child(args.rss_child, args.build_dir)
    if args.count_child:
        impl, variant, calls = args.count_child
        return count_child(impl, variant, int(calls), args.build_dir)

    if args.quick:
        args.calls, args.redraw_calls = 1000, 3
        args.rounds, args.round_ms, args.real_rounds, args.real_calls = 15, 5.0, 15, 1
    args.rounds = max(args.rounds, 15)

    temp = None
    if args.build_dir:
        os.makedirs(args.build_dir, exist_ok=True)
        build_dir = os.path.abspath(args.build_dir)
    else:
        build_dir = temp = tempfile.mkdtemp(prefix="evotrak-bench-")
    try:
        t0 = time.perf_counter()
        build(build_dir)
        print(f"built the Cython peers in {time.perf_counter() - t0:.1f} s ({build_dir})")
        impls, support = load(build_dir)
        import Cython
        print(f"Python {sys.version.split()[0]}, Cython {Cython.__version__}")
        if impls["module"] is not None:
            print(f"module {impls['module'].__file__}")
        check_same_calls(impls)
        targets = []

        if shutil.which("valgrind"):
            counts = run_callgrind(impls, build_dir, args.calls, args.redraw_calls, max(1, args.jobs))
            count_verdicts(counts, targets)
        else:
            print("\nvalgrind not found: no instruction counts, so no verdict on speed")

        print("\n== memory")
        for variant in ("dispatch", "numpy"):
            blocks = blocks_per_call(impls, support, variant, 20_000)
            print(f"   allocated blocks per positional call, {variant}: "
                  + "   ".join(f"{name} {b:.4f}" for name, b in blocks.items()))
            if "module" in blocks:
                targets.append((f"{variant}: zero blocks per positional call  ({blocks['module']:.4f})",
                                abs(blocks["module"]) < 0.001))
        rss = run_rss(impls, build_dir)
        limit = 64
        for name, r in rss.items():
            growth = r["after_100k"] - r["after_1k"]
            print(f"   resident size, {name:6s}: {r['after_1k']} KiB after 1,000 calls, "
                  f"{r['after_100k']} KiB after 100,000 ({growth:+d} KiB)")
            if name == "module":
                targets.append((f"no growth in resident size ({growth:+d} KiB, limit {limit})", growth < limit))

        if args.wall:
            print("\n(wall clock from here on: the medians of one run need not repeat in the next, least of "
                  "all on a shared machine; information only, no verdict uses them)")
            for variant in ("dispatch", "numpy"):
                med = time_variant(variant, impls, support, args)
                if "module" in med:
                    print(f"   total  module/python {ratio(med['module'], med['python']):5.3f}   "
                          f"module/cython {ratio(med['module'], med['cython']):5.3f}")
            real_redraw(impls, args)

        print("\n== targets (instruction counts and memory)")
        if impls["module"] is None:
            print("   (module not importable: no targets judged)")
            targets = []
        for text, ok in targets:
            print(f"   {verdict(ok)}  {text}")
    finally:
        if temp:
            shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    main()
