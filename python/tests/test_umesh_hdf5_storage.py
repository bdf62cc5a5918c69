"""How the datasets of the HDF5 formats (MED, VTKHDF, CGNS) may be stored: files whose node
coordinates h5py has rewritten in compressed chunks of several sizes."""
import h5py
import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()

# The node coordinates of each format.
COORDINATES = {
    "med": "ENS_MAA/mesh/-0000000000000000001-0000000000000000001/NOE/COO",
    "vtkhdf": "VTKHDF/Points",
    "cgns": "Base/Zone1/GridCoordinates/CoordinateX/ data",
}
CHUNK_CEILING = 64 << 20


def tetrahedron():
    m = UMesh(np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]))
    m.add_regular_block("TET4", np.array([[0, 1, 2, 3]], np.uint64))
    return m


def restored(tmp_path, ext, store):
    """Our file of a tetrahedron whose coordinates `store(f, name, values)` stores again, their
    attributes kept; returns the path and what `store` returned."""
    path = str(tmp_path / f"m.{ext}")
    tetrahedron().write(path)
    name = COORDINATES[ext]
    with h5py.File(path, "r+") as f:
        values, attrs = f[name][()], dict(f[name].attrs)
        del f[name]
        made = store(f, name, values)
        f[name].attrs.update(attrs)
        return path, made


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
