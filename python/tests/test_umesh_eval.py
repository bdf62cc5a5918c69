"""UMesh.eval, eval_update, measure and measure_update."""
import numpy as np
import pytest
import shapely

import velkranpy
from conftest import fatal_call_error
from velkranpy import C, Field, M, Normal, X

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()
u64 = np.uint64

DIM_ERROR = 'invalid dimension: "i is higher than 3, could not convert into a dimension"'


def mixed(with_seg=True, fields=None):
    """Two triangles and one quad (areas 0.5, 0.5 and 2.0) and, optionally, two segments."""
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0], [3.0, 0.0], [3.0, 1.0]]))
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [0, 2, 3]], u64), fields)
    m.add_regular_block("QUAD4", np.array([[1, 4, 5, 2]], u64))
    if with_seg:
        m.add_regular_block("SEG2", np.array([[0, 1], [1, 4]], u64))
    return m


def stored(probe, m):
    return {key: {t: a.tolist() for t, a in arrays.items()} for key, arrays in probe.fields(m).items()}


# --- eval ------------------------------------------------------------------------------------------

def test_eval_keys_come_in_byte_order_of_the_type_names():
    m = mixed()
    result = m.eval(M)
    assert list(result) == ["QUAD4", "TRI3"]
    assert result["TRI3"].tolist() == [0.5, 0.5] and result["QUAD4"].tolist() == [2.0]
    assert list(m.measure()) == ["QUAD4", "TRI3"]


def test_eval_at_an_explicit_dimension():
    m = mixed()
    assert {t: a.tolist() for t, a in m.eval(M, dim=1).items()} == {"SEG2": [1.0, 2.0]}
    assert m.eval(M, dim=True).keys() == m.eval(M, dim=1).keys()
    assert m.eval(X, dim=None)["QUAD4"].tolist() == [2.0]


def test_eval_of_expressions_matches_numpy():
    m = mixed(with_seg=False)
    m.set_field("T", {"TRI3": np.array([[1.0, 2.0], [3.0, 4.0]]), "QUAD4": np.array([[5.0, 6.0]])})
    result = m.eval((Field("T")[1] * M + 1.0).sqrt())
    assert np.allclose(result["TRI3"], np.sqrt([2.0 * 0.5 + 1, 4.0 * 0.5 + 1]))
    assert np.allclose(result["QUAD4"], np.sqrt([6.0 * 2.0 + 1]))
    centroids = m.eval(C)
    assert np.allclose(centroids["TRI3"], [[2 / 3, 1 / 3], [1 / 3, 2 / 3]])
    assert centroids["QUAD4"].shape == (1, 2)


def test_eval_of_constants_gives_the_constant_per_type():
    m = mixed()
    scalar = m.eval(Field(2.0))
    assert list(scalar) == ["QUAD4", "TRI3"]
    assert all(a.shape == () and a == 2.0 for a in scalar.values())
    vector = m.eval(Field([1.0, 2.0]))
    vector["TRI3"][0] = 9.0  # each array is its own
    assert vector["QUAD4"].tolist() == [1.0, 2.0]


def test_eval_results_are_new_writable_arrays():
    m = mixed()
    m.set_field("T", {"TRI3": np.array([1.0, 2.0]), "QUAD4": np.array([3.0])})
    first = m.eval(Field("T"))
    first["TRI3"][:] = -1.0
    assert m.eval(Field("T"))["TRI3"].tolist() == [1.0, 2.0]


@pytest.mark.parametrize("expr", ["T", 2.0, None, velkranpy.sel.all()])
def test_eval_takes_field_objects_only(expr):
    with pytest.raises(TypeError, match="expr"):
        mixed().eval(expr)


@pytest.mark.parametrize("dim, error, text", [
    (4, FatalCallError, DIM_ERROR),
    (-1, OverflowError, None),
    (1.0, TypeError, "dim"),
    ("1", TypeError, "dim"),
])
def test_eval_dimension_errors(dim, error, text):
    with pytest.raises(error) as err:
        mixed().eval(M, dim=dim)
    if error is FatalCallError:
        assert str(err.value) == text
    elif text:
        assert text in str(err.value)


@pytest.mark.parametrize("build, expr, dim, text", [
    (lambda: mixed(), Field("T"), 0, "A field should not be empty."),
    # Stored on the triangles only: the evaluation names the block that lacks it.
    (lambda: mixed(fields={"T": np.array([1.0, 2.0])}), Field("T"), None, "QUAD4"),
    (lambda: mixed(), Field("nope"), 2, "nope"),
    (lambda: mixed(fields={"T": np.array([1.0, 2.0])}), Normal[0] + "T", None, "mixed dimensions"),
    (lambda: UMesh(np.zeros((0, 2))), M, None, None),
    (lambda: mixed(), C[5], None, None),
])
def test_eval_failures_end_the_call_and_leave_the_mesh_usable(build, expr, dim, text):
    m = build()
    with pytest.raises(FatalCallError) as err:
        m.eval(expr, dim=dim)
    if text:
        assert text in str(err.value)
    m.num_elements()
    m.add_regular_block("VERTEX", np.array([[0]], u64))  # the borrow was released


def test_eval_refuses_node_numbers_outside_the_coordinates():
    m = UMesh(np.zeros((2, 2)))
    m.add_regular_block("TRI3", np.array([[0, 1, 7]], u64))
    with pytest.raises(FatalCallError):
        m.eval(M)
    with pytest.raises(FatalCallError):
        m.measure()


# --- eval_update ---------------------------------------------------------------------------------------

def test_eval_update_may_read_the_field_it_replaces(probe):
    m = mixed()
    m.set_field("T", {"TRI3": np.array([1.0, 2.0]), "QUAD4": np.array([3.0])})
    assert m.eval_update("T", Field("T") * 2.0) is None
    assert stored(probe, m)[("T", 2)] == {"TRI3": [2.0, 4.0], "QUAD4": [6.0]}


def test_eval_update_stores_at_the_target_dimension_only(probe):
    m = mixed()
    m.eval_update("x", X, dim=1)
    m.eval_update("", M)
    assert stored(probe, m) == {
        ("", 2): {"TRI3": [0.5, 0.5], "QUAD4": [2.0]},
        ("x", 1): {"SEG2": [0.5, 2.0]},
    }


@pytest.mark.parametrize("expr", [Field([1.0]), Field([1.0, 2.0]), Field([1.0, 2.0, 3.0])])
def test_eval_update_refuses_rows_that_do_not_match_the_blocks(probe, expr):
    m = mixed()
    with pytest.raises(FatalCallError, match="QUAD4|TRI3"):
        m.eval_update("v", expr)
    assert stored(probe, m) == {}


def test_eval_update_keeps_zero_dimensional_constants(probe):
    m = mixed(with_seg=False)
    m.eval_update("c", Field(2.0))
    assert stored(probe, m) == {("c", 2): {"TRI3": 2.0, "QUAD4": 2.0}}


def test_eval_update_failure_stores_nothing(probe):
    m = mixed()
    with pytest.raises(FatalCallError):
        m.eval_update("bad", Field("missing") + M)
    assert stored(probe, m) == {}


@pytest.mark.parametrize("args, error, text", [
    ((1, M), TypeError, "name"),
    (("n", "T"), TypeError, "expr"),
    (("n", M, -1), OverflowError, None),
    (("n", M, 9), FatalCallError, DIM_ERROR),
])
def test_eval_update_argument_errors(args, error, text):
    with pytest.raises(error) as err:
        mixed().eval_update(*args)
    if text:
        assert text in str(err.value)


# --- measures ----------------------------------------------------------------------------------------

def test_measure_covers_the_topological_dimension_only():
    m = mixed()
    result = m.measure()
    assert {t: a.tolist() for t, a in result.items()} == {"QUAD4": [2.0], "TRI3": [0.5, 0.5]}


def test_measure_agrees_with_shapely():
    rng = np.random.default_rng(7)
    grid = np.array([[x, y] for y in range(4) for x in range(4)], dtype=float)
    coords = grid + rng.uniform(-0.3, 0.3, grid.shape)
    quads = np.array([[y * 4 + x, y * 4 + x + 1, y * 4 + x + 5, y * 4 + x + 4] for y in range(3) for x in range(3)],
                     u64)
    m = UMesh(coords)
    m.add_regular_block("QUAD4", quads)
    expected = [shapely.Polygon(coords[q.astype(int)]).area for q in quads]
    assert np.allclose(m.measure()["QUAD4"], expected, rtol=1e-12)
    assert np.allclose(m.eval(M)["QUAD4"], expected, rtol=1e-12)


def test_measure_update_stores_measure_and_keeps_lower_dimensions(probe):
    m = mixed()
    m.set_field("Measure", {"SEG2": np.array([7.0, 7.0])})
    m.measure_update()
    m.measure_update()
    assert stored(probe, m) == {
        ("Measure", 1): {"SEG2": [7.0, 7.0]},
        ("Measure", 2): {"TRI3": [0.5, 0.5], "QUAD4": [2.0]},
    }
    assert m.fields.keys() == ["Measure"]


def test_empty_blocks_give_empty_measures():
    m = mixed(with_seg=False)
    m.add_regular_block("QUAD8", np.zeros((0, 8), u64))
    assert m.measure()["QUAD8"].shape == (0,)


def test_measures_of_a_mesh_without_blocks_end_the_call():
    m = UMesh(np.zeros((0, 3)))
    for call in (m.measure, m.measure_update):
        with pytest.raises(FatalCallError):
            call()


# --- borrows -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda m: m.eval(M), lambda m: m.measure(), lambda m: m.eval(None, 99),
])
def test_readers_meet_a_writer(probe, call):
    m = mixed()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        probe.hold(m, True, lambda: call(m))
    m.measure()


@pytest.mark.parametrize("call", [
    lambda m: m.eval_update("a", M), lambda m: m.measure_update(), lambda m: m.eval_update(None, None),
])
def test_writers_need_the_mesh_alone(probe, call):
    m = mixed()
    for exclusive in (False, True):
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            probe.hold(m, exclusive, lambda: call(m))


def test_a_conflict_through_a_view_is_fatal_where_the_direct_call_is_not(probe):
    m = mixed()
    m.measure_update()
    with pytest.raises(FatalCallError) as err:
        probe.hold(m, True, lambda: m.fields.keys())
    assert str(err.value).startswith("Already mutably borrowed")
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        probe.hold(m, True, lambda: m.eval(M))
    assert m.fields.keys() == ["Measure"]
