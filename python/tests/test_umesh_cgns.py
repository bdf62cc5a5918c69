"""UMesh in CGNS files: the node tree as h5py sees it, VTK's CGNS reader on our files, and what
our reader makes of files changed behind its back."""
import h5py
import numpy as np
import pytest
import vtk
from vtk.util.numpy_support import vtk_to_numpy

import velkranpy
from conftest import fatal_call_error
from test_umesh_vtk import blocks_of

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()
u64 = np.uint64
SEP = 2**64 - 1

CUBE = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], float)
FACES = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]


def poly(m, name, rows):
    m.add_poly_block(name, np.array([n for r in rows for n in r], u64), np.cumsum([len(r) for r in rows]).astype(u64))


def phed_row(faces):
    return [n for k, f in enumerate(faces) for n in ([SEP] if k else []) + f]


def cube_mesh():
    """A triangle, the cube's faces as polygons and the cube, its third face listed reversed."""
    m = UMesh(CUBE)
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    poly(m, "PGON", FACES)
    poly(m, "PHED", [phed_row([f[::-1] if k == 2 else f for k, f in enumerate(FACES)])])
    return m


def written(tmp_path, m, name="m.cgns"):
    path = str(tmp_path / name)
    m.write(path)
    return path


def fixed(attrs, name, size):
    a = attrs.get_id(name)
    t = a.get_type()
    assert a.shape == () and isinstance(t, h5py.h5t.TypeStringID) and not t.is_variable_str(), name
    assert t.get_size() == size and t.get_cset() == h5py.h5t.CSET_ASCII, name
    return attrs[name]


NODES = [
    # path, label, type, flags, data (None: no " data")
    ("CGNSLibraryVersion", "CGNSLibraryVersion_t", "R4", 0, (np.float32, [4.0])),
    ("Base", "CGNSBase_t", "I4", 1, (np.int32, [3, 3])),
    ("Base/Zone1", "Zone_t", "I8", 1, (np.int64, [[8], [1], [0]])),
    ("Base/Zone1/ZoneType", "ZoneType_t", "C1", 1, (np.int8, list(b"Unstructured"))),
    ("Base/Zone1/GridCoordinates", "GridCoordinates_t", "MT", 1, None),
    ("Base/Zone1/GridCoordinates/CoordinateX", "DataArray_t", "R8", 0, (np.float64, CUBE[:, 0])),
    ("Base/Zone1/GridCoordinates/CoordinateY", "DataArray_t", "R8", 0, (np.float64, CUBE[:, 1])),
    ("Base/Zone1/GridCoordinates/CoordinateZ", "DataArray_t", "R8", 0, (np.float64, CUBE[:, 2])),
    ("Base/Zone1/TRI3", "Elements_t", "I4", 1, (np.int32, [5, 0])),
    ("Base/Zone1/TRI3/ElementRange", "IndexRange_t", "I8", 1, (np.int64, [1, 1])),
    ("Base/Zone1/TRI3/ElementConnectivity", "DataArray_t", "I8", 1, (np.int64, [1, 2, 3])),
    ("Base/Zone1/PGON", "Elements_t", "I4", 1, (np.int32, [22, 0])),
    ("Base/Zone1/PGON/ElementRange", "IndexRange_t", "I8", 1, (np.int64, [2, 7])),
    ("Base/Zone1/PGON/ElementConnectivity", "DataArray_t", "I8", 1, (np.int64, np.array(FACES).ravel() + 1)),
    ("Base/Zone1/PGON/ElementStartOffset", "DataArray_t", "I8", 1, (np.int64, [0, 4, 8, 12, 16, 20, 24])),
    ("Base/Zone1/PHED", "Elements_t", "I4", 1, (np.int32, [23, 0])),
    ("Base/Zone1/PHED/ElementRange", "IndexRange_t", "I8", 1, (np.int64, [8, 8])),
    ("Base/Zone1/PHED/ElementConnectivity", "DataArray_t", "I8", 1, (np.int64, [2, 3, -4, 5, 6, 7])),
    ("Base/Zone1/PHED/ElementStartOffset", "DataArray_t", "I8", 1, (np.int64, [0, 6])),
]


def test_node_tree(tmp_path):
    with h5py.File(written(tmp_path, cube_mesh())) as f:
        assert fixed(f.attrs, "label", 33) == b"Root Node of HDF5 File"
        assert fixed(f.attrs, "name", 33) == b"HDF5 MotherNode"
        assert fixed(f.attrs, "type", 3) == b"MT"
        assert "flags" not in f.attrs
        assert f[" format"].dtype == np.int8 and bytes(f[" format"][()].astype(np.uint8)) == b"IEEE_LITTLE_32\0"
        assert bytes(f[" hdf5version"][()].astype(np.uint8)) == b"HDF5 Version 1.10.6" + b"\0" * 14
        seen = []
        f.visit(lambda name: seen.append(name) if isinstance(f[name], h5py.Group) else None)
        assert sorted(seen) == sorted(p for p, *_ in NODES)
        for path, label, dtype, flags, data in NODES:
            node = f[path]
            assert sorted(node.attrs) == ["flags", "label", "name", "type"], path
            assert fixed(node.attrs, "label", 33) == label.encode(), path
            assert fixed(node.attrs, "name", 33) == path.rsplit("/", 1)[-1].encode(), path
            # Two letters and a NUL.
            raw = np.zeros((), "S3")
            node.attrs.get_id("type").read(raw)
            assert bytes(raw) == dtype.encode() + b"\0" and fixed(node.attrs, "type", 3) == dtype.encode(), path
            fl = node.attrs.get_id("flags")
            assert fl.dtype == np.int32 and fl.shape == (1,) and list(node.attrs["flags"]) == [flags], path
            if data is None:
                assert " data" not in node, path
            else:
                d = node[" data"]
                assert d.dtype == data[0] and d.chunks is None and d.compression is None, path
                np.testing.assert_array_equal(d[()], data[1], err_msg=path)


def leaves(o):
    if o.IsA("vtkMultiBlockDataSet"):
        for i in range(o.GetNumberOfBlocks()):
            if o.GetBlock(i) is not None:
                yield from leaves(o.GetBlock(i))
    else:
        yield o


def vtk_cgns_read(path):
    r = vtk.vtkCGNSReader()
    r.SetFileName(path)
    r.UpdateInformation()
    r.EnableAllBases()
    r.Update()
    (grid,) = leaves(r.GetOutput())
    return grid


@pytest.mark.parametrize("name, rows", [
    ("TRI3", [[0, 1, 2], [2, 3, 0]]),
    ("QUAD4", [[0, 1, 2, 3], [4, 5, 6, 7]]),
    ("TET4", [[0, 1, 3, 4]]),
    ("HEX8", [list(range(8))]),
    ("PGON", [[0, 1, 2], [4, 5, 6, 7, 3]]),
])
def test_vtk_reads_our_files(tmp_path, name, rows):
    m = UMesh(CUBE)
    if name == "PGON":
        poly(m, name, rows)
    else:
        m.add_regular_block(name, np.array(rows, u64))
    grid = vtk_cgns_read(written(tmp_path, m))
    np.testing.assert_array_equal(vtk_to_numpy(grid.GetPoints().GetData()), CUBE)
    cells = [[grid.GetCell(i).GetPointId(k) for k in range(grid.GetCell(i).GetNumberOfPoints())]
             for i in range(grid.GetNumberOfCells())]
    assert cells == rows


def test_vtk_reads_our_polyhedra(tmp_path):
    grid = vtk_cgns_read(written(tmp_path, cube_mesh()))
    assert [grid.GetCellType(i) for i in range(grid.GetNumberOfCells())] == [vtk.VTK_POLYHEDRON]
    ids = vtk.vtkIdList()
    grid.GetFaceStream(0, ids)
    stream = [ids.GetId(k) for k in range(ids.GetNumberOfIds())]
    # Every face in its direction, the reversed one too: the cube is closed and outward.
    assert stream == [6] + [n for k, f in enumerate(FACES) for n in [4] + (f[::-1] if k == 2 else f)]
    sizes = vtk.vtkCellSizeFilter()
    sizes.SetInputData(grid)
    sizes.Update()
    assert vtk_to_numpy(sizes.GetOutput().GetCellData().GetArray("Volume"))[0] == pytest.approx(1.0)


def test_round_trip(tmp_path):
    back = UMesh.read(written(tmp_path, cube_mesh(), "m.CGNS"))
    np.testing.assert_array_equal(back.coords(), CUBE)
    face = [f[::-1] if k == 2 else f for k, f in enumerate(FACES)]
    assert blocks_of(back) == {"TRI3": [[0, 1, 2]], "PGON": FACES, "PHED": [phed_row(face)]}


def test_a_section_of_an_unknown_type_is_skipped_with_a_warning(tmp_path, capfd):
    path = written(tmp_path, cube_mesh())
    with h5py.File(path, "r+") as f:
        f["Base/Zone1/TRI3/ data"][0] = 20
    capfd.readouterr()
    back = UMesh.read(path)
    assert capfd.readouterr().err == "warning: unsupported CGNS element type 20, section skipped\n"
    assert sorted(back.blocks()) == ["PGON", "PHED"]


def test_errors_name_their_cause(tmp_path):
    structured = written(tmp_path, cube_mesh(), "s.cgns")
    with h5py.File(structured, "r+") as f:
        del f["Base/Zone1/ZoneType/ data"]
        f["Base/Zone1/ZoneType/ data"] = np.frombuffer(b"Structured", np.int8)
    line = written(tmp_path, cube_mesh(), "l.cgns")
    with h5py.File(line, "r+") as f:
        f["Base/ data"][...] = [1, 4]
    quadratic = UMesh(CUBE)
    quadratic.add_regular_block("SEG3", np.array([[0, 1, 2]], u64))
    four = UMesh(np.zeros((2, 4)))
    cases = [
        (lambda: UMesh.read(structured), 'Parse("unsupported zone type: Structured")'),
        (lambda: UMesh.read(line), 'Parse("Unsupported dimension combo (1, 4)")'),
        (lambda: quadratic.write(str(tmp_path / "q.cgns")), 'InvalidMesh("unsupported ElementType for CGNS export: SEG3")'),
        (lambda: four.write(str(tmp_path / "f.cgns")),
         'InvalidMesh("CGNS files hold at most 3 coordinate columns, the mesh has 4")'),
    ]
    for call, text in cases:
        with pytest.raises(FatalCallError) as err:
            call()
        assert str(err.value).endswith(": " + text)
    assert not (tmp_path / "q.cgns").exists() and not (tmp_path / "f.cgns").exists()


def test_we_read_what_gmsh_writes(tmp_path):
    # gmsh writes through the CGNS library: 32-bit zone sizes, boundary conditions, families.
    gmsh = pytest.importorskip("gmsh")
    path = str(tmp_path / "box.cgns")
    gmsh.initialize()
    try:
        gmsh.option.setNumber("General.Terminal", 0)
        gmsh.model.occ.addBox(0, 0, 0, 1, 1, 1)
        gmsh.model.occ.synchronize()
        gmsh.option.setNumber("Mesh.MeshSizeMax", 0.5)
        gmsh.model.mesh.generate(3)
        _, xyz, _ = gmsh.model.mesh.getNodes()
        types, tags, _ = gmsh.model.mesh.getElements(3)
        gmsh.write(path)
    finally:
        gmsh.finalize()
    back = UMesh.read(path)
    points = xyz.reshape(-1, 3)
    np.testing.assert_array_equal(np.unique(back.coords(), axis=0), np.unique(points, axis=0))
    assert len(back.coords()) == len(points)
    assert [len(t) for t in tags] == [len(back.blocks()["TET4"])]


def tetrahedron():
    m = UMesh(CUBE[[0, 1, 3, 4]])
    m.add_regular_block("TET4", np.array([[0, 1, 2, 3]], u64))
    return m


@pytest.mark.parametrize("column, length", [("CoordinateX", 7), ("CoordinateY", 3), ("CoordinateZ", 5)])
def test_coordinates_must_hold_one_value_per_vertex_of_the_zone(tmp_path, column, length):
    # CoordinateX 3 values longer than the others once gave 3 more nodes, at (0, 0, 0).
    path = written(tmp_path, tetrahedron())
    name = f"Base/Zone1/GridCoordinates/{column}/ data"
    with h5py.File(path, "r+") as f:
        del f[name]
        f[name] = np.arange(float(length))
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value).endswith(f": MalformedFile(\"Zone_t '/Base/Zone1' has 4 vertices, but its {column} holds "
                                   f"{length} values\")")
