"""The runs of the worker-kill test, made as the recipe in docs/parallel.md makes them: the log's absolute
path comes from the submitting process, and ``if_exists="restart"`` starts a retried run's log anew.

Each start of a run is noted (group, seed, process id) in a file of its own in the notes folder; a
run waits after its record of generation GATE until the gate file exists, so that the test knows
which runs are in the middle of their run when it kills a worker.
"""
import os
import time

GENERATIONS = 30
GATE = 5
LABEL = "best f"


def value(seed, generation):
    """The run's record of ``generation``: the same in a retried run as in its first try."""
    return 100.0 / (1.0 + generation) + seed / 7.0


def run(folder, notes, group, seed, gate):
    from evokit.progress import Progress

    with open(os.path.join(notes, f"{group}-{seed}-{os.getpid()}-{time.monotonic_ns()}"), "w"):
        pass
    log = os.path.join(folder, group, f"seed{seed}.csv")
    with Progress(LABEL, log=log, live=False, if_exists="restart") as progress:
        for generation in range(GENERATIONS):
            progress.record(generation, value(seed, generation), evaluations=10 * (generation + 1))
            if generation == GATE:
                while not os.path.exists(gate):   # the test opens it once a worker is killed
                    time.sleep(0.01)
    return os.getpid()
