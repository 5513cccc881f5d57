"""Watch a real-coded genetic algorithm minimise the 10-dimensional Rastrigin function.

    python examples/rastrigin_ga.py [OUTPUT_FOLDER]

Every generation the best objective value so far goes into an n x 1 column that
starts as NaN, and ``evotrak`` redraws the window of the last 50 generations on
the target returned by the previous call. After the run one more call, without
``gen`` and with ``saveFlag`` True, draws all 200 generations and writes
"best objective.png" (600 dpi) into OUTPUT_FOLDER (default: "results", made if
missing).

With a display the curve animates in a window (interactive mode, so ``show``
does not block the run); without one the script draws on Agg and only writes the
image.
"""
import argparse
import os
import sys

from typing import Any, List, Optional

import matplotlib
import numpy as np
from numpy.typing import NDArray

Array = NDArray[np.float64]

GENERATIONS = 200
DIMENSIONS = 10
POPULATION = 100
ELITES = 2
LOWER, UPPER = -5.12, 5.12
SEED = 20181015
LABEL = "best objective"


def has_display() -> bool:
    """True where a window can be opened: Windows, macOS, or X11/Wayland with a display set."""
    if sys.platform in ("win32", "darwin"):
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def rastrigin(population: Array) -> Array:
    """Rastrigin's function of every row; its minimum is 0 at the origin."""
    terms = population**2 - 10.0 * np.cos(2.0 * np.pi * population)
    value: Array = 10.0 * population.shape[1] + np.sum(terms, axis=1)
    return value


def tournament(
    rng: np.random.Generator, fitness: Array, count: int, size: int = 3
) -> NDArray[np.intp]:
    """Indices of ``count`` winners of tournaments of ``size`` drawn with replacement."""
    entrants = rng.integers(0, fitness.shape[0], size=(count, size))
    winners: NDArray[np.intp] = entrants[np.arange(count), np.argmin(fitness[entrants], axis=1)]
    return winners


def next_generation(
    rng: np.random.Generator, population: Array, fitness: Array, generation: int
) -> Array:
    """Elitism, tournament selection, BLX-0.5 crossover and Gaussian mutation."""
    n, d = population.shape
    order = np.argsort(fitness)
    elites = population[order[:ELITES]]

    children = n - ELITES
    mothers = population[tournament(rng, fitness, children)]
    fathers = population[tournament(rng, fitness, children)]
    low = np.minimum(mothers, fathers)
    span = np.abs(mothers - fathers)
    offspring = rng.uniform(low - 0.5 * span, low + 1.5 * span)

    # Mutation step shrinks from 10 % to 0.1 % of the box over the run.
    sigma = (UPPER - LOWER) * 0.1 * (0.01 ** (generation / GENERATIONS))
    mutate = rng.random((children, d)) < 1.0 / d
    offspring = offspring + mutate * rng.normal(0.0, sigma, size=(children, d))
    return np.vstack([elites, np.clip(offspring, LOWER, UPPER)])


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "output_folder",
        nargs="?",
        default="results",
        help="folder for the final image, made if missing (default: results)",
    )
    args = parser.parse_args(argv)

    # The backend has to be chosen before pyplot is imported (evotrak imports it).
    interactive = has_display() and os.environ.get("MPLBACKEND", "").lower() != "agg"
    if not interactive:
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from evokit.progress._display import (keep_window_open, raise_tk_interrupt, stdin_is_terminal, title_window,
                                          watch_tk_interrupts)
    from evokit.evotrak import evotrak

    def new_window(figure: Any) -> None:
        # Titled after the label, not "Figure 1", and watched, so that a Ctrl-C that Tk catches in
        # its callbacks (TkAgg) still stops the run.
        title_window(figure, LABEL)
        watch_tk_interrupts(figure)

    if interactive:
        plt.ion()  # show() returns at once, so every call animates the open window
        # evotrak draws on the current figure: made here, so that it is ready from the first draw on.
        window = plt.figure()
        new_window(window)

    rng = np.random.default_rng(SEED)
    population = rng.uniform(LOWER, UPPER, size=(POPULATION, DIMENSIONS))
    values = np.full((GENERATIONS, 1), np.nan)

    ax = None
    for gen in range(1, GENERATIONS + 1):
        fitness = rastrigin(population)
        values[gen - 1, 0] = fitness.min()
        # Live mode: the window of the last 50 generations, on the previous target.
        ax = evotrak(values, LABEL, False, ax, gen)
        raise_tk_interrupt()
        if interactive and plt.gcf() is not window:
            window = plt.gcf()  # a window closed mid-run came back as a new one
            new_window(window)
        population = next_generation(rng, population, fitness, gen)

    # Static mode: all generations, saved as save_path + Label + ".png". evotrak saves the current
    # figure at 600 dpi, so its size in inches is the image's: pyplot's default 6.4 x 4.8 makes
    # 3840 x 2880, whatever a window's resizing or a screen's dpi (Tk's scaling) did to it.
    plt.gcf().set_size_inches(6.4, 4.8, forward=False)
    save_path = os.path.join(args.output_folder, "")
    os.makedirs(save_path, exist_ok=True)
    evotrak(values, LABEL, True, save_path=save_path)

    image = os.path.abspath(save_path + LABEL + ".png")
    print(f"best objective after {GENERATIONS} generations: {values[-1, 0]:.6g}")
    print(f"image written to {image}")
    if interactive and stdin_is_terminal():
        keep_window_open()  # the final plot stays until the window is closed
    return 0


if __name__ == "__main__":
    sys.exit(main())
