"""Reading and writing a mesh of 1M HEX8 cells (a 100^3 grid) in VTK files, against meshio and
VTK's own readers and writers measured in the same run.

Writing: each library writes its usual form of the same mesh, built beforehand from NumPy arrays
in its own structures: we write .vtu inline base64 (our only XML form) and binary legacy .vtk;
meshio writes .vtu base64 with zlib and binary legacy .vtk; VTK writes .vtu appended raw with
zlib and binary legacy .vtk (version 5.1). Reading: all three read the same files, written by
VTK (.vtu appended raw zlib, binary legacy 5.1), each into its own mesh structure.

Prints one line per scenario with the best of a few runs and the ratio peer time / our time
(above 1: we are faster)."""
import os
import sys
import tempfile
import time

import meshio
import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray

import velkranpy

SIDE = int(sys.argv[1]) if len(sys.argv) > 1 else 100
RUNS = 3


def hex_grid(n):
    k = np.arange(n + 1.0)
    points = np.stack(np.meshgrid(k, k / 2, k / 3, indexing="ij"), -1).reshape(-1, 3)
    i, j, l = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    base = ((i * (n + 1) + j) * (n + 1) + l).ravel()
    dj, di = n + 1, (n + 1) ** 2
    hexes = np.stack([base, base + di, base + di + dj, base + dj,
                      base + 1, base + di + 1, base + di + dj + 1, base + dj + 1], 1)
    return points, hexes


def vtk_grid(points, hexes):
    grid = vtk.vtkUnstructuredGrid()
    pts = vtk.vtkPoints()
    pts.SetData(numpy_to_vtk(points, deep=True))
    grid.SetPoints(pts)
    offsets = np.arange(0, 8 * len(hexes) + 1, 8, dtype=np.int64)
    cells = vtk.vtkCellArray()
    cells.SetData(numpy_to_vtkIdTypeArray(offsets, deep=True), numpy_to_vtkIdTypeArray(hexes.ravel().astype(np.int64), deep=True))
    grid.SetCells(vtk.VTK_HEXAHEDRON, cells)
    return grid


def best(f):
    """The best of RUNS runs; a run slower than five seconds is not repeated."""
    times = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
        if times[-1] > 5:
            break
    return min(times)


def vtk_write(grid, path):
    if path.endswith(".vtu"):
        w = vtk.vtkXMLUnstructuredGridWriter()
        w.SetDataModeToAppended()
        w.EncodeAppendedDataOff()
        w.SetCompressorTypeToZLib()
    else:
        w = vtk.vtkUnstructuredGridWriter()
        w.SetFileTypeToBinary()
    w.SetFileName(path)
    w.SetInputData(grid)
    assert w.Write() == 1


def vtk_read(path):
    r = vtk.vtkXMLUnstructuredGridReader() if path.endswith(".vtu") else vtk.vtkUnstructuredGridReader()
    r.SetFileName(path)
    r.Update()
    assert r.GetOutput().GetNumberOfCells() > 0


def report(what, ours, peers):
    parts = [f"velkran {ours:.3f} s"] + [f"{name} {t:.3f} s (x{t / ours:.2f})" for name, t in peers.items()]
    print(f"{what}: " + " | ".join(parts))


def main():
    points, hexes = hex_grid(SIDE)
    umesh = velkranpy.UMesh(points)
    umesh.add_regular_block("HEX8", hexes.astype(np.uint64))
    mio = meshio.Mesh(points, [("hexahedron", hexes)])
    grid = vtk_grid(points, hexes)
    label = f"{len(hexes) / 1e6:.2f}M HEX8"
    with tempfile.TemporaryDirectory() as d:
        for ext in ("vtu", "vtk"):
            path = lambda who: os.path.join(d, f"{who}.{ext}")  # noqa: E731
            ours = best(lambda: umesh.write(path("ours")))
            peers = {"meshio": best(lambda: meshio.write(path("meshio"), mio, binary=True)),
                     "vtk": best(lambda: vtk_write(grid, path("vtk")))}
            report(f"write .{ext} {label}", ours, peers)
            shared = path("vtk")  # what VTK wrote: every reader reads the same bytes
            ours = best(lambda: velkranpy.UMesh.read(shared))
            peers = {"meshio": best(lambda: meshio.read(shared)), "vtk": best(lambda: vtk_read(shared))}
            report(f"read .{ext} (VTK's file) {label}", ours, peers)
            own = best(lambda: velkranpy.UMesh.read(path("ours")))
            print(f"read .{ext} (our file) {label}: velkran {own:.3f} s")


if __name__ == "__main__":
    main()
