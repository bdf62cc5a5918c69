"""UMesh.merge_nodes, snap, split, extrude, extrude_parallel, extrude_curv and build_cmesh: argument
rules, borrows, receivers left alone, and the results judged where another library can judge them
(VTK for conformity, NumPy for volumes)."""
import itertools

import numpy as np
import pytest
from vtkmodules.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkCommonDataModel import VTK_HEXAHEDRON, vtkCellArray, vtkUnstructuredGrid
from vtkmodules.vtkFiltersGeometry import vtkDataSetSurfaceFilter

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
build_cmesh = velkranpy.build_cmesh
FatalCallError = fatal_call_error()
u64 = np.uint64


def segments(xs):
    m = UMesh(np.array(xs, dtype=float).reshape(-1, 1))
    n = len(xs)
    m.add_regular_block("SEG2", np.array([[i, i + 1] for i in range(n - 1)], u64))
    return m


def unit_square():
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]]))
    m.add_regular_block("QUAD4", np.array([[0, 1, 2, 3]], u64))
    return m


def surface_quads(coords, hexes):
    """The number of boundary faces VTK finds: interior faces that are not shared show up too."""
    pts = vtkPoints()
    pts.SetData(numpy_to_vtk(np.ascontiguousarray(coords), deep=True))
    cells = vtkCellArray()
    offsets = np.arange(0, hexes.size + 1, 8, dtype=np.int64)
    cells.SetData(numpy_to_vtkIdTypeArray(offsets, deep=True),
                  numpy_to_vtkIdTypeArray(hexes.astype(np.int64).ravel(), deep=True))
    grid = vtkUnstructuredGrid()
    grid.SetPoints(pts)
    grid.SetCells(VTK_HEXAHEDRON, cells)
    surface = vtkDataSetSurfaceFilter()
    surface.SetInputData(grid)
    surface.Update()
    return surface.GetOutput().GetNumberOfCells()


def hex_volumes(coords, hexes):
    """Signed volumes of planar-faced hexahedra: the divergence theorem over their outward faces,
    each face split into two triangles."""
    faces = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    p = coords[hexes.astype(np.int64)]
    vol = np.zeros(len(hexes))
    for a, b, c, d in faces:
        for x, y, z in ((a, b, c), (a, c, d)):
            vol += np.einsum("ij,ij->i", p[:, x], np.cross(p[:, y], p[:, z])) / 6.0
    return vol


# --- build_cmesh -------------------------------------------------------------------------------


@pytest.mark.parametrize("axes", [
    ([0, 1, 2],),
    ((0.0, 1.0), np.array([0.0, 2.0, 3.0])),
    (np.arange(3), [0, 1], (5.0, 4.0, 3.0)),
])
def test_build_cmesh_numbers_nodes_first_axis_fastest(axes):
    m = build_cmesh(*axes)
    values = [np.asarray(a, dtype=float) for a in axes]
    expected = [p[::-1] for p in itertools.product(*values[::-1])]
    np.testing.assert_array_equal(m.coords(), np.array(expected).reshape(-1, len(axes)))
    kind = ["SEG2", "QUAD4", "HEX8"][len(axes) - 1]
    assert m.block_types() == [kind]
    cells = np.prod([len(a) - 1 for a in axes])
    assert m.blocks()[kind].shape == (cells, 2 ** len(axes))


@pytest.mark.parametrize("call, error, message", [
    (lambda: build_cmesh([0, 1], x=[0, 1]), TypeError, "keyword"),
    (lambda: build_cmesh("01"), TypeError, "args[0]"),
    (lambda: build_cmesh([0, 1], 5), TypeError, "args[1]"),
    (lambda: build_cmesh([0, "a"]), TypeError, "args[0]"),
    (lambda: build_cmesh([0], [0], [0], "bad"), TypeError, "args[3]"),
    (lambda: build_cmesh([0], [0], [0], [0]), FatalCallError,
     "Cannot add more than three axes to a regular mesh builder"),
    # Arguments beyond the fourth are not looked at.
    (lambda: build_cmesh([0], [0], [0], [0], "bad"), FatalCallError,
     "Cannot add more than three axes to a regular mesh builder"),
    (lambda: build_cmesh(), FatalCallError, "Cannot create coordinates for more than 3 axes"),
    (lambda: build_cmesh([0, 1], []), FatalCallError,
     "Cannot build a regular mesh: axis 1 has no value (every axis needs at least one)"),
])
def test_build_cmesh_argument_rules(call, error, message):
    with pytest.raises(error) as err:
        call()
    assert type(err.value) is error
    assert message in str(err.value)


def test_build_cmesh_is_a_module_function():
    assert build_cmesh.__module__ == "velkranpy"
    assert build_cmesh.__text_signature__ == "(*args)"


# --- split ---------------------------------------------------------------------------------------


def test_split_of_a_61_cube_leaves_121_cubed_conforming_nodes():
    a = np.linspace(0.0, 1.0, 61)
    m = build_cmesh(a, a, a)
    s = m.split()
    hexes = s.blocks()["HEX8"]
    assert hexes.shape == (8 * 60 ** 3, 8)
    assert np.unique(hexes).size == 121 ** 3
    # Conforming: every interior face belongs to two cells, so only the outer ones remain.
    assert surface_quads(s.coords(), hexes) == 6 * 120 ** 2
    assert m.blocks()["HEX8"].shape == (60 ** 3, 8)  # the receiver is unchanged


# --- merge_nodes and snap ----------------------------------------------------------------------


def test_merge_nodes_rewrites_a_copy_and_takes_any_float():
    m = segments([0.0, 1.0, 1.0 + 1e-13, 2.0])
    for eps in [(), (1e-12,), (0,), (np.float32(1e-6),)]:
        merged = m.merge_nodes(*eps)
        expected = [[0, 1], [1, 2], [2, 3]] if eps == (0,) else [[0, 1], [1, 1], [1, 3]]
        assert merged.blocks()["SEG2"].tolist() == expected
        np.testing.assert_array_equal(merged.coords(), m.coords())
    assert m.blocks()["SEG2"].tolist() == [[0, 1], [1, 2], [2, 3]]
    assert m.merge_nodes(eps=0.5).blocks()["SEG2"].tolist() == [[0, 1], [1, 1], [1, 3]]


def chain(xs):
    """Segments along the x axis of the plane."""
    m = UMesh(np.array([[x, 0.0] for x in xs]))
    m.add_regular_block("SEG2", np.array([[i, i + 1] for i in range(len(xs) - 1)], u64))
    return m


def test_snap_moves_a_copy_onto_the_reference():
    m = chain([0.0, 1.0, 2.0])
    ref = chain([0.1, 2.05])
    snapped = m.snap(ref, 0.2)
    assert snapped.coords()[:, 0].tolist() == [0.1, 1.0, 2.05]
    assert m.coords()[:, 0].tolist() == [0.0, 1.0, 2.0]
    assert ref.coords()[:, 0].tolist() == [0.1, 2.05]
    assert m.snap(ref, 0.1).coords()[:, 0].tolist() == [0.0, 1.0, 2.05]  # strict: 0.1 is too far
    # Snapped nodes stay distinct until merged.
    together = chain([0.0, 0.01]).snap(chain([0.005, 5.0]), 0.1)
    assert together.blocks()["SEG2"].tolist() == [[0, 1]]
    assert together.merge_nodes().blocks()["SEG2"].tolist() == [[0, 0]]


def test_snap_needs_two_or_three_coordinates():
    with pytest.raises(FatalCallError, match="^Could not snap the mesh because of its dimension.$"):
        segments([0.0, 1.0]).snap(segments([0.0, 1.0]))
    plane = unit_square()
    assert plane.snap(plane).coords().tolist() == plane.coords().tolist()


@pytest.mark.parametrize("call, name", [
    (lambda m: m.merge_nodes("x"), "eps"),
    (lambda m: m.merge_nodes(None), "eps"),
    (lambda m: m.snap("mesh"), "reference"),
    (lambda m: m.snap(m, eps=[1.0]), "eps"),
    (lambda m: m.extrude("012"), "along"),
    (lambda m: m.extrude(3.0), "along"),
    (lambda m: m.extrude([0.0, None]), "along"),
    (lambda m: m.extrude_parallel([[0.0, 0.0, 0.0], [0.0, 0.0, 1.0]]), "along"),
    (lambda m: m.extrude_parallel(np.zeros((2, 3), dtype=np.float32)), "along"),
    (lambda m: m.extrude_curv(np.zeros(3)), "along"),
])
def test_argument_errors_name_the_argument(call, name):
    m = unit_square()
    with pytest.raises(TypeError, match=f"'{name}'"):
        call(m)


@pytest.mark.parametrize("call", [
    lambda m: m.merge_nodes(),
    lambda m: m.snap(unit_square()),
    lambda m: m.split(),
    lambda m: m.extrude([0.0, 1.0]),
    lambda m: m.extrude_parallel(np.zeros((2, 3))),
    lambda m: m.extrude_curv(np.array([[0.0, 0, 0], [0, 0, 1]])),
    # A borrow conflict hides the argument errors.
    lambda m: m.merge_nodes("x"),
    lambda m: m.extrude("x"),
])
def test_a_writer_blocks_every_method(probe, call):
    m = unit_square()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        probe.hold(m, True, lambda: call(m))
    assert m.blocks()["QUAD4"].tolist() == [[0, 1, 2, 3]]  # released and unchanged


def test_snap_reference_borrowed_for_writing(probe):
    m = unit_square()
    ref = unit_square()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        probe.hold(ref, True, lambda: m.snap(ref))


@pytest.mark.parametrize("call", [
    lambda m: m.merge_nodes(),
    lambda m: m.snap(unit_square()),
    lambda m: unit_square().snap(m),
    lambda m: m.split(),
    lambda m: m.extrude([0.0, 1.0]),
])
def test_connectivity_outside_the_nodes_is_refused(call):
    m = UMesh(np.zeros((2, 2)))
    m.add_regular_block("SEG2", np.array([[0, 7]], u64))
    with pytest.raises(FatalCallError):
        call(m)


# --- extrusion -----------------------------------------------------------------------------------


@pytest.mark.parametrize("along", [[0.0, 0.5, 2.0], (0, 0.5, 2), np.array([0.0, 0.5, 2.0]), np.array([0, 1, 4]) / 2])
def test_extrude_accepts_any_sequence_of_floats(along):
    e = segments([0.0, 1.0, 3.0]).extrude(along)
    assert e.block_types() == ["QUAD4"]
    assert e.coords()[:, 1].tolist() == [0.0] * 3 + [0.5] * 3 + [2.0] * 3
    assert e.blocks()["QUAD4"].tolist() == [[0, 1, 4, 3], [1, 2, 5, 4], [3, 4, 7, 6], [4, 5, 8, 7]]


def test_extruded_hexahedra_are_positive_and_fill_area_times_height():
    rng = np.random.default_rng(5)
    x = np.cumsum(rng.uniform(0.1, 1.0, 7))
    y = np.cumsum(rng.uniform(0.1, 1.0, 5))
    base = build_cmesh(x, y)
    area = (x[-1] - x[0]) * (y[-1] - y[0])
    along = [0.0, 0.3, 1.0, 2.5]
    for e in (base.extrude(along), base.extrude_parallel(np.array([[0, 0, h] for h in along], dtype=float))):
        vol = hex_volumes(e.coords(), e.blocks()["HEX8"])
        assert (vol > 0).all()
        assert vol.sum() == pytest.approx(area * 2.5, rel=1e-12)


def test_curvilinear_hexahedra_stay_positive_along_an_arc():
    t = np.linspace(0.0, np.pi / 2, 9)
    arc = np.stack([5 * np.sin(t), np.zeros_like(t), 5 * np.cos(t) - 5], axis=1)
    arc = arc[::-1].copy()
    e = build_cmesh([0.0, 0.5, 1.0], [0.0, 1.0]).extrude_curv(arc)
    vol = hex_volumes(e.coords(), e.blocks()["HEX8"])
    assert (vol > 0).all()


def test_extrude_parallel_and_curv_failures():
    with pytest.raises(FatalCallError):
        unit_square().extrude_parallel(np.zeros((2, 2)))
    with pytest.raises(FatalCallError, match="tangent at point 2 has zero length"):
        unit_square().extrude_curv(np.array([[0.0, 0, 0], [0, 0, 1], [0, 0, 1]]))
    tri = UMesh(np.zeros((3, 2)))
    tri.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    with pytest.raises(FatalCallError, match="^not yet implemented: Extrusion of TRI3 is not implemented yet$"):
        tri.extrude([0.0, 1.0])
    assert tri.extrude_curv(np.zeros((0, 3))).blocks()["TRI3"].tolist() == [[0, 1, 2]]
