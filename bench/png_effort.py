#!/usr/bin/env python3
"""What the test suite's quickest PNG compression saves on a saved run (tests/conftest.py's
``quick_png_encoding``).

    taskset -c 10,11 python bench/png_effort.py [--pairs 15]

A run of 200 generations recorded in a ``Progress`` that draws nothing, then saved again and again
as its 600 dpi image: at Pillow's default compression and at ``compress_level`` 1, in pairs whose
order alternates. Printed: the medians of each save's CPU time (this process's own), their ratio
(quickest over default), and that both files decode to the same pixels.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List

import matplotlib

matplotlib.use("Agg")

import numpy as np
from PIL import Image

from evokit.progress import Progress

# The suite's own switch of the encoding, so that the bench measures what the tests use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from png_encoding import png_encoding  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=15)
    args = parser.parse_args()
    progress = Progress("bench", live=False)
    for generation in range(200):
        progress.record(generation, 1.0 / (1.0 + generation))
    levels: Dict[str, Dict[str, int]] = {"default": {}, "quickest": {"compress_level": 1}}

    def save(folder: Path, level: str) -> float:
        with png_encoding(**levels[level]):
            began = time.process_time()
            progress.save(folder / level)
            return time.process_time() - began

    times: Dict[str, List[float]] = {level: [] for level in levels}
    with tempfile.TemporaryDirectory() as folder:
        for pair in range(args.pairs):
            order = list(levels) if pair % 2 == 0 else list(reversed(list(levels)))
            for level in order:
                times[level].append(save(Path(folder), level))
        pixels = [np.asarray(Image.open(next((Path(folder) / level).glob("*.png")))) for level in levels]
        same = pixels[0].shape == pixels[1].shape and bool((pixels[0] == pixels[1]).all())
    default, quickest = (statistics.median(times[level]) for level in levels)
    print(f"a save, CPU: default compression median {default:.3f} s, compress_level 1 median {quickest:.3f} s; "
          f"ratio {quickest / default:.3f}; same pixels: {same}")


if __name__ == "__main__":
    main()
