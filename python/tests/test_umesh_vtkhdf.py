"""UMesh in VTKHDF files: the layout as h5py sees it, VTK's own HDF reader on our files, and our
reader on what VTK's HDF writer makes (single grids, partitions, collections)."""
import h5py
import numpy as np
import pytest
import vtk
from vtk.util.numpy_support import vtk_to_numpy

import velkranpy
from conftest import fatal_call_error
from test_umesh_vtk import CELLS, CUBE_FACES, POINTS, PYRAMID_FACES, blocks_of, expected_blocks, in_block_order, umesh, vtk_cells, vtk_grid

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()
u64 = np.uint64
NOT_POLYHEDRA = [c for c in CELLS if c[0] != 42]


def vtk_hdf_read(path):
    r = vtk.vtkHDFReader()
    r.SetFileName(path)
    r.Update()
    return r.GetOutput()


def vtk_hdf_write(data, path):
    w = vtk.vtkHDFWriter()
    w.SetFileName(path)
    w.SetInputData(data)
    assert w.Write() == 1


@pytest.mark.parametrize("cells", [CELLS, NOT_POLYHEDRA], ids=["polyhedra", "no polyhedra"])
def test_layout(tmp_path, cells):
    path = str(tmp_path / "m.vtkhdf")
    umesh(cells).write(path)
    cells = in_block_order(cells)
    # A polyhedron's cell connectivity holds its distinct points, its faces go to the face arrays.
    nodes = [sorted({n for f in c for n in f}) if code == 42 else c for code, c in cells]
    faces = [f for code, c in cells if code == 42 for f in c]
    expected = {
        "NumberOfPoints": (np.int64, [len(POINTS)]),
        "NumberOfCells": (np.int64, [len(cells)]),
        "NumberOfConnectivityIds": (np.int64, [sum(map(len, nodes))]),
        "Points": (np.float64, POINTS),
        "Types": (np.uint8, [code for code, _ in cells]),
        "Offsets": (np.int64, np.cumsum([0] + [len(c) for c in nodes])),
        "Connectivity": (np.int64, [n for c in nodes for n in c]),
    }
    if faces:
        expected |= {
            "NumberOfFaces": (np.int64, [len(faces)]),
            "NumberOfFaceConnectivityIds": (np.int64, [sum(map(len, faces))]),
            "NumberOfPolyhedronToFaceIds": (np.int64, [len(faces)]),
            "FaceConnectivity": (np.int64, [n for f in faces for n in f]),
            "FaceOffsets": (np.int64, np.cumsum([0] + [len(f) for f in faces])),
            "PolyhedronToFaces": (np.int64, np.arange(len(faces))),
            "PolyhedronOffsets": (np.int64, np.cumsum([0] + [len(c) if code == 42 else 0 for code, c in cells])),
        }
    with h5py.File(path) as f:
        assert list(f) == ["VTKHDF"]
        g = f["VTKHDF"]
        t = g.attrs.get_id("Type")
        ttype = t.get_type()
        assert t.shape == () and ttype.get_size() == 16 and not ttype.is_variable_str()
        assert ttype.get_strpad() == h5py.h5t.STR_NULLPAD and ttype.get_cset() == h5py.h5t.CSET_ASCII
        assert g.attrs["Type"] == b"UnstructuredGrid"
        # Face arrays came with version 2.5.
        assert g.attrs["Version"].dtype == np.int64 and list(g.attrs["Version"]) == [2, 5 if faces else 0]
        assert sorted(g) == sorted(expected)
        for name, (dtype, values) in expected.items():
            d = g[name]
            assert d.dtype == dtype and d.chunks is None and d.compression is None, name
            np.testing.assert_array_equal(d[()], values, err_msg=name)


def test_vtk_reads_our_files(tmp_path):
    # Polyhedra included: VTK finds the same cells and the same faces.
    path = str(tmp_path / "m.vtkhdf")
    umesh().write(path)
    grid = vtk_hdf_read(path)
    np.testing.assert_array_equal(vtk_to_numpy(grid.GetPoints().GetData()), POINTS)
    assert vtk_cells(grid) == in_block_order(CELLS)


def test_planar_meshes_come_back_with_three_columns(tmp_path):
    m = UMesh(POINTS[:, :2].copy())
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    path = str(tmp_path / "m.vtkhdf")
    m.write(path)
    expected = POINTS.copy()
    expected[:, 2] = 0
    np.testing.assert_array_equal(UMesh.read(path).coords(), expected)
    np.testing.assert_array_equal(vtk_to_numpy(vtk_hdf_read(path).GetPoints().GetData()), expected)


def test_round_trip_of_every_type_with_a_cell_code(tmp_path):
    path = str(tmp_path / "m.VTKHDF")
    umesh().write(path)
    back = UMesh.read(path)
    np.testing.assert_array_equal(back.coords(), POINTS)
    assert blocks_of(back) == expected_blocks()


def shifted_grid(shift, cells):
    return vtk_grid(cells, POINTS + shift)


def test_we_read_what_vtk_writes(tmp_path):
    path = str(tmp_path / "one.vtkhdf")
    vtk_hdf_write(vtk_grid(), path)
    with h5py.File(path) as f:
        assert "PolyhedronToFaces" in f["VTKHDF"]
    m = UMesh.read(path)
    np.testing.assert_array_equal(m.coords(), POINTS)
    assert blocks_of(m) == expected_blocks()


def test_partitions_become_one_mesh(tmp_path):
    # Each partition numbers its points, offsets and faces from 0; the mesh holds them one after
    # the other.
    first, second = CELLS[:4] + CELLS[8:9], CELLS[4:8] + CELLS[9:]
    pds = vtk.vtkPartitionedDataSet()
    pds.SetPartition(0, shifted_grid(0, first))
    pds.SetPartition(1, shifted_grid(10, second))
    path = str(tmp_path / "parts.vtkhdf")
    vtk_hdf_write(pds, path)
    with h5py.File(path) as f:
        assert list(f["VTKHDF/NumberOfPoints"]) == [len(POINTS)] * 2
        assert list(f["VTKHDF/NumberOfFaces"]) == [len(CUBE_FACES), len(PYRAMID_FACES)]
    m = UMesh.read(path)
    np.testing.assert_array_equal(m.coords(), np.concatenate([POINTS, POINTS + 10]))
    shift = len(POINTS)
    moved = [(code, [[n + shift for n in f] for f in nodes] if code == 42 else [n + shift for n in nodes])
             for code, nodes in second]
    assert blocks_of(m) == expected_blocks(first + moved)


def test_collections_give_their_first_grid(tmp_path):
    pdc = vtk.vtkPartitionedDataSetCollection()
    for k, shift in enumerate((0, 5)):
        pds = vtk.vtkPartitionedDataSet()
        pds.SetPartition(0, shifted_grid(shift, NOT_POLYHEDRA))
        pdc.SetPartitionedDataSet(k, pds)
    mb = vtk.vtkMultiBlockDataSet()
    mb.SetBlock(0, shifted_grid(0, NOT_POLYHEDRA))
    mb.SetBlock(1, shifted_grid(5, NOT_POLYHEDRA))
    for name, data in (("pdc.vtkhdf", pdc), ("mb.vtkhdf", mb)):
        path = str(tmp_path / name)
        vtk_hdf_write(data, path)
        m = UMesh.read(path)
        np.testing.assert_array_equal(m.coords(), POINTS)
        assert blocks_of(m) == expected_blocks(NOT_POLYHEDRA)


def test_collections_name_each_further_grid_in_a_warning(tmp_path, capfd):
    # VTK names a member after its block's name when it has one, newline and all; members are
    # taken in byte order of their names. Members of other types go unmentioned.
    pdc = vtk.vtkPartitionedDataSetCollection()
    for k, (shift, name) in enumerate(((0, None), (5, "wall\nside"), (9, "inlet"))):
        pds = vtk.vtkPartitionedDataSet()
        pds.SetPartition(0, shifted_grid(shift, NOT_POLYHEDRA))
        pdc.SetPartitionedDataSet(k, pds)
        if name:
            pdc.GetMetaData(k).Set(vtk.vtkCompositeDataSet.NAME(), name)
    inner = vtk.vtkMultiBlockDataSet()
    inner.SetBlock(0, shifted_grid(5, NOT_POLYHEDRA))
    image = vtk.vtkImageData()
    image.SetDimensions(2, 2, 2)
    inner.SetBlock(1, image)
    mb = vtk.vtkMultiBlockDataSet()
    mb.SetBlock(0, shifted_grid(0, NOT_POLYHEDRA))
    mb.SetBlock(1, inner)
    cases = [
        (pdc, "pdc.vtkhdf", {"Assembly": None, "Block0": b"UnstructuredGrid", "inlet": b"UnstructuredGrid",
                             "wall\nside": b"UnstructuredGrid"}, ["inlet", '"wall\\nside"']),
        (mb, "mb.vtkhdf", {"Assembly": None, "Block_1": b"UnstructuredGrid", "Block_3": b"UnstructuredGrid",
                           "Block_4": b"ImageData"}, ["Block_3"]),
    ]
    for data, name, members, skipped in cases:
        path = str(tmp_path / name)
        vtk_hdf_write(data, path)
        with h5py.File(path) as f:
            assert {k: f["VTKHDF"][k].attrs.get("Type") for k in f["VTKHDF"]} == members
        capfd.readouterr()
        m = UMesh.read(path)
        assert capfd.readouterr().err == "".join(
            f"warning: VTKHDF collection member {s} skipped: only the first grid is read\n" for s in skipped)
        np.testing.assert_array_equal(m.coords(), POINTS)
        assert blocks_of(m) == expected_blocks(NOT_POLYHEDRA)


def test_errors_name_their_cause(tmp_path):
    plain = tmp_path / "plain.vtkhdf"
    with h5py.File(plain, "w") as f:
        f["x"] = [1]
    image = tmp_path / "image.vtkhdf"
    with h5py.File(image, "w") as f:
        f.create_group("VTKHDF").attrs["Type"] = np.bytes_("ImageData")
    quadratic = UMesh(np.zeros((6, 2)))
    quadratic.add_regular_block("TRI6", np.array([[0, 1, 2, 3, 4, 5]], u64))
    cases = [
        (lambda: UMesh.read(str(plain)), 'MalformedFile("Not a VTKHDF file")'),
        (lambda: UMesh.read(str(image)),
         f'MalformedFile("Cannot read {image}: Group should be of attribute `UnstructuredGrid`,\\n'
         '        `PartitionedDataSetCollection` or `MultiblockDataSet`")'),
        (lambda: quadratic.write(str(tmp_path / "q.vtkhdf")), 'Encode("Unsupported ElementType for VTKHDF: TRI6")'),
    ]
    for call, text in cases:
        with pytest.raises(FatalCallError) as err:
            call()
        assert str(err.value).endswith(": " + text)
    assert not (tmp_path / "q.vtkhdf").exists()


def test_node_numbers_outside_the_points_are_refused(tmp_path):
    path = str(tmp_path / "m.vtkhdf")
    umesh(NOT_POLYHEDRA).write(path)
    with h5py.File(path, "r+") as f:
        conn = f["VTKHDF/Connectivity"]
        conn[0] = len(POINTS)
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value).endswith(f': MalformedFile("VTKHDF cell 0 uses point {len(POINTS)} (entry 0 of Connectivity), '
                                   f'outside the {len(POINTS)} points of the grid")')


@pytest.mark.parametrize("face", [-1, -7])
def test_negative_face_numbers_are_refused(tmp_path, face):
    # Converted to unsigned by the library, a negative face number read as face 0.
    path = str(tmp_path / "m.vtkhdf")
    umesh().write(path)
    with h5py.File(path, "r+") as f:
        g = f["VTKHDF"]
        uses = g["PolyhedronToFaces"]
        entry = len(uses) - 1
        uses[entry] = face
        cell = int(np.flatnonzero(g["Types"][()] == 42)[-1])  # the last polyhedron has the last face
        faces = int(g["NumberOfFaces"][0])
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value).endswith(f': MalformedFile("VTKHDF polyhedron {cell} uses face {face} (entry {entry} of '
                                   f'PolyhedronToFaces), outside the {faces} faces of its piece")')


def tetrahedron_as_polyhedron():
    """One PHED of the four triangles of a tetrahedron: its face arrays are FaceOffsets
    [0, 3, 6, 9, 12], PolyhedronToFaces [0, 1, 2, 3], PolyhedronOffsets [0, 4], Offsets [0, 4]."""
    m = UMesh(np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]))
    m.add_poly_block("PHED", np.array([0, 2, 1, S, 0, 1, 3, S, 1, 2, 3, S, 2, 0, 3], u64), np.array([15], u64))
    return m


S = np.iinfo(np.uint64).max
I64 = np.iinfo(np.int64)
# An entry of an index array set to a value, with the refusal. (array, entry, value, message)
INDEX_ENTRIES = {
    "FaceOffsets -1": ("FaceOffsets", 1, -1, "VTKHDF FaceOffsets entry 1 is negative: -1"),
    "FaceOffsets starting at -1": ("FaceOffsets", 0, -1, "VTKHDF FaceOffsets entry 0 is negative: -1"),
    "FaceOffsets INT64_MIN": ("FaceOffsets", 2, I64.min, f"VTKHDF FaceOffsets entry 2 is negative: {I64.min}"),
    "Offsets starting at -1": ("Offsets", 0, -1, "VTKHDF Offsets entry 0 is negative: -1"),
    "Offsets INT64_MIN": ("Offsets", 1, I64.min, f"VTKHDF Offsets entry 1 is negative: {I64.min}"),
    "PolyhedronOffsets -1": ("PolyhedronOffsets", 0, -1, "VTKHDF PolyhedronOffsets entry 0 is negative: -1"),
    "PolyhedronToFaces -1": ("PolyhedronToFaces", 2, -1,
                             "VTKHDF polyhedron 0 uses face -1 (entry 2 of PolyhedronToFaces), outside the 4 faces of "
                             "its piece"),
    "FaceConnectivity -1": ("FaceConnectivity", 4, -1,
                            "VTKHDF cell 0 uses point -1 (entry 4 of FaceConnectivity), outside the 4 points of the "
                            "grid"),
    "Connectivity -5": ("Connectivity", 3, -5,
                        "VTKHDF cell 0 uses point -5 (entry 3 of Connectivity), outside the 4 points of the grid"),
    "NumberOfFaces -1": ("NumberOfFaces", 0, -1, "VTKHDF NumberOfFaces of partition 0 is negative: -1"),
}


@pytest.mark.parametrize("case", sorted(INDEX_ENTRIES))
def test_negative_entries_of_index_arrays_are_refused_by_array_and_entry(tmp_path, case):
    # FaceOffsets, Offsets and PolyhedronOffsets were read as unsigned, and the library's conversion
    # takes a negative number for 0: FaceOffsets [0, -1, 6, 9, 12] read as a first face of no nodes
    # and a second of six.
    array, entry, value, text = INDEX_ENTRIES[case]
    path = str(tmp_path / "m.vtkhdf")
    tetrahedron_as_polyhedron().write(path)
    with h5py.File(path, "r+") as f:
        f["VTKHDF"][array][entry] = value
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value).endswith(f': MalformedFile("{text}")')


@pytest.mark.parametrize("middle", [-1, I64.max])
def test_offsets_that_run_backwards_are_malformed(tmp_path, middle):
    # 8 HEX8 cells whose fourth offset is -1 or 2^63 - 1: the nodes of a cell ran "from 24 to 0",
    # an index failure that named no kind of error.
    path = str(tmp_path / "m.vtkhdf")
    k = np.arange(3.0)
    velkranpy.build_cmesh(k, k, k).write(path)
    with h5py.File(path, "r+") as f:
        f["VTKHDF/Offsets"][4] = middle
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value).endswith(
        ': MalformedFile("VTKHDF Offsets entry 4 is negative: -1")' if middle < 0 else
        f': MalformedFile("VTKHDF cell 3 has the nodes from 24 to {middle} of Connectivity (entries 3 and 4 of '
        'Offsets), which holds 64 for its piece")')


THREE_CELLS = [CELLS[3], CELLS[5], CELLS[6]]  # TRI3, QUAD4, TET4: 11 connectivity ids


@pytest.mark.parametrize("edit, text", [
    # Three cells never come back as fewer.
    ({"Types": [5]}, "VTKHDF partition 0 has 3 cells, which need 3 entries of Types, but only 1 remain"),
    ({"Types": [], "Offsets": [0]},
     "VTKHDF partition 0 has 3 cells, which need 3 entries of Types, but only 0 remain"),
    ({"Offsets": [0, 3, 7]}, "VTKHDF partition 0 has 3 cells, which need 4 entries of Offsets, but only 3 remain"),
    ({"NumberOfCells": [4]}, "VTKHDF partition 0 has 4 cells, which need 4 entries of Types, but only 3 remain"),
    ({"NumberOfCells": [2]}, "VTKHDF partitions use 2 of the 3 entries of Types"),
    ({"NumberOfConnectivityIds": [7]}, "VTKHDF partitions use 7 of the 11 entries of Connectivity"),
], ids=["types short", "types empty", "offsets short", "more cells", "fewer cells", "fewer ids"])
def test_counts_and_arrays_must_agree(tmp_path, edit, text):
    path = str(tmp_path / "m.vtkhdf")
    umesh(THREE_CELLS).write(path)
    with h5py.File(path, "r+") as f:
        for name, values in edit.items():
            del f["VTKHDF"][name]
            f["VTKHDF"][name] = np.asarray(values, dtype=np.uint8 if name == "Types" else np.int64)
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value).endswith(f': MalformedFile("{text}")')


def test_vtk_reads_a_large_grid_of_ours(tmp_path):
    n = 20
    k = np.arange(n + 1.0)
    points = np.stack(np.meshgrid(k, k, k, indexing="ij"), -1).reshape(-1, 3)
    i, j, l = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    base = ((i * (n + 1) + j) * (n + 1) + l).ravel()
    dj, di = n + 1, (n + 1) ** 2
    hexes = np.stack([base, base + di, base + di + dj, base + dj,
                      base + 1, base + di + 1, base + di + dj + 1, base + dj + 1], 1).astype(u64)
    m = UMesh(points)
    m.add_regular_block("HEX8", hexes)
    path = str(tmp_path / "big.vtkhdf")
    m.write(path)
    grid = vtk_hdf_read(path)
    np.testing.assert_array_equal(vtk_to_numpy(grid.GetPoints().GetData()), points)
    np.testing.assert_array_equal(vtk_to_numpy(grid.GetCells().GetConnectivityArray()), hexes.ravel())
    back = UMesh.read(path)
    np.testing.assert_array_equal(back.blocks()["HEX8"], hexes)
