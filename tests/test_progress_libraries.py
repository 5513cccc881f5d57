"""Each library's hook against the library's own record of the same short run: the
generations, values and evaluation counts recorded equal DEAP's logbook, pymoo's history,
PyGAD's best_solutions_fitness and a counting fitness function, Nevergrad's losses and cma's
es.best and countevals; the sense is the library's; and the library's own plot made during
the run does not take over the saved image."""

import itertools
import math
import random
import re

import matplotlib.pyplot as plt
import numpy as np
import pytest

from evokit.progress import Progress
from progress_support import (
    IMAGE_SIZE,
    assert_saved,
    image_size,
    the_save,
)


def rastrigin(x):
    x = np.asarray(x, dtype=float)
    return float(10.0 * len(x) + np.sum(x * x - 10.0 * np.cos(2.0 * math.pi * x)))


def saved_is_the_objects(events, progress, tmp_path):
    """The saved image is the object's figure: its line is the recorded run, 3840 x 2880."""
    path = progress.save(tmp_path / "out")
    saved = the_save(events, path)
    assert_saved(saved, progress.generations.tolist(), progress.values.tolist())
    assert image_size(path) == IMAGE_SIZE
    return saved


# --- DEAP ---------------------------------------------------------------------------------


def deap_toolbox(weight):
    pytest.importorskip("deap")
    from deap import base, creator, tools

    fitness_name = "FitnessProgressMin" if weight < 0 else "FitnessProgressMax"
    individual_name = "IndividualProgressMin" if weight < 0 else "IndividualProgressMax"
    if not hasattr(creator, fitness_name):
        creator.create(fitness_name, base.Fitness, weights=(weight,))
        creator.create(individual_name, list, fitness=getattr(creator, fitness_name))
    toolbox = base.Toolbox()
    toolbox.register("attr", random.uniform, -5.12, 5.12)
    toolbox.register("individual", tools.initRepeat, getattr(creator, individual_name), toolbox.attr, n=5)
    toolbox.register("population", tools.initRepeat, list, toolbox.individual)
    # Minimised: the Rastrigin value; maximised: its negative.
    sign = 1.0 if weight < 0 else -1.0
    toolbox.register("evaluate", lambda ind: (sign * rastrigin(ind),))
    toolbox.register("mate", tools.cxBlend, alpha=0.5)
    toolbox.register("mutate", tools.mutGaussian, mu=0.0, sigma=0.3, indpb=0.3)
    toolbox.register("select", tools.selTournament, tournsize=3)
    return toolbox


def deap_run(algorithm, weight, stats, seed=7, ngen=25):
    from deap import algorithms

    toolbox = deap_toolbox(weight)
    random.seed(seed)
    population = toolbox.population(n=20)
    if algorithm == "eaSimple":
        _, logbook = algorithms.eaSimple(population, toolbox, cxpb=0.6, mutpb=0.3, ngen=ngen, stats=stats, verbose=False)
    elif algorithm == "eaMuPlusLambda":
        _, logbook = algorithms.eaMuPlusLambda(
            population, toolbox, mu=20, lambda_=30, cxpb=0.5, mutpb=0.4, ngen=ngen, stats=stats, verbose=False
        )
    else:
        _, logbook = algorithms.eaMuCommaLambda(
            population, toolbox, mu=10, lambda_=30, cxpb=0.5, mutpb=0.4, ngen=ngen, stats=stats, verbose=False
        )
    return logbook


@pytest.mark.parametrize(
    "algorithm, weight, best, reference",
    [
        ("eaSimple", -1.0, None, min),
        ("eaSimple", 1.0, None, max),
        ("eaSimple", -1.0, "max", max),
        ("eaMuPlusLambda", -1.0, None, min),
        ("eaMuCommaLambda", 1.0, "min", min),
    ],
)
def test_deap_records_the_logbooks_generations_and_best(algorithm, weight, best, reference):
    pytest.importorskip("deap")
    from deap import tools

    progress = Progress(live=False)
    logbook = deap_run(algorithm, weight, progress.deap() if best is None else progress.deap(best=best))
    assert logbook.select("gen") == list(range(26))
    assert progress.generations.tolist() == logbook.select("gen")
    assert progress.values.tolist() == logbook.select("best")
    assert progress.evaluations.tolist() == list(itertools.accumulate(logbook.select("nevals")))
    assert progress.sense == reference.__name__

    # The same run again with DEAP's own statistics of the objective.
    own = tools.Statistics(lambda ind: ind.fitness.values[0])
    own.register("best", reference)
    again = deap_run(algorithm, weight, own)
    assert progress.values.tolist() == again.select("best")


@pytest.mark.parametrize("best", ["minimum", "", 1, True])
def test_deap_best_is_min_max_or_none(best):
    pytest.importorskip("deap")
    progress = Progress(live=False, sense="max")
    with pytest.raises(ValueError, match=f"^best must be 'min', 'max' or None, not {re.escape(repr(best))}$"):
        progress.deap(best=best)
    assert progress.sense == "max"


def test_deap_ignores_unevaluated_individuals_and_counts_new_evaluations():
    toolbox = deap_toolbox(-1.0)
    random.seed(1)
    population = toolbox.population(n=6)
    for ind in population[:4]:
        ind.fitness.values = toolbox.evaluate(ind)
    progress = Progress(live=False)
    stats = progress.deap()
    result = stats.compile(population)
    expected = min(ind.fitness.values[0] for ind in population[:4])
    assert result["best"] == expected
    assert progress.generations.tolist() == [0] and progress.values.tolist() == [expected]
    # A clone keeps its parent's evaluation; the two left are evaluated now.
    population[0] = toolbox.clone(population[0])
    for ind in population[4:]:
        ind.fitness.values = toolbox.evaluate(ind)
    (lambda: stats.compile(population))()  # a loop of one's own may compile from anywhere
    assert progress.generations.tolist() == [0, 1]
    assert progress.evaluations.tolist() == [4, 6]


def test_deap_statistics_reused_for_a_second_run_refuses():
    pytest.importorskip("deap")
    progress = Progress(live=False)
    stats = progress.deap()
    first = deap_run("eaSimple", -1.0, stats, ngen=5)
    with pytest.raises(RuntimeError, match=r"make a new one with progress\.deap\(\) for each run"):
        deap_run("eaSimple", -1.0, stats, ngen=5)
    assert progress.generations.tolist() == first.select("gen")

    # Each run with its own Statistics and Progress records from 0.
    again = Progress(live=False)
    second = deap_run("eaSimple", -1.0, again.deap(), seed=8, ngen=5)
    assert again.generations.tolist() == second.select("gen") == list(range(6))


# --- pymoo --------------------------------------------------------------------------------


def pymoo_problem():
    pytest.importorskip("pymoo")
    from pymoo.problems import get_problem

    return get_problem("rastrigin", n_var=5)


@pytest.mark.parametrize("termination", [("n_gen", 30), None], ids=["30 generations", "default termination"])
def test_pymoo_records_the_historys_generations_and_opt(termination):
    problem = pymoo_problem()
    from pymoo.algorithms.soo.nonconvex.ga import GA
    from pymoo.optimize import minimize

    progress = Progress(live=False)
    args = (termination,) if termination else ()
    res = minimize(problem, GA(pop_size=10 if termination is None else 20), *args, seed=1,
                   callback=progress.pymoo(), save_history=True, verbose=False)
    generations = [h.n_gen for h in res.history]
    assert generations == list(range(1, len(res.history) + 1))
    if termination:
        assert generations[-1] == 30
    assert progress.generations.tolist() == generations
    assert progress.values.tolist() == [float(h.opt[0].F[0]) for h in res.history]
    assert progress.evaluations.tolist() == [h.evaluator.n_eval for h in res.history]
    assert progress.last == (generations[-1], float(res.F[0]))
    assert progress.sense == "min"


# --- PyGAD --------------------------------------------------------------------------------


def pygad_ga(on_generation, seed=4, stop_criteria=None, generations=30):
    """A GA and the list of its fitness calls counted at each on_generation, so far."""
    pygad = pytest.importorskip("pygad")
    calls = [0]
    counted = []

    def fitness(ga, solution, index):
        calls[0] += 1
        return -rastrigin(solution)  # PyGAD maximises

    def counting(ga):
        counted.append(calls[0])
        on_generation(ga)

    ga = pygad.GA(
        num_generations=generations,
        num_parents_mating=6,
        fitness_func=fitness,
        sol_per_pop=20,
        num_genes=5,
        init_range_low=-5.12,
        init_range_high=5.12,
        random_seed=seed,
        on_generation=counting,
        stop_criteria=stop_criteria,
        suppress_warnings=True,
    )
    return ga, calls, counted


def pygad_run(on_generation, **options):
    """One run: the GA, its fitness calls in all, and the count at each on_generation."""
    ga, calls, counted = pygad_ga(on_generation, **options)
    ga.run()
    return ga, calls[0], counted


@pytest.mark.parametrize("stop_criteria", [None, "saturate_3"])
def test_pygad_records_best_solutions_fitness_after_the_run(stop_criteria):
    pytest.importorskip("pygad")
    progress = Progress(live=False)
    ga, calls, counted = pygad_run(progress.pygad(), stop_criteria=stop_criteria)
    # After the run, entry i of best_solutions_fitness is the best of the population after
    # i generations: the initial population at 0, then one entry per completed generation.
    assert list(ga.best_solutions_generations) == list(range(ga.generations_completed + 1))
    completed = ga.generations_completed
    if stop_criteria:
        assert completed < 30
    by_generation = dict(zip(ga.best_solutions_generations, ga.best_solutions_fitness))
    generations = progress.generations.tolist()
    # on_generation runs after each generation, not for the initial population.
    assert generations == list(range(1, completed + 1))
    assert progress.values.tolist() == [float(by_generation[g]) for g in generations]
    assert all(v < 0 for v in progress.values)  # PyGAD's fitness as it is, not negated
    assert progress.sense == "max"
    # The evaluations: the fitness calls made by the end of each generation.
    assert progress.evaluations.tolist() == counted and counted[-1] == calls

    # The hook costs no fitness calls: the same run without it makes as many.
    plain, plain_calls, _ = pygad_run(lambda ga: None, stop_criteria=stop_criteria)
    assert plain_calls == calls
    assert list(plain.best_solutions_fitness) == list(ga.best_solutions_fitness)


def test_pygad_a_second_run_call_goes_on_counting():
    pytest.importorskip("pygad")
    progress = Progress(live=False)
    ga, calls, counted = pygad_ga(progress.pygad(), generations=5)
    ga.run()
    ga.run()  # PyGAD goes on from generation 5, its own count from 0
    assert progress.generations.tolist() == list(range(1, 11))
    assert progress.evaluations.tolist() == counted and counted[-1] == calls[0]


# --- Nevergrad ----------------------------------------------------------------------------


def nevergrad_optimizer(kind, budget, seed=5):
    ng = pytest.importorskip("nevergrad")
    parametrization = ng.p.Array(shape=(5,)).set_bounds(-5.12, 5.12)
    parametrization.random_state = np.random.RandomState(seed)
    if kind == "DE":
        return ng.optimizers.DE(parametrization=parametrization, budget=budget)
    if kind == "DE popsize 10":
        return ng.families.DifferentialEvolution(popsize=10)(parametrization=parametrization, budget=budget)
    return getattr(ng.optimizers, kind)(parametrization=parametrization, budget=budget)


def expected_generations(losses, population):
    """Generation g, from 1, ends at tell g * population (the last one maybe sooner): the best
    loss told up to there, and the tells."""
    ends = list(range(population, len(losses), population)) + [len(losses)]
    return list(range(1, len(ends) + 1)), [min(losses[:end]) for end in ends], ends


@pytest.mark.parametrize(
    "kind, population, size, budget",
    [
        ("DE", 10, 10, 200),
        ("TwoPointsDE", 30, 30, 200),  # a last generation of 20 tells
        ("OnePlusOne", None, 1, 40),  # no population: one worker, one tell per generation
        ("DE popsize 10", None, 10, 205),  # the optimizer's own population size
    ],
)
@pytest.mark.parametrize("loop", ["minimize", "ask/tell"])
def test_nevergrad_records_each_generations_best_loss(kind, population, size, budget, loop):
    optimizer = nevergrad_optimizer(kind, budget)
    losses = []
    optimizer.register_callback("tell", lambda opt, candidate, loss: losses.append(loss))
    progress = Progress(live=False)
    if population is None:
        assert progress.nevergrad(optimizer) is None
    else:
        assert progress.nevergrad(optimizer, population=population) is None
    if loop == "minimize":
        recommendation = optimizer.minimize(rastrigin)
    else:
        for _ in range(budget):
            candidate = optimizer.ask()
            optimizer.tell(candidate, rastrigin(candidate.value))
        recommendation = optimizer.provide_recommendation()
    assert len(losses) == budget
    generations, values, tells = expected_generations(losses, size)
    assert len(generations) == -(-budget // size)
    assert progress.generations.tolist() == generations
    assert progress.values.tolist() == values
    assert progress.evaluations.tolist() == tells
    assert tells[-1] == optimizer.num_tell
    # The curve ends at the run's best, whole generation or not.
    assert progress.last[1] == min(losses) == recommendation.loss
    assert progress.sense == "min"


def test_nevergrad_generation_cut_short_is_recorded_at_save_or_draw(tmp_path):
    optimizer = nevergrad_optimizer("DE", None)
    losses = []
    optimizer.register_callback("tell", lambda opt, candidate, loss: losses.append(loss))
    progress = Progress(live=False)
    progress.nevergrad(optimizer, population=30)

    def tell(count):
        for _ in range(count):
            candidate = optimizer.ask()
            optimizer.tell(candidate, rastrigin(candidate.value))

    tell(45)
    assert progress.generations.tolist() == [1]
    progress.save(tmp_path)  # generation 2 is half told: recorded as it stands
    assert progress.generations.tolist() == [1, 2]
    assert progress.evaluations.tolist() == [30, 45]
    tell(30)  # the rest of generation 2 goes into the next record
    assert progress.generations.tolist() == [1, 2]
    progress.draw()  # drawing flushes too, live or not
    progress.draw()  # nothing new told: nothing recorded
    assert progress.generations.tolist() == [1, 2, 3]
    assert progress.evaluations.tolist() == [30, 45, 75]
    assert progress.values.tolist() == [min(losses[:30]), min(losses[:45]), min(losses)]


# --- cma ----------------------------------------------------------------------------------


def cma_strategy(seed=3, maxiter=30, **options):
    cma = pytest.importorskip("cma")
    opts = {"seed": seed, "maxiter": maxiter, "verbose": -9, "verb_log": 0, "popsize": 8}
    opts.update(options)
    return cma.CMAEvolutionStrategy(5 * [2.0], 0.5, opts)


@pytest.mark.parametrize("options", [{}, {"tolfun": 1e-1, "maxiter": 400}], ids=["30 iterations", "stops on tolfun"])
def test_cma_records_countiter_and_best_f(options):
    es = cma_strategy(**options)
    progress = Progress(live=False)
    iterations, best, evaluations = [], [], []
    while not es.stop():
        solutions = es.ask()
        es.tell(solutions, [rastrigin(x) for x in solutions])
        progress.cma(es)
        iterations.append(es.countiter)
        best.append(float(es.best.f))
        evaluations.append(es.countevals)
    assert iterations == list(range(1, len(iterations) + 1))
    assert progress.generations.tolist() == iterations
    assert progress.values.tolist() == best
    assert progress.evaluations.tolist() == evaluations
    assert progress.sense == "min"


@pytest.mark.parametrize("bipop", [False, True], ids=["IPOP", "BIPOP"])
def test_cma_numbers_on_across_restarts_with_the_best_over_all(bipop):
    cma = pytest.importorskip("cma")
    progress = Progress(live=False)
    seen = []

    def callback(es):
        progress.cma(es)
        seen.append((es, es.countevals))

    options = {"seed": 3, "maxiter": 15, "verbose": -9, "verb_log": 0, "popsize": 6,
               "eval_final_mean": False}  # else fmin evaluates after the last callback
    xbest, es = cma.fmin2(rastrigin, 5 * [2.0], 0.5, options, restarts=3, bipop=bipop, callback=callback)
    assert len({id(es) for es, _ in seen}) >= 2  # it did restart
    assert progress.generations.tolist() == list(range(1, len(seen) + 1))
    assert progress.evaluations.tolist() == [count for _, count in seen]
    assert progress.evaluations[-1] == es.countevals == es.result.evaluations
    # The best over all strategies, as each one's own record says; fmin2's xbest is that best with
    # cma 3.x and the last strategy's best with older releases (as on Python 3.7), never better.
    assert progress.last[1] == min(float(es.best.f) for es, _ in seen) <= rastrigin(xbest)
    assert np.all(np.diff(progress.values) <= 0)


def test_cma_strategies_made_by_hand_number_and_count_on():
    progress = Progress(live=False)
    counts, best = [], []
    for seed in (3, 4):
        es = cma_strategy(seed=seed, maxiter=6)
        while not es.stop():
            solutions = es.ask()
            es.tell(solutions, [rastrigin(x) for x in solutions])
            progress.cma(es)
        counts.append(es.countevals)  # each counts its own evaluations from 0
        best.append(float(es.best.f))
    assert progress.generations.tolist() == list(range(1, 13))
    assert progress.evaluations[5] == counts[0] and progress.evaluations[-1] == sum(counts)
    assert progress.last[1] == min(best)


# --- the library's own plot during the run -------------------------------------------------
# Each runs a short live run with the library's or the user's own plot made current halfway through;
# it returns the Progress, that figure, and what the figure must still show afterwards.


def deap_with_its_own_plot(tmp_path, monkeypatch):
    pytest.importorskip("deap")
    progress = Progress(live=True, every=1)
    hook = progress.deap()
    theirs = []

    # A user's plot of the population drawn from the evaluation, halfway through the run.
    toolbox = deap_toolbox(-1.0)
    calls = [0]

    def evaluate(ind):
        calls[0] += 1
        if calls[0] == 200:
            theirs.append(plt.figure())
            plt.plot([0, 1, 2], [5, 6, 7])
        return (rastrigin(ind),)

    toolbox.register("evaluate", evaluate)
    from deap import algorithms

    random.seed(3)
    _, logbook = algorithms.eaSimple(toolbox.population(n=20), toolbox, 0.6, 0.3, 25, stats=hook, verbose=False)
    assert progress.values.tolist() == logbook.select("best")

    def keeps(figure):
        assert [line.get_ydata().tolist() for line in figure.axes[0].get_lines()] == [[5, 6, 7]]

    return progress, theirs[0], keeps


def pymoo_with_its_own_plot(tmp_path, monkeypatch):
    problem = pymoo_problem()
    from pymoo.algorithms.soo.nonconvex.ga import GA
    from pymoo.core.callback import Callback
    from pymoo.optimize import minimize

    progress = Progress(live=True, every=2)
    hook = progress.pymoo()
    theirs = []

    class WithPlot(Callback):
        def notify(self, algorithm):
            hook(algorithm)
            if algorithm.n_gen == 12:
                theirs.append(plt.figure())
                plt.plot(algorithm.pop.get("F")[:, 0])

    res = minimize(problem, GA(pop_size=20), ("n_gen", 25), seed=2, callback=WithPlot(), save_history=True)
    assert progress.values.tolist() == [float(h.opt[0].F[0]) for h in res.history]

    def keeps(figure):
        assert len(figure.axes[0].get_lines()) == 1

    return progress, theirs[0], keeps


def pygad_with_its_own_plot(tmp_path, monkeypatch):
    pytest.importorskip("pygad")
    progress = Progress(live=True, every=3)
    hook = progress.pygad()
    theirs = []

    def on_generation(ga):
        hook(ga)
        if ga.generations_completed == 10:
            theirs.append(ga.plot_fitness())

    ga, _, _ = pygad_run(on_generation)
    by_generation = dict(zip(ga.best_solutions_generations, ga.best_solutions_fitness))
    assert progress.values.tolist() == [float(by_generation[g]) for g in progress.generations]

    def keeps(figure):
        # PyGAD's figure keeps its own curve of generations 0 to 9 (what it knew at the time).
        (line,) = figure.axes[0].get_lines()
        assert list(line.get_xdata()) == list(range(10))
        assert figure.axes[0].get_title() != "" and figure.axes[0].get_xlabel() != "gen"

    return progress, theirs[0], keeps


def nevergrad_with_its_own_plot(tmp_path, monkeypatch):
    optimizer = nevergrad_optimizer("DE", 200)
    progress = Progress(live=True, every=4)
    progress.nevergrad(optimizer, population=10)
    losses = []
    theirs = []
    for i in range(200):
        candidate = optimizer.ask()
        loss = rastrigin(candidate.value)
        optimizer.tell(candidate, loss)
        losses.append(loss)
        if i == 100:
            theirs.append(plt.figure())
            plt.plot(losses)
    assert progress.values.tolist() == expected_generations(losses, 10)[1]

    def keeps(figure):
        assert len(figure.axes[0].get_lines()) == 1

    return progress, theirs[0], keeps


def cma_with_its_loggers_plot(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    es = cma_strategy(verb_log=1, verbose=-1)
    import cma

    progress = Progress(live=True, every=5)
    theirs = []
    while not es.stop():
        solutions = es.ask()
        es.tell(solutions, [rastrigin(x) for x in solutions])
        es.logger.add()
        progress.cma(es)
        if es.countiter == 15:
            # cma's plot of the files its logger wrote: a figure of its own, made current.
            # (es.logger.plot() draws nothing this early in older releases: it saves its time.)
            cma.plot()
            theirs.append(plt.gcf())
    assert progress.generations.tolist() == list(range(1, 31))

    def keeps(figure):
        assert len(figure.axes) > 1  # cma's panels
        assert figure.number in plt.get_fignums()

    return progress, theirs[0], keeps


@pytest.mark.parametrize("run_with_plot", [
    pytest.param(deap_with_its_own_plot, id="DEAP"),
    pytest.param(pymoo_with_its_own_plot, id="pymoo"),
    pytest.param(pygad_with_its_own_plot, id="PyGAD"),
    pytest.param(nevergrad_with_its_own_plot, id="Nevergrad"),
    pytest.param(cma_with_its_loggers_plot, id="cma"),
])
def test_the_librarys_own_plot_during_the_run_does_not_take_over(run_with_plot, events, tmp_path, monkeypatch):
    progress, theirs, keeps = run_with_plot(tmp_path, monkeypatch)
    saved = saved_is_the_objects(events, progress, tmp_path)
    assert saved.figure is not theirs and all(e.figure is not theirs for e in events.all)
    keeps(theirs)


# --- a run that stops after its first generation --------------------------------------------


def first_generation_only(library, progress):
    """Run one generation of ``library`` with its hook; return its (generation, best)."""
    if library == "pymoo":
        problem = pymoo_problem()
        from pymoo.algorithms.soo.nonconvex.ga import GA
        from pymoo.optimize import minimize

        res = minimize(problem, GA(pop_size=10), ("n_gen", 1), seed=1, callback=progress.pymoo(), save_history=True)
        return res.history[-1].n_gen, float(res.history[-1].opt[0].F[0])
    if library == "pygad":
        pytest.importorskip("pygad")
        ga, _, _ = pygad_run(progress.pygad(), generations=1)
        return 1, float(ga.best_solutions_fitness[1])
    es = cma_strategy(maxiter=1)
    while not es.stop():
        solutions = es.ask()
        es.tell(solutions, [rastrigin(x) for x in solutions])
        progress.cma(es)
    return es.countiter, float(es.best.f)


@pytest.mark.parametrize("library", ["pymoo", "pygad", "cma"])
def test_a_run_of_one_generation_saves_its_point(library, events, tmp_path):
    progress = Progress(live=True, every=1)
    generation, best = first_generation_only(library, progress)
    assert generation == 1
    assert progress.generations.tolist() == [1] and progress.values.tolist() == [best]
    path = progress.save(tmp_path)
    saved = the_save(events, path)
    assert not saved.lines and saved.points[0].tolist() == [[1.0, best]]
    assert image_size(path) == IMAGE_SIZE


# --- the sense each library says -------------------------------------------------------------


def hook_and_first_record(library, progress):
    """Make the hook of ``library`` on ``progress`` and run one generation through it."""
    if library == "DEAP":
        deap_run("eaSimple", -1.0, progress.deap(), ngen=1)
    elif library == "DEAP (best='max')":
        progress.deap(best="max")
    elif library == "Nevergrad":
        progress.nevergrad(nevergrad_optimizer("DE", 10))
    elif library == "pymoo":
        progress.pymoo()
    elif library == "PyGAD":
        progress.pygad()
    else:
        es = cma_strategy(maxiter=1)
        solutions = es.ask()
        es.tell(solutions, [rastrigin(x) for x in solutions])
        progress.cma(es)


@pytest.mark.parametrize(
    "library, module, given, says",
    [
        ("DEAP", "deap", "max", "minimises"),  # known at the first compile, from the weight
        ("DEAP (best='max')", "deap", "min", "maximises"),
        ("pymoo", "pymoo", "max", "minimises"),
        ("PyGAD", "pygad", "min", "maximises"),
        ("Nevergrad", "nevergrad", "max", "minimises"),
        ("cma", "cma", "max", "minimises"),  # known at the first call
    ],
)
def test_a_given_sense_that_the_library_contradicts_is_an_error(library, module, given, says):
    pytest.importorskip(module)
    progress = Progress(live=False, sense=given)
    with pytest.raises(ValueError, match=rf"^{re.escape(library)}.* {says} this run, but this Progress "
                                         rf"was made with sense='{given}'"):
        hook_and_first_record(library, progress)
    assert len(progress) == 0 and progress.sense == given
    # The same sense given as the library's is accepted.
    agreeing = Progress(live=False, sense="min" if given == "max" else "max")
    hook_and_first_record(library, agreeing)
    assert agreeing.sense != given


# --- multi-objective runs ----------------------------------------------------------------------


def two_objectives(x):
    x = np.asarray(x, dtype=float)
    return [float(np.sum(x * x)), float(np.sum((x - 1.0) ** 2))]


def run_two_objectives(library, progress):
    if library == "pymoo":
        from pymoo.algorithms.moo.nsga2 import NSGA2
        from pymoo.optimize import minimize
        from pymoo.problems import get_problem

        minimize(get_problem("zdt1"), NSGA2(pop_size=10), ("n_gen", 3), seed=1, callback=progress.pymoo())
    elif library == "pygad":
        import pygad

        pygad.GA(num_generations=3, num_parents_mating=4, sol_per_pop=10, num_genes=3, random_seed=1,
                 fitness_func=lambda ga, solution, index: two_objectives(solution),
                 parent_selection_type="nsga2", on_generation=progress.pygad(),
                 suppress_warnings=True).run()
    else:
        import nevergrad as ng

        optimizer = ng.optimizers.DE(parametrization=ng.p.Array(shape=(3,)), budget=40)
        progress.nevergrad(optimizer)
        try:
            optimizer.minimize(two_objectives)
        finally:
            # An optimizer told multi-objective losses already is refused at once.
            with pytest.raises(ValueError, match="this run has 2 objectives"):
                Progress(live=False).nevergrad(optimizer)


@pytest.mark.parametrize("library, hook", [("pymoo", "pymoo"), ("pygad", "PyGAD"), ("nevergrad", "Nevergrad")])
def test_a_multi_objective_run_is_refused(library, hook):
    pytest.importorskip(library)
    progress = Progress(live=False)
    with pytest.raises(ValueError, match=f"^the {hook} hook records single-objective runs: this run has 2 objectives$"):
        run_two_objectives(library, progress)
    assert len(progress) == 0
