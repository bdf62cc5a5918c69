"""The borrow guard of UMesh: re-entrant use during a call, release on every exit, threads."""
import threading

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()
u64 = np.uint64


def mesh():
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]))
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    return m


READERS = [
    lambda m: m.coords(),
    lambda m: m.blocks(),
    lambda m: m.block_types(),
    lambda m: m.num_elements(),
    lambda m: str(m),
]
WRITERS = [
    lambda m: m.add_regular_block("SEG2", np.array([[0, 1]], u64)),
    lambda m: m.add_poly_block("PGON", np.array([0, 1, 2], u64), np.array([3], u64)),
    lambda m: m.set_field("p", {"TRI3": np.zeros(1)}),
    # The borrow comes before the arguments are read: a conflict hides the argument errors.
    lambda m: m.add_regular_block(None, None),
    lambda m: m.set_field(None, None),
]


@pytest.mark.parametrize("reader", READERS)
def test_readers_overlap(probe, reader):
    m = mesh()
    expected = str(reader(m))
    assert str(probe.hold(m, False, lambda: probe.hold(m, False, lambda: reader(m)))) == expected


@pytest.mark.parametrize("writer", WRITERS)
def test_a_writer_needs_the_mesh_alone(probe, writer):
    m = mesh()
    for exclusive in (False, True):
        with pytest.raises(RuntimeError) as err:
            probe.hold(m, exclusive, lambda: writer(m))
        assert str(err.value) == "Already borrowed" and type(err.value) is RuntimeError
    assert m.block_types() == ["TRI3"]


@pytest.mark.parametrize("reader", READERS)
def test_a_reader_meets_a_writer(probe, reader):
    m = mesh()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        probe.hold(m, True, lambda: reader(m))
    reader(m)


def test_index_callback_touching_the_mesh_during_a_call(probe):
    # A dimension argument's __index__ runs while a method holds its borrow.
    m = mesh()
    seen = []

    class Dim:
        def __index__(self):
            seen.append(m.num_elements())
            m.set_field("p", {"TRI3": np.zeros(1)})
            return 2

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        probe.hold(m, False, lambda: probe.dimension(Dim()))
    assert seen == [1]


def test_conflicts_through_views_end_the_call(probe):
    m = mesh()
    with pytest.raises(FatalCallError, match="^Already mutably borrowed"):
        probe.hold(m, True, lambda: probe.borrow_through_view(m, False))
    with pytest.raises(FatalCallError, match="^Already borrowed"):
        probe.hold(m, False, lambda: probe.borrow_through_view(m, True))
    probe.borrow_through_view(m, True)


def test_borrows_are_released_on_every_exit(probe):
    m = mesh()
    with pytest.raises(FatalCallError):
        m.add_regular_block("BAD", np.zeros((1, 2), u64))
    with pytest.raises(TypeError):
        m.set_field("p", {"TRI3": [1.0]})
    with pytest.raises(FatalCallError):
        m.set_field("p", {})
    with pytest.raises(ZeroDivisionError):
        probe.hold(m, True, lambda: 1 / 0)
    with pytest.raises(RuntimeError):
        probe.hold(m, True, lambda: m.coords())
    m.add_regular_block("SEG2", np.array([[0, 1]], u64))
    m.set_field("p", {"TRI3": np.ones(1)})
    assert m.block_types() == ["SEG2", "TRI3"]


def test_a_borrow_guards_one_mesh_only(probe):
    m, other = mesh(), mesh()
    probe.hold(m, True, lambda: other.add_regular_block("SEG2", np.array([[0, 1]], u64)))
    assert other.block_types() == ["SEG2", "TRI3"]


def work(seed):
    """Builds a mesh from the seed and returns everything it can tell about it."""
    rng = np.random.default_rng(seed)
    n = 300
    m = UMesh(rng.random((n, 3)))
    m.add_regular_block("TET4", rng.integers(0, n, (500, 4)).astype(u64),
                        {"a": rng.random(500), "v": rng.random((500, 3))})
    m.add_poly_block("PGON", rng.integers(0, n, 40).astype(u64), np.array([4, 9, 20, 40], u64))
    m.set_field("b", {"PGON": np.arange(4.0)})
    out = [m.block_types(), m.num_elements(), str(m)]
    for name, value in m.blocks().items():
        out.append((name, [np.asarray(v).tobytes() for v in (value if isinstance(value, tuple) else (value,))]))
    out.append(m.coords().tobytes())
    for _ in range(20):
        m.coords()
        m.blocks()
    return out


def test_eight_threads_on_eight_meshes_match_one_thread():
    expected = [work(seed) for seed in range(8)]
    results = [None] * 8
    barrier = threading.Barrier(8)

    def run(i):
        barrier.wait()
        results[i] = work(i)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


def test_threads_sharing_one_mesh_see_whole_fields():
    m = mesh()
    errors = []

    def writer(k):
        try:
            for i in range(200):
                m.set_field(f"f{k}", {"TRI3": np.full(1, float(i))})
        except RuntimeError as err:  # a conflict with another thread's borrow is an orderly error
            errors.append(str(err))

    threads = [threading.Thread(target=writer, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert set(errors) <= {"Already borrowed"}
    assert m.num_elements() == 1
