"""A record's rules, stated once: each bad record gets one message, word for word the same from
``Progress.record``, the run log's writer, ``read_log``, ``Progress.from_log`` and a follower (which
names the file and line); and what the log holds reads back exactly."""
import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from evokit._runlog import LogError, LogFollower, RunLog, read_log
from evokit.progress import MAX_GENERATION, Progress

HEAD = "# evokit run log 1\n# label: best objective\n# sense: min\ngeneration,value,evaluations\n"

HUGE = 7 * (10**5000 - 1) // 9   # 5000 sevens; str() of it raises ValueError on 3.11 and later
HUGE_SHOWN = "7" * 20 + "... (5000 digits)"
LIMIT = (f"is above MAX_GENERATION ({MAX_GENERATION}): the image would span every generation "
         "number up to it")
HIGHER = "each record needs a higher generation number"

# The records before (generation, value, evaluations or None), the bad record, its one message.
RULES = [
    ([], (MAX_GENERATION + 1, 1.0, None), f"generation {MAX_GENERATION + 1} {LIMIT}"),
    ([], (2**63, 1.0, None), f"generation 9223372036854775808 {LIMIT}"),
    ([], (HUGE, 1.0, None), f"generation {HUGE_SHOWN} {LIMIT}"),
    ([(3, 1.0, None)], (3, 1.0, None), f"generation 3 repeats the last recorded generation 3: {HIGHER}"),
    ([(5, 1.0, None)], (3, 1.0, None),
     f"generation 3 goes back from the last recorded generation 5: {HIGHER}"),
    ([], (0, math.nan, None), "value must be finite, not nan"),
    ([], (0, math.inf, None), "value must be finite, not inf"),
    ([], (0, -math.inf, None), "value must be finite, not -inf"),
    ([(0, 1.0, 20), (1, 1.0, None)], (2, 1.0, 10),
     "evaluations 10 goes back from the last recorded count 20"),
    ([], (0, 1.0, 2**63), "evaluations 9223372036854775808 is too large: a count is at most "
                          "9223372036854775807"),
    ([], (0, 1.0, HUGE), f"evaluations {HUGE_SHOWN} is too large: a count is at most "
                         "9223372036854775807"),
]
IDS = [message[:40] for _, _, message in RULES]


def digits(number):
    return "7" * 5000 if number == HUGE else str(number)


def line(record):
    generation, value, evaluations = record
    return f"{digits(generation)},{value!r},{'' if evaluations is None else digits(evaluations)}\n"


def bad_log(tmp_path, before, record):
    path = tmp_path / "bad.csv"
    path.write_text(HEAD + "".join(line(r) for r in before + [record]) + line((HUGE, 0.0, None)))
    return path, 5 + len(before)


@pytest.mark.parametrize("before, record, message", RULES, ids=IDS)
def test_record_refuses_with_the_one_message(before, record, message):
    p = Progress(live=False)
    for earlier in before:
        p.record(*earlier)
    with pytest.raises(ValueError) as caught:
        p.record(*record)
    assert str(caught.value) == message
    assert len(p) == len(before)


@pytest.mark.parametrize("before, record, message", RULES, ids=IDS)
def test_the_log_writer_refuses_with_the_one_message(before, record, message, tmp_path):
    path = tmp_path / "run.csv"
    with RunLog(path, "best objective", "min") as run:
        for generation, value, evaluations in before:
            run.append(generation, value, -1 if evaluations is None else evaluations)
        generation, value, evaluations = record
        with pytest.raises(ValueError) as caught:
            run.append(generation, value, -1 if evaluations is None else evaluations)
    assert str(caught.value) == f"{path}: {message}"
    assert len(read_log(path)) == len(before)


@pytest.mark.parametrize("before, record, message", RULES, ids=IDS)
def test_every_reader_refuses_with_the_one_message_naming_file_and_line(
        before, record, message, tmp_path):
    path, number = bad_log(tmp_path, before, record)
    where = f"{path}:{number}: "
    for read in (read_log, Progress.from_log):
        with pytest.raises(LogError) as caught:
            read(path)
        assert str(caught.value) == where + message
    follower = LogFollower(path)
    for _ in range(2):   # the same error at every poll: nothing after the bad line is skipped
        with pytest.raises(LogError) as caught:
            follower.poll()
        assert str(caught.value) == where + message
    assert len(follower.records) == len(before)


def test_a_follower_stops_at_a_huge_number_appended_in_the_middle_of_a_chunk(tmp_path):
    path = tmp_path / "run.csv"
    path.write_text(HEAD + "0,1.0,\n")
    follower = LogFollower(path)
    assert follower.poll() == 1
    with open(path, "a") as file:
        file.write(f"1,0.5,\n{digits(HUGE)},0.25,\n3,0.125,\n")
    for _ in range(2):
        with pytest.raises(LogError, match=f":7: generation {HUGE_SHOWN[:20]}"):
            follower.poll()
    assert follower.records.generations.tolist() == [0, 1]


def test_load_refuses_with_the_one_message_naming_the_record():
    p = Progress(live=False)
    with pytest.raises(ValueError) as caught:
        p._records.load(np.array([0, 2, 2]), np.array([1.0, 1.0, 1.0]), np.array([-1, -1, -1]))
    assert str(caught.value) == f"record 3: generation 2 repeats the last recorded generation 2: {HIGHER}"
    assert len(p) == 0


@settings(max_examples=300, deadline=None)
@given(st.lists(st.floats(allow_nan=False, allow_infinity=False), min_size=1, max_size=40))
def test_every_finite_float_reads_back_bit_for_bit(tmp_path_factory, values):
    path = tmp_path_factory.mktemp("round") / "run.csv"
    with RunLog(path, "best objective", "min") as run:
        for generation, value in enumerate(values):
            run.append(generation, value, generation)
    expected = np.array(values, dtype=np.float64).view(np.uint64).tolist()
    assert read_log(path).values.view(np.uint64).tolist() == expected
    follower = LogFollower(path)
    follower.poll()
    assert follower.records.values.view(np.uint64).tolist() == expected


def test_end_marks_after_the_header_are_read_as_no_records(tmp_path):
    path = tmp_path / "run.csv"
    head = HEAD.replace("# sense: min\n", "# sense: min\n# saved copy\n")
    path.write_text(head + "0,1.0,\n# stopped: KeyboardInterrupt\n# resumed\n1,0.5,\n# end\n")
    follower = LogFollower(path)
    assert follower.poll() == 2
    records = follower.records
    assert records.saved_copy and records.state == "finished"
    assert records.generations.tolist() == [0, 1] and records.values.tolist() == [1.0, 0.5]
    assert read_log(path).generations.tolist() == [0, 1]
    with open(path, "a") as file:
        file.write("2,0.25,\n")
    assert follower.poll() == 1 and follower.records.state == "running"
    with open(path, "a") as file:
        file.write("# stopped: KeyboardInterrupt\n3,0.125,\n# stopped: MemoryError\n")
    assert follower.poll() == 1
    assert (follower.records.state, follower.records.stopped_by) == ("stopped", "MemoryError")
    assert follower.records.generations.tolist() == [0, 1, 2, 3]
