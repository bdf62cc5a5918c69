"""Writing and reading a mesh of 1M HEX8 cells (a 100^3 grid) as VTKHDF, against VTK's own HDF
writer and reader (vtkHDFWriter, vtkHDFReader) measured in the same run.

Writing: each side writes the same mesh, built beforehand from NumPy arrays in its own
structures. Our write flushes the new file to the disk before it replaces the old one, so it is
set against VTK's plain write and against VTK's write followed by the same flush ("durable").
Reading: both sides read the file VTK wrote, then each reads the other's file. Last, both read
our file of a grid a fifth as wide whose every dataset h5py has stored again in chunks of one
value, the costliest chunking there is: every value is a chunk looked up in the file's index.

Prints one line per scenario with the best of a few runs and the ratio VTK time / our time
(above 1: we are faster)."""
import os
import sys
import tempfile

import h5py
import numpy as np
import vtk

import velkranpy
from bench_io_vtk import best, hex_grid, vtk_grid

SIDE = int(sys.argv[1]) if len(sys.argv) > 1 else 100


def vtk_write(grid, path):
    w = vtk.vtkHDFWriter()
    w.SetFileName(path)
    w.SetInputData(grid)
    assert w.Write() == 1


def vtk_durable_write(grid, path):
    vtk_write(grid, path)
    fd = os.open(path, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)


def vtk_read(path):
    r = vtk.vtkHDFReader()
    r.SetFileName(path)
    r.Update()
    assert r.GetOutput().GetNumberOfCells() > 0


def in_chunks_of_one_value(path):
    """Stores every dataset of numbers of the file again in chunks of one value, unfiltered."""
    with h5py.File(path, "r+") as f:
        names = []
        f.visititems(lambda name, o: names.append(name)
                     if isinstance(o, h5py.Dataset) and o.shape and o.dtype.kind in "iuf" else None)
        for name in names:
            values, attrs = f[name][()], dict(f[name].attrs)
            del f[name]
            f.create_dataset(name, data=values, chunks=(1,) * values.ndim)
            f[name].attrs.update(attrs)


def report(what, ours, peer):
    print(f"{what}: velkran {ours:.3f} s | vtk {peer:.3f} s (x{peer / ours:.2f})")


def main():
    points, hexes = hex_grid(SIDE)
    umesh = velkranpy.UMesh(points)
    umesh.add_regular_block("HEX8", hexes.astype(np.uint64))
    grid = vtk_grid(points, hexes)
    label = f"{len(hexes) / 1e6:.2f}M HEX8"
    with tempfile.TemporaryDirectory() as d:
        ours_path, vtk_path = os.path.join(d, "ours.vtkhdf"), os.path.join(d, "vtk.vtkhdf")
        ours = best(lambda: umesh.write(ours_path))
        report(f"write .vtkhdf {label} (vtk plain write)", ours, best(lambda: vtk_write(grid, vtk_path)))
        report(f"write .vtkhdf {label} (vtk write + fsync)", ours, best(lambda: vtk_durable_write(grid, vtk_path)))
        report(f"read .vtkhdf (VTK's file) {label}", best(lambda: velkranpy.UMesh.read(vtk_path)), best(lambda: vtk_read(vtk_path)))
        report(f"read .vtkhdf (our file) {label}", best(lambda: velkranpy.UMesh.read(ours_path)), best(lambda: vtk_read(ours_path)))
        side = max(2, SIDE // 5)
        points, hexes = hex_grid(side)
        small = velkranpy.UMesh(points)
        small.add_regular_block("HEX8", hexes.astype(np.uint64))
        tiny_path = os.path.join(d, "tiny_chunks.vtkhdf")
        small.write(tiny_path)
        in_chunks_of_one_value(tiny_path)
        report(f"read .vtkhdf in chunks of one value {len(hexes)} HEX8",
               best(lambda: velkranpy.UMesh.read(tiny_path)), best(lambda: vtk_read(tiny_path)))


if __name__ == "__main__":
    main()
