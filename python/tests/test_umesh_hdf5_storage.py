"""How the datasets of the HDF5 formats (MED, VTKHDF, CGNS) may be stored: files whose datasets
h5py has rewritten in compressed chunks of several sizes, files VTK's writer makes with large
chunks, files whose chunks would inflate far more than the values they hold, files in very many
tiny chunks, files whose datasets declare rows in chunks never stored, and files whose numbers are
stored in types of every bit layout, the impossible ones included."""
import functools
import os
import re
import subprocess
import sys
import zlib

import h5py
import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()

MED_STEP = "ENS_MAA/mesh/-0000000000000000001-0000000000000000001"
# The node coordinates of each format.
COORDINATES = {
    "med": f"{MED_STEP}/NOE/COO",
    "vtkhdf": "VTKHDF/Points",
    "cgns": "Base/Zone1/GridCoordinates/CoordinateX/ data",
}
CHUNK_CEILING = 64 << 20
# What the reads of one file may inflate: 16 times the bytes of the values read, or at least this.
READ_FLOOR = 256 << 20


def tetrahedron():
    m = UMesh(np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]))
    m.add_regular_block("TET4", np.array([[0, 1, 2, 3]], np.uint64))
    return m


def stored_again(f, name, store):
    """Stores the dataset `name` of the open file `f` again as `store(f, name, values)` makes it,
    its attributes kept; returns what `store` returned."""
    values, attrs = f[name][()], dict(f[name].attrs)
    del f[name]
    made = store(f, name, values)
    f[name].attrs.update(attrs)
    return made


def datasets_stored_again(path, store, only=None, kinds=None):
    """Stores every dataset with dimensions of the file again (or the one named `only`) as
    `stored_again` does; with `kinds`, only those whose dtype kind is one of them."""
    with h5py.File(path, "r+") as f:
        names = []
        f.visititems(lambda name, o: names.append(name)
                     if isinstance(o, h5py.Dataset) and o.shape and (kinds is None or o.dtype.kind in kinds) else None)
        for name in [only] if only else names:
            stored_again(f, name, store)


def restored(tmp_path, ext, store):
    """Our file of a tetrahedron whose coordinates `store(f, name, values)` stores again, their
    attributes kept; returns the path and what `store` returned."""
    path = str(tmp_path / f"m.{ext}")
    tetrahedron().write(path)
    with h5py.File(path, "r+") as f:
        return path, stored_again(f, COORDINATES[ext], store)


def rechunked(tmp_path, ext, rows):
    """Our file of a tetrahedron whose coordinates are stored again, gzip-compressed in chunks of
    `rows` rows (True: as h5py chooses); returns the path, the dataset's bytes and a chunk's bytes."""
    def store(f, name, values):
        nonlocal rows
        row_bytes = values.itemsize * int(np.prod(values.shape[1:]))
        if rows in ("at the ceiling", "over the ceiling"):
            rows = CHUNK_CEILING // row_bytes + (rows == "over the ceiling")
        chunks = rows if rows is True else (rows,) + values.shape[1:]
        d = f.create_dataset(name, data=values, chunks=chunks, maxshape=(None,) + values.shape[1:],
                             compression="gzip", compression_opts=1)
        return values.nbytes, int(np.prod(d.chunks)) * values.itemsize

    path, (own, chunk) = restored(tmp_path, ext, store)
    return path, own, chunk


@pytest.mark.parametrize("ext", sorted(COORDINATES))
@pytest.mark.parametrize("rows", [True, 1000, "at the ceiling"])
def test_chunks_up_to_the_ceiling_read_whatever_their_size(tmp_path, ext, rows):
    path, _, _ = rechunked(tmp_path, ext, rows)
    back, m = UMesh.read(path), tetrahedron()
    np.testing.assert_array_equal(back.coords(), m.coords())
    np.testing.assert_array_equal(back.blocks()["TET4"], m.blocks()["TET4"])


@pytest.mark.parametrize("ext", sorted(COORDINATES))
def test_a_small_dataset_in_a_chunk_over_the_ceiling_is_refused(tmp_path, ext):
    path, own, chunk = rechunked(tmp_path, ext, "over the ceiling")
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value) == (f'velkranpy call failed: MalformedFile("dataset /{COORDINATES[ext]} is stored in '
                              f'chunks of {chunk} bytes, more than its {own} bytes of values")')


def hexahedra(n):
    """n x n x n HEX8 cells."""
    k = np.arange(n + 1.0)
    return velkranpy.build_cmesh(k, k, k)


def every_dataset_rechunked(path, values_per_chunk, only=None):
    """Stores every dataset of the file with dimensions again (or the one named `only`),
    gzip-compressed in chunks of about `values_per_chunk` values, their attributes kept."""
    def store(f, name, values):
        row = int(np.prod(values.shape[1:]))
        chunks = (max(1, values_per_chunk // row),) + values.shape[1:]
        f.create_dataset(name, data=values, chunks=chunks, maxshape=(None,) * values.ndim, compression="gzip",
                         compression_opts=1)

    datasets_stored_again(path, store, only)


@pytest.mark.parametrize("ext", sorted(COORDINATES))
def test_every_dataset_in_chunks_of_a_million_values_reads(tmp_path, ext):
    # 8000 cells whose every dataset takes a chunk of 2^20 values, 8 MiB for 8-byte numbers.
    path = str(tmp_path / f"m.{ext}")
    hexahedra(20).write(path)
    expected = UMesh.read(path).to_json()
    every_dataset_rechunked(path, 1 << 20)
    assert UMesh.read(path).to_json() == expected


@pytest.mark.parametrize("ext", sorted(COORDINATES))
def test_every_dataset_in_many_compressed_chunks_reads(tmp_path, ext):
    # Every chunk stored, the last one of each dataset only partly filled: all of it counts.
    path = str(tmp_path / f"m.{ext}")
    m = hexahedra(20)
    m.groups["g"] = {"HEX8": [0, 5]}  # for MED: a table of group names
    m.write(path)
    expected = UMesh.read(path).to_json()
    every_dataset_rechunked(path, 999)
    assert UMesh.read(path).to_json() == expected


def test_the_columns_of_a_med_dataset_in_one_chunk_are_inflated_once(tmp_path):
    # The 8 node columns of 8000 HEX8 cells in one chunk of 64 MiB: read column by column, the
    # chunk would be inflated 8 times over, 512 MiB.
    path = str(tmp_path / "m.med")
    hexahedra(20).write(path)
    expected = UMesh.read(path).to_json()
    every_dataset_rechunked(path, CHUNK_CEILING // 8, only=f"{MED_STEP}/MAI/HE8/NOD")
    assert UMesh.read(path).to_json() == expected


@pytest.mark.parametrize("chunk_size", [200000, 1000000])
@pytest.mark.parametrize("level", [0, 4], ids=["uncompressed", "compressed"])
def test_vtk_writer_files_of_large_chunks_read(tmp_path, chunk_size, level):
    vtk = pytest.importorskip("vtk")
    if not hasattr(vtk, "vtkHDFWriter") or not hasattr(vtk.vtkHDFWriter(), "SetChunkSize"):
        pytest.skip("this VTK has no HDF writer with a chunk size")
    points = vtk.vtkPoints()
    points.SetDataTypeToDouble()
    for p in tetrahedron().coords():
        points.InsertNextPoint(*p)
    grid = vtk.vtkUnstructuredGrid()
    grid.SetPoints(points)
    grid.InsertNextCell(vtk.VTK_TETRA, 4, [0, 1, 2, 3])
    path = str(tmp_path / "vtk.vtkhdf")
    writer = vtk.vtkHDFWriter()
    writer.SetFileName(path)
    writer.SetInputData(grid)
    writer.SetChunkSize(chunk_size)
    writer.SetCompressionLevel(level)
    assert writer.Write() == 1
    with h5py.File(path) as f:
        assert f["VTKHDF/Points"].chunks == (chunk_size, 3)
    back, m = UMesh.read(path), tetrahedron()
    np.testing.assert_array_equal(back.coords(), m.coords())
    np.testing.assert_array_equal(back.blocks()["TET4"], m.blocks()["TET4"])


def test_vtk_writer_files_of_many_compressed_chunks_read(tmp_path):
    vtk = pytest.importorskip("vtk")
    if not hasattr(vtk, "vtkHDFWriter") or not hasattr(vtk.vtkHDFWriter(), "SetChunkSize"):
        pytest.skip("this VTK has no HDF writer with a chunk size")
    m = hexahedra(12)
    points = vtk.vtkPoints()
    points.SetDataTypeToDouble()
    for p in m.coords():
        points.InsertNextPoint(*p)
    grid = vtk.vtkUnstructuredGrid()
    grid.SetPoints(points)
    for cell in m.blocks()["HEX8"]:
        grid.InsertNextCell(vtk.VTK_HEXAHEDRON, 8, [int(n) for n in cell])
    path = str(tmp_path / "vtk.vtkhdf")
    writer = vtk.vtkHDFWriter()
    writer.SetFileName(path)
    writer.SetInputData(grid)
    writer.SetChunkSize(1000)
    writer.SetCompressionLevel(4)
    assert writer.Write() == 1
    with h5py.File(path) as f:
        conn = f["VTKHDF/Connectivity"]
        # Several chunks, the last one partly filled.
        assert conn.compression == "gzip" and conn.chunks == (1000,) and conn.shape[0] > 1000 and conn.shape[0] % 1000
    back = UMesh.read(path)
    np.testing.assert_array_equal(back.coords(), m.coords())
    np.testing.assert_array_equal(back.blocks()["HEX8"], m.blocks()["HEX8"])


@pytest.mark.parametrize("ext", sorted(COORDINATES))
def test_a_filter_the_library_lacks_is_named(tmp_path, ext):
    # h5py brings its LZF filter to its own HDF5 library, not to the one we read with.
    if os.environ.get("HDF5_PLUGIN_PATH"):
        pytest.skip("plugins may bring LZF to our HDF5 library")

    def store(f, name, values):
        d = f.create_dataset(name, data=values, chunks=True, compression="lzf")
        return d.id.get_chunk_info(0).filter_mask

    path, mask = restored(tmp_path, ext, store)
    assert mask == 0  # the filter shrank the chunk: it takes the filter to read it
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value) == (f"velkranpy call failed: Hdf(dataset /{COORDINATES[ext]} is stored through the filter "
                              "lzf (32000), which the HDF5 library in use does not provide)")


# A read in a process of its own: what it adds to the process's peak memory, and how it ends. The
# peak is that of the process's own memory (VmHWM), which starts afresh with the program: the
# peak that getrusage reports keeps the parent's at the fork.
READ_IN_CHILD = """
import sys
import velkranpy

def peak_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

before = peak_kib()
try:
    velkranpy.UMesh.read(sys.argv[1])
    outcome = "read"
except BaseException as err:
    outcome = str(err)
print(peak_kib() - before)
print(outcome)
"""


def read_in_child(path):
    """The bytes a read of `path` adds to the peak memory of a fresh process, and its outcome."""
    done = subprocess.run([sys.executable, "-c", READ_IN_CHILD, str(path)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    added_kib, outcome = done.stdout.split("\n", 1)
    return int(added_kib) << 10, outcome.strip()


def in_chunks_of_one_value(path, only=None):
    """Stores every dataset of numbers of the file again (or the one named `only`) in chunks of
    one value, without filter, its attributes kept."""
    datasets_stored_again(path, lambda f, name, values: f.create_dataset(name, data=values, chunks=(1,) * values.ndim),
                          only, kinds="iuf")


@pytest.fixture(scope="session")
def tiny_chunks(tmp_path_factory):
    """Files of 20 x 20 x 20 HEX8 cells (4 to 6 MB) in each format, every dataset of numbers stored
    in chunks of one value; and the mesh."""
    folder = tmp_path_factory.mktemp("tiny_chunks")
    mesh = hexahedra(20)
    files = {}
    for ext in sorted(COORDINATES):
        files[ext] = folder / f"m.{ext}"
        mesh.write(str(files[ext]))
        in_chunks_of_one_value(files[ext])
    return files, mesh


@pytest.mark.parametrize("ext", sorted(COORDINATES))
def test_a_read_of_many_tiny_chunks_takes_memory_for_its_values_only(tiny_chunks, ext):
    # The library keeps kilobytes for every chunk one of its calls touches: read in one call, these
    # 8000 cells took 260 to 420 MiB, and 30 x 30 x 30 cells 0.8 to 1.4 GiB.
    files, mesh = tiny_chunks
    added, outcome = read_in_child(files[ext])
    assert outcome == "read"
    assert added <= 128 << 20, f"{added >> 20} MiB"
    back = UMesh.read(str(files[ext]))
    np.testing.assert_array_equal(back.coords(), mesh.coords())
    np.testing.assert_array_equal(back.blocks()["HEX8"], mesh.blocks()["HEX8"])


def grid_points(n):
    """A tetrahedron among n points."""
    m = UMesh(np.random.default_rng(1).random((n, 3)))
    m.add_regular_block("TET4", np.array([[0, 1, 2, 3]], np.uint64))
    return m


# Layouts h5py and other tools give: each reads. (points, h5py dataset options)
SOUND_LAYOUTS = {
    "default chunks": (4, dict(chunks=True)),
    "default chunks, gzip and shuffle": (4, dict(chunks=True, compression="gzip", shuffle=True)),
    "resizable in every dimension": (4, dict(maxshape=None, compression="gzip")),
    "chunks past the values in every dimension": (4, dict(chunks=(64, 64), maxshape=None, compression="gzip")),
    "chunks across the columns": (4, dict(chunks=(3, 2), compression="gzip")),
    "many points, default chunks": (40000, dict(chunks=True, compression="gzip")),
    "many points, chunks of one row": (40000, dict(chunks=(1, 3), compression="gzip")),
    "many points, resizable": (40000, dict(maxshape=(None, 3), chunks=(5000, 3), compression="lzf")),
    "many points, odd chunks checksummed": (40000, dict(chunks=(777, 2), compression="gzip", shuffle=True,
                                                         fletcher32=True)),
}


def points_stored(tmp_path, n, options):
    """The VTKHDF file of `grid_points(n)`, its points stored again with the h5py options."""
    path = str(tmp_path / "m.vtkhdf")
    grid_points(n).write(path)
    with h5py.File(path, "r+") as f:
        values = f["VTKHDF/Points"][()]
        del f["VTKHDF/Points"]
        options = dict(options)
        if options.get("maxshape", ()) is None:
            options["maxshape"] = (None,) * values.ndim
        f.create_dataset("VTKHDF/Points", data=values, **options)
    return path


@pytest.mark.parametrize("layout", sorted(SOUND_LAYOUTS))
def test_chunked_layouts_of_other_tools_read(tmp_path, layout):
    n, options = SOUND_LAYOUTS[layout]
    back = UMesh.read(points_stored(tmp_path, n, options))
    np.testing.assert_array_equal(back.coords(), grid_points(n).coords())


@functools.cache
def compressed_zeros(n):
    return zlib.compress(bytes(n), 1)


def zeros_in_chunks(f, name, shape, chunks):
    """A gzip-compressed dataset of int8 zeros whose every chunk is stored, written straight from
    one compressed chunk: chunks of many MiB cost nothing to make."""
    d = f.create_dataset(name, shape=shape, dtype=np.int8, chunks=chunks, maxshape=(None,) * len(shape),
                         compression="gzip")
    blob = compressed_zeros(int(np.prod(chunks)))
    for index in np.ndindex(*[-(-n // c) for n, c in zip(shape, chunks)]):
        d.id.write_direct_chunk(tuple(i * c for i, c in zip(index, chunks)), blob)


def groups_of_one_cell(n):
    """n QUAD4 cells, each the one member of its group: n family name tables in MED."""
    m = velkranpy.build_cmesh(np.arange(n + 1.0), np.arange(2.0))
    for k in range(n):
        m.groups[f"g{k}"] = {"QUAD4": [k]}
    return m


def name_tables(path):
    with h5py.File(path) as f:
        return [f"FAS/mesh/ELEME/{k}/GRO/NOM" for k in f["FAS/mesh/ELEME"]]


def test_a_name_table_in_chunks_far_past_its_names_is_refused_before_it_is_inflated(tmp_path):
    # 80 names of 80 bytes in 80 chunks of 32 MiB: 2.5 GiB for 6400 bytes of names.
    path = str(tmp_path / "m.med")
    m = tetrahedron()
    m.groups["g"] = {"TET4": [0]}
    m.write(path)
    [table] = name_tables(path)
    with h5py.File(path, "r+") as f:
        del f[table]
        zeros_in_chunks(f, table, (80, 80), (1, 32 << 20))
    chunk, inflated = 32 << 20, 80 * (32 << 20)
    asked = 96 + 32 + 8 + 6400  # the values of the whole read: coordinates, connectivity, families and names
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value) == (f'velkranpy call failed: MalformedFile("dataset /{table} is stored in 80 chunks of '
                              f'{chunk} bytes, {inflated} bytes to read for its 6400 bytes of values: the read of the '
                              f'file would inflate {inflated} bytes for {asked} bytes of values, more than '
                              f'{READ_FLOOR}")')


def test_many_small_tables_in_large_chunks_are_refused_once_they_inflate_past_the_floor(tmp_path):
    # 300 tables of one name, each in one chunk of 4 MiB: the 65th would pass 256 MiB.
    path = str(tmp_path / "m.med")
    groups_of_one_cell(300).write(path)
    tables = name_tables(path)
    assert len(tables) == 300
    with h5py.File(path, "r+") as f:
        for table in tables:
            del f[table]
            zeros_in_chunks(f, table, (1, 80), (1, 4 << 20))
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert re.fullmatch(
        r'velkranpy call failed: MalformedFile\("dataset /FAS/mesh/ELEME/FAM_\d+_/GRO/NOM is stored in 1 chunk of '
        rf'4194304 bytes, 4194304 bytes to read for its 80 bytes of values: the read of the file would inflate '
        rf'{65 * (4 << 20)} bytes for \d+ bytes of values, more than {READ_FLOOR}"\)', str(err.value)), str(err.value)


def test_the_budget_counts_the_values_of_the_whole_read_before_the_first_chunk(tmp_path):
    # 80 x 80 x 80 HEX8 cells, about 50 MB of values, whose points (12.7 MB, read first) are
    # stored in chunks of 64 x 64 reaching past their 3 columns: 272 MB inflated. Charged against
    # the values read so far, the points alone, the file was refused.
    path = str(tmp_path / "m.vtkhdf")
    m = hexahedra(80)
    m.write(path)
    with h5py.File(path, "r+") as f:
        points = f["VTKHDF/Points"][()]
        del f["VTKHDF/Points"]
        f.create_dataset("VTKHDF/Points", data=points, chunks=(64, 64), maxshape=(None, None), compression="gzip",
                         compression_opts=1)
    back = UMesh.read(path)
    np.testing.assert_array_equal(back.coords(), m.coords())
    np.testing.assert_array_equal(back.blocks()["HEX8"], m.blocks()["HEX8"])


def declared_far_past(f, name, count=10**8):
    """Stores the dataset `name` again, gzip-compressed, declaring `count` values: those it held,
    then zeros, every chunk stored (each chunk of zeros written straight from one compressed chunk,
    which costs nothing to make)."""
    def store(f, name, values):
        chunks = (1 << 16,) + values.shape[1:]
        d = f.create_dataset(name, shape=(count,) + values.shape[1:], dtype=values.dtype, chunks=chunks,
                             compression="gzip")
        d[:len(values)] = values
        zeros = compressed_zeros(int(np.prod(chunks)) * values.itemsize)
        for first in range(chunks[0], count, chunks[0]):
            d.id.write_direct_chunk((first,) + (0,) * (values.ndim - 1), zeros)

    stored_again(f, name, store)


CGNS_HEX8 = "Base/Zone1/HEX8"
# Datasets of one HEX8 cell that declare 10^8 values, with the read's end: refused for a count
# the extent does not fit, read for data of which only the first values count. (format, dataset,
# end)
DECLARED_PAST = {
    "VTKHDF Connectivity": ("vtkhdf", "VTKHDF/Connectivity",
                            'MalformedFile("VTKHDF partitions use 8 of the 100000000 entries of Connectivity")'),
    "VTKHDF NumberOfCells": ("vtkhdf", "VTKHDF/NumberOfCells",
                             'MalformedFile("VTKHDF partition counts differ in length: 1, 100000000 and 1 entries")'),
    "CGNS ElementConnectivity": (
        "cgns", f"{CGNS_HEX8}/ElementConnectivity/ data",
        f"MalformedFile(\"Elements_t '/{CGNS_HEX8}' has ElementRange [1, 1] for the 100000000 entries of its "
        "ElementConnectivity, 8 per element\")"),
    "MED FAM": ("med", f"{MED_STEP}/MAI/HE8/FAM", 'MalformedFile("FAM of HE8 holds 100000000 values for 1 elements")'),
    "MED NOD": ("med", f"{MED_STEP}/MAI/HE8/NOD",
                'MalformedFile("HE8: NOD holds 100000000 values for NBR 1 elements of 8 nodes")'),
    "MED field": ("med", "CHA/t/0000000000000000000100000000000000000001/MAI.HE8/MED_NO_PROFILE_INTERNAL/CO",
                  "InvalidLayout(ShapeError/IncompatibleShape: incompatible shapes)"),
    "CGNS CoordinateY": ("cgns", "Base/Zone1/GridCoordinates/CoordinateY/ data",
                         "MalformedFile(\"Zone_t '/Base/Zone1' has 8 vertices, but its CoordinateY holds 100000000 "
                         "values\")"),
    # Read as far as the mesh takes them.
    "CGNS base data": ("cgns", "Base/ data", "read"),
    "CGNS section data": ("cgns", f"{CGNS_HEX8}/ data", "read"),
    "CGNS ElementRange": ("cgns", f"{CGNS_HEX8}/ElementRange/ data", "read"),
}


@pytest.mark.parametrize("case", sorted(DECLARED_PAST))
def test_counts_are_checked_against_the_extents_before_the_values_are_read(tmp_path, case):
    # A file of 2 MB whose dataset declares 800 MB of values, zeros past its own: read whole before
    # its count was checked, it took 800 MB to refuse.
    ext, name, expected = DECLARED_PAST[case]
    path = tmp_path / f"m.{ext}"
    m = hexahedra(1)
    m.groups["g"] = {"HEX8": [0]}  # for MED: a FAM and a field
    m.set_field("t", {"HEX8": np.ones(1)})
    m.write(str(path))
    with h5py.File(path, "r+") as f:
        declared_far_past(f, name)
        # Incompressible bytes no reader reads: a file large enough for those declared values.
        f.create_dataset("padding", data=np.random.default_rng(0).integers(0, 256, 1 << 20, dtype=np.uint8))
    added, outcome = read_in_child(path)
    assert outcome == ("read" if expected == "read" else f"velkranpy call failed: {expected}")
    assert added <= 64 << 20, f"{added >> 20} MiB"


def declared_unstored(f, name, rows, chunk_rows):
    """Stores the dataset `name` again, gzip-compressed in chunks of `chunk_rows` rows, declaring
    `rows` rows of which only those it held are written: the chunks past them are never stored,
    and would read as fill values."""
    def store(f, name, values):
        d = f.create_dataset(name, shape=(rows,) + values.shape[1:], dtype=values.dtype,
                             chunks=(chunk_rows,) + values.shape[1:], compression="gzip")
        d[:len(values)] = values

    stored_again(f, name, store)


def set_entries(f, name, *entries):
    """Sets entries (index, value) of the dataset `name`."""
    for index, value in entries:
        f[name][index] = value


VTKHDF_IDS = 43_600_000
CGNS_HEX8_CELLS = 10**7
# Files of one HEX8 cell in which a dataset declares rows never stored, with what else the file
# says of them, so that every count agrees: (format, dataset, rows, rows per chunk, values a
# stored chunk holds, stored chunks, the rest of the file's changes).
NEVER_STORED = {
    "MED group names in chunks of 2 rows": ("med", "FAS/mesh/ELEME/FAM_1_/GRO/NOM", 1_280_000, 2, 160, 1, []),
    "MED group names in chunks of 65536 rows": (
        "med", "FAS/mesh/ELEME/FAM_1_/GRO/NOM", 1_280_000, 65536, 80 * 65536, 1, []),
    "VTKHDF connectivity with its count and last offset": (
        "vtkhdf", "VTKHDF/Connectivity", VTKHDF_IDS, 65536, 65536, 1,
        [("VTKHDF/NumberOfConnectivityIds", (0, VTKHDF_IDS)), ("VTKHDF/Offsets", (-1, VTKHDF_IDS))]),
    "VTKHDF connectivity of a polygon": (
        "vtkhdf", "VTKHDF/Connectivity", VTKHDF_IDS, 65536, 65536, 1,
        [("VTKHDF/NumberOfConnectivityIds", (0, VTKHDF_IDS)), ("VTKHDF/Offsets", (-1, VTKHDF_IDS)),
         ("VTKHDF/Types", (-1, 7))]),
    "CGNS HEX8 connectivity with its range": (
        "cgns", f"{CGNS_HEX8}/ElementConnectivity/ data", 8 * CGNS_HEX8_CELLS, 65536, 65536, 1,
        [(f"{CGNS_HEX8}/ElementRange/ data", (1, CGNS_HEX8_CELLS))]),
    "CGNS zone type in chunks of 2 bytes": ("cgns", "Base/Zone1/ZoneType/ data", 10**8, 2, 2, 6, []),
}


@pytest.mark.parametrize("case", sorted(NEVER_STORED))
def test_rows_declared_in_chunks_never_stored_are_refused_before_they_are_read(tmp_path, case):
    # Files of 1 MB: read, their rows took up to 690 MiB as fill values, and up to two minutes in
    # chunks of a few rows.
    ext, name, rows, chunk_rows, per_chunk, chunks, changes = NEVER_STORED[case]
    path = tmp_path / f"m.{ext}"
    m = hexahedra(1)
    m.groups["g"] = {"HEX8": [0]}  # for MED: a table of group names
    m.write(str(path))
    with h5py.File(path, "r+") as f:
        declared_unstored(f, name, rows, chunk_rows)
        declared = f[name].size
        for changed, entry in changes:
            set_entries(f, changed, entry)
        # Incompressible bytes no reader reads: a file large enough for the declared values.
        f.create_dataset("padding", data=np.random.default_rng(0).integers(0, 256, 1 << 20, dtype=np.uint8))
    added, outcome = read_in_child(path)
    held = f"its {chunks} stored chunk holds" if chunks == 1 else f"its {chunks} stored chunks hold"
    assert outcome == (f'velkranpy call failed: MalformedFile("dataset /{name} declares {declared} values, but {held} '
                       f'at most {chunks * per_chunk}")')
    assert added <= 64 << 20, f"{added >> 20} MiB"


def points_in_wide_chunks(path, rows, chunk_columns, stored):
    """Stores the points of the VTKHDF file again, declaring `rows` rows (NumberOfPoints says so
    too) in chunks of one row and `chunk_columns` columns, reaching past the 3 columns, resizable in
    both dimensions; only the first `stored` rows are written, each in a chunk of its own: the
    file's points as they were, or, declaring more rows than the file has, gzip-compressed chunks
    of zeros written straight (which cost nothing to make)."""
    with h5py.File(path, "r+") as f:
        points = f["VTKHDF/Points"][()]
        del f["VTKHDF/Points"]
        more = rows > len(points)
        d = f.create_dataset("VTKHDF/Points", shape=(rows, 3), dtype=points.dtype, chunks=(1, chunk_columns),
                             maxshape=(None, None), compression="gzip" if more else None)
        if more:
            zeros = compressed_zeros(chunk_columns * points.itemsize)
            for row in range(stored):
                d.id.write_direct_chunk((row, 0), zeros)
        else:
            d[:stored] = points[:stored]
        f["VTKHDF/NumberOfPoints"][0] = rows


POINTS_20 = 21**3
# Points of 20 x 20 x 20 HEX8 cells declared in chunks of 1 x 48 or wider, of which a stored chunk
# holds 3 values inside the dataset: (rows declared, chunk columns, rows stored, values those
# rows hold).
WIDE_CHUNKS = {
    "the file's rows, 578 of them stored": (POINTS_20, 48, 578, 1734),
    "12 M rows, the file's stored": (12_000_000, 4096, POINTS_20, 3 * POINTS_20),
    "20 M rows in chunks of 65536 columns, the file's stored": (20_000_000, 65536, POINTS_20, 3 * POINTS_20),
}


@pytest.mark.parametrize("case", sorted(WIDE_CHUNKS))
def test_rows_never_stored_behind_chunks_wider_than_the_rows_are_refused(tmp_path, case):
    # Each stored chunk was counted whole, 48 to 65536 values, though 3 of them lie inside the
    # dataset: the first file read with 8684 points at (0, 0, 0); the others were refused only
    # after the 12 M and 20 M rows had been allocated, +284 and +462 MiB.
    rows, columns, stored, held = WIDE_CHUNKS[case]
    path = tmp_path / "m.vtkhdf"
    hexahedra(20).write(str(path))
    points_in_wide_chunks(path, rows, columns, stored)
    added, outcome = read_in_child(path)
    assert outcome == (f'velkranpy call failed: MalformedFile("dataset /VTKHDF/Points declares {3 * rows} values, '
                       f'but its {stored} stored chunks hold at most {held}")')
    assert added <= 64 << 20, f"{added >> 20} MiB"


def test_rows_never_stored_behind_wide_chunks_read_within_the_allowance(tmp_path):
    # The last 2730 rows never written: 65520 bytes of fill values, at most 64 KiB.
    path = tmp_path / "m.vtkhdf"
    m = hexahedra(20)
    m.write(str(path))
    stored = POINTS_20 - 2730
    points_in_wide_chunks(path, POINTS_20, 48, stored)
    expected = m.coords().copy()
    expected[stored:] = 0
    np.testing.assert_array_equal(UMesh.read(str(path)).coords(), expected)


@pytest.mark.parametrize("ext", sorted(COORDINATES))
def test_coordinates_the_file_never_stored_read_as_zeros(tmp_path, ext):
    # A dataset created without values and never to be filled: the library writes nothing into
    # the memory it reads into, which must not keep what it held before.
    def store(f, name, values):
        plist = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        plist.set_fill_time(h5py.h5d.FILL_TIME_NEVER)
        h5py.h5d.create(f.id, name.encode(), h5py.h5t.py_create(values.dtype), h5py.h5s.create_simple(values.shape),
                        dcpl=plist)
        return values.size

    path, size = restored(tmp_path, ext, store)
    expected = tetrahedron().coords()
    expected[:, :1 if ext == "cgns" else None] = 0  # CGNS keeps one column per dataset
    for _ in range(3):
        litter = [np.full(size, 1.5e300) for _ in range(200)]
        del litter
        back = UMesh.read(path)
        np.testing.assert_array_equal(back.coords(), expected)
        np.testing.assert_array_equal(back.blocks()["TET4"], tetrahedron().blocks()["TET4"])


# --- number types -----------------------------------------------------------------------------
# Numbers are stored big-endian, a type no other number of our files has, so that the bytes of
# its datatype message can be found and their bit layout rewritten: the library would convert
# whatever layout a file declares.

# (format, object, attribute or None) of integers and floats the readers read.
NUMBER_PLACES = {
    "MED ESP attribute": ("med", "ENS_MAA/mesh", "ESP"),
    "MED connectivity": ("med", MED_STEP + "/MAI/TE4/NOD", None),
    "MED coordinates": ("med", COORDINATES["med"], None),
    "VTKHDF connectivity": ("vtkhdf", "VTKHDF/Connectivity", None),
    "VTKHDF points": ("vtkhdf", COORDINATES["vtkhdf"], None),
    "CGNS connectivity": ("cgns", "Base/Zone1/TET4/ElementConnectivity/ data", None),
    "CGNS coordinates": ("cgns", COORDINATES["cgns"], None),
}
# The version 1 datatype messages of big-endian 64-bit integers and floats, and where each field
# of the bit layout sits in them: (first byte, bytes).
TYPE_MESSAGES = {
    ">i8": bytes.fromhex("10090000" "08000000" "0000" "4000"),
    ">f8": bytes.fromhex("11213f00" "08000000" "0000" "4000" "340b0034"),
}
TYPE_FIELDS = {"offset": (8, 2), "precision": (10, 2), "sign": (2, 1), "exponent_at": (12, 1), "exponent": (13, 1),
               "mantissa_at": (14, 1), "mantissa": (15, 1)}
LAYOUTS = {
    ">i8": dict(offset=0, precision=64),
    ">f8": dict(offset=0, precision=64, sign=63, exponent_at=52, exponent=11, mantissa_at=0, mantissa=52),
}


def numbers_stored_as(tmp_path, place, dtype, layout, raw=lambda v: v):
    """Our file of a tetrahedron whose numbers at `place` are stored again as `dtype` (their bytes
    `raw(values)`), with the fields of `layout` written into the type's bit layout."""
    ext, name, attr = NUMBER_PLACES[place]
    path = tmp_path / f"m.{ext}"
    tetrahedron().write(str(path))
    with h5py.File(path, "r+") as f:
        obj = f[name]
        if attr:
            value = raw(np.asarray(obj.attrs[attr]).astype(dtype))
            del obj.attrs[attr]
            obj.attrs.create(attr, value, dtype=dtype)
        else:
            stored_again(f, name, lambda f, name, values: f.create_dataset(name, data=raw(values.astype(dtype)),
                                                                          dtype=dtype))
    data = bytearray(path.read_bytes())
    at = data.find(TYPE_MESSAGES[dtype])
    assert at >= 0 and data.find(TYPE_MESSAGES[dtype], at + 1) < 0
    for field, value in layout.items():
        first, size = TYPE_FIELDS[field]
        data[at + first:at + first + size] = value.to_bytes(size, "little")
    path.write_bytes(data)
    return str(path)


def type_text(dtype, layout):
    """How a refusal describes a type of 8 bytes with this layout."""
    t = {**LAYOUTS[dtype], **layout}
    text = f"{'integer' if dtype == '>i8' else 'float'} of 8 bytes, {t['precision']} bits at bit {t['offset']}"
    if dtype == ">f8":
        text += (f", sign at bit {t['sign']}, exponent of {t['exponent']} bits at bit {t['exponent_at']}, "
                 f"mantissa of {t['mantissa']} bits at bit {t['mantissa_at']}")
    return text


# Bit layouts that would make the library read or write outside the numbers, whatever the place
# (integers and floats alike are converted to the numbers each place wants).
IMPOSSIBLE_TYPES = {
    "integer offset past the number": (">i8", dict(offset=55552)),
    "integer one bit past the number": (">i8", dict(offset=1)),
    "integer precision past the number": (">i8", dict(precision=65)),
    "integer of no bits": (">i8", dict(precision=0)),
    "float precision past the number": (">f8", dict(offset=1)),
    "float exponent past the precision": (">f8", dict(exponent_at=60)),
    "float mantissa past the precision": (">f8", dict(mantissa=65)),
    "float sign past the precision": (">f8", dict(sign=64)),
    "float exponent of no bits": (">f8", dict(exponent=0)),
    "float exponent wider than 15 bits": (">f8", dict(exponent_at=47, exponent=16)),
    # A layout the library makes itself, whose conversion to integers copies the mantissa into a
    # buffer sized by the exponent's range.
    "float mantissa past the exponent's range": (">f8", dict(sign=63, exponent_at=62, exponent=1, mantissa=60)),
}


@pytest.mark.parametrize("place", sorted(NUMBER_PLACES))
@pytest.mark.parametrize("damage", sorted(IMPOSSIBLE_TYPES))
def test_numbers_of_impossible_bit_layouts_are_refused(tmp_path, place, damage):
    dtype, layout = IMPOSSIBLE_TYPES[damage]
    path = numbers_stored_as(tmp_path, place, dtype, layout)
    _, name, attr = NUMBER_PLACES[place]
    what = f"attribute '{attr}' of /{name}" if attr else f"dataset /{name}"
    with pytest.raises(FatalCallError) as err:
        UMesh.read(path)
    assert str(err.value) == (f'velkranpy call failed: MalformedFile("{what} stores numbers of a type that cannot be '
                              f'read: {type_text(dtype, layout)}")')


# Sound layouts: the plain big-endian types, an integer in the upper 56 bits of its 8 bytes and
# the 16-byte floats of x87 extended precision (80 bits, an exponent of 15 bits).
SOUND_TYPES = {
    "big-endian integer": (">i8", {}, lambda v: v),
    "big-endian float": (">f8", {}, lambda v: v),
    "integer above a byte of padding": (">i8", dict(offset=8, precision=56), lambda v: v * 256),
}


@pytest.mark.parametrize("place", sorted(NUMBER_PLACES))
@pytest.mark.parametrize("sound", sorted(SOUND_TYPES) + ["x87 extended float"])
def test_numbers_of_sound_bit_layouts_read(tmp_path, place, sound):
    if sound == "x87 extended float":
        if np.finfo(np.longdouble).nmant != 63:
            pytest.skip("long double is not the x87 extended type here")
        ext, name, attr = NUMBER_PLACES[place]
        path = str(tmp_path / f"m.{ext}")
        tetrahedron().write(path)
        with h5py.File(path, "r+") as f:
            if attr:
                f[name].attrs.create(attr, f[name].attrs[attr], dtype=np.longdouble)
            else:
                stored_again(f, name, lambda f, name, values: f.create_dataset(name, data=values.astype(np.longdouble)))
    else:
        dtype, layout, raw = SOUND_TYPES[sound]
        path = numbers_stored_as(tmp_path, place, dtype, layout, raw)
    back, m = UMesh.read(path), tetrahedron()
    np.testing.assert_array_equal(back.coords(), m.coords())
    np.testing.assert_array_equal(back.blocks()["TET4"], m.blocks()["TET4"])


# Datasets of a 20 x 20 x 20 grid of HEX8 cells stored again in damaged chunks, each written as it
# is: (format, dataset).
DAMAGED_DATASETS = {
    "VTKHDF points": ("vtkhdf", "VTKHDF/Points"),
    "VTKHDF connectivity": ("vtkhdf", "VTKHDF/Connectivity"),
    "MED coordinates": ("med", f"{MED_STEP}/NOE/COO"),
    "MED connectivity": ("med", f"{MED_STEP}/MAI/HE8/NOD"),
    "CGNS coordinates": ("cgns", COORDINATES["cgns"]),
    "CGNS connectivity": ("cgns", "Base/Zone1/HEX8/ElementConnectivity/ data"),
}


def in_damaged_chunks(f, name, damage):
    """Stores the dataset `name` again as `damage` says; returns the message its read must fail with."""
    def store(f, name, values):
        raw, rows = values.tobytes(), values.shape[0]
        origin = (0,) * values.ndim
        at = "[" + ", ".join("0" * values.ndim) + "]"
        if damage == "the last chunk alone":
            d = f.create_dataset(name, shape=values.shape, dtype=values.dtype, chunks=(rows - 1,) + values.shape[1:])
            last = values[-1:].tobytes()
            d.id.write_direct_chunk((rows - 1,) + origin[1:], last + bytes(len(raw) - 2 * len(last)))
            return f"declares {values.size} values, but its 1 stored chunk holds {values[-1:].size}"
        d = f.create_dataset(name, shape=values.shape, dtype=values.dtype, chunks=values.shape, compression="gzip")
        if damage == "a deflate stream of a third":
            d.id.write_direct_chunk(origin, zlib.compress(raw[:len(raw) // 3]))
            return f"holds a chunk at {at} that inflates to {len(raw) // 3} bytes, not the {len(raw)} of a chunk"
        d.id.write_direct_chunk(origin, raw[:len(raw) // 2], filter_mask=1)
        return f"holds a chunk at {at} that is stored in {len(raw) // 2} bytes, not the {len(raw)} of a chunk"

    return f'velkranpy call failed: MalformedFile("dataset /{name} {stored_again(f, name, store)}")'


@pytest.mark.parametrize("dataset", sorted(DAMAGED_DATASETS))
@pytest.mark.parametrize("damage", ["the last chunk alone", "a deflate stream of a third", "half without its filter"])
def test_chunks_that_hold_less_than_a_chunk_are_refused(tmp_path, dataset, damage):
    # Read before: the last chunk alone gave 9260 points at the origin; a short deflate stream or a
    # chunk stored in half its bytes crashed the process or read heap memory as values.
    ext, name = DAMAGED_DATASETS[dataset]
    path = tmp_path / f"m.{ext}"
    hexahedra(20).write(str(path))
    with h5py.File(path, "r+") as f:
        expected = in_damaged_chunks(f, name, damage)
    _, outcome = read_in_child(path)
    assert outcome == expected


def test_rows_declared_past_one_stored_chunk_at_the_end_are_refused_before_they_are_read(tmp_path):
    # 0.8 MB declaring 4 000 000 points in chunks of 3 999 999 rows, the second chunk (one row inside)
    # alone stored: read as 4 000 000 points at the origin, in up to 2.9 s and +206 MiB.
    path = tmp_path / "m.vtkhdf"
    hexahedra(20).write(str(path))
    rows = 4_000_000
    with h5py.File(path, "r+") as f:
        del f["VTKHDF/Points"]
        f["VTKHDF/NumberOfPoints"][0] = rows
        d = f.create_dataset("VTKHDF/Points", shape=(rows, 3), dtype="f8", chunks=(rows - 1, 3), compression="gzip")
        d.id.write_direct_chunk((rows - 1, 0), compressed_zeros((rows - 1) * 24))
    added, outcome = read_in_child(path)
    assert outcome == ('velkranpy call failed: MalformedFile("dataset /VTKHDF/Points declares 12000000 values, but its '
                       '1 stored chunk holds 3")')
    assert added <= 64 << 20, f"{added >> 20} MiB"
