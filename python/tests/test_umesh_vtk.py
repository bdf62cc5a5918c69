"""UMesh in VTK files, judged by VTK itself and by meshio: they read what we write, and we read
what they write (legacy 4.2 and 5.1, XML inline and appended, raw and compressed, in pieces)."""
import base64
import lzma
import struct
import subprocess
import sys
import zlib

import meshio
import numpy as np
import pytest
import vtk
from vtk.util.numpy_support import numpy_to_vtk, vtk_to_numpy

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()
u64 = np.uint64
SEP = 2**64 - 1

POINTS = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1], [2, 2, 2.5]])
CUBE_FACES = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]
PYRAMID_FACES = [[4, 5, 6, 7], [4, 5, 8], [5, 6, 8], [6, 7, 8], [7, 4, 8]]

# Cells of every type with a VTK code, as (code, node list); a polyhedron's list is its faces.
CELLS = [
    (1, [8]),
    (3, [0, 6]), (3, [1, 7]),
    (5, [0, 1, 2]),
    (7, [0, 1, 2, 3, 8]),
    (9, [4, 5, 6, 7]),
    (10, [0, 1, 3, 4]),
    (12, [0, 1, 2, 3, 4, 5, 6, 7]),
    (42, CUBE_FACES), (42, PYRAMID_FACES),
]
TYPE_OF_CODE = {1: "VERTEX", 3: "SEG2", 5: "TRI3", 7: "PGON", 9: "QUAD4", 10: "TET4", 12: "HEX8", 42: "PHED"}


def phed_row(faces):
    row = []
    for k, face in enumerate(faces):
        row += ([SEP] if k else []) + face
    return row


def umesh(cells=CELLS, points=POINTS):
    m = UMesh(points.astype(float))
    by_type = {}
    for code, nodes in cells:
        by_type.setdefault(TYPE_OF_CODE[code], []).append(phed_row(nodes) if code == 42 else nodes)
    for name, rows in by_type.items():
        if name in ("PGON", "PHED"):
            data = np.array([n for r in rows for n in r], u64)
            m.add_poly_block(name, data, np.cumsum([len(r) for r in rows]).astype(u64))
        else:
            m.add_regular_block(name, np.array(rows, u64))
    return m


def blocks_of(m):
    """Every block as lists of node lists, poly rows included."""
    out = {}
    for name, b in m.blocks().items():
        if isinstance(b, tuple):
            data, ends = b
            starts = np.concatenate([[0], ends[:-1]]).astype(int)
            out[name] = [[int(n) for n in data[s:e]] for s, e in zip(starts, ends.astype(int))]
        else:
            out[name] = [[int(n) for n in row] for row in b]
    return out


def expected_blocks(cells=CELLS):
    out = {}
    for code, nodes in sorted(cells, key=lambda c: list(TYPE_OF_CODE).index(c[0])):
        out.setdefault(TYPE_OF_CODE[code], []).append(phed_row(nodes) if code == 42 else nodes)
    # Blocks come in element-type order.
    order = ["VERTEX", "SEG2", "TRI3", "QUAD4", "PGON", "TET4", "HEX8", "PHED"]
    return {k: out[k] for k in order if k in out}


def vtk_grid(cells=CELLS, points=POINTS, point_type=np.float64):
    grid = vtk.vtkUnstructuredGrid()
    pts = vtk.vtkPoints()
    pts.SetData(numpy_to_vtk(points.astype(point_type), deep=True))
    grid.SetPoints(pts)
    for code, nodes in cells:
        ids = vtk.vtkIdList()
        stream = [len(nodes)] + [x for f in nodes for x in [len(f)] + f] if code == 42 else nodes
        for n in stream:
            ids.InsertNextId(n)
        grid.InsertNextCell(code, ids)
    return grid


def vtk_cells(grid):
    """(code, node list) of every cell of a VTK grid; polyhedra as their faces."""
    out = []
    for i in range(grid.GetNumberOfCells()):
        code = grid.GetCellType(i)
        if code == 42:
            ids = vtk.vtkIdList()
            grid.GetFaceStream(i, ids)
            stream = [ids.GetId(k) for k in range(ids.GetNumberOfIds())]
            faces, pos = [], 1
            for _ in range(stream[0]):
                faces.append(stream[pos + 1: pos + 1 + stream[pos]])
                pos += 1 + stream[pos]
            out.append((code, faces))
        else:
            cell = grid.GetCell(i)
            out.append((code, [cell.GetPointId(k) for k in range(cell.GetNumberOfPoints())]))
    return out


def in_block_order(cells):
    order = ["VERTEX", "SEG2", "TRI3", "QUAD4", "PGON", "TET4", "HEX8", "PHED"]
    return sorted(cells, key=lambda c: order.index(TYPE_OF_CODE[c[0]]))


def vtk_read(path):
    reader = vtk.vtkXMLUnstructuredGridReader() if path.endswith(".vtu") else vtk.vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


# ---- VTK and meshio read what we write -----------------------------------------------------------

@pytest.mark.parametrize("ext", ["vtu", "vtk"])
def test_vtk_reads_our_files(tmp_path, ext):
    cells = CELLS if ext == "vtu" else [c for c in CELLS if c[0] != 42]
    path = str(tmp_path / f"m.{ext}")
    umesh(cells).write(path)
    grid = vtk_read(path)
    np.testing.assert_array_equal(vtk_to_numpy(grid.GetPoints().GetData()), POINTS)
    assert vtk_to_numpy(grid.GetPoints().GetData()).dtype == np.float64
    assert vtk_cells(grid) == in_block_order(cells)


@pytest.mark.parametrize("ext", ["vtu", "vtk"])
def test_meshio_reads_our_files(tmp_path, ext):
    cells = [c for c in CELLS if c[0] != 42]
    path = str(tmp_path / f"m.{ext}")
    umesh(cells).write(path)
    got = meshio.read(path)
    np.testing.assert_array_equal(got.points, POINTS)
    meshio_names = {1: "vertex", 3: "line", 5: "triangle", 7: "polygon", 9: "quad", 10: "tetra", 12: "hexahedron"}
    expected = {}
    for code, nodes in in_block_order(cells):
        expected.setdefault(meshio_names[code], []).append(nodes)
    # meshio names polygons by their node count in some forms ("polygon5").
    blocks = {b.type.rstrip("0123456789"): [[int(n) for n in row] for row in b.data] for b in got.cells}
    assert blocks == expected


def test_meshio_reads_our_polyhedra(tmp_path):
    # meshio reads polyhedra only in a file holding nothing else.
    cells = [c for c in CELLS if c[0] == 42]
    path = str(tmp_path / "p.vtu")
    umesh(cells).write(path)
    got = meshio.read(path)
    faces = {b.type: [[list(f) for f in cell] for cell in b.data] for b in got.cells}
    assert faces == {"polyhedron8": [CUBE_FACES], "polyhedron5": [PYRAMID_FACES]}


# ---- we read what VTK and meshio write -----------------------------------------------------------

def legacy_writer(version, binary):
    def write(grid, path):
        w = vtk.vtkUnstructuredGridWriter()
        w.SetFileVersion(version)
        w.SetFileTypeToBinary() if binary else w.SetFileTypeToASCII()
        w.SetFileName(path)
        w.SetInputData(grid)
        assert w.Write() == 1
    return write


def xml_writer(mode, compressor="ZLib", header64=False, encode=False, block_size=None):
    def write(grid, path):
        w = vtk.vtkXMLUnstructuredGridWriter()
        w.SetFileName(path)
        w.SetInputData(grid)
        getattr(w, f"SetDataModeTo{mode}")()
        getattr(w, f"SetCompressorTypeTo{compressor}")()
        w.SetEncodeAppendedData(encode)
        if header64:
            w.SetHeaderTypeToUInt64()
        if block_size:
            w.SetBlockSize(block_size)
        assert w.Write() == 1
    return write


VTK_WRITERS = {
    "legacy_4.2_ascii": (legacy_writer(42, False), "vtk"),
    "legacy_4.2_binary": (legacy_writer(42, True), "vtk"),
    "legacy_5.1_ascii": (legacy_writer(51, False), "vtk"),
    "legacy_5.1_binary": (legacy_writer(51, True), "vtk"),
    "xml_ascii": (xml_writer("Ascii"), "vtu"),
    "xml_inline_zlib": (xml_writer("Binary"), "vtu"),
    "xml_appended_raw": (xml_writer("Appended", "None"), "vtu"),
    "xml_appended_zlib": (xml_writer("Appended", "ZLib"), "vtu"),
    "xml_appended_lz4": (xml_writer("Appended", "LZ4"), "vtu"),
    "xml_appended_lzma": (xml_writer("Appended", "LZMA"), "vtu"),
    "xml_appended_base64_lzma_uint64": (xml_writer("Appended", "LZMA", True, True), "vtu"),
}


@pytest.mark.parametrize("form", list(VTK_WRITERS))
def test_we_read_what_vtk_writes(tmp_path, form):
    write, ext = VTK_WRITERS[form]
    path = str(tmp_path / f"m.{ext}")
    write(vtk_grid(), path)
    m = UMesh.read(path)
    np.testing.assert_array_equal(m.coords(), POINTS)
    assert blocks_of(m) == expected_blocks()


def cube_in_a_larger_face_table():
    """A grid of the cube alone whose face table also holds the pyramid's other faces, which no
    cell names (a face table shared with a larger mesh)."""
    def cell_array(rows):
        a = vtk.vtkCellArray()
        for r in rows:
            a.InsertNextCell(len(r), list(r))
        return a
    grid = vtk.vtkUnstructuredGrid()
    grid.SetPoints(vtk_grid([]).GetPoints())
    types = vtk.vtkUnsignedCharArray()
    types.InsertNextValue(42)
    grid.SetPolyhedralCells(types, cell_array([range(8)]), cell_array([range(6)]), cell_array(CUBE_FACES + PYRAMID_FACES[1:]))
    return grid


# Blocks of 32 bytes: the faces named end inside a block of the face offsets.
@pytest.mark.parametrize("mode, compressor", [("Ascii", "None"), ("Binary", "None"), ("Binary", "ZLib"), ("Appended", "None"),
                                              ("Appended", "ZLib"), ("Appended", "LZ4"), ("Appended", "LZMA")])
def test_we_read_polyhedra_whose_face_table_holds_unused_faces(tmp_path, mode, compressor):
    path = str(tmp_path / "cube.vtu")
    xml_writer(mode, compressor, block_size=32)(cube_in_a_larger_face_table(), path)
    assert vtk_cells(vtk_read(path)) == [(42, CUBE_FACES)]
    m = UMesh.read(path)
    np.testing.assert_array_equal(m.coords(), POINTS)
    assert blocks_of(m) == {"PHED": [phed_row(CUBE_FACES)]}


def test_we_read_a_large_appended_zlib_file(tmp_path):
    # Several compressed blocks per array, and cells past 2**16 nodes.
    n = 40
    g = np.stack(np.meshgrid(np.arange(n + 1.0), np.arange(n + 1.0), np.arange(n + 1.0), indexing="ij"), -1).reshape(-1, 3)
    i, j, k = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    base = ((i * (n + 1) + j) * (n + 1) + k).ravel()
    dj, di = n + 1, (n + 1) ** 2
    hexes = np.stack([base, base + di, base + di + dj, base + dj,
                      base + 1, base + di + 1, base + di + dj + 1, base + dj + 1], 1)
    path = str(tmp_path / "big.vtu")
    meshio.write_points_cells(path, g, [("hexahedron", hexes)])
    grid = vtk_read(path)
    path2 = str(tmp_path / "big_vtk.vtu")
    xml_writer("Appended", "ZLib")(grid, path2)
    for p in (path, path2):
        m = UMesh.read(p)
        np.testing.assert_array_equal(m.coords(), g)
        np.testing.assert_array_equal(m.blocks()["HEX8"], hexes)


def test_every_piece_is_read_as_vtk_reads_it(tmp_path):
    # VTK writes each requested part of the grid as a piece of its own; each piece's points follow
    # those of the pieces before it. (Polyhedra stay out: VTK 9.7's reader does not renumber the
    # faces of later pieces.)
    cells = [c for c in CELLS if c[0] != 42]
    part = vtk.vtkExtractUnstructuredGridPiece()
    part.SetInputData(vtk_grid(cells))
    keep_doubles = vtk.vtkTransformFilter()
    keep_doubles.SetTransform(vtk.vtkTransform())
    keep_doubles.SetOutputPointsPrecision(vtk.vtkAlgorithm.DOUBLE_PRECISION)
    keep_doubles.SetInputConnection(part.GetOutputPort())
    path = str(tmp_path / "pieces.vtu")
    w = vtk.vtkXMLUnstructuredGridWriter()
    w.SetFileName(path)
    w.SetInputConnection(keep_doubles.GetOutputPort())
    w.SetNumberOfPieces(3)
    assert w.Write() == 1
    assert open(path, "rb").read().count(b"<Piece ") == 3
    grid = vtk_read(path)
    m = UMesh.read(path)
    np.testing.assert_array_equal(m.coords(), vtk_to_numpy(grid.GetPoints().GetData()))
    assert grid.GetNumberOfCells() == len(cells)
    assert blocks_of(m) == expected_blocks(vtk_cells(grid))


def far_hexahedron_in_two_pieces(path, mode):
    """Four hexahedra in a row (Float64 points), of which only the last lies in the box kept: the
    first piece comes out empty, and VTK writes its points array as Float32."""
    row = vtk.vtkCellTypeSource()
    row.SetCellType(vtk.VTK_HEXAHEDRON)
    row.SetBlocksDimensions(4, 1, 1)
    row.SetOutputPrecision(vtk.vtkAlgorithm.DOUBLE_PRECISION)
    box = vtk.vtkBox()
    box.SetBounds(2.5, 5, -1, 2, -1, 2)
    keep = vtk.vtkExtractGeometry()
    keep.SetImplicitFunction(box)
    keep.SetInputConnection(row.GetOutputPort())
    w = vtk.vtkXMLUnstructuredGridWriter()
    w.SetFileName(path)
    w.SetInputConnection(keep.GetOutputPort())
    w.SetNumberOfPieces(2)
    getattr(w, f"SetDataModeTo{mode}")()
    assert w.Write() == 1


@pytest.mark.parametrize("mode", ["Ascii", "Binary"])
def test_an_empty_piece_with_float32_points_adds_nothing(tmp_path, mode):
    path = str(tmp_path / "far.vtu")
    far_hexahedron_in_two_pieces(path, mode)
    text = open(path, "rb").read()
    assert text.count(b'<Piece NumberOfPoints="0"') == 1
    assert text.count(b'type="Float32" Name="Points"') == 1 and text.count(b'type="Float64" Name="Points"') == 1
    m = UMesh.read(path)
    expected = np.array([[x, y, z] for z in (0, 1) for y in (0, 1) for x in (3, 4)], float)
    np.testing.assert_array_equal(m.coords(), expected)
    assert blocks_of(m) == {"HEX8": [[0, 1, 3, 2, 4, 5, 7, 6]]}
    if mode == "Ascii":  # VTK reads the binary form's Float64 values as Float32 ones
        grid = vtk_read(path)
        np.testing.assert_array_equal(vtk_to_numpy(grid.GetPoints().GetData()), expected)
        assert vtk_cells(grid) == [(12, [0, 1, 3, 2, 4, 5, 7, 6])]


def test_an_empty_legacy_grid_with_float32_points_reads_as_an_empty_mesh(tmp_path):
    empty = vtk.vtkUnstructuredGrid()
    empty.SetPoints(vtk.vtkPoints())
    for version, binary in ((42, False), (51, True)):
        path = str(tmp_path / f"empty{version}.vtk")
        legacy_writer(version, binary)(empty, path)
        assert b"POINTS 0 float" in open(path, "rb").read()
        m = UMesh.read(path)
        assert m.coords().shape == (0, 3) and m.blocks() == {}


def test_appended_pieces_declaring_another_point_type_than_they_hold_are_refused(tmp_path):
    # In appended form VTK declares the points of every piece with the first piece's type, here
    # Float32 for the empty one, while the later piece's data are Float64: twice what is declared.
    path = str(tmp_path / "far.vtu")
    far_hexahedron_in_two_pieces(path, "Appended")
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value).endswith(""": MalformedFile("array 'Points' declares 192 bytes of data, more than the 96 its """
                                   """piece has room for")""")


@pytest.mark.parametrize("binary", [False, True], ids=["ascii", "binary"])
def test_we_read_legacy_files_with_strings_in_their_field_data(tmp_path, binary):
    cells = [c for c in CELLS if c[0] != 42]
    grid = vtk_grid(cells)
    names = vtk.vtkStringArray()
    names.SetName("names")
    names.SetNumberOfComponents(2)
    # Strings VTK escapes in text, and lengths behind each width of binary length.
    for text in ["a b", "", "x" * 70, "per%cent\nline", "\u00e9", "y" * 20000]:
        names.InsertNextValue(text)
    grid.GetFieldData().AddArray(names)
    time = vtk.vtkDoubleArray()
    time.SetName("TimeValue")
    time.InsertNextValue(2.5)
    grid.GetFieldData().AddArray(time)
    path = str(tmp_path / "strings.vtk")
    legacy_writer(51, binary)(grid, path)
    assert vtk_read(path).GetFieldData().GetAbstractArray("names").GetValue(5) == "y" * 20000
    m = UMesh.read(path)
    np.testing.assert_array_equal(m.coords(), POINTS)
    assert blocks_of(m) == expected_blocks(cells)


@pytest.mark.parametrize("ext, options", [("vtu", {}), ("vtu", {"binary": False}), ("vtk", {}), ("vtk", {"binary": False})])
def test_we_read_what_meshio_writes(tmp_path, ext, options):
    cells = [c for c in CELLS if c[0] not in (7, 42)]
    names = {1: "vertex", 3: "line", 5: "triangle", 9: "quad", 10: "tetra", 12: "hexahedron"}
    blocks = {}
    for code, nodes in cells:
        blocks.setdefault(names[code], []).append(nodes)
    path = str(tmp_path / f"m.{ext}")
    meshio.write_points_cells(path, POINTS, [(k, np.array(v)) for k, v in blocks.items()], **options)
    m = UMesh.read(path)
    np.testing.assert_array_equal(m.coords(), POINTS)
    assert blocks_of(m) == expected_blocks(cells)


# ---- what is refused ---------------------------------------------------------------------------

def vtk_file(tmp_path, name, grid=None, writer=None):
    path = str(tmp_path / name)
    (writer or (legacy_writer(42, True) if name.endswith(".vtk") else xml_writer("Appended")))(grid or vtk_grid(), path)
    return path


def test_refused_files(tmp_path):
    wedge = vtk_grid([(13, [0, 1, 2, 4, 5, 6])])
    cases = [
        (vtk_file(tmp_path, "f32.vtk", vtk_grid(point_type=np.float32)), 'Parse("Expected f64 point coordinates")'),
        (vtk_file(tmp_path, "f32.vtu", vtk_grid(point_type=np.float32)), 'Parse("Expected f64 point coordinates")'),
        (vtk_file(tmp_path, "wedge.vtk", wedge), 'MalformedFile("Unsupported VTK element code 13")'),
        (vtk_file(tmp_path, "wedge.vtu", wedge), 'MalformedFile("Unsupported VTK element code 13")'),
    ]
    for path, text in cases:
        with pytest.raises(FatalCallError) as err:
            UMesh.read(path)
        assert str(err.value).endswith(": " + text), path


def test_other_data_sets_stop(tmp_path):
    poly = vtk.vtkPolyData()
    poly.SetPoints(vtk_grid().GetPoints())
    path = str(tmp_path / "poly.vtk")
    w = vtk.vtkPolyDataWriter()
    w.SetFileName(path)
    w.SetInputData(poly)
    w.Write()
    with pytest.raises(FatalCallError, match="Wrong vtk data type"):
        UMesh.read(path)


def test_extension_case_matters_to_the_vtk_layer(tmp_path):
    m = umesh([c for c in CELLS if c[0] != 42])
    with pytest.raises(FatalCallError) as err:
        m.write(str(tmp_path / "m.VTK"))
    assert str(err.value).endswith(r': Encode("Unknown file extension: \"VTK\"")')
    m.write(str(tmp_path / "m.vtk"))
    (tmp_path / "m.vtk").rename(tmp_path / "n.Vtk")
    with pytest.raises(FatalCallError) as err:
        UMesh.read(str(tmp_path / "n.Vtk"))
    assert str(err.value).endswith(r': Parse("Unknown file extension: \"Vtk\"")')


def test_writes_that_cannot_be_done_leave_no_file(tmp_path):
    m = UMesh(np.zeros((6, 2)))
    m.add_regular_block("TRI6", np.array([[0, 1, 2, 3, 4, 5]], u64))
    with pytest.raises(FatalCallError) as err:
        m.write(str(tmp_path / "m.vtu"))
    assert str(err.value).endswith(': Encode("Unsupported element type for VTK: TRI6")')
    old = tmp_path / "old.vtk"
    old.write_bytes(b"old")
    for path in (tmp_path / "p.vtk", old):
        with pytest.raises(FatalCallError) as err:
            umesh().write(str(path))
        assert str(err.value).endswith(
            ': Encode("Legacy VTK files cannot hold polyhedra (PHED): write a .vtu or .vtkhdf file instead")')
    assert list(tmp_path.iterdir()) == [old] and old.read_bytes() == b"old"


def test_planar_and_line_meshes_come_back_with_three_columns(tmp_path):
    for cols in (1, 2):
        m = UMesh(POINTS[:, :cols].copy())
        m.add_regular_block("SEG2", np.array([[0, 1], [1, 2]], u64))
        for ext in ("vtk", "vtu"):
            path = str(tmp_path / f"m{cols}.{ext}")
            m.write(path)
            back = UMesh.read(path)
            expected = np.zeros((len(POINTS), 3))
            expected[:, :cols] = POINTS[:, :cols]
            np.testing.assert_array_equal(back.coords(), expected)
            assert blocks_of(back) == {"SEG2": [[0, 1], [1, 2]]}


# ---- small files that expand beyond their piece ------------------------------------------------

def zlib_zeros(n, chunk):
    """A zlib stream of n zero bytes (n a multiple of chunk) built from one compressed chunk: after
    a full flush the compressor starts afresh, so every further chunk compresses to the same bytes."""
    c = zlib.compressobj(9)
    first = c.compress(bytes(chunk)) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(bytes(chunk)) + c.flush(zlib.Z_FULL_FLUSH)
    end = c.flush()[:-4] + struct.pack(">I", (n % 65521) << 16 | 1)  # the Adler-32 of n zeros
    return first + again * (n // chunk - 1) + end


def lz4_zeros(n):
    """An LZ4 block of n >= 25 zero bytes: one literal zero, one match repeating it for all but the
    last five bytes, and five closing literals."""
    k, r = divmod(n - 25, 255)
    return bytes([0x1F, 0, 1, 0]) + b"\xff" * k + bytes([r, 0x50]) + bytes(5)


def lzma_zeros(n):
    return lzma.compress(bytes(n), preset=0)


GIB = 1 << 30


def bomb(codec):
    """The compressor's name in VTK files, its blocks of 72 zero bytes and of a gigabyte."""
    if codec == "zlib":
        return "vtkZLibDataCompressor", [zlib_zeros(72, 24)], [zlib_zeros(GIB, 1 << 20)]
    if codec == "lz4":
        return "vtkLZ4DataCompressor", [lz4_zeros(72)], [lz4_zeros(GIB)]
    # Sixteen blocks, decoded side by side.
    return "vtkLZMADataCompressor", [lzma_zeros(72)], [lzma_zeros(GIB // 16)] * 16


def three_points(path, compressor, blocks, block_size):
    """A .vtu of three points and no cells whose points are the given compressed blocks, each
    declared block_size bytes long."""
    header = struct.pack(f"<{3 + len(blocks)}Q", len(blocks), block_size, 0, *map(len, blocks))
    path.write_text(
        f'<VTKFile type="UnstructuredGrid" version="1.0" byte_order="LittleEndian" header_type="UInt64" '
        f'compressor="{compressor}"><UnstructuredGrid><Piece NumberOfPoints="3" NumberOfCells="0"><Points>'
        f'<DataArray type="Float64" Name="Points" NumberOfComponents="3" format="binary">'
        f'{base64.b64encode(header).decode()}{base64.b64encode(b"".join(blocks)).decode()}'
        '</DataArray></Points></Piece></UnstructuredGrid></VTKFile>')
    return str(path)


READ_IN_512_MB = """
import resource, sys, velkranpy
resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))
for path in sys.argv[1:]:
    try:
        velkranpy.UMesh.read(path)
        print("read")
    except BaseException as e:
        print(str(e).partition("failed: ")[2])
"""


def one_face_named_over_and_over(path, nodes, uses):
    """A .vtu of one polyhedron naming `uses` times its one face of `nodes` nodes."""
    def numbers(values):
        return " ".join(map(str, values))

    def array(name, values):
        return f'<DataArray type="Int64" Name="{name}" format="ascii">{numbers(values)}</DataArray>'
    path.write_text(
        f'<VTKFile type="UnstructuredGrid" version="2.3" byte_order="LittleEndian"><UnstructuredGrid>'
        f'<Piece NumberOfPoints="{nodes}" NumberOfCells="1"><Points>'
        f'<DataArray type="Float64" NumberOfComponents="3" format="ascii">{numbers([0] * 3 * nodes)}</DataArray></Points>'
        f'<Cells>{array("connectivity", range(nodes))}{array("offsets", [nodes])}{array("types", [42])}'
        f'{array("face_connectivity", range(nodes))}{array("face_offsets", [nodes])}'
        f'{array("polyhedron_to_faces", [0] * uses)}{array("polyhedron_offsets", [uses])}'
        '</Cells></Piece></UnstructuredGrid></VTKFile>')
    return str(path)


def test_polyhedra_repeating_their_faces_are_refused_in_bounded_memory(tmp_path):
    # A face named a few times is read as named.
    m = UMesh.read(one_face_named_over_and_over(tmp_path / "few.vtu", 5, 3))
    assert blocks_of(m) == {"PHED": [phed_row([list(range(5))] * 3)]}
    # A face of 10000 nodes named 10000 times, in a file under 200 kB, would make a row of 10**8
    # node numbers: refused before the row is built, in a process that cannot take 512 MB.
    path = one_face_named_over_and_over(tmp_path / "many.vtu", 10000, 10000)
    run = subprocess.run([sys.executable, "-c", READ_IN_512_MB, path], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ['MalformedFile("VTU polyhedra repeat their faces more than 8 times over")']


@pytest.mark.parametrize("codec", ["zlib", "lz4", "lzma"])
def test_arrays_expanding_beyond_their_piece_are_refused_in_bounded_memory(tmp_path, codec):
    compressor, honest, blocks = bomb(codec)
    # The same streams, made for the 72 bytes of three points, read.
    m = UMesh.read(three_points(tmp_path / "honest.vtu", compressor, honest, 72))
    np.testing.assert_array_equal(m.coords(), np.zeros((3, 3)))
    # A gigabyte of points in a file of a few megabytes: refused whether the block header says so
    # or hides it behind the piece's 72 bytes, in a process that cannot take 512 MB.
    declared = three_points(tmp_path / "declared.vtu", compressor, blocks, GIB // len(blocks))
    hidden = three_points(tmp_path / "hidden.vtu", compressor, blocks, 72 // len(blocks))
    run = subprocess.run([sys.executable, "-c", READ_IN_512_MB, declared, hidden], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        f'MalformedFile("array \'Points\' declares {GIB} bytes of data, more than the 72 its piece has room for")',
        f'MalformedFile("array \'Points\', block 0: a compressed block holds more than the {72 // len(blocks)} bytes its header declares")',
    ]
