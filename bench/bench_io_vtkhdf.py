"""Writing and reading a mesh of 1M HEX8 cells (a 100^3 grid) as VTKHDF, against VTK's own HDF
writer and reader (vtkHDFWriter, vtkHDFReader) measured in the same run.

Writing: each side writes the same mesh, built beforehand from NumPy arrays in its own
structures. Our write flushes the new file to the disk before it replaces the old one, so it is
set against VTK's plain write and against VTK's write followed by the same flush ("durable").
Reading: both sides read the file VTK wrote, then each reads the other's file.

Prints one line per scenario with the best of a few runs and the ratio VTK time / our time
(above 1: we are faster)."""
import os
import sys
import tempfile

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


if __name__ == "__main__":
    main()
