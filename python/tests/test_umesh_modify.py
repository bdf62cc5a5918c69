"""UMesh.merge_nodes, snap, split, extrude, extrude_parallel, extrude_curv, overlay and build_cmesh:
argument rules, borrows, receivers left alone, and the results judged where another library can
judge them (VTK for conformity, NumPy for volumes, shapely for overlaid regions)."""
import itertools

import numpy as np
import pytest
from vtkmodules.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkCommonDataModel import VTK_HEXAHEDRON, vtkCellArray, vtkUnstructuredGrid
from vtkmodules.vtkFiltersGeometry import vtkDataSetSurfaceFilter

import velkranpy
from conftest import fatal_call_error
from cell_lists import cells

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


def test_split_copies_the_polygons_beside_the_quadrangles():
    # The unit square and a pentagon on its right edge.
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0], [2.0, 0.0], [2.5, 0.5], [2.0, 1.0]]))
    m.add_regular_block("QUAD4", np.array([[0, 1, 2, 3]], u64))
    m.add_poly_block("PGON", np.array([1, 4, 5, 6, 2], u64), np.array([5], u64))
    s = m.split()
    assert s.block_types() == ["QUAD4", "PGON"]
    assert s.blocks()["QUAD4"].shape == (4, 4)
    data, offsets = s.blocks()["PGON"]
    assert data.tolist() == [1, 4, 5, 6, 2] and offsets.tolist() == [5]
    assert s.measure()["PGON"].tolist() == m.measure()["PGON"].tolist()


def test_split_keeps_a_polyzed_hexahedron():
    m = build_cmesh(np.array([0.0, 1.0]), np.array([0.0, 2.0]), np.array([0.0, 3.0])).polyze()
    s = m.split()
    assert s.block_types() == ["PHED"]
    np.testing.assert_array_equal(s.coords(), m.coords())
    for got, want in zip(s.blocks()["PHED"], m.blocks()["PHED"]):
        np.testing.assert_array_equal(got, want)
    assert s.measure()["PHED"].tolist() == [6.0]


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


# --- overlay -------------------------------------------------------------------------------------

OverlayOperation = velkranpy.OverlayOperation
OPERATIONS = ["IMPRINT", "UNION", "INTERSECTION", "DIFFERENCE", "SYMMETRIC_DIFFERENCE"]


def square(x0, y0):
    m = UMesh(np.array([[x0, y0], [x0 + 1, y0], [x0 + 1, y0 + 1], [x0, y0 + 1]], dtype=float))
    m.add_regular_block("QUAD4", np.array([[0, 1, 2, 3]], u64))
    return m


def polygons(m):
    coords = m.coords()
    return [[tuple(coords[n]) for n in c] for c in cells(m)]


def signed_area(points):
    x, y = np.array(points).T
    return 0.5 * float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))


L_OF_1 = {(0, 0), (1, 0), (1, 0.5), (0.5, 0.5), (0.5, 1), (0, 1)}   # the unit square outside mesh2
OVERLAP = {(0.5, 0.5), (1, 0.5), (1, 1), (0.5, 1)}
L_OF_2 = {(1, 0.5), (1.5, 0.5), (1.5, 1.5), (0.5, 1.5), (0.5, 1), (1, 1)}  # mesh2 outside the unit square


@pytest.mark.parametrize("operation, pieces", [
    ("IMPRINT", [L_OF_1, OVERLAP]),
    ("UNION", [L_OF_1, OVERLAP, L_OF_2]),
    ("INTERSECTION", [OVERLAP]),
    ("DIFFERENCE", [L_OF_1]),
    ("SYMMETRIC_DIFFERENCE", [L_OF_1, L_OF_2]),
])
def test_overlay_of_two_overlapping_squares(operation, pieces):
    m1, m2 = square(0, 0), square(0.5, 0.5)
    out = m1.overlay(m2, getattr(OverlayOperation, operation))
    assert out.block_types() == ["PGON"]
    got = polygons(out)
    assert [set(p) for p in got] == pieces
    assert all(len(p) == len(s) for p, s in zip(got, pieces))
    assert all(signed_area(p) > 0 for p in got)
    # mesh1's nodes, mesh2's, then the two crossings; nothing is removed.
    assert out.coords().tolist() == m1.coords().tolist() + m2.coords().tolist() + [[1, 0.5], [0.5, 1]]
    assert m1.blocks()["QUAD4"].tolist() == m2.blocks()["QUAD4"].tolist() == [[0, 1, 2, 3]]
    assert m2.coords()[0].tolist() == [0.5, 0.5]


def test_overlay_operation_defaults_to_imprint():
    m1, m2 = square(0, 0), square(0.5, 0.5)
    imprint = m1.overlay(m2, OverlayOperation.IMPRINT).to_json()
    assert m1.overlay(m2).to_json() == imprint
    assert m1.overlay(m2, None).to_json() == imprint
    assert m1.overlay(mesh2=m2, operation=None).to_json() == imprint


def test_overlay_of_a_mesh_with_itself_and_with_a_far_mesh():
    m = square(0, 0)
    # Passing the receiver as mesh2 needs two shared borrows of one object, which do not conflict.
    # The other mesh's edges lie along the square's and cut nothing: it comes back as given.
    assert m.overlay(m).block_types() == ["QUAD4"]
    assert cells(m.overlay(m)) == [[0, 1, 2, 3]]
    assert cells(m.overlay(m, OverlayOperation.INTERSECTION)) == [[0, 1, 2, 3]]
    assert cells(m.overlay(m, OverlayOperation.DIFFERENCE)) == []
    far = square(5, 5)
    assert m.overlay(far, OverlayOperation.INTERSECTION).block_types() == []
    union = m.overlay(far, OverlayOperation.UNION)
    assert union.block_types() == ["QUAD4"]
    assert cells(union) == [[0, 1, 2, 3], [4, 5, 6, 7]]


@pytest.mark.parametrize("call, name", [
    (lambda m: m.overlay("mesh"), "mesh2"),
    (lambda m: m.overlay(None), "mesh2"),
    (lambda m: m.overlay("mesh", 1), "mesh2"),
    (lambda m: m.overlay(m, 1), "operation"),
    (lambda m: m.overlay(m, True), "operation"),
    (lambda m: m.overlay(m, "IMPRINT"), "operation"),
    (lambda m: m.overlay(m, OverlayOperation), "operation"),
])
def test_overlay_argument_errors_name_the_argument(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}'"):
        call(square(0, 0))


@pytest.mark.parametrize("held", ["self", "mesh2"])
def test_overlay_borrow_conflicts_come_before_argument_errors(probe, held):
    m1, m2 = square(0, 0), square(0.5, 0.5)
    target = m1 if held == "self" else m2
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        probe.hold(target, True, lambda: m1.overlay(m2, 1))
    # A reader elsewhere does not stand in the way.
    pieces = probe.hold(target, False, lambda: m1.overlay(m2))
    assert len(cells(pieces)) == 2


def with_coords(coords, kind="QUAD4", conn=((0, 1, 2, 3),)):
    m = UMesh(np.array(coords, dtype=float))
    m.add_regular_block(kind, np.array(conn, u64))
    return m


def flat(m):
    """The mesh with a third, zero coordinate."""
    return with_coords(np.c_[m.coords(), np.zeros(len(m.coords()))])


def empty_polygon():
    m = UMesh(np.zeros((3, 2)))
    m.add_poly_block("PGON", np.zeros(0, u64), np.array([0], u64))
    return m


@pytest.mark.parametrize("mesh1, mesh2, message", [
    (lambda: flat(square(0, 0)), lambda: flat(square(0.5, 0.5)),
     "^A 2D spatial index needs coordinates with 2 columns, got 3$"),
    (lambda: square(0, 0), lambda: flat(square(0.5, 0.5)), "^incompatible shapes"),
    (lambda: square(0, 0), lambda: with_coords([[0.5, 0.5], [1.5, 0.5], [1.5, 1.5]], "TRI6", [[0, 1, 2, 0, 1, 2]]),
     "^not yet implemented: Intersection with SEG3 is not yet implemented$"),
    (lambda: square(0, 0), empty_polygon, "index out of bounds"),
    # Node numbers past the coordinates, in either mesh.
    (lambda: square(0, 0), lambda: with_coords([[0.5, 0.5]]), "node 1"),
    (lambda: with_coords([[0.5, 0.5]]), lambda: square(0, 0), "node 1"),
])
def test_overlay_failures_end_the_call(mesh1, mesh2, message):
    m1, m2 = mesh1(), mesh2()
    before = (m1.to_json(), m2.to_json())
    with pytest.raises(FatalCallError, match=message):
        m1.overlay(m2, OverlayOperation.UNION)
    assert (m1.to_json(), m2.to_json()) == before


def test_overlay_signature_and_docstring():
    assert UMesh.overlay.__text_signature__ == "($self, mesh2, operation=None)"
    assert UMesh.overlay.__doc__ == (
        "Computes the boolean overlay of this mesh (as mesh1) with `mesh2`.\n\n"
        "The operation defaults to `OverlayOperation.IMPRINT` which refines the domain of\n"
        "`self` with the edges of `mesh2`.")


def rotated_triangles(n, angle, shift):
    """An n x n grid of the unit square cut into counter-clockwise triangles, turned and moved."""
    grid = build_cmesh(np.linspace(0, 1, n + 1), np.linspace(0, 1, n + 1))
    quads = grid.blocks()["QUAD4"]
    c, s = np.cos(angle), np.sin(angle)
    coords = grid.coords() @ np.array([[c, s], [-s, c]]) + shift
    tris = np.concatenate([quads[:, [0, 1, 2]], quads[:, [0, 2, 3]]])
    return with_coords(coords, "TRI3", tris)


@pytest.mark.parametrize("operation", OPERATIONS)
def test_overlay_of_two_grids_covers_what_shapely_computes(operation):
    pytest.importorskip("shapely")
    from shapely.geometry import Polygon
    from shapely.ops import unary_union

    m1 = build_cmesh(np.linspace(0, 1, 6), np.linspace(0, 1, 5))
    m2 = rotated_triangles(4, 0.3, (0.37, -0.21))
    r1 = unary_union([Polygon(p) for p in polygons(m1)])
    r2 = unary_union([Polygon(p) for p in polygons(m2)])
    expected = {
        "IMPRINT": r1,
        "UNION": r1.union(r2),
        "INTERSECTION": r1.intersection(r2),
        "DIFFERENCE": r1.difference(r2),
        "SYMMETRIC_DIFFERENCE": r1.symmetric_difference(r2),
    }[operation]
    pieces = [Polygon(p) for p in polygons(m1.overlay(m2, getattr(OverlayOperation, operation)))]
    assert all(p.is_valid and signed_area(p.exterior.coords[:-1]) > 0 for p in pieces)
    # The pieces tile the region: their areas add up to its area and their union is the region.
    assert sum(p.area for p in pieces) == pytest.approx(expected.area, rel=1e-12)
    assert unary_union(pieces).symmetric_difference(expected).area < 1e-12


# --- crack ---------------------------------------------------------------------------------------

CUT_NOT_FOUND = "^cut elements should be found in mesh descending_mesh.$"


def cut_of(m, kind, rows):
    """Faces of `m` in its own node numbering, as a cut mesh over the same coordinates."""
    cut = UMesh(m.coords())
    cut.add_regular_block(kind, np.array(rows, u64))
    return cut


# Grid cells: [[0, 1, 4, 3], [1, 2, 5, 4], [3, 4, 7, 6], [4, 5, 8, 7]]. Around each cut node the
# first cell in element order keeps the node; the cells across the cut get the new one.
@pytest.mark.parametrize("cut_rows, new_from, quads", [
    # Right through: the left and right columns no longer share a node.
    ([[1, 4], [4, 7]], [1, 4, 7], [[0, 1, 4, 3], [9, 2, 5, 10], [3, 4, 7, 6], [10, 5, 8, 11]]),
    ([[7, 4], [4, 1]], [1, 4, 7], [[0, 1, 4, 3], [9, 2, 5, 10], [3, 4, 7, 6], [10, 5, 8, 11]]),
    # Ending at the centre, where the four cells stay joined around the tip.
    ([[1, 4]], [1], [[0, 1, 4, 3], [9, 2, 5, 4], [3, 4, 7, 6], [4, 5, 8, 7]]),
])
def test_crack_of_a_two_by_two_grid(cut_rows, new_from, quads):
    m = build_cmesh([0.0, 1.0, 2.0], [0.0, 1.0, 2.0])
    before = m.to_json()
    out = m.crack(cut_of(m, "SEG2", cut_rows))
    assert out.blocks()["QUAD4"].tolist() == quads
    np.testing.assert_array_equal(out.coords(), m.coords()[list(range(9)) + new_from])
    assert m.to_json() == before


def test_crack_keeps_fields_families_and_groups(probe):
    m = build_cmesh([0.0, 1.0, 2.0], [0.0, 1.0])
    m.set_field("t", {"QUAD4": np.array([1.0, 2.0])})
    m.groups["left"] = {"QUAD4": [0]}
    out = m.crack(cut_of(m, "SEG2", [[1, 4]]))
    assert probe.fields(out)[("t", 2)]["QUAD4"].tolist() == [1.0, 2.0]
    assert repr(out.groups) == repr(m.groups)
    assert out.groups["left"].ids()["QUAD4"].tolist() == [0]
    assert out.blocks()["QUAD4"].tolist() == [[0, 1, 4, 3], [6, 2, 5, 7]]


def test_cracked_cubes_show_their_inner_faces_to_vtk():
    axis = [0.0, 1.0, 2.0]
    m = build_cmesh(axis, axis, axis)
    hexes = m.blocks()["HEX8"]
    assert surface_quads(m.coords(), hexes) == 24
    # The plane x = 1: the faces whose four nodes all lie on it.
    on_plane = np.flatnonzero(m.coords()[:, 0] == 1.0)
    faces = m.descend().blocks()["QUAD4"]
    cut = faces[np.isin(faces, on_plane).all(axis=1)]
    assert len(cut) == 4
    out = m.crack(cut_of(m, "QUAD4", cut))
    assert len(out.coords()) == 27 + 9
    # Both halves are closed boxes of 16 faces each: VTK finds no face shared across the plane.
    assert surface_quads(out.coords(), out.blocks()["HEX8"]) == 32


def test_crack_arguments_and_borrows(probe):
    m = build_cmesh([0.0, 1.0, 2.0], [0.0, 1.0])
    cut = cut_of(m, "SEG2", [[1, 4]])
    with pytest.raises(TypeError, match="^argument 'cut_mesh'"):
        m.crack(m.blocks())
    # A writer on the receiver stands in the way before the argument is looked at.
    for held, argument in ((m, "not a mesh"), (cut, cut)):
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            probe.hold(held, True, lambda: m.crack(argument))
        assert len(probe.hold(held, False, lambda: m.crack(cut)).coords()) == 8
    # The receiver as its own cut is allowed as far as borrows go; its cells are no faces.
    with pytest.raises(FatalCallError, match=CUT_NOT_FOUND):
        m.crack(m)
    assert UMesh.crack.__text_signature__ == "($self, cut_mesh)"


@pytest.mark.parametrize("kind, rows, message", [
    ("SEG2", [[0, 4]], CUT_NOT_FOUND),            # a diagonal, not an edge
    ("VERTEX", [[4]], CUT_NOT_FOUND),             # of another dimension than the faces
    ("SEG2", [[4, 60]], CUT_NOT_FOUND),           # a node the mesh does not have
    ("SEG2", [[4, 600]], "node 600"),             # a node the cut's own coordinates lack
])
def test_crack_refuses_what_is_no_face(kind, rows, message):
    m = build_cmesh([0.0, 1.0, 2.0], [0.0, 1.0])
    cut = UMesh(np.zeros((100, 2)))
    cut.add_regular_block(kind, np.array(rows, u64))
    with pytest.raises(FatalCallError, match=message):
        m.crack(cut)


def test_crack_needs_cells_around_the_cut():
    cut = cut_of(unit_square(), "SEG2", [[0, 1]])
    with pytest.raises(FatalCallError):
        UMesh(np.zeros((4, 2))).crack(cut)
    bad = UMesh(np.zeros((2, 2)))
    bad.add_regular_block("QUAD4", np.array([[0, 1, 2, 3]], u64))
    with pytest.raises(FatalCallError, match="node 2"):
        bad.crack(cut)
