"""Polyhedron (PHED) rows through every format that holds them: a round trip gives the rows as
written; a stray separator (leading, trailing or doubled) stays in JSON and YAML and makes no face
anywhere else, as VTK and meshio see the files."""
import meshio
import numpy as np
import pytest
import vtk
from vtk.util.numpy_support import vtk_to_numpy

import velkranpy
from test_umesh_cgns import vtk_cgns_read
from test_umesh_vtk import blocks_of, vtk_cells, vtk_read
from test_umesh_vtkhdf import vtk_hdf_read

UMesh = velkranpy.UMesh
u64 = np.uint64
S = 2**64 - 1

# A tetrahedron, a unit cube and a prism side by side, every face outward.
POINTS = np.array(
    [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]]
    + [[2, 0, 0], [3, 0, 0], [3, 1, 0], [2, 1, 0], [2, 0, 1], [3, 0, 1], [3, 1, 1], [2, 1, 1]]
    + [[4, 0, 0], [5, 0, 0], [4, 1, 0], [4, 0, 1], [5, 0, 1], [4, 1, 1]],
    float,
)
FACES = [
    [[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]],
    [[4, 7, 6, 5], [8, 9, 10, 11], [4, 5, 9, 8], [5, 6, 10, 9], [6, 7, 11, 10], [7, 4, 8, 11]],
    [[12, 14, 13], [15, 16, 17], [12, 13, 16, 15], [13, 14, 17, 16], [14, 12, 15, 17]],
]
VOLUMES = [1 / 6, 1.0, 0.5]


def row(faces):
    """The row as the mesh holds it: a separator between two faces."""
    return [n for k, f in enumerate(faces) for n in ([S] if k else []) + f]


ROWS = [row(f) for f in FACES]
# The same polyhedra with stray separators: after the last face (the tetrahedron, end offset 16),
# before the first and doubled (the cube); the prism has none.
STRAY = [ROWS[0] + [S], [S] + row(FACES[1][:3]) + [S, S] + row(FACES[1][3:]), ROWS[2]]


def mesh(rows):
    """The polyhedra, and every face as a polygon (which CGNS needs to name the faces)."""
    m = UMesh(POINTS)
    polygons = [f for faces in FACES for f in faces]
    m.add_poly_block("PGON", np.array(sum(polygons, []), u64), np.cumsum([len(f) for f in polygons]).astype(u64))
    m.add_poly_block("PHED", np.array(sum(rows, []), u64), np.cumsum([len(r) for r in rows]).astype(u64))
    return m


def round_trip(tmp_path, m, ext):
    path = str(tmp_path / f"m.{ext}")
    m.write(path)
    return path, UMesh.read(path)


FORMATS = ["json", "yaml", "med", "cgns", "vtu", "vtkhdf"]


@pytest.mark.parametrize("ext", FORMATS)
def test_rows_come_back_as_written(tmp_path, ext):
    _, back = round_trip(tmp_path, mesh(ROWS), ext)
    assert blocks_of(back)["PHED"] == ROWS
    np.testing.assert_array_equal(back.blocks()["PHED"][1], [15, 44, 66])


@pytest.mark.parametrize("ext", FORMATS)
def test_stray_separators_stay_in_text_formats_only(tmp_path, ext):
    # A row of separators only is a polyhedron without faces.
    _, back = round_trip(tmp_path, mesh(STRAY + [[S, S]]), ext)
    expected = STRAY + [[S, S]] if ext in ("json", "yaml") else ROWS + [[]]
    assert blocks_of(back)["PHED"] == expected


READERS = {"vtu": vtk_read, "vtkhdf": vtk_hdf_read, "cgns": vtk_cgns_read}


@pytest.mark.parametrize("ext", list(READERS))
def test_vtk_finds_only_the_faces_of_rows_with_stray_separators(tmp_path, ext):
    path = str(tmp_path / f"m.{ext}")
    mesh(STRAY).write(path)
    grid = READERS[ext](path)
    polyhedra = [faces for code, faces in vtk_cells(grid) if code == vtk.VTK_POLYHEDRON]
    assert polyhedra == FACES
    sizes = vtk.vtkCellSizeFilter()
    sizes.SetInputData(grid)
    sizes.Update()
    volumes = vtk_to_numpy(sizes.GetOutput().GetCellData().GetArray("Volume"))
    kept = [i for i in range(grid.GetNumberOfCells()) if grid.GetCellType(i) == vtk.VTK_POLYHEDRON]
    assert volumes[kept] == pytest.approx(VOLUMES)


def test_meshio_finds_only_the_faces_of_rows_with_stray_separators(tmp_path):
    # meshio reads polyhedra only in a file holding nothing else.
    m = UMesh(POINTS)
    m.add_poly_block("PHED", np.array(sum(STRAY, []), u64), np.cumsum([len(r) for r in STRAY]).astype(u64))
    path = str(tmp_path / "p.vtu")
    m.write(path)
    got = meshio.read(path)
    faces = {b.type: [[list(f) for f in cell] for cell in b.data] for b in got.cells}
    assert faces == {"polyhedron4": [FACES[0]], "polyhedron8": [FACES[1]], "polyhedron6": [FACES[2]]}
