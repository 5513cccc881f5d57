"""The record store's success and failure paths (evokit._native.Records), for the reference
tests: each a call to repeat, on a store of its own, with every argument made before the loop."""
from fractions import Fraction


def store_paths():
    """(name, call) of each success and failure path of the record store, each on a store of its
    own made before the loop, with arguments made before it too."""
    import numpy as np

    from evokit._records import Records

    head = b"# evokit run log 1\n# label: x\n# sense: min\ngeneration,value,evaluations\n"
    huge = 7 * (10**5000 - 1) // 9
    value32 = np.float32(0.5)
    value64 = np.float64(0.25)
    generations = np.arange(50, dtype=np.int64)
    values = np.linspace(1.0, 0.0, 50)
    counts = np.arange(50, dtype=np.int64) * 10
    bad_generations = generations.copy()
    bad_generations[7] = 3
    rows = b"".join(b"%d,%r,%d\n" % (g, 1.0 / (g + 1), g) for g in range(40))
    bad_rule = b"0,1.0,\n0,0.5,\n"
    bad_syntax = b"0,1.0,\nx,0.5,\n"
    mark = b"0,1.0,\n# stopped: KeyboardInterrupt\n"

    class Index:
        """A generation or count of the user's own type: converted without numpy."""

        def __init__(self, number):
            self.number = number

        def __index__(self):
            return self.number

    value_fraction = Fraction(1, 3)

    def growing(method):
        store = Records()
        state = {"g": 0}

        def once():
            state["g"] += 1
            method(store, state["g"])
        return once

    def refused(record):
        store = Records()
        store.append(5, 1.0, 10)

        def once():
            try:
                store.append(*record)
            except (TypeError, ValueError):
                pass
            else:
                raise AssertionError("accepted")
        return once

    def fresh(call):
        def once():
            call(Records())
        return once

    def load_bad(store):
        try:
            store.load(bad_generations, values, counts)
        except ValueError:
            pass

    def rows_read(data):
        def once():
            store = Records()
            store.read_rows(data, len(head))
        return once

    def checked(store):
        store.check(3, value32, 7)
        try:
            store.check(-1, 1.0)
        except ValueError:
            pass

    paths = [
        ("append float", growing(lambda s, g: s.append(g, 0.5))),
        ("append float64 and count", growing(lambda s, g: s.append(g, value64, g))),
        ("append converted", growing(lambda s, g: s.append(Index(g), value_fraction, Index(g)))),
        ("append numpy scalars", growing(lambda s, g: s.append(np.int64(g), value32, np.int32(g)))),
        ("add", growing(lambda s, g: s.add(g, 0.5, -1))),
        ("refused repeat", refused((5, 1.0))),
        ("refused nan", refused((6, float("nan")))),
        ("refused huge", refused((huge, 1.0))),
        ("refused huge count", refused((6, 1.0, huge))),
        ("refused count", refused((6, 1.0, 9))),
        ("refused type", refused((6, "1.0"))),
        ("check", fresh(checked)),
        ("snapshot", fresh(lambda s: (s.append(0, 1.0), s.snapshot(), s.generations, s.last))),
        ("load", fresh(lambda s: s.load(generations, values, counts))),
        ("load refused", fresh(load_bad)),
        ("read rows", rows_read(head + rows)),
        ("read rows, a broken rule", rows_read(head + bad_rule)),
        ("read rows, bad syntax", rows_read(head + bad_syntax)),
        ("read rows, a mark", rows_read(head + mark)),
    ]
    watched = [value32, value64, value_fraction, generations, values, counts, bad_generations, huge,
               rows, head]
    return paths, watched


# The paths that call numpy, whose own reference operations a debug interpreter does not count
# (release wheels): the live objects and watched counts of test_refcounts hold them.
CALLING_NUMPY = ("append numpy scalars", "snapshot", "load", "load refused")
