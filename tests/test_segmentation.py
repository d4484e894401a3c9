"""Session segmentation: time gaps, centroid similarity, missing stamps, odd lengths, and a plain-Python rendering."""
import inspect
import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quillmarrow_core as qc

NAN = float("nan")


def py_normalize(v):
    s = -0.0
    for x in v:
        s += x * x
    norm = math.sqrt(s)
    if norm < 1e-9:
        return list(v)
    inv = 1.0 / norm
    return [x * inv for x in v]


def py_dot(u, w):
    s = -0.0
    for a, b in zip(u, w):
        s += a * b
    return s


def py_segment(timestamps, embeddings, gap_seconds=1800.0, sim_threshold=0.55):
    """The algorithm written out plainly in Python floats (IEEE doubles, same order of operations)."""
    n = len(timestamps)
    if n == 0:
        return []
    sessions = [[0]]
    total = list(embeddings[0])
    centroid = py_normalize(total)
    for i in range(1, n):
        e = embeddings[i]
        a, b = timestamps[i], timestamps[i - 1]
        gap = a - b if a is not None and b is not None else 0.0
        sim = py_dot(e, centroid)
        if gap > gap_seconds or sim < sim_threshold:
            sessions.append([i])
            total = list(e)
        else:
            sessions[-1].append(i)
            for k in range(min(len(total), len(e))):
                total[k] += e[k]
        centroid = py_normalize(total)
    return sessions


def test_signature_and_defaults():
    assert str(inspect.signature(qc.segment_sessions)) == "(timestamps, embeddings, gap_seconds=1800.0, sim_threshold=0.55)"


U = [1.0, 0.0]


@pytest.mark.parametrize(
    "timestamps, embeddings, kwargs, expected",
    [
        ([], [], {}, []),
        ([], [[1.0, 0.0]], {}, []),
        ([5.0], [U], {}, [[0]]),
        ([0.0, 1800.0], [U, U], {}, [[0, 1]]),            # equal to the gap: not greater
        ([0.0, 1800.5], [U, U], {}, [[0], [1]]),
        ([0.0, None, 10000.0], [U, U, U], {}, [[0, 1, 2]]),  # a missing stamp makes both gaps 0
        ([None, None], [U, [0.0, 1.0]], {}, [[0], [1]]),   # orthogonal
        ([None] * 3, [U, U, [0.6, 0.8]], {}, [[0, 1, 2]]),  # 0.6 >= 0.55
        ([None] * 2, [[0.0, 0.0], U], {}, [[0], [1]]),     # zero centroid: similarity 0
        ([None] * 2, [U, [0.6, 0.8]], {"sim_threshold": 0.6}, [[0, 1]]),  # equal to the threshold stays
        ([None] * 2, [U, [0.6, 0.8]], {"sim_threshold": 0.6000000000000001}, [[0], [1]]),
        ([0.0, 50.0, 20.0], [U, U, U], {"gap_seconds": 40.0}, [[0], [1, 2]]),  # negative gap never splits
        ([0.0, NAN, 1e9], [U, U, U], {}, [[0, 1, 2]]),     # NaN gaps split nothing
        ([None] * 2, [U, [NAN, 0.0]], {}, [[0, 1]]),        # NaN similarity splits nothing
        ([None] * 3, [U, [1.0, 0.0, -5.0], [0.0, 0.0, 1.0]], {}, [[0, 1], [2]]),  # surplus elements ignored
        ([None] * 2, [[1.0, 1.0], [1.0]], {"sim_threshold": 0.7}, [[0, 1]]),  # shorter: its own length (0.707...)
        ([None] * 2, [U, U, [0.0, 1.0]], {}, [[0, 1]]),    # vectors past the n-th are ignored
        ([0, 3601], [[1, 0], [1, 0]], {"gap_seconds": 3600}, [[0], [1]]),  # ints accepted throughout
    ],
)
def test_cases(timestamps, embeddings, kwargs, expected):
    assert qc.segment_sessions(timestamps, embeddings, **kwargs) == expected
    assert py_segment(timestamps, embeddings, **kwargs) == expected


def test_sum_keeps_the_first_embeddings_length():
    # Turn 1 joins; its third element is dropped, so turn 2 (pure third axis) has similarity 0 with the centroid.
    # Turn 3 sees the centroid of [1,0]+[0.9,0.1] only.
    emb = [[1.0, 0.0], [0.9, 0.1, 7.0], [0.0, 0.0, 1.0], [0.0, 1.0]]
    assert qc.segment_sessions([None] * 4, emb) == [[0, 1], [2], [3]]


@pytest.mark.parametrize(
    "timestamps, embeddings, message",
    [
        ([1.0, 2.0], [[1.0]], "got 1 embeddings for 2 timestamps"),
        ([1.0], [], "got 0 embeddings for 1 timestamps"),
    ],
)
def test_too_few_embeddings_is_refused(timestamps, embeddings, message):
    with pytest.raises(ValueError) as info:
        qc.segment_sessions(timestamps, embeddings)
    assert str(info.value).startswith("invalid input: segment_sessions needs one embedding per timestamp")
    assert message in str(info.value)


@pytest.mark.parametrize(
    "args, name",
    [
        (("12", [[1.0]]), "timestamps"),
        ((["1"], [[1.0]]), "timestamps"),
        (([1.0], "x"), "embeddings"),
        (([1.0], [1.0]), "embeddings"),
        (([1.0], [["a"]]), "embeddings"),
        (([1.0], [[1.0]], None), "gap_seconds"),
        (([1.0], [[1.0]], 1.0, None), "sim_threshold"),
        (([1.0], [[1.0]], 1.0, "0.5"), "sim_threshold"),
    ],
)
def test_argument_types(args, name):
    with pytest.raises(TypeError) as info:
        qc.segment_sessions(*args)
    assert str(info.value).startswith(f"argument '{name}': ")


def test_keywords_and_numpy_inputs():
    ts = np.array([0.0, 10.0, 20.0])
    emb = np.eye(3)
    assert qc.segment_sessions(timestamps=list(ts), embeddings=emb, gap_seconds=5, sim_threshold=-1) == [[0], [1], [2]]
    assert qc.segment_sessions(list(ts), emb, 100.0, -1.0) == [[0, 1, 2]]


FLOAT = st.floats(min_value=-1.0, max_value=1.0, allow_nan=False) | st.sampled_from([0.0, -0.0, 1.0, 0.6, 0.8])


@st.composite
def conversations(draw):
    n = draw(st.integers(min_value=0, max_value=12))
    dim = draw(st.integers(min_value=0, max_value=4))
    ts = draw(st.lists(st.none() | st.floats(min_value=0, max_value=1e4, allow_nan=False)
                       | st.sampled_from([0.0, 1800.0, 3600.0]), min_size=n, max_size=n))
    vec = st.lists(FLOAT, min_size=dim, max_size=dim) | st.lists(FLOAT, max_size=dim + 2)
    emb = draw(st.lists(vec, min_size=n, max_size=n + 2))
    # Unit vectors as the host sends them, with some left raw to reach the odd paths.
    emb = [py_normalize(v) if draw(st.booleans()) else v for v in emb]
    gap = draw(st.sampled_from([1800.0, 0.0, 500.0, -1.0, math.inf]))
    sim = draw(st.sampled_from([0.55, 0.0, 0.9, -1.0, 1.0]))
    return ts, emb, gap, sim


@settings(max_examples=500, deadline=None)
@given(conversations())
def test_matches_a_python_rendering(case):
    ts, emb, gap, sim = case
    got = qc.segment_sessions(ts, emb, gap, sim)
    assert got == py_segment(ts, emb, gap, sim)
    assert [i for s in got for i in s] == list(range(len(ts)))
