"""Meshes whose converted arrays span many slices of a write: h5py and meshio read what the
writers made a slice at a time, against the arrays worked out here with NumPy."""
import h5py
import meshio
import numpy as np
import pytest

import velkranpy

SEP = np.iinfo(np.uint64).max
STEP = "ENS_MAA/mesh/-0000000000000000001-0000000000000000001"
# MED's node order of a hexahedron, from ours.
MED_HEX8 = [4, 5, 6, 7, 0, 1, 2, 3]


@pytest.fixture(scope="module")
def hexes():
    """27 000 HEX8 cells: 216 000 node numbers, a slice and a half."""
    axis = np.arange(31.0)
    return velkranpy.build_cmesh(axis, axis / 2, axis / 3)


@pytest.fixture(scope="module")
def polyhedra():
    """13 824 PHED cells of six faces: 400 896 values, three slices and more."""
    axis = np.arange(25.0)
    return velkranpy.build_cmesh(axis, axis, axis).polyze()


def rows_of(mesh):
    data, ends = mesh.blocks()["PHED"]
    return np.split(data, ends[:-1].astype(np.int64))


def faces_of(row):
    """The pieces of a row between its separators (none of them empty here)."""
    return [f[f != SEP].tolist() for f in np.split(row, np.flatnonzero(row == SEP))]


def check_med_hexes(path, mesh):
    conn = mesh.blocks()["HEX8"]
    with h5py.File(path) as f:
        np.testing.assert_array_equal(f[STEP + "/NOE/COO"][()], mesh.coords().T.ravel())
        np.testing.assert_array_equal(f[STEP + "/MAI/HE8/NOD"][()], conn[:, MED_HEX8].T.ravel() + 1)


def check_cgns_hexes(path, mesh):
    with h5py.File(path) as f:
        for c, axis in enumerate("XYZ"):
            np.testing.assert_array_equal(f[f"Base/Zone1/GridCoordinates/Coordinate{axis}/ data"][()], mesh.coords()[:, c])
        np.testing.assert_array_equal(f["Base/Zone1/HEX8/ElementConnectivity/ data"][()], mesh.blocks()["HEX8"].ravel() + 1)


def check_vtkhdf_hexes(path, mesh):
    conn = mesh.blocks()["HEX8"]
    with h5py.File(path) as f:
        g = f["VTKHDF"]
        np.testing.assert_array_equal(g["Connectivity"][()], conn.ravel())
        np.testing.assert_array_equal(g["Offsets"][()], np.arange(0, conn.size + 1, 8))
        np.testing.assert_array_equal(g["Types"][()], np.full(len(conn), 12))


def check_med_polyhedra(path, mesh):
    data, _ = mesh.blocks()["PHED"]
    faces = [f for row in rows_of(mesh) for f in faces_of(row)]
    with h5py.File(path) as f:
        g = f[STEP + "/MAI/POE"]
        np.testing.assert_array_equal(g["NOD"][()], data[data != SEP] + 1)
        np.testing.assert_array_equal(g["INN"][()], np.cumsum([1] + [len(x) for x in faces]))
        np.testing.assert_array_equal(g["IFN"][()], np.cumsum([1] + [len(faces_of(r)) for r in rows_of(mesh)]))


def check_vtkhdf_polyhedra(path, mesh):
    rows = rows_of(mesh)
    distinct = [np.unique(r[r != SEP]) for r in rows]
    faces = [f for row in rows for f in faces_of(row)]
    with h5py.File(path) as f:
        g = f["VTKHDF"]
        assert g["NumberOfConnectivityIds"][()].tolist() == [sum(map(len, distinct))]
        np.testing.assert_array_equal(g["Connectivity"][()], np.concatenate(distinct))
        np.testing.assert_array_equal(g["Offsets"][()], np.cumsum([0] + [len(d) for d in distinct]))
        np.testing.assert_array_equal(g["FaceConnectivity"][()], [n for x in faces for n in x])
        np.testing.assert_array_equal(g["FaceOffsets"][()], np.cumsum([0] + [len(x) for x in faces]))
        np.testing.assert_array_equal(g["PolyhedronOffsets"][()], np.cumsum([0] + [len(faces_of(r)) for r in rows]))


def check_vtu_polyhedra(path, mesh):
    got = meshio.read(path)
    assert [b.type for b in got.cells] == ["polyhedron8"]
    assert [[list(map(int, f)) for f in cell] for cell in got.cells[0].data] == [faces_of(r) for r in rows_of(mesh)]


@pytest.mark.parametrize("ext, mesh, check", [
    ("med", "hexes", check_med_hexes),
    ("cgns", "hexes", check_cgns_hexes),
    ("vtkhdf", "hexes", check_vtkhdf_hexes),
    ("med", "polyhedra", check_med_polyhedra),
    ("vtkhdf", "polyhedra", check_vtkhdf_polyhedra),
    ("vtu", "polyhedra", check_vtu_polyhedra),
])
def test_peers_read_arrays_written_over_many_slices(tmp_path, request, ext, mesh, check):
    m = request.getfixturevalue(mesh)
    path = str(tmp_path / f"m.{ext}")
    m.write(path)
    check(path, m)
